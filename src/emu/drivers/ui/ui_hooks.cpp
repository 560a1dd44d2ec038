/*
 * Passes the emulated system's requests for a browser, a dialog or text input to the functions the
 * frontend stored in one process-wide table, and gives a fixed answer where an entry is empty.
 */
#include "drivers/ui/ui_hooks.h"

namespace ulmaro::drivers::ui {

namespace {

hook_table &table() {
    static hook_table hooks;
    return hooks;
}

} // namespace

void set_hooks(hook_table hooks) {
    table() = std::move(hooks);
}

bool open_browser(const std::string &url) {
    return table().open_browser ? table().open_browser(url) : false;
}

dialog_closer show_yes_no_dialog(const std::u16string &question, const std::u16string &first_button,
    const std::u16string &second_button, yes_no_callback callback) {
    if (table().show_yes_no_dialog) {
        // A hook may return an empty closer; the caller then gets one that does nothing. The
        // callback is not called here, because the hook was already given it.
        if (dialog_closer closer = table().show_yes_no_dialog(question, first_button, second_button, callback)) {
            return closer;
        }
        return [] {};
    }
    // Nobody can answer, so the question counts as dismissed rather than left pending forever.
    if (callback) {
        callback(-1);
    }
    return [] {};
}

bool show_text_input(const std::u16string &current_text, int max_length, text_input_callback callback) {
    return table().show_text_input ? table().show_text_input(current_text, max_length, std::move(callback)) : false;
}

void close_text_input() {
    if (table().close_text_input) {
        table().close_text_input();
    }
}

} // namespace ulmaro::drivers::ui
