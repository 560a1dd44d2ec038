#pragma once

// Stands in for the browser application's application server: a guest that asks the browser
// to show a URL has it handed to the frontend, which may open it in the host's browser. The
// browser's host launcher makes one per launch that asks for an application server.

#include <cstdint>

#include "services/ui/appserver/app_ui_based_server.h"

namespace ulmaro::service {

inline constexpr std::int32_t browser_open_url_function = 513;
// The bytes before the URL's UTF-16 text in the open request.
inline constexpr std::size_t browser_url_header_size = 16;

class browser_for_app_session final : public app_ui_based_session {
public:
    using app_ui_based_session::app_ui_based_session;
    void fetch(ipc_context *ctx) override;

private:
    void open_url(ipc_context *ctx);
};

class browser_for_app_server final : public app_ui_based_server {
public:
    browser_for_app_server(kernel_system *kern, system *sys, std::uint32_t differentiator);

    void connect(ipc_context &ctx) override;
};

}  // namespace ulmaro::service
