/*
 * Binds the handler to its request number in the constructor; the handler completes at once and
 * reads no arguments.
 */
#include "services/sa/sa_server.h"

#include "services/framework/ipc_context.h"

namespace ulmaro::service {

sa_server::sa_server(kernel_system *kern, system *sys)
    : server(kern, sys, nullptr, sa_server_name, true, false, 2) {
    register_ipc_func(sa_unk_op1, {[this](ipc_context &ctx) { unk_op1(ctx); }, "SaServer::UnkOp1"});
}

void sa_server::unk_op1(ipc_context &ctx) {
    ctx.complete(0);
}

} // namespace ulmaro::service
