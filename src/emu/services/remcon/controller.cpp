/*
 * Answers any request that reaches a controller session with success, reading no arguments and
 * storing nothing.
 */
#include "common/log.h"
#include "services/remcon/remcon.h"

namespace ulmaro::epoc::remcon {

void controller_session::fetch(service::ipc_context *ctx) {
    LOG_TRACE(service_remcon, "Register interested APIs for controller session stubbed");
    ctx->complete(0);
}

} // namespace ulmaro::epoc::remcon
