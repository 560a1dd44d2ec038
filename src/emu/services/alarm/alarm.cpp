/*
 * Serves alarm clients in two steps: a list request serialises the ids into the session's transfer
 * buffer and answers its size, and request 21 then copies that buffer out. The buffer stays in the
 * session until the next list request rebuilds it, so the list request has to come first. A change
 * notification is recorded and left open until it is cancelled, replaced or dropped with the
 * session.
 */
#include "services/alarm/alarm.h"

#include "common/chunkyseri.h"
#include "common/log.h"
#include "kernel/error_codes.h"

namespace ulmaro::service {

namespace {

// One routine serves both measuring and writing, so the two passes agree on the layout. The loop
// follows the vector and not the count, so the ids must be in place before the call.
void absorb_ids(common::chunkyseri &seri, std::vector<std::uint32_t> &ids) {
    std::uint32_t count = static_cast<std::uint32_t>(ids.size());
    seri.absorb(count);
    for (std::uint32_t &id : ids) {
        seri.absorb(id);
    }
}

} // namespace

alarm_session::~alarm_session() {
    notification.drop_held();
}

void alarm_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 9:
    case 11:
    case 12:
        prepare_alarm_ids(ctx);
        return;
    case 19:
        notify_change(ctx);
        return;
    case 20:
        notify_change_cancel(ctx);
        return;
    case 21:
        fetch_transfer_buffer(ctx);
        return;
    default:
        LOG_ERROR(service_alarm, "Unimplemented opcode for Alarm server 0x{:X}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        return;
    }
}

void alarm_session::prepare_alarm_ids(ipc_context *ctx) {
    // The first pass has no buffer and only measures; the second writes into a buffer of exactly
    // that size. An empty list still has its count, so a prepared buffer is not empty.
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    absorb_ids(measure, alarm_ids);
    transfer_buffer.assign(measure.used_size(), 0);
    common::chunkyseri writer(transfer_buffer.data(), transfer_buffer.size(), common::chunkyseri_mode::writing);
    absorb_ids(writer, alarm_ids);
    const std::uint32_t size = static_cast<std::uint32_t>(transfer_buffer.size());
    ctx->answer(1, size);
    ctx->complete(0);
}

void alarm_session::fetch_transfer_buffer(ipc_context *ctx) {
    // An empty buffer still sets the length to 0; the copy needs a valid source all the same.
    static const std::uint8_t nothing = 0;
    const std::uint8_t *data = transfer_buffer.empty() ? &nothing : transfer_buffer.data();
    ctx->answer(0, data, static_cast<std::uint32_t>(transfer_buffer.size()));
    ctx->complete(0);
}

void alarm_session::notify_change(ipc_context *ctx) {
    // An older notification is dropped uncompleted before its record is overwritten. The new
    // request is not completed here.
    notification.drop_held();
    notification = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    notification.hold();
}

void alarm_session::notify_change_cancel(ipc_context *ctx) {
    notification.complete_held(-3);
    ctx->complete(0);
}

alarm_server::alarm_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, alarm_server_name) {}

alarm_server::~alarm_server() {
    // The sessions keep a pointer to this server, so they go before it does.
    clear_sessions();
}

void alarm_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<alarm_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
