#include "services/bluetooth/bt_server.h"

#include "common/log.h"
#include "config/state.h"
#include "kernel/kernel.h"
#include "services/bluetooth/protocols/bt_protocols.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/sms/server_names.h"
#include "services/socket/socket_server.h"

namespace ulmaro::service {

namespace {

// A session is made only for a client whose version can be read; the connect succeeds anyway.
template <typename session_type>
void connect_session(typical_server &server, ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = server.get_client_version(ctx); version && !server.find_session(key)) {
        server.add_session(key, std::make_unique<session_type>(&server, key, *version));
    }
    ctx.complete(0);
}

}  // namespace

void bt_client_session::fetch(ipc_context *ctx) {
    LOG_ERROR(service_bluetooth, "Unimplemented opcode for Bluetooth server 0x{:X}", ctx->msg->function);
    ctx->complete(0);
}

void btman_client_session::fetch(ipc_context *ctx) {
    LOG_ERROR(service_bluetooth, "Unimplemented opcode for Btman server 0x{:X}", ctx->msg->function);
    ctx->complete(0);
}

bt_server::bt_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, bt_server_name) {}

void bt_server::connect(ipc_context &ctx) {
    connect_session<bt_client_session>(*this, ctx);
}

btman_server::btman_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, epoc::get_btman_server_name_by_epocver(kern->get_epoc_version())) {
    const std::int32_t version = kern->get_epoc_version();
    if (const config::state *conf = kern->get_config()) {
        mm = std::make_unique<epoc::bt::midman_inet>(*conf, &kern->lock());
    } else {
        // Without a configuration netplay stays off and the name keeps the middle man's own.
        mm = std::make_unique<epoc::bt::midman_inet>(config::state{}, &kern->lock());
        mm->device_name = u"ulmaro";
    }
    auto *sockets = dynamic_cast<socket_server *>(
        find_server_by_name(*kern, epoc::get_socket_server_name_by_epocver(version)));
    if (sockets) {
        epoc::bt::add_bluetooth_stack_protocols(sockets, mm.get(), version <= 6);
    }
}

btman_server::~btman_server() {
    // The middle man closes its network side before the server goes.
    mm.reset();
}

void btman_server::connect(ipc_context &ctx) {
    connect_session<btman_client_session>(*this, ctx);
}

}  // namespace ulmaro::service
