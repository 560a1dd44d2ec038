#pragma once

// A typical server for tests of host servers: its session answers each
// request with the request's own descriptors.
//   1: copies the 8-bit descriptor of argument 0 into argument 1;
//   2: copies the 16-bit descriptor of argument 0 into argument 1, cut to
//      fit (-2 when cut);
//   3: completes with the client version the session was made with;
//   anything else: -5.

#include <cstring>
#include <string>

#include "services/framework/typical_server.h"

namespace ulmaro::test {

class echo_session : public service::typical_session {
public:
    static constexpr std::int32_t echo8 = 1;
    static constexpr std::int32_t echo16 = 2;
    static constexpr std::int32_t version = 3;

    using typical_session::typical_session;

    void fetch(service::ipc_context *ctx) override {
        switch (ctx->msg->function) {
        case echo8: {
            std::optional<std::string> text = ctx->get_argument_value<std::string>(0);
            std::int32_t error = 0;
            if (!text) {
                ctx->complete(service::ipc_error_bad_descriptor);
            } else if (!ctx->write_data_to_descriptor_argument(1, text->data(),
                           static_cast<std::uint32_t>(text->size()), &error)) {
                ctx->complete(error);
            } else {
                ctx->complete(0);
            }
            break;
        }
        case echo16: {
            std::optional<std::u16string> text = ctx->get_argument_value<std::u16string>(0);
            if (!text) {
                ctx->complete(service::ipc_error_bad_descriptor);
            } else {
                ctx->answer_text(1, *text);
                ctx->complete(0);
            }
            break;
        }
        case version: {
            std::int32_t word = 0;
            std::memcpy(&word, &client_version, sizeof(word));
            ctx->complete(word);
            break;
        }
        default:
            ctx->complete(-5);
            break;
        }
        fetched++;
    }

    int fetched = 0;
};

class echo_server : public service::typical_server {
public:
    echo_server(kernel_system *kern, system *sys, const std::string &name = "EchoServer")
        : typical_server(kern, sys, name) {}

    void connect(service::ipc_context &ctx) override { create_session<echo_session>(&ctx); }
};

}  // namespace ulmaro::test
