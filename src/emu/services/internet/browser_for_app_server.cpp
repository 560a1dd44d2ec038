/*
 * Decodes the URL from an open request and passes it to the frontend, completing the guest's
 * request according to whether the frontend took it. Requests with other numbers go on to the base
 * application session.
 */
#include "services/internet/browser_for_app_server.h"

#include "common/cvt.h"
#include "common/log.h"
#include "drivers/ui/ui_hooks.h"
#include "kernel/error_codes.h"
#include "services/host_launch/host_launch.h"

namespace ulmaro::service {

browser_for_app_server::browser_for_app_server(kernel_system *kern, system *sys, std::uint32_t differentiator)
    : app_ui_based_server(kern, sys, differentiator, browser_app_uid) {}

void browser_for_app_server::connect(ipc_context &ctx) {
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        add_session(key, std::make_unique<browser_for_app_session>(this, key, *version));
    }
    ctx.complete(0);
}

void browser_for_app_session::fetch(ipc_context *ctx) {
    if (ctx->msg->function == browser_open_url_function) {
        open_url(ctx);
        return;
    }
    app_ui_based_session::fetch(ctx);
}

void browser_for_app_session::open_url(ipc_context *ctx) {
    const std::optional<std::string> data = ctx->get_argument_value<std::string>(0);
    // Exactly 16 bytes pass this check and give an empty URL; fewer would make the subtraction
    // below wrap around.
    if (!data || data->size() < browser_url_header_size) {
        ctx->complete(epoc::error_argument);
        return;
    }
    std::u16string url;
    url.reserve((data->size() - browser_url_header_size) / 2);
    // The bound needs a whole pair, so an odd last byte is dropped: 21 bytes give two characters,
    // from offsets 16 to 19.
    for (std::size_t at = browser_url_header_size; at + 1 < data->size(); at += 2) {
        // The low byte comes first. Without the unsigned casts, a byte of 0x80 or above could be
        // sign-extended and spoil the other half.
        const auto low = static_cast<std::uint8_t>((*data)[at]);
        const auto high = static_cast<std::uint8_t>((*data)[at + 1]);
        url.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    const std::string text = common::utf16_to_utf8_replacing(url);
    if (!drivers::ui::open_browser(text)) {
        LOG_ERROR(service_internet, "Unable to open the browser for the URL: {}", text);
        ctx->complete(epoc::error_general);
        return;
    }
    // The page is the frontend's now; the guest is not left waiting for it.
    ctx->complete(0);
}

}  // namespace ulmaro::service
