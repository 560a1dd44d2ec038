#pragma once

// Guest requests that only a user interface can answer (open a web page, ask a yes/no question,
// type text). The emulated system calls the free functions; the frontend fills the table with
// its answers before any guest code runs. An entry left empty answers as a host without any user
// interface would: no browser, the question dismissed, no text input.

#include <functional>
#include <string>

namespace ulmaro::drivers::ui {

using yes_no_callback = std::function<void(int button)>;
using text_input_callback = std::function<void(const std::u16string &text)>;
// Closes a dialog that show_yes_no_dialog opened.
using dialog_closer = std::function<void()>;

struct hook_table {
    std::function<bool(const std::string &url)> open_browser;
    std::function<dialog_closer(const std::u16string &question, const std::u16string &first_button,
        const std::u16string &second_button, yes_no_callback callback)>
        show_yes_no_dialog;
    std::function<bool(const std::u16string &current_text, int max_length, text_input_callback callback)>
        show_text_input;
    std::function<void()> close_text_input;
};

// Replaces the table; done on the host's thread while no emulator thread runs.
void set_hooks(hook_table hooks);

// True when a browser was opened for the URL (UTF-8).
bool open_browser(const std::string &url);
// The callback gets the chosen button, -1 when the question was dismissed; the result closes
// the dialog and is always callable.
dialog_closer show_yes_no_dialog(const std::u16string &question, const std::u16string &first_button,
    const std::u16string &second_button, yes_no_callback callback);
// True when the input was handled; the callback gets the entered text.
bool show_text_input(const std::u16string &current_text, int max_length, text_input_callback callback);
void close_text_input();

} // namespace ulmaro::drivers::ui
