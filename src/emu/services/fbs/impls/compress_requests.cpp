// The compression requests as a server without a compression queue answers them: compressing
// (at once or in the background) succeeds and leaves the bitmap as it is, the notification
// waits until it is cancelled, and the clean-bitmap and twips requests work on the newest
// bitmap of a handle's clean chain.

#include "common/log.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/impls/bitmap.h"
#include "services/fbs/impls/bitwise_bitmap.h"

namespace ulmaro {

namespace {

constexpr std::int32_t error_cancel = -3;
constexpr std::int32_t error_bad_handle = -8;
constexpr std::int32_t error_in_use = -14;
constexpr std::int32_t error_unknown = -19;

} // namespace

fbsbitmap *fbscli::bitmap_of_handle(service::ipc_context *ctx) {
    return final_clean(obj_table.get(ctx->get_argument_value<std::uint32_t>(0).value_or(0)));
}

void fbscli::compress_bitmap(service::ipc_context *ctx) {
    if (!bitmap_of_handle(ctx)) {
        ctx->complete(error_bad_handle);
        return;
    }
    // Without the queue nothing is compressed: the bitmap stays as it is, which every client
    // reads as well.
    ctx->complete(0);
}

void fbscli::get_clean_bitmap(service::ipc_context *ctx) {
    const std::uint32_t old_handle = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    fbsbitmap *bmp = final_clean(obj_table.get(old_handle));
    if (!bmp) {
        ctx->complete(error_bad_handle);
        return;
    }
    hand_out(bmp, ctx, 1);
    obj_table.remove(old_handle);
    ctx->complete(0);
}

void fbscli::request_compress_notification(service::ipc_context *ctx) {
    // A second request while one waits would never be answered: it is refused.
    if (!compress_notify.empty()) {
        ctx->complete(error_in_use);
        return;
    }
    compress_notify = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    compress_notify.hold();
}

void fbscli::cancel_compress_notification(service::ipc_context *ctx) {
    if (!compress_notify.empty()) {
        compress_notify.complete_held(error_cancel);
    }
    ctx->complete(0);
}

void fbscli::set_bitmap_size_in_twips(service::ipc_context *ctx) {
    fbsbitmap *bmp = bitmap_of_handle(ctx);
    if (!bmp || !bmp->bitmap) {
        ctx->complete(error_unknown);
        return;
    }
    bmp->bitmap->header.size_twips_x = ctx->get_argument_value<std::uint32_t>(1).value_or(0);
    bmp->bitmap->header.size_twips_y = ctx->get_argument_value<std::uint32_t>(2).value_or(0);
    ctx->complete(0);
}

} // namespace ulmaro
