// The compression requests. With the compression queue a bitmap is compressed at once (31) or
// by the worker (43), and notifications wait in the queue for the next compression. Without it
// compressing succeeds and leaves the bitmap as it is, and a notification waits until it is
// cancelled. The clean-bitmap and twips requests work on the newest bitmap of a handle's clean
// chain.

#include "common/log.h"
#include "kernel/error_codes.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/fbs/requests/compress_queue.h"

namespace ulmaro {

fbsbitmap *fbscli::bitmap_of_handle(service::ipc_context *ctx) {
    return final_clean(obj_table.get(ctx->get_argument_value<std::uint32_t>(0).value_or(0)));
}

void fbscli::compress_bitmap(service::ipc_context *ctx) {
    fbsbitmap *bmp = bitmap_of_handle(ctx);
    if (!bmp) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    compress_queue *queue = server()->compressor.get();
    // Without the queue nothing is compressed: the bitmap stays as it is, which every client
    // reads as well.
    if (!queue) {
        ctx->complete(0);
        return;
    }
    // A request still waiting on the same bitmap is answered first: only one is remembered.
    bmp->compress_done_notify.complete_held(0);
    bmp->compress_done_notify = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    bmp->compress_done_notify.hold();
    if (ctx->msg->function == fbs_compress_bitmap_in_background) {
        queue->request_compress(bmp);
    } else {
        queue->compress(bmp);
    }
}

void fbscli::get_clean_bitmap(service::ipc_context *ctx) {
    const std::uint32_t old_handle = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    fbsbitmap *bmp = final_clean(obj_table.get(old_handle));
    if (!bmp) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    if (hand_out(bmp, ctx, 1)) {
        obj_table.remove(old_handle);
    }
    ctx->complete(0);
}

void fbscli::request_compress_notification(service::ipc_context *ctx) {
    compress_queue *queue = server()->compressor.get();
    // With the queue the session keeps a plain copy; the held record waits in the queue, and
    // the copy is stale once the queue has completed it.
    if (queue && !compress_notify.empty() && !queue->has_notify(compress_notify)) {
        compress_notify = epoc::notify_info();
    }
    // A second request while one waits would never be answered: it is refused.
    if (!compress_notify.empty()) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    epoc::notify_info info(ctx->msg->request_status_addr, ctx->msg->sender);
    info.hold();
    if (queue) {
        queue->add_notify(info);
        compress_notify = epoc::notify_info(info.sts, info.requester);
    } else {
        compress_notify = info;
    }
}

void fbscli::cancel_compress_notification(service::ipc_context *ctx) {
    compress_queue *queue = server()->compressor.get();
    if (queue) {
        if (!compress_notify.empty()) {
            queue->cancel_notify(compress_notify);
            compress_notify = epoc::notify_info();
        }
    } else if (!compress_notify.empty()) {
        compress_notify.complete_held(epoc::error_cancel);
    }
    ctx->complete(0);
}

void fbscli::set_bitmap_size_in_twips(service::ipc_context *ctx) {
    fbsbitmap *bmp = bitmap_of_handle(ctx);
    if (!bmp || !bmp->bitmap) {
        ctx->complete(epoc::error_unknown);
        return;
    }
    // A record in ROM is never rewritten.
    if (!bmp->serv) {
        ctx->complete(epoc::error_access_denied);
        return;
    }
    bmp->bitmap->header.size_twips_x = ctx->get_argument_value<std::uint32_t>(1).value_or(0);
    bmp->bitmap->header.size_twips_y = ctx->get_argument_value<std::uint32_t>(2).value_or(0);
    ctx->complete(0);
}

} // namespace ulmaro
