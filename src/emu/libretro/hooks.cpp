/*
 * Fills a hook table with answers that need no user and installs it in the drivers.
 */
#include "libretro/hooks.h"

#include "common/log.h"
#include "drivers/ui/ui_hooks.h"

namespace ulmaro::libretro {

void install_frontend_hooks() {
    drivers::ui::hook_table hooks;
    hooks.open_browser = [](const std::string &url) {
        LOG_INFO(frontend_cmdline, "A title asked to open a browser at {}", url);
        return false;
    };
    hooks.show_yes_no_dialog = [](const std::u16string &, const std::u16string &, const std::u16string &,
                                   drivers::ui::yes_no_callback callback) -> drivers::ui::dialog_closer {
        LOG_INFO(frontend_cmdline, "A title asked a yes/no question; dismissing it");
        if (callback) {
            // The callback runs before the hook returns, so the caller receives the answer before
            // it holds the closer.
            callback(-1);
        }
        // The question is already answered, so the closer has nothing left to close.
        return [] {};
    };
    hooks.show_text_input = [](const std::u16string &current_text, int, drivers::ui::text_input_callback callback) {
        LOG_INFO(frontend_cmdline, "A title asked for text input; answering with what it had");
        if (callback) {
            // The current text goes back unchanged, again before the hook returns.
            callback(current_text);
        }
        return true;
    };
    hooks.close_text_input = [] {};
    drivers::ui::set_hooks(std::move(hooks));
}

} // namespace ulmaro::libretro
