/*
 * Answers the ALF streamer's clients with success and plays nothing. connect makes a session for a
 * client whose version can be read; fetch then brings two ranges of function numbers together and
 * picks a case. What lasts between requests is one held notification, which a new one replaces.
 */
#include "services/audio/mmf/alf_streamer_server.h"
#include "kernel/error_codes.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace ulmaro::service {

alf_streamer_server::alf_streamer_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, alf_streamer_server_name) {}

alf_streamer_server::~alf_streamer_server() {
    clear_sessions();
}

void alf_streamer_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        add_session(key, std::make_unique<alf_streamer_session>(this, key, *version));
    }
    ctx.complete(0);
}

void alf_streamer_session::fetch(ipc_context *ctx) {
    std::int32_t function = ctx->msg->function;
    // The range 20000 to 20005 is lowered, so 20003 becomes 3, while 20006 stays as it is and
    // reaches the default case.
    if (function >= function_base && function <= function_base + 5) {
        function -= function_base;
    }
    switch (function) {
    case 3:
        held.cancel();
        held = held_request(*ctx);
        break;
    case 4:
        held.cancel();
        ctx->complete(0);
        break;
    case 2: {
        std::uint32_t value = 0;
        if (const std::uint8_t *data = ctx->get_descriptor_argument_ptr(1)) {
            // A descriptor shorter than four bytes leaves the rest of value at zero; a longer one
            // is cut to four.
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(ctx->get_argument_data_size(1), 4));
            std::memcpy(&value, data, size);
        }
        if (value == cancel_value) {
            held.cancel();
        }
        const std::uint32_t zero = 0;
        ctx->answer(2, zero);
        ctx->complete(0);
        break;
    }
    default:
        ctx->complete(0);
        break;
    }
}

}  // namespace ulmaro::service
