#pragma once

// The window server's side of one guest session: the objects the session created, with their
// handles, the running of the guest's command buffers, the session's event, redraw and
// priority-key queues with their notification requests, and the windows registered for
// modifier, screen, error-message and focus-group notifications.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <unordered_set>
#include <vector>

#include "services/window/client/fifo.h"
#include "services/window/client/window_client_obj.h"
#include "services/window/client/ws_cmd.h"
#include "services/window/tree/window.h"

namespace ulmaro::kernel {
class state_archive;
class thread;
}
namespace ulmaro::service {
class ipc_context;
class session;
}  // namespace ulmaro::service

namespace ulmaro {
class window_server;
}

namespace ulmaro::epoc {

class screen_device;

// Handles carry a 16-bit slot index, so a client holds at most this many objects at once; a
// command that would make one more completes with ws_error_no_memory.
inline constexpr std::size_t max_client_objects = 0xFFFF;
inline constexpr std::int32_t ws_error_no_memory = -4;

struct event_mod_notifier_user {
    window *user = nullptr;
    std::uint32_t notify_mask = 0;
    std::uint32_t control = 0;
};
struct event_screen_change_user {
    window *user = nullptr;
};
struct event_error_msg_user {
    window *user = nullptr;
};
struct event_focus_group_change_user {
    window *user = nullptr;
};

enum class notify_queue : int {
    redraws = 0,
    events = 1,
    priority_keys = 2,
};

class window_server_client {
public:
    // Registrations are keyed by their window.
    struct event_nof_hasher {
        template <typename T>
        std::size_t operator()(const T &entry) const {
            return entry.user ? entry.user->id : 0;
        }
    };
    struct event_nof_comparer {
        template <typename T>
        bool operator()(const T &a, const T &b) const {
            return a.user == b.user;
        }
    };

    window_server_client(window_server *server, service::session *session, kernel::thread *client_thread,
        std::uint32_t version);
    ~window_server_client();
    window_server_client(const window_server_client &) = delete;
    window_server_client &operator=(const window_server_client &) = delete;

    // Runs the command buffer of argument 0; an unreadable one runs nothing and completes
    // nothing.
    void parse_command_buffer(service::ipc_context &ctx);
    void execute_commands(service::ipc_context &ctx, std::vector<ws_cmd> &cmds);
    // A record addressed to the client itself: a server-level command (server_commands.cpp).
    void execute_command(service::ipc_context &ctx, ws_cmd &cmd);

    // The new object's handle; 0 (logged) when the client already holds the most objects a
    // handle can name.
    std::uint32_t add_object(std::unique_ptr<window_client_obj> obj);
    // Null for a free slot, and (logged) for an index outside the table or a stale handle: one
    // whose counter is not that of the object now in its slot.
    window_client_obj *get_object(std::uint32_t handle);
    bool delete_object(std::uint32_t handle);
    // The handle of the object in the 1-based slot; 0 when the slot is free or outside the table.
    std::uint32_t handle_in_slot(std::uint32_t index) const;
    std::size_t object_count() const;

    // The request to complete when the queue has something: the guest address in the first
    // four payload bytes of the record when it holds them (the message then completes with 0),
    // else the message's own request status.
    void request_notification(service::ipc_context &ctx, const ws_cmd *cmd, notify_queue queue);

    // Registered notifications of windows on the screen: screen-device-changed events, and
    // focus-group-changed events, each with the window's own handle.
    void send_screen_change_events(screen *scr);
    // The windows registered for modifier changes that share a bit with the changed mask get
    // the changed bits they asked for and the new state, as their control allows.
    void send_modifier_change_events(std::uint32_t changed, std::uint32_t state);
    void send_focus_group_change_events(screen *scr);

    // For every object, its slot and its registration.
    void collect_snapshot_values(std::vector<std::uint64_t> &values);
    // The primary device and last object, the registrations, the three queues, then every
    // object in slot order (snapshot.cpp).
    void do_state(kernel::state_archive &archive);
    // Every object, in slot order.
    template <typename Visit>
    void for_each_object(Visit &&visit) {
        for (const std::unique_ptr<window_client_obj> &obj : objects) {
            if (obj) {
                visit(*obj);
            }
        }
    }

    window_server *get_server() const { return server; }
    service::session *get_session() const { return session; }
    // The thread that connected, found by its unique id: null once it has gone, though the
    // session it made may live on.
    kernel::thread *get_client_thread() const;
    std::uint64_t get_client_thread_id() const { return client_thread_id; }
    std::uint32_t get_version() const { return version; }
    // The handle that addresses the client itself: the low 32 bits of the session's id.
    std::uint32_t self_handle() const { return own_handle; }

    // The first screen device the client made; window groups made without one use it.
    screen_device *primary_device = nullptr;

    redraw_fifo redraws;
    event_fifo events;
    // What the client's windows keep of stored drawing, as each last reported it (the bound is
    // the window server's).
    std::uint64_t stored_drawing_bytes = 0;
    event_fifo priority_keys;

    // Guards the four registration sets.
    std::mutex lock;
    std::unordered_set<event_mod_notifier_user, event_nof_hasher, event_nof_comparer> mod_notifies;
    std::unordered_set<event_screen_change_user, event_nof_hasher, event_nof_comparer> screen_changes;
    std::unordered_set<event_error_msg_user, event_nof_hasher, event_nof_comparer> error_msgs;
    std::unordered_set<event_focus_group_change_user, event_nof_hasher, event_nof_comparer> focus_group_changes;

private:
    window_server *server;
    service::session *session;
    std::uint32_t own_handle;
    std::atomic<std::uint32_t> handle_counter{0};
    std::vector<std::unique_ptr<window_client_obj>> objects;
    // The handle each slot was last given out with, counter included.
    std::vector<std::uint32_t> slot_handles;
    std::size_t live_objects = 0;
    // The freed slots, the lowest on top: a new object takes the lowest free slot without a walk.
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> free_slots;
    std::uint64_t client_thread_id;
    window_client_obj *last_obj = nullptr;
    std::uint32_t version;
    // The slot a handle names, or none (logged) when its index is outside the table or its
    // counter is not the one the slot was last given out with.
    std::optional<std::size_t> slot_of(std::uint32_t handle) const;
    // The records of the buffer being run, kept to spare an allocation per buffer.
    std::vector<ws_cmd> parsed;
};

}  // namespace ulmaro::epoc
