#pragma once

// The top-level window of one guest application on one screen: it holds the application's
// client windows under its top canvas, competes with the other groups for the keyboard focus,
// carries the application's name and the messages other applications send it, captures keys,
// and keeps a copy of the application's own settings, which its screen applies while the group
// has the focus.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "config/app_settings.h"
#include "services/window/tree/window.h"
#include "utils/security.h"

namespace ulmaro::epoc {

class top_canvas;

// Kinds of key capture (opcodes 40 and 42) and the group's error answers.
inline constexpr std::uint32_t window_group_capture_key = 0;
inline constexpr std::uint32_t window_group_capture_key_up_down = 1;
inline constexpr std::int32_t ws_error_permission_denied = -46;
inline constexpr std::int32_t ws_error_not_found = -1;

class window_group : public window {
public:
    // With a client the group moves to the front of its band, builds its top canvas, stores the
    // handle and takes the settings of its application (following the application's later UID
    // changes). A group without a client (a screen's own) has none of these.
    window_group(window_server_client *client, screen *scr, window *parent, std::uint32_t client_handle);
    // Leaves its process's callbacks, the key captures, the tree and, when it has the focus,
    // hands the focus on.
    ~window_group() override;

    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // The window part, the name, the messages, the registration and the device handle, then
    // the top canvas's window part (snapshot.cpp).
    void do_state(kernel::state_archive &archive) override;

    // The record for the application UID, when there is one, replaces the group's copy; the
    // focus group's screen applies it at once.
    void refresh_app_setting(std::uint32_t app_uid);
    // Renaming the focus group tells the screen's focus callbacks.
    void set_name(const std::u16string &new_name);
    void lost_focus();
    void gain_focus();
    // Any client may send to any group: beyond these the group takes no more messages until
    // its own client fetches some.
    static constexpr std::size_t max_queued_messages = 256;
    static constexpr std::size_t max_queued_message_bytes = 1 << 20;
    // Appends a copy as one message; false, with nothing queued, when it would pass either cap.
    bool queue_message(const std::uint8_t *data, std::size_t size);
    // The oldest message, cut to `length` bytes (its rest is lost); `length` becomes the count
    // copied, 0 when there is none.
    void get_next_message(std::uint8_t *dest, std::uint32_t &length);

    std::u16string name;
    // The group's first child, under which its client windows hang.
    std::unique_ptr<top_canvas> top;
    std::deque<std::vector<std::uint8_t>> messages;
    // The bytes of all queued messages.
    std::size_t queued_message_bytes = 0;
    config::app_setting settings;
    std::uint64_t settings_callback_id = 0;
    std::uint64_t settings_process_id = 0;
    // 0 until the group asks for screen-change events; then the table's size after it.
    std::uint32_t screen_change_registration = 0;
    std::uint32_t screen_device_handle = 0;

private:
    void capture_key(service::ipc_context &ctx, const ws_cmd &cmd, std::uint32_t capture_kind);
    void set_name_from_request(service::ipc_context &ctx, const ws_cmd &cmd);
    void set_text_cursor(service::ipc_context &ctx, const ws_cmd &cmd);
};

// A group as the client's create-group command makes it: built under the parent, allowed the
// focus or not, the screen's focus re-chosen, then named "WindowGroup" and the handle in hex.
std::unique_ptr<window_group> make_window_group(window_server_client *client, screen *scr, window *parent,
    std::uint32_t client_handle, bool focusable);

// What sending or capturing another application's input asks of the sender: capability
// SwEvent.
inline constexpr std::int32_t capability_sw_event = 12;
const security_policy &sw_event_policy();

}  // namespace ulmaro::epoc
