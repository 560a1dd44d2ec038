#pragma once

// The view server ("!ViewServer", "ViewServer" up to epoc80): applications register their views
// through a session each and switch between them. Activating a view sends an activate event to
// the session that owns it and a deactivate event to the session whose view was active; other
// sessions may ask to be told of the next activation or deactivation. Events reach a session
// through its view event queue.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/log_limit.h"
#include "services/framework/typical_server.h"
#include "services/ui/view/view_event_queue.h"

namespace ulmaro {
class io_system;
}

namespace ulmaro::service {

struct view_id {
    std::uint32_t app_uid = 0;
    std::uint32_t view_uid = 0;

    bool operator==(const view_id &) const = default;
    bool is_zero() const { return app_uid == 0 && view_uid == 0; }
};
static_assert(sizeof(view_id) == 8);

// What the session does for a request, by the operation number the request is renumbered to.
enum class view_operation : std::int32_t {
    add_view = 2,
    remove_view = 3,
    request_view_event = 4,
    cancel_request_view_event = 5,
    activate_view_when_taken = 6,
    get_custom_message = 7,
    deactivate_active_view = 9,
    request_deactivation_notification = 10,
    request_activation_notification = 11,
    activate_view = 13,
    deactivate_active_view_b = 14,
    check_source_of_view_switch = 16,
    store_request = 17,
    complete_at_once = 18,
    deactivate_active_view_c = 20,
    get_priority = 21,
    set_background_colour = 22,
    get_active_view_id = 23,
    get_priority_b = 105,
    get_priority_c = 112,
};

// The operation number of a function number as the guest sends it on the OS version; none for
// a number the version does not use.
std::optional<std::int32_t> view_operation_number(std::int32_t version, std::int32_t function);

const char *get_view_server_name(std::int32_t version);

class view_server;

class view_session : public typical_session {
public:
    view_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~view_session() override;

    void fetch(ipc_context *ctx) override;

    std::optional<view_id> active_view() const;
    void set_active_view(const view_id &id);
    void clear_active_view() { active_index = -1; }
    void notify_activation(const view_id &id);
    void notify_deactivation(const view_id &id);

    view_event_queue &queue() { return events; }

private:
    view_server &owner() const;
    void add_view(ipc_context *ctx);
    void remove_view(ipc_context *ctx);
    void request_view_event(ipc_context *ctx);
    void cancel_request_view_event(ipc_context *ctx);
    void activate_view(ipc_context *ctx, bool when_taken);
    void get_custom_message(ipc_context *ctx);
    void deactivate_active_view(ipc_context *ctx);
    void request_notification(ipc_context *ctx, bool activation);
    void check_source_of_view_switch(ipc_context *ctx);
    void store_request(ipc_context *ctx);
    void get_priority(ipc_context *ctx);
    void get_active_view_id(ipc_context *ctx);
    // Completes with the result, logging the first refusal by a limit.
    void complete_limited(ipc_context *ctx, std::int32_t result, const char *what);

    // Written by the store request operation; nothing reads it.
    epoc::notify_info stored_request;
    bool activation_armed = false;
    bool deactivation_armed = false;
    view_id activation_filter;
    view_id deactivation_filter;
    view_event_queue events;
    std::uint32_t app_uid = 0;
    // A session registers a handful of views; a flood of additions is refused past this many.
    static constexpr std::size_t max_views = 256;
    std::vector<view_id> view_list;
    // The first few requests refused are logged; a flood of them is not.
    common::log_limit refusal_log;
    std::int32_t active_index = -1;
};

class view_server : public typical_server {
public:
    view_server(kernel_system *kern, system *sys);

    void connect(ipc_context &ctx) override;

    // Resource 2 of the first "PrioritySet.rsc" found in "\resource\apps\" from drive Z down
    // to A; when none is found the priority stays 0 and the next connect looks again.
    void load_priority(io_system *io);
    std::int32_t priority() const { return priority_value; }

    view_session *active_view_session();
    void notify_activation(const view_id &id);
    void notify_deactivation(const view_id &id);
    // 0; the no-memory error (-4), changing nothing, when the active session's queue is full.
    std::int32_t deactivate_active_view();
    // Whether the queues a switch to a view of the target writes to have room for its events,
    // the activation carrying a message of that size.
    bool switch_fits(view_session &target, std::uint64_t message_bytes);
    // Deactivates the view active anywhere, then activates the target's view with the message,
    // the source information and the waiter: 0; the no-memory error (-4), changing nothing, when
    // a queue the switch writes to is full.
    std::int32_t activate(view_session &target, const view_id &id, view_event_extras extras);

private:
    template <typename F>
    void for_each_view_session(F &&visit);

    std::int32_t priority_value = 0;
    bool priority_found = false;
};

} // namespace ulmaro::service
