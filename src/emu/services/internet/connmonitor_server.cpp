#include "services/internet/connmonitor_server.h"

#include <cstring>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "services/comm/commsdat.h"

namespace ulmaro::service {

namespace {

enum connmonitor_opcode : std::int32_t {
    op_get_connection_count = 0,
    op_get_connection_info = 1,
    op_get_int_attribute = 3,
    op_get_uint_attribute = 4,
    op_get_pckg_attribute = 7,
    op_cancel_async_request = 13,
    op_receive_event = 14,
    op_cancel_receive_event = 15,
};

// Stores the word at the start of the argument's data, leaving its length: only into a
// writable descriptor that has room for it; one that has none fails the request.
void store_word(ipc_context *ctx, int idx, std::uint32_t value) {
    // On EKA2 the argument's type must name a modifiable descriptor (8 or 16-bit); EKA1 messages
    // carry no types, and the descriptor's own kind decides.
    const int type = (ctx->get_arg_flags() >> (3 * idx)) & 7;
    if (ctx->is_eka2() && type != service::arg_type_descriptor && type != (service::arg_type_descriptor | 1)) {
        return;
    }
    ctx->answer_in_place(idx, &value, sizeof(value));
}

} // namespace

connmonitor_server::connmonitor_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, connmonitor_server_name) {}

void connmonitor_server::connect(ipc_context &ctx) {
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        add_session(key, std::make_unique<connmonitor_client_session>(this, key, *version));
    }
    ctx.complete(0);
}

connmonitor_client_session::~connmonitor_client_session() {
    event_request.drop_held();
}

void connmonitor_client_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case op_get_connection_count: {
        const std::uint32_t count = 1;
        ctx->answer(0, count);
        ctx->complete(0);
        return;
    }
    case op_get_connection_info:
        store_word(ctx, 1, connmonitor_connection_id);
        store_word(ctx, 2, 1);
        ctx->complete(0);
        return;
    case op_get_int_attribute:
    case op_get_uint_attribute:
        store_word(ctx, 3, 0);
        ctx->complete(0);
        return;
    case op_get_pckg_attribute:
        get_pckg_attribute(ctx);
        return;
    case op_cancel_async_request:
        ctx->complete(0);
        return;
    case op_receive_event:
        // No event ever comes. One wait at a time: a second while the first still waits is
        // refused, since the first would otherwise never complete; one whose thread has gone
        // is replaced.
        if (!event_request.empty() && event_request.live_requester(*ctx->kern)) {
            ctx->complete(epoc::error_in_use);
            return;
        }
        event_request.drop_held();
        event_request = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
        event_request.hold();
        return;
    case op_cancel_receive_event:
        event_request.complete_held(epoc::error_cancel);
        ctx->complete(0);
        return;
    default:
        break;
    }
    LOG_ERROR(service_internet, "Unimplemented opcode for ConnectionMonitorServer 0x{:X}", ctx->msg->function);
    ctx->complete(epoc::error_not_supported);
}

void connmonitor_client_session::get_pckg_attribute(ipc_context *ctx) {
    const std::optional<std::uint32_t> connection = ctx->get_argument_value<std::uint32_t>(0);
    const std::optional<std::uint32_t> attribute = ctx->get_argument_value<std::uint32_t>(2);
    if (!connection || !attribute) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (*attribute != connmonitor_iap_availability || *connection != 0) {
        ctx->complete(epoc::error_not_supported);
        return;
    }
    const central_repo *database = commsdat::open_database(*ctx->kern);
    if (!database) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    const commsdat::iap_list list = commsdat::collect_iap_ids(*database);
    ctx->complete(ctx->write_data_to_descriptor_argument(3, list) ? 0 : epoc::error_argument);
}

}  // namespace ulmaro::service
