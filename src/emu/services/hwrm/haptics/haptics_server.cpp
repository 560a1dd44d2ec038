/*
 * Serves haptics clients, each session running its packets on its own player, and lets one session
 * at a time drive the host vibrator. A session must send the open request first; execute_command
 * then runs a packet on a copy of the player, keeps the copy on success and has the server update
 * the vibrator. Sessions share the reservation queue, whose head alone may play while it has
 * entries, and active, the session whose effect the vibrator was last given. Both hold plain
 * pointers, so a session must leave them before it is destroyed.
 */
#include "services/hwrm/haptics/haptics_server.h"

#include <algorithm>
#include <vector>

#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "mem/ntimer.h"

namespace ulmaro::service {

namespace {

constexpr std::int32_t req_command = 2000;
constexpr std::int32_t req_open = 2001;
constexpr std::int32_t req_play_command = 2002;
constexpr std::int32_t req_supported_actuators = 2003;
constexpr std::int32_t req_async_command = 2004;
constexpr std::int32_t req_command_other = 2005;
constexpr std::int32_t req_reserve = 2006;
constexpr std::int32_t req_release = 2007;
constexpr std::int32_t req_cleanup = 2008;
constexpr std::int32_t req_status = 2009;
constexpr std::int32_t req_notify_status = 2010;

constexpr std::uint64_t max_packet = 4096;

// A modifiable 8-bit descriptor argument that resolves, else -38; then at least as long as the data.
std::int32_t write_reply(ipc_context &ctx, int idx, const void *data, std::uint32_t size) {
    if (ctx.msg->args.get_arg_type(idx) != arg_type_descriptor || !ctx.get_descriptor_argument_ptr(idx)) {
        return epoc::error_bad_descriptor;
    }
    // A buffer that is too short is refused whole; nothing is cut to fit.
    if (ctx.get_argument_max_data_size(idx) < size) {
        return epoc::error_overflow;
    }
    return ctx.write_data_to_descriptor_argument(idx, data, size) ? 0 : epoc::error_bad_descriptor;
}

std::int32_t write_word(ipc_context &ctx, int idx, std::uint32_t value) {
    return write_reply(ctx, idx, &value, 4);
}

// These commands start or stop nothing, so the vibrator needs no update after them.
bool is_query(std::uint16_t type) {
    return type == epoc::haptics_cmd_get_capability || type == epoc::haptics_cmd_get_property ||
        type == epoc::haptics_cmd_get_effect_state;
}

} // namespace

haptics_session::~haptics_session() {
    cleanup();
}

// The cast holds because haptics_server::connect creates the sessions and passes itself as their
// server.
haptics_server &haptics_session::owner() const {
    return *static_cast<haptics_server *>(server);
}

void haptics_session::fetch(ipc_context *ctx) {
    const std::int32_t number = ctx->msg->function;
    if (number == req_open) {
        if (opened) {
            ctx->complete(epoc::error_already_exists);
            return;
        }
        opened = true;
        // Marks the status as unreported, so the first notification request that accepts status
        // changes is answered at once.
        status_changed = true;
        last_status = owner().status_of(*this);
        ctx->complete(0);
        return;
    }
    // Before the open request, and again after a cleanup, every other request ends here.
    if (!opened) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    switch (number) {
    case req_command:
    case req_command_other:
    case req_play_command:
    case req_async_command:
        execute_command(ctx);
        return;
    case req_supported_actuators:
        ctx->complete(write_word(*ctx, 0, 3));
        return;
    case req_reserve:
        // Only a zero argument may reserve; an argument that cannot be read counts as zero.
        if (ctx->get_argument_value<std::int32_t>(0).value_or(0) != 0) {
            ctx->complete(epoc::error_access_denied);
            return;
        }
        owner().reserve(*this);
        ctx->complete(0);
        return;
    case req_release:
        owner().release(*this);
        ctx->complete(0);
        return;
    case req_cleanup:
        cleanup();
        ctx->complete(0);
        return;
    case req_status:
        ctx->complete(write_word(*ctx, 0, static_cast<std::uint32_t>(owner().status_of(*this))));
        return;
    case req_notify_status:
        notify_status(ctx);
        return;
    default:
        ctx->complete(epoc::error_not_supported);
        return;
    }
}

void haptics_session::execute_command(ipc_context *ctx) {
    const std::int32_t number = ctx->msg->function;
    const std::uint64_t size = ctx->get_argument_data_size(0);
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(0);
    if (size < 2 || size > max_packet || !data) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Works on a private copy, so the type checked here and the packet decoded later are the same
    // bytes.
    const std::vector<std::uint8_t> packet(data, data + size);
    const auto type = static_cast<std::uint16_t>(packet[0] | (packet[1] << 8));
    // The open command must come through request 2004, and that request carries nothing else. Type
    // 18 sent through 2000 fails, and so does type 28 sent through 2004.
    if ((number == req_async_command) != (type == epoc::haptics_cmd_open_device)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (type == epoc::haptics_cmd_play || type == epoc::haptics_cmd_play_periodic) {
        if (number != req_play_command) {
            ctx->complete(epoc::error_argument);
            return;
        }
        // A client without the device is told so (or, waiting in the queue, plays nothing).
        if (const std::int32_t status = owner().status_of(*this); status != 0) {
            ctx->complete(status == 2 ? 0 : epoc::error_in_use);
            return;
        }
    }
    const std::int32_t async_arg = ctx->get_argument_value<std::int32_t>(2).value_or(0);
    if (number == req_async_command && async_arg != 1 && async_arg != 2) {
        ctx->complete(epoc::error_not_supported);
        return;
    }
    const std::uint64_t t = ctx->kern->get_ntimer()->now() / 1000;
    // The copy replaces the player only after the reply is written. If the client's buffer is too
    // short for a new effect's handle, no effect is started and no handle is used up.
    epoc::haptics_player next = player;
    const epoc::haptics_result result = epoc::decode_haptics_command(next, packet, t);
    if (result.status != 0) {
        ctx->complete(result.status);
        return;
    }
    if (!result.data.empty()) {
        const std::int32_t written =
            write_reply(*ctx, 1, result.data.data(), static_cast<std::uint32_t>(result.data.size()));
        if (written != 0) {
            ctx->complete(written);
            return;
        }
    }
    player = std::move(next);
    if (number == req_async_command) {
        // Kept for the notification, which hands this argument back to the client. If no request
        // is pending, the result waits for the next one.
        async_value = async_arg;
        async_result_pending = true;
        deliver_notification();
    }
    if (!is_query(type)) {
        owner().update_vibration(*this, t);
    }
    ctx->complete(0);
}

void haptics_session::notify_status(ipc_context *ctx) {
    // The unsigned cast makes a negative mode fail the range check too.
    const auto mode = static_cast<std::uint32_t>(ctx->get_argument_value<std::int32_t>(0).value_or(0));
    if (mode > 2) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (pending_notification) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    // Held first and then tried at once, since a change may already be waiting to be reported.
    pending_notification = held_request(*ctx);
    deliver_notification();
}

// Mode 0 waits for status changes, 1 for asynchronous results and 2 for either. With both waiting,
// mode 2 gets the status first and the result stays for the next request.
void haptics_session::deliver_notification() {
    if (!pending_notification) {
        return;
    }
    const std::int32_t mode = pending_notification->get_argument_value<std::int32_t>(0).value_or(0);
    std::uint32_t kind = 0;
    std::uint32_t value = 0;
    if (status_changed && mode != 1) {
        kind = 0;
        value = static_cast<std::uint32_t>(owner().status_of(*this));
    } else if (async_result_pending && mode != 0) {
        kind = 1;
        value = 2;
    } else {
        return;
    }
    held_request request = std::move(pending_notification);
    std::int32_t error = write_word(*request, 1, kind);
    if (error == 0) {
        error = write_word(*request, 2, value);
    }
    if (error == 0 && kind == 1) {
        error = write_word(*request, 3, static_cast<std::uint32_t>(async_value));
    }
    // The flags are still set here, so a report that could not be written is given again to the
    // next request.
    if (error != 0) {
        request.complete(error);
        return;
    }
    if (kind == 0) {
        status_changed = false;
    } else {
        async_result_pending = false;
    }
    request.complete(0);
}

void haptics_session::cleanup() {
    // At shutdown the client's thread may be gone.
    if (!server->get_kernel()->is_shutting_down()) {
        pending_notification.cancel();
    }
    pending_notification.release();
    // Must come before the flags are cleared: leaving the queue can mark this session's own status
    // as changed while it still counts as opened.
    owner().drop_session(*this);
    player.reset();
    opened = false;
    status_changed = false;
    async_result_pending = false;
    async_value = 0;
}

haptics_server::haptics_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, haptics_server_name) {}

haptics_server::~haptics_server() {
    // The sessions reach back into the queue and the vibrator while they clean up.
    clear_sessions();
}

int haptics_server::destroy() {
    // With the queue empty, sessions cleaned up later find nothing to release and send no status
    // reports.
    queue.clear();
    stop_vibrator();
    return typical_server::destroy();
}

void haptics_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // Without a client version no session is made; an existing session for the key is kept.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<haptics_session>(this, key, *version));
    }
    server::connect(ctx);
}

// With the queue [A, B], A gets 0, B gets 2 and a third session gets 1. With no queue everyone
// gets 0 and may play.
std::int32_t haptics_server::status_of(const haptics_session &ss) const {
    if (queue.empty() || queue.front() == &ss) {
        return 0;
    }
    return std::ranges::find(queue, &ss) != queue.end() ? 2 : 1;
}

void haptics_server::stop_vibrator() {
    // There is no vibrator until an effect has first been played.
    if (vibrator) {
        vibrator->stop_vibrate();
    }
    active = nullptr;
}

void haptics_server::update_vibration(haptics_session &ss, std::uint64_t t) {
    if (status_of(ss) == 0) {
        const epoc::haptics_output output = ss.player.current_output(t);
        // An effect can have time left and still be too weak to play: magnitude 99 gives intensity
        // 0, and the code below then stops the session's vibration.
        if (output.remaining != 0 && output.intensity != 0) {
            // A stronger claim still playing keeps the vibrator; an equal one gives way.
            if (active && active != &ss && active->player.current_output(t).remaining != 0 &&
                active->player.priority > ss.player.priority) {
                return;
            }
            active = &ss;
            if (!vibrator) {
                vibrator = make_vibrator();
            }
            vibrator->vibrate(output.remaining, output.intensity);
            return;
        }
    }
    // Only the session that drives the vibrator may silence it; another one with nothing to play
    // leaves it running.
    if (active == &ss) {
        stop_vibrator();
    }
}

// Reserving twice keeps the first place in the queue.
void haptics_server::reserve(haptics_session &ss) {
    if (std::ranges::find(queue, &ss) != queue.end()) {
        return;
    }
    queue.push_back(&ss);
    // The first reservation ends an effect another session was playing while the device was free.
    // Its player is stopped too, so it does not go on believing that it plays.
    if (active && active != queue.front()) {
        active->player.stop_all_effects();
        stop_vibrator();
    }
    notify_status_all();
}

void haptics_server::release(haptics_session &ss) {
    const auto found = std::ranges::find(queue, &ss);
    if (found == queue.end()) {
        return;
    }
    // Only the head can have been playing under the queue; a waiting session just leaves. When A
    // releases [A, B], B goes from 2 to 0 and A from 0 to 1.
    if (found == queue.begin()) {
        ss.player.stop_all_effects();
        if (active == &ss) {
            stop_vibrator();
        }
    }
    queue.erase(found);
    notify_status_all();
}

void haptics_server::drop_session(haptics_session &ss) {
    // Needed besides release, which does nothing for a session that plays without a reservation.
    if (active == &ss) {
        stop_vibrator();
    }
    release(ss);
}

void haptics_server::notify_status_all() {
    for_each_session([this](typical_session &base) {
        auto &ss = static_cast<haptics_session &>(base);
        const std::int32_t status = status_of(ss);
        // Only a real change is reported: a session outside the queue stays at 1 when the device
        // passes from one holder to the next, and hears nothing.
        if (ss.opened && status != ss.last_status) {
            ss.last_status = status;
            ss.status_changed = true;
            ss.deliver_notification();
        }
    });
}

} // namespace ulmaro::service
