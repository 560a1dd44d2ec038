/*
 * Answers the accessory requests of guest clients as a phone with nothing attached. The server's
 * connect makes one session per client key; the session turns the creating requests into
 * subsessions and routes the others, by the handle in argument 3, to the subsession's own fetch,
 * whose result says whether to free the slot. A notification request is recorded and left open
 * until a cancel request completes it, or it is dropped when replaced or when its subsession goes.
 * The request numbers in force depend on new_numbering, which both the session and the connection
 * subsession ask.
 */
#include "services/accessory/accessory.h"

#include <algorithm>

#include "common/epocver.h"
#include "common/log.h"
#include "kernel/kernel.h"

namespace ulmaro::service {

namespace {

// The request becomes the record, replacing an older one that then never completes.
void replace(epoc::notify_info &slot, ipc_context *ctx) {
    // The old record is dropped while the slot still holds it, before the assignment overwrites
    // it. The context is not completed here: its status address and sender stay in the slot for a
    // later cancel.
    slot.drop_held();
    slot = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    slot.hold();
}

void cancel(epoc::notify_info &slot, ipc_context *ctx) {
    // The recorded notification ends with -3 first, then the cancel request itself with 0.
    slot.complete_held(-3);
    ctx->complete(0);
}

void connection_status(ipc_context *ctx) {
    LOG_TRACE(service_accessory, "GetAccessoryConnectionStatus stubbed to all not available");
    const auto status = accessory_init_connection_status();
    ctx->answer(0, status.data(), static_cast<std::uint32_t>(status.size()));
    ctx->complete(0);
}

void put_word(std::uint8_t *at, std::uint32_t value) {
    // Stores the value low byte first whatever the host's byte order: 0x30000000 becomes the bytes
    // 00 00 00 30.
    for (int i = 0; i < 4; i++) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

std::array<std::uint8_t, accessory_connection_status_size> accessory_init_connection_status() {
    std::array<std::uint8_t, accessory_connection_status_size> status{};
    // The entries lie 104 bytes apart. For k = 1 the words fall at 124, 128 and 204; for k = 9 the
    // last one starts at 1036 and ends exactly at byte 1040, so an eleventh entry would not fit.
    // Bytes not written here stay 0.
    for (std::size_t k = 0; k < 10; k++) {
        put_word(status.data() + 20 + 104 * k, 0x30000000);
        put_word(status.data() + 24 + 104 * k, 32);
        put_word(status.data() + 100 + 104 * k, 0xFFFFFFFF);
    }
    return status;
}

accessory_mode_subsession::~accessory_mode_subsession() {
    mode_change.drop_held();
}

bool accessory_mode_subsession::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 1:
        // The true result makes accessory_session::fetch destroy this object, so the request is
        // completed before returning.
        ctx->complete(0);
        return true;
    case 2:
    case 3:
        get_accessory_mode(ctx);
        return false;
    case 4:
        // The request stays open after this return; request 5 is what completes it.
        replace(mode_change, ctx);
        return false;
    case 5:
        cancel(mode_change, ctx);
        return false;
    case 6:
        ctx->complete(0);
        return false;
    default:
        LOG_ERROR(service_accessory, "Unimplemented opcode for Accessory mode subsession 0x{:X}", ctx->msg->function);
        ctx->complete(-5);
        return false;
    }
}

void accessory_mode_subsession::get_accessory_mode(ipc_context *ctx) {
    ctx->answer(0, accessory_mode_record{});
    ctx->complete(0);
}

accessory_single_connection_subsession::~accessory_single_connection_subsession() {
    connected_old.drop_held();
    connected_new.drop_held();
}

bool accessory_single_connection_subsession::fetch(ipc_context *ctx) {
    const std::int32_t opcode = ctx->msg->function;
    // The numberings need separate tables because one number can mean two things: 9 asks for the
    // status under the old one, but under the new one the session takes it to create a subsession.
    if (server->new_numbering()) {
        switch (opcode) {
        case 7:
        case 25:
            connection_status(ctx);
            return false;
        case 8:
            ctx->complete(0);
            return false;
        case 24:
            ctx->complete(0);
            return true;
        case 26:
            replace(connected_new, ctx);
            return false;
        case 27:
            cancel(connected_new, ctx);
            return false;
        default:
            LOG_ERROR(service_accessory, "Unimplemented opcode for Accessory connection subsession 0x{:X}", opcode);
            ctx->complete(-5);
            return false;
        }
    }
    switch (opcode) {
    case 9:
        connection_status(ctx);
        return false;
    case 11:
        notify_new_accessory_connected(ctx);
        return false;
    case 12:
        notify_new_accessory_connected_cancel(ctx);
        return false;
    default:
        LOG_ERROR(service_accessory, "Unimplemented opcode for Accessory single connection subsession 0x{:X}", opcode);
        ctx->complete(-5);
        return false;
    }
}

void accessory_single_connection_subsession::notify_new_accessory_connected(ipc_context *ctx) {
    LOG_TRACE(service_accessory, "Notify new accessory connect stubbed (missing arugments)");
    replace(connected_old, ctx);
}

void accessory_single_connection_subsession::notify_new_accessory_connected_cancel(ipc_context *ctx) {
    cancel(connected_old, ctx);
}

accessory_server &accessory_session::owner() {
    // The cast holds because accessory_server::connect makes these sessions and passes itself as
    // their server.
    return *static_cast<accessory_server *>(server);
}

void accessory_session::fetch(ipc_context *ctx) {
    const std::int32_t opcode = ctx->msg->function;
    const bool new_numbering = owner().new_numbering();
    // Creating requests are matched before the handle is looked at, so they never reach a
    // subsession. Request 7 creates one under the old numbering, but under the new one it falls
    // through to an existing subsession as a status request.
    if (opcode == 0) {
        create_mode_subsession(ctx);
        return;
    }
    if ((!new_numbering && opcode == 7) || (new_numbering && (opcode == 9 || opcode == 23))) {
        create_single_connection_subsession(ctx);
        return;
    }
    // A missing handle becomes 0, which names no slot. With two slots, handles 1 and 2 pass the
    // range test and 3 does not; the tests run in this order so that the index is in range before
    // it is used. An emptied slot fails the last test, and all these cases end in -5.
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(3).value_or(0);
    if (handle != 0 && handle <= subsessions.size() && subsessions[handle - 1]) {
        // The slot is emptied only after the call has returned, so a subsession is not destroyed
        // inside its own method.
        if (subsessions[handle - 1]->fetch(ctx)) {
            subsessions[handle - 1].reset();
        }
        return;
    }
    LOG_ERROR(service_accessory, "Unimplemented opcode for accessory session 0x{:X}", opcode);
    ctx->complete(-5);
}

void accessory_session::add_subsession(ipc_context *ctx, std::unique_ptr<accessory_subsession> made) {
    // A subsession whose handle cannot be handed back is not kept.
    if (!ctx->can_answer(3, sizeof(std::uint32_t))) {
        return;
    }
    // The first empty slot is used again and live subsessions keep their handles: with slots 1 and
    // 3 taken, the next handle is 2. When none is empty the vector grows, and the iterator is
    // taken from insert because growing can invalidate the old one.
    auto slot = std::find(subsessions.begin(), subsessions.end(), nullptr);
    if (slot == subsessions.end()) {
        slot = subsessions.insert(subsessions.end(), nullptr);
    }
    *slot = std::move(made);
    const std::uint32_t handle = static_cast<std::uint32_t>(slot - subsessions.begin()) + 1;
    ctx->answer(3, handle);
    ctx->complete(0);
}

void accessory_session::create_mode_subsession(ipc_context *ctx) {
    add_subsession(ctx, std::make_unique<accessory_mode_subsession>(&owner()));
}

void accessory_session::create_single_connection_subsession(ipc_context *ctx) {
    add_subsession(ctx, std::make_unique<accessory_single_connection_subsession>(&owner()));
}

accessory_server::accessory_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, accessory_server_name) {}

accessory_server::~accessory_server() {
    // Done while the server is still whole, because the sessions and their subsessions keep plain
    // pointers to it.
    clear_sessions();
}

bool accessory_server::new_numbering() const {
    return kern->get_epoc_version() >= epoc94;
}

void accessory_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A repeated connect with the same key keeps the existing session and its subsessions. The
    // call to server::connect below runs in every case, also when no version was found and no
    // session was added.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<accessory_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
