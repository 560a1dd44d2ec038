/*
 * Handles the requests of one client session: it registers views, takes event requests, starts
 * switches and answers queries. Each request is first renumbered for the OS version and then sent
 * to its handler, which reads the guest's arguments, checks them and completes the request with a
 * result. Some requests are left open on purpose, such as an accepted event request, which the
 * event queue completes later. The session holds its own view list, active index and notification
 * filters, while switches and deactivations go through the server because the active view may
 * belong to another session.
 */
#include "kernel/error_codes.h"
#include "services/ui/view/view_server.h"

#include <algorithm>

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "utils/des.h"

namespace ulmaro::service {

namespace {

// The smallest buffer request_view_event accepts, 28 bytes, since an event is written whole.
constexpr std::uint64_t view_event_size = sizeof(view_event);
// A custom message is a few bytes of state for the activated view. Up to epoc70 the client
// states its length itself and the message is zero-filled to it; later the message is the
// client's descriptor. Either way a message beyond any real one is refused before it is copied.
constexpr std::uint64_t max_message_length = 0x100000;

// The older clients' activation record.
struct activation_record {
    view_id id;
    std::uint32_t message_uid;
    // Stated by the client and independent of the descriptor in argument 1 that holds the bytes,
    // so the two may differ.
    std::uint32_t message_length;
};
static_assert(sizeof(activation_record) == 16);

// An entry is either a capability number below cap_count or cap_none, which marks an unused place.
bool capability_byte_valid(std::uint8_t cap) {
    return cap < epoc::cap_count || cap == epoc::cap_none;
}

// Checks the raw bytes of a guest's policy before it is evaluated. Types above vendor_id are
// refused, the caps bytes count only from capabilities_3 upwards, and the extra bytes count only
// for capabilities_7; in other types they may hold anything.
bool policy_valid(const epoc::security_policy &policy) {
    if (policy.type > static_cast<std::uint8_t>(epoc::policy_type::vendor_id)) {
        return false;
    }
    if (policy.type >= static_cast<std::uint8_t>(epoc::policy_type::capabilities_3) &&
        !std::all_of(std::begin(policy.caps), std::end(policy.caps), capability_byte_valid)) {
        return false;
    }
    return policy.type != static_cast<std::uint8_t>(epoc::policy_type::capabilities_7) ||
        std::all_of(std::begin(policy.extra), std::end(policy.extra), capability_byte_valid);
}

// Captures where to signal completion and the thread to signal, so a request can be completed
// after its handler has returned.
epoc::notify_info request_of(ipc_context *ctx) {
    return epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
}

} // namespace

view_session::view_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

view_session::~view_session() = default;

// The cast holds because view_server::connect creates these sessions and passes itself as the
// server.
view_server &view_session::owner() const {
    return *static_cast<view_server *>(server);
}

void view_session::fetch(ipc_context *ctx) {
    const std::optional<std::int32_t> operation =
        view_operation_number(ctx->kern->get_epoc_version(), ctx->msg->function);
    if (!operation) {
        // Left pending the client would wait for ever.
        LOG_ERROR(service_ui, "Unimplemented view session opcode {}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        return;
    }
    // The message itself is renumbered, so from here on its function is the operation number and
    // not what the guest sent: 12 on epoc93fp2 has become 13, activate_view.
    ctx->msg->function = *operation;
    switch (static_cast<view_operation>(*operation)) {
    case view_operation::add_view:
        add_view(ctx);
        break;
    case view_operation::remove_view:
        remove_view(ctx);
        break;
    case view_operation::request_view_event:
        request_view_event(ctx);
        break;
    case view_operation::cancel_request_view_event:
        cancel_request_view_event(ctx);
        break;
    case view_operation::activate_view_when_taken:
        activate_view(ctx, true);
        break;
    case view_operation::get_custom_message:
        get_custom_message(ctx);
        break;
    case view_operation::deactivate_active_view:
    case view_operation::deactivate_active_view_b:
    case view_operation::deactivate_active_view_c:
        deactivate_active_view(ctx);
        break;
    case view_operation::request_deactivation_notification:
        request_notification(ctx, false);
        break;
    case view_operation::request_activation_notification:
        request_notification(ctx, true);
        break;
    case view_operation::activate_view:
        activate_view(ctx, false);
        break;
    case view_operation::check_source_of_view_switch:
        check_source_of_view_switch(ctx);
        break;
    case view_operation::store_request:
        store_request(ctx);
        break;
    case view_operation::complete_at_once:
        ctx->complete(0);
        break;
    case view_operation::get_priority:
    case view_operation::get_priority_b:
    case view_operation::get_priority_c:
        get_priority(ctx);
        break;
    case view_operation::set_background_colour:
        LOG_WARN(service_ui, "SetBackgroundColor stubbed");
        ctx->complete(0);
        break;
    case view_operation::get_active_view_id:
        get_active_view_id(ctx);
        break;
    }
}

// Empty when the index is -1 or outside the list. remove_view keeps the index in step with the
// list, so it goes on naming the same view.
std::optional<view_id> view_session::active_view() const {
    if (active_index < 0 || static_cast<std::size_t>(active_index) >= view_list.size()) {
        return std::nullopt;
    }
    return view_list[static_cast<std::size_t>(active_index)];
}

// An id not in the list leaves the active index as it was. add_view accepts an id twice; this
// search and the one in remove_view both settle on the first copy, so they agree on which entry is
// active.
void view_session::set_active_view(const view_id &id) {
    const auto found = std::find(view_list.begin(), view_list.end(), id);
    if (found != view_list.end()) {
        active_index = static_cast<std::int32_t>(found - view_list.begin());
    }
}

void view_session::notify_activation(const view_id &id) {
    // A session whose queue is full stays armed for a later activation.
    if (!activation_armed || !(activation_filter.is_zero() || activation_filter == id) || !events.has_room(1, 0)) {
        return;
    }
    // One request gives one notification; the client has to ask again for the next. An all-zero
    // filter matches any view, otherwise both uids must be equal.
    activation_armed = false;
    view_event event;
    event.type = view_event_activation_notification;
    event.view_app_uid = id.app_uid;
    event.view_uid = id.view_uid;
    events.queue_event(event, {});
}

// Works as notify_activation does, with a flag and filter of its own, so a session can wait for
// both kinds at once.
void view_session::notify_deactivation(const view_id &id) {
    if (!deactivation_armed || !(deactivation_filter.is_zero() || deactivation_filter == id) ||
        !events.has_room(1, 0)) {
        return;
    }
    deactivation_armed = false;
    view_event event;
    event.type = view_event_deactivation_notification;
    event.view_app_uid = id.app_uid;
    event.view_uid = id.view_uid;
    events.queue_event(event, {});
}

void view_session::add_view(ipc_context *ctx) {
    const std::optional<view_id> id = ctx->get_argument_data_from_descriptor<view_id>(0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // The first view added ties the session to its application uid, and a view of another
    // application is refused from then on. Removing views does not undo this, even when the list
    // becomes empty.
    if (app_uid == 0) {
        app_uid = id->app_uid;
    } else if (app_uid != id->app_uid) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // With 256 views held, the next addition is refused and the list stays as it is.
    if (view_list.size() >= max_views) {
        complete_limited(ctx, epoc::error_no_memory, "holds as many views as it may");
        return;
    }
    view_list.push_back(*id);
    ctx->complete(0);
}

void view_session::remove_view(ipc_context *ctx) {
    const std::optional<view_id> id = ctx->get_argument_data_from_descriptor<view_id>(0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const auto found = std::find(view_list.begin(), view_list.end(), *id);
    if (found == view_list.end()) {
        LOG_ERROR(service_ui, "View ID can not be found!");
        ctx->complete(epoc::error_not_found);
        return;
    }
    const std::int32_t index = static_cast<std::int32_t>(found - view_list.begin());
    // The active view must be deactivated first, or the index would point at a neighbour or past
    // the end after the erase.
    if (index == active_index) {
        LOG_ERROR(service_ui, "Can't remove active view!");
        ctx->complete(epoc::error_in_use);
        return;
    }
    view_list.erase(found);
    // Entries behind the erased one move down by one. With view 2 active, removing view 0 makes
    // the active index 1, which is still the same view.
    if (index < active_index) {
        active_index--;
    }
    ctx->complete(0);
}

void view_session::request_view_event(ipc_context *ctx) {
    if (ctx->get_argument_data_size(0) < view_event_size) {
        LOG_ERROR(service_ui, "Size of view event buffer is not sufficient enough!");
        ctx->complete(epoc::error_argument);
        return;
    }
    // The event is written at delivery, through the sender's process: keep the guest address of
    // a descriptor that may be written (a constant one is refused now).
    std::uint32_t room = 0;
    const std::optional<std::uint32_t> data = ctx->get_descriptor_argument_address(0, room);
    if (!data) {
        ctx->complete(epoc::error_bad_descriptor);
        return;
    }
    // On success the request is not completed here: the queue does that when it delivers an event,
    // or at once if one is waiting. On refusal only this new request is completed, and the earlier
    // one stays outstanding.
    if (!events.request(*data, request_of(ctx))) {
        ctx->complete(epoc::error_already_exists);
    }
}

// The outstanding event request ends with the cancel error before this request completes with 0.
// The result is 0 as well when there was nothing to cancel.
void view_session::cancel_request_view_event(ipc_context *ctx) {
    events.cancel();
    ctx->complete(0);
}

// Up to epoc70 argument 0 is an activation_record and argument 1 the message; later argument 0 is
// the view id, argument 1 the message uid and argument 2 the message. Both forms are brought to
// the same id, size and extras, and nothing is changed until every check has passed.
void view_session::activate_view(ipc_context *ctx, bool when_taken) {
    std::optional<view_id> id;
    view_event_extras extras;
    const bool stated = ctx->kern->get_epoc_version() <= epoc70;
    std::uint64_t message_size = 0;
    if (stated) {
        const std::optional<activation_record> record = ctx->get_argument_data_from_descriptor<activation_record>(0);
        if (!record) {
            ctx->complete(epoc::error_argument);
            return;
        }
        id = record->id;
        extras.message_uid = record->message_uid;
        message_size = record->message_length;
    } else {
        id = ctx->get_argument_data_from_descriptor<view_id>(0);
        if (!id) {
            ctx->complete(epoc::error_argument);
            return;
        }
        extras.message_uid = *ctx->get_argument_value<std::uint32_t>(1);
        message_size = ctx->get_argument_data_size(2);
    }
    // Tested before any buffer is sized from the guest's number. A message of exactly 0x100000
    // bytes passes, and two of those fill the 2 MiB a queue may hold.
    if (message_size > max_message_length) {
        if (const common::log_turn turn = refusal_log.note()) {
            LOG_ERROR(service_ui, "Custom message of {} bytes refused{}", message_size, turn.end());
        }
        ctx->complete(epoc::error_argument);
        return;
    }
    // A session can activate only views it has registered itself. Without this test the server
    // would deactivate the current view and then find no entry to make active.
    if (std::find(view_list.begin(), view_list.end(), *id) == view_list.end()) {
        if (const common::log_turn turn = refusal_log.note()) {
            LOG_ERROR(service_ui, "View ID can not be found!{}", turn.end());
        }
        ctx->complete(epoc::error_not_found);
        return;
    }
    // activate repeats this test, but asking here avoids copying up to 1 MiB for a switch that
    // would be refused.
    if (!owner().switch_fits(*this, message_size)) {
        complete_limited(ctx, epoc::error_no_memory, "switches views into a full event queue");
        return;
    }
    // Only a message the queues have room for is copied.
    if (stated) {
        extras.message.assign(static_cast<std::size_t>(message_size), 0);
        // Copies the smaller of the two lengths. With 10 bytes stated and 4 held, 4 are copied and
        // 6 stay zero; with 20 held, only the first 10 are taken.
        if (const std::uint8_t *data = ctx->get_descriptor_argument_ptr(1)) {
            const std::uint64_t held = ctx->get_argument_data_size(1);
            std::copy_n(data, static_cast<std::size_t>(std::min<std::uint64_t>(held, extras.message.size())),
                extras.message.begin());
        }
    } else if (const std::uint8_t *data = ctx->get_descriptor_argument_ptr(2)) {
        extras.message.assign(data, data + message_size);
    } else {
        // A plain argument counts as four bytes of nothing.
        extras.message.assign(static_cast<std::size_t>(message_size), 0);
    }
    // Stored with the event, so check_source_of_view_switch can test the sender later without
    // needing its process.
    if (kernel::process *pr = ctx->sender_process()) {
        extras.source = pr->security_info();
    }
    if (when_taken) {
        extras.waiter = request_of(ctx);
    }
    const std::int32_t result = owner().activate(*this, *id, std::move(extras));
    // A plain activation completes now with its result. In the other form success leaves the
    // request open as the event's waiter; a refusal queued nothing, so it must be completed here
    // or the client would wait for ever.
    if (!when_taken || result != 0) {
        complete_limited(ctx, result, "switches views into a full event queue");
    }
}

// Only the no-memory result is logged; any other, 0 included, just completes the request.
void view_session::complete_limited(ipc_context *ctx, std::int32_t result, const char *what) {
    if (result == epoc::error_no_memory) {
        if (const common::log_turn turn = refusal_log.note()) {
            LOG_WARN(service_ui, "A view session {}: refused{}", what, turn.end());
        }
    }
    ctx->complete(result);
}

// The message belongs to the event the session took last, so the client has to fetch it before it
// takes another event.
void view_session::get_custom_message(ipc_context *ctx) {
    const std::vector<std::uint8_t> message = events.current_message();
    ctx->answer(0, message.data(), static_cast<std::uint32_t>(message.size()), true);
    ctx->complete(0);
}

// Acts on the view active in any session, not just this one; with none active it completes with 0.
void view_session::deactivate_active_view(ipc_context *ctx) {
    complete_limited(ctx, owner().deactivate_active_view(), "deactivates a view whose event queue is full");
}

// Only arms the session and completes at once; the notification itself arrives later as an event
// in the queue. There is one filter for each kind, so asking again before it fires replaces the
// earlier filter.
void view_session::request_notification(ipc_context *ctx, bool activation) {
    const std::optional<view_id> id = ctx->get_argument_data_from_descriptor<view_id>(0);
    if (!id) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (activation) {
        activation_armed = true;
        activation_filter = *id;
    } else {
        deactivation_armed = true;
        deactivation_filter = *id;
    }
    ctx->complete(0);
}

// Tests the process behind the current event against a policy the client supplies. The verdict, 1
// or 0, goes to argument 2, and the request completes with 0 for either, so a failed policy is not
// an error code.
void view_session::check_source_of_view_switch(ipc_context *ctx) {
    bool valid = false;
    const epoc::security_info source = events.current_source_info(valid);
    if (!valid) {
        ctx->complete(epoc::error_unknown);
        return;
    }
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(0);
    if (!data || ctx->get_argument_data_size(0) != sizeof(epoc::security_policy)) {
        ctx->complete(epoc::error_bad_descriptor);
        return;
    }
    epoc::security_policy policy;
    // The policy is copied out of guest memory first, so the bytes validated are the same ones the
    // check then uses, and the guest buffer needs no particular alignment.
    std::memcpy(&policy, data, sizeof(policy));
    if (!policy_valid(policy)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::uint32_t passed = policy.check(source) ? 1 : 0;
    ctx->complete(ctx->write_data_to_descriptor_argument(2, passed) ? 0 : epoc::error_bad_descriptor);
}

void view_session::store_request(ipc_context *ctx) {
    stored_request = request_of(ctx);
}

// The value is the server's, shared by all its sessions, and 0 when no priority file was found.
void view_session::get_priority(ipc_context *ctx) {
    ctx->answer(0, owner().priority());
    ctx->complete(0);
}

void view_session::get_active_view_id(ipc_context *ctx) {
    // Stays zero when no session has an active view; the client gets that zero id with result 0,
    // not an error.
    view_id id;
    if (view_session *active = owner().active_view_session()) {
        id = *active->active_view();
    }
    ctx->answer(0, id);
    ctx->complete(0);
}

} // namespace ulmaro::service
