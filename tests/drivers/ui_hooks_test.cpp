// The hook table: empty entries answer as a host without a user interface; filled entries are
// what the system reaches.

#include "drivers/ui/ui_hooks.h"

#include <gtest/gtest.h>

namespace ulmaro::drivers::ui {
namespace {

TEST(ui_hooks, empty_entries_answer_without_a_user_interface) {
    set_hooks({});
    EXPECT_FALSE(open_browser("https://example.com"));
    int chosen = 0;
    dialog_closer close = show_yes_no_dialog(u"Quit?", u"Yes", u"No", [&](int button) { chosen = button; });
    EXPECT_EQ(chosen, -1) << "the question is dismissed, not left pending";
    ASSERT_TRUE(close);
    close();
    bool called = false;
    EXPECT_FALSE(show_text_input(u"abc", 10, [&](const std::u16string &) { called = true; }));
    EXPECT_FALSE(called);
    close_text_input();
}

TEST(ui_hooks, filled_entries_are_called) {
    hook_table hooks;
    std::string url;
    hooks.open_browser = [&](const std::string &u) {
        url = u;
        return true;
    };
    // A hook that returns no closer still gives the caller one it can call.
    hooks.show_yes_no_dialog = [](const std::u16string &, const std::u16string &, const std::u16string &,
                                   yes_no_callback) { return dialog_closer{}; };
    set_hooks(std::move(hooks));
    EXPECT_TRUE(open_browser("https://example.com/a"));
    EXPECT_EQ(url, "https://example.com/a");
    dialog_closer close = show_yes_no_dialog(u"", u"", u"", {});
    ASSERT_TRUE(close);
    close();
    set_hooks({});
}

} // namespace
} // namespace ulmaro::drivers::ui
