// The server's font side as the bitmap side reaches it: starting the fonts when the server
// initialises, and the two font-file requests. Until the font store is built the server has
// no fonts: nothing starts, and both requests are refused as not supported.

#include "common/log.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"

namespace ulmaro {

void fbs_server::start_font_side() {}

void fbscli::add_font_store_file(service::ipc_context *ctx) {
    LOG_ERROR(service_fbs, "Unhandled FBScli opcode 0x{:X}", ctx->msg->function);
    ctx->complete(-5);
}

void fbscli::remove_font_store_file(service::ipc_context *ctx) {
    LOG_ERROR(service_fbs, "Unhandled FBScli opcode 0x{:X}", ctx->msg->function);
    ctx->complete(-5);
}

} // namespace ulmaro
