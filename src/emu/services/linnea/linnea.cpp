/*
 * Lets guest clients open plugins by uid, of which only the vibration plugin is available, and
 * start or stop the vibrator through it. Each session keeps the set of handles it has given out,
 * and a vibration command must carry one of them before it reaches the server's vibrator.
 */
#include "services/linnea/linnea.h"

#include "common/log.h"

namespace ulmaro::service {

linnea_server &linnea_session::owner() {
    return *static_cast<linnea_server *>(server);
}

void linnea_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 0:
    case 7:
        ctx->complete(0);
        return;
    case 2:
        open_plugin(ctx);
        return;
    case 3:
        // Erasing a handle that is not in the set does nothing, so a close succeeds either way.
        plugins.erase(ctx->get_argument_value<std::int32_t>(3).value_or(0));
        ctx->complete(0);
        return;
    case 4:
        control_vibration(ctx, true);
        return;
    case 5:
        control_vibration(ctx, false);
        return;
    default:
        LOG_ERROR(service_ui, "Unimplemented Linnea opcode: {}", ctx->msg->function);
        ctx->complete(-5);
        return;
    }
}

void linnea_session::open_plugin(ipc_context *ctx) {
    const std::uint32_t uid = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    if (uid != linnea_vibration_plugin) {
        LOG_WARN(service_ui, "Linnea plugin 0x{:X} is not available", uid);
        ctx->complete(-5);
        return;
    }
    const std::int32_t handle = next_handle++;
    if (!ctx->write_data_to_descriptor_argument(3, handle)) {
        ctx->complete(-6);
        return;
    }
    // Added only once the client has received the handle; after a failed write the number is used
    // up but never valid.
    plugins.insert(handle);
    ctx->complete(0);
}

void linnea_session::control_vibration(ipc_context *ctx, bool start) {
    if (!plugins.contains(ctx->get_argument_value<std::int32_t>(3).value_or(0))) {
        ctx->complete(-8);
        return;
    }
    // The vibrator belongs to the server, not to a handle, so a stop may carry a different handle
    // from the start.
    if (start) {
        owner().vibrator().vibrate(100, 0);
    } else {
        owner().vibrator().stop_vibrate();
    }
    ctx->complete(0);
}

linnea_server::linnea_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, linnea_server_name)
    , motor(drivers::hwrm::new_vibrator()) {}

linnea_server::~linnea_server() {
    // Sessions reach back through owner(), so they go while the server's members still exist.
    clear_sessions();
}

void linnea_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<linnea_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
