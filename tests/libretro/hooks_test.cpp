// The frontend's answers to guest requests for a user interface.

#include "drivers/ui/ui_hooks.h"
#include "libretro/hooks.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

namespace ulmaro::libretro {
namespace {

TEST(frontend_hooks, every_request_is_logged_and_answered_at_once) {
    test::captured_log log;
    install_frontend_hooks();

    EXPECT_FALSE(drivers::ui::open_browser(""));
    EXPECT_FALSE(drivers::ui::open_browser("https://example.com/page"));

    int chosen = 0;
    // The returned closer is called on the spot. By then the callback has been given -1, which
    // stands for neither button.
    drivers::ui::show_yes_no_dialog(u"Save?", u"Yes", u"No", [&](int button) { chosen = button; })();
    EXPECT_EQ(chosen, -1);
    // An empty callback has to be accepted too, and the closer must still be there and callable.
    drivers::ui::dialog_closer close = drivers::ui::show_yes_no_dialog(u"Save?", u"Yes", u"No", {});
    ASSERT_TRUE(close);
    close();

    // Starts as a text that neither request answers with, so an empty answer can be told from a
    // callback that never ran.
    std::u16string answered = u"unset";
    EXPECT_TRUE(drivers::ui::show_text_input(u"", 20, [&](const std::u16string &text) { answered = text; }));
    EXPECT_EQ(answered, u"");
    EXPECT_TRUE(drivers::ui::show_text_input(u"name", 20, [&](const std::u16string &text) { answered = text; }));
    EXPECT_EQ(answered, u"name");
    drivers::ui::close_text_input();

    // The whole list is compared in order, so an extra message would fail the test as well, for
    // instance one from closing a dialog or the text input.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"A title asked to open a browser at ",
                                  "A title asked to open a browser at https://example.com/page",
                                  "A title asked a yes/no question; dismissing it",
                                  "A title asked a yes/no question; dismissing it",
                                  "A title asked for text input; answering with what it had",
                                  "A title asked for text input; answering with what it had"}));
    // Takes the frontend's hooks out again, as they would otherwise stay in place for later tests
    // in the same process.
    drivers::ui::set_hooks({});
}

} // namespace
} // namespace ulmaro::libretro
