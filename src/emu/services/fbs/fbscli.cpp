/*
 * Serves one client's requests to the font and bitmap server. fetch brings request numbers of
 * systems before epoc81b into the common numbering, then picks a handler, which reads its
 * arguments from the IPC context, works on the shared server and completes the message. Bitmaps
 * reach the client as a handle in this session's table together with the server-wide id and the
 * record's offset in the shared chunk. The destructor gives back what the session holds in the
 * server: a waiting notification, its glyph cache and its glyph record.
 */
#include "services/fbs/fbscli.h"

#include <cstring>

#include "common/log.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/session.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/fbs/requests/font.h"
#include "services/fbs/requests/glyph_cache.h"
#include "services/fbs/requests/compress_queue.h"

namespace ulmaro {

namespace {

// Answers of request 16 into a descriptor this long or longer carry the handle info at its end.
constexpr std::uint32_t wide_answer_size = 544;
// 544 - 532 leaves 12 bytes for the info, so bitmap_handle_info must not grow beyond that.
constexpr std::uint32_t wide_answer_info_offset = 532;

} // namespace

// Numbers 14 to 34 move down by 2, except 19: 14 becomes 12, 18 becomes 16, 34 becomes 32. Below
// 12 and above 34 they pass unchanged. It must be applied once per message, since a second pass
// would turn 16 into 14.
std::int32_t fbs_request_for_eka1(std::int32_t number) {
    if (number == 12) {
        return fbs_nearest_font_first;
    }
    if (number == 13) {
        return fbs_nearest_font_second;
    }
    if (number >= 14 && number <= 34) {
        return number == 19 ? fbs_bitmap_load_by_name : number - 2;
    }
    return number;
}

fbscli::fbscli(service::typical_server *svr, std::uint64_t session_id, epoc::version client_version)
    : typical_session(svr, session_id, client_version) {
    fbs_server *serv = server();
    serv->bitmap_layout_flags(support_current_display_mode, support_dirty_bitmaps);
    // True for levels 3 to 5. The lock is held from the allocation until the record is cleared and
    // its address is known.
    if (serv->legacy_level() > 2) {
        const std::lock_guard guard(serv->server_mutex);
        glyph_record = serv->allocate_general_data(36);
        if (glyph_record) {
            std::memset(glyph_record, 0, 36);
            // The guest address is the chunk's guest base plus the record's offset: base 0x400000
            // and offset 0x120 give 0x400120.
            glyph_record_address = serv->shared_chunk->base(nullptr) + serv->record_offset(glyph_record);
        }
    }
}

fbscli::~fbscli() {
    // A notification still waiting ends with its session.
    if (!compress_notify.empty()) {
        if (compress_queue *queue = server()->compressor.get()) {
            queue->cancel_notify(compress_notify);
            compress_notify = epoc::notify_info();
        } else {
            // Reached when the compression queue is switched off or the server's destructor has
            // already dropped it; completing here keeps the client from waiting on a request
            // nobody will answer.
            compress_notify.complete_held(-3);
        }
    }
    // Done in the destructor's body, while the cache member is still alive, so the server's lists
    // do not keep an entry for a destroyed cache.
    server()->glyph_caches.remove_cache(*server(), glyph_cache);
    if (glyph_record) {
        server()->free_general_data(glyph_record);
    }
}

fbs_server *fbscli::server() const {
    return static_cast<fbs_server *>(typical_session::server);
}

// Both conditions must hold: a client of build 90 gets true on epoc94 but false on epoc95, and a
// client of build 95 gets false on either.
bool fbscli::use_absolute_addresses() const {
    return client_version.build <= 94 && server()->get_kernel()->get_epoc_version() < epoc95;
}

fbsbitmap *fbscli::final_clean(epoc::ref_count_object *object) {
    auto *bmp = dynamic_cast<fbsbitmap *>(object);
    return bmp ? bmp->final_clean() : nullptr;
}

// The order of these calls is the layout of the saved state, so a field added or moved changes the
// format. The glyph cache has to be restored here because the server's do_state links the
// sessions' caches into its lists afterwards.
void fbscli::do_state(kernel::state_archive &archive) {
    typical_session::do_state(archive);
    archive.raw(connection_id);
    archive.raw(compress_notify);
    archive.raw(support_dirty_bitmaps);
    archive.raw(support_current_display_mode);
    glyph_cache_state(archive, glyph_cache);
}

void fbscli::fetch(service::ipc_context *ctx) {
    if (server()->get_kernel()->get_epoc_version() < epoc81b) {
        // The translated number is written back into the message, so the handlers and the log line
        // below see it and not the client's own.
        ctx->msg->function = fbs_request_for_eka1(ctx->msg->function);
    }
    switch (ctx->msg->function) {
    case fbs_handshake:
        handshake(ctx);
        break;
    case fbs_close:
        close_handle(ctx);
        break;
    case fbs_add_font_store_file:
        add_font_store_file(ctx);
        break;
    case fbs_remove_font_store_file:
        remove_font_store_file(ctx);
        break;
    case fbs_set_pixel_height:
        set_pixel_size_in_twips(ctx);
        break;
    case fbs_bitmap_create:
        create_bitmap(ctx);
        break;
    case fbs_bitmap_resize:
        resize_bitmap(ctx);
        break;
    case fbs_bitmap_duplicate:
        duplicate_bitmap(ctx);
        break;
    case fbs_bitmap_load:
        load_bitmap(ctx);
        break;
    case fbs_bitmap_load_by_name:
        load_bitmap_by_name(ctx);
        break;
    case fbs_compress_bitmap:
    case fbs_compress_bitmap_in_background:
        compress_bitmap(ctx);
        break;
    case fbs_get_clean_bitmap:
        get_clean_bitmap(ctx);
        break;
    case fbs_request_compress_notification:
        request_compress_notification(ctx);
        break;
    case fbs_cancel_compress_notification:
        cancel_compress_notification(ctx);
        break;
    case fbs_set_bitmap_size_in_twips:
        set_bitmap_size_in_twips(ctx);
        break;
    case fbs_unsupported_59:
        ctx->complete(epoc::error_not_supported);
        break;
    default:
        if (fetch_font_request(ctx)) {
            break;
        }
        LOG_ERROR(service_fbs, "Unhandled FBScli opcode 0x{:X}", ctx->msg->function);
        // An unknown request is still completed, or the client would wait for its answer forever.
        ctx->complete(epoc::error_not_supported);
        break;
    }
}

void fbscli::handshake(service::ipc_context *ctx) {
    connection_id = server()->next_connection_id();
    // From epoc94 on the client receives the id itself, drawn from a counter starting at 0x1234,
    // so the first is 0x1235. Older systems receive plain success, and the id is replaced by the
    // session's handle, or 0 without a session.
    if (server()->get_kernel()->get_epoc_version() >= epoc94) {
        ctx->complete(static_cast<std::int32_t>(connection_id));
        return;
    }
    connection_id = ctx->msg->session ? ctx->msg->session->get_handle() : 0;
    ctx->complete(epoc::error_none);
}

void fbscli::close_handle(service::ipc_context *ctx) {
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    ctx->complete(obj_table.remove(handle) ? epoc::error_none : epoc::error_bad_handle);
}

void fbscli::set_pixel_size_in_twips(service::ipc_context *ctx) {
    const std::optional<std::int32_t> width = ctx->get_argument_value<std::int32_t>(0);
    const std::optional<std::int32_t> height = ctx->get_argument_value<std::int32_t>(1);
    // Both values are checked before either is stored, so a bad request changes nothing. The size
    // lives in the server and thus applies to all its clients.
    if (!width || !height) {
        ctx->complete(epoc::error_argument);
        return;
    }
    server()->pixel_size_in_twips[0] = *width;
    server()->pixel_size_in_twips[1] = *height;
    ctx->complete(epoc::error_none);
}

// Returns the new handle, or 0 when the answer could not be written. It does not complete the
// message; that is left to the caller.
std::uint32_t fbscli::hand_out(fbsbitmap *bmp, service::ipc_context *ctx, int argument) {
    bitmap_handle_info info;
    info.handle = obj_table.add(bmp);
    info.server_handle = bmp->id;
    info.address_offset = server()->record_offset(bmp->bitmap);
    // A handle the client was not told of is closed again, as the client would close it.
    if (!ctx->answer(argument, info)) {
        obj_table.remove(info.handle);
        return 0;
    }
    return info.handle;
}

void fbscli::duplicate_bitmap(service::ipc_context *ctx) {
    const std::uint32_t id = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    // The argument is a server-wide object id, not a handle of this session, which is how one
    // client can open a bitmap that another created.
    fbsbitmap *found = server()->obj_container.get<fbsbitmap>(id);
    if (!found) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    // The client gets the final clean bitmap, so the id in the answer may differ from the one it
    // asked for.
    fbsbitmap *bmp = found->final_clean();
    // An extended bitmap becomes pixels before any client sees it; one that cannot be
    // rendered is handed out as it is.
    server()->rasterize_nvg_bitmap(bmp);
    bitmap_handle_info info;
    info.handle = obj_table.add(bmp);
    info.server_handle = bmp->id;
    info.address_offset = server()->record_offset(bmp->bitmap);
    bool written = false;
    // A descriptor of 543 bytes gets the info at its start; one of 544 or more gets 544 bytes,
    // zero up to offset 532, with the info behind them.
    if (ctx->get_argument_data_size(1) < wide_answer_size) {
        written = ctx->answer(1, info);
    } else {
        std::uint8_t answer[wide_answer_size] = {};
        std::memcpy(answer + wide_answer_info_offset, &info, sizeof(info));
        written = ctx->answer(1, answer, wide_answer_size);
    }
    if (!written) {
        obj_table.remove(info.handle);
    }
    ctx->complete(epoc::error_none);
}

} // namespace ulmaro
