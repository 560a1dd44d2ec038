// The server's font side as the bitmap side reaches it: starting the fonts when the server
// initialises, and the two font-file requests.

#include "config/state.h"
#include "kernel/kernel.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/font_files.h"

namespace ulmaro {

void fbs_server::start_font_side() {
    io_system *io = kern->get_io_system();
    if (!io) {
        return;
    }
    const config::state *conf = kern->get_config();
    const common::host_path data_folder =
        common::absolute_path_from_base(conf ? conf->data_storage : config::state().data_storage);
    start_fonts(font_store, *io, kern->get_epoc_version(), data_folder);
}

void fbscli::add_font_store_file(service::ipc_context *ctx) {
    io_system *io = ctx->kern ? ctx->kern->get_io_system() : nullptr;
    if (!io) {
        ctx->complete(-5);
        return;
    }
    ulmaro::add_font_store_file(server()->font_store, *io, *ctx);
}

void fbscli::remove_font_store_file(service::ipc_context *ctx) {
    remove_font_file_store(*ctx);
}

} // namespace ulmaro
