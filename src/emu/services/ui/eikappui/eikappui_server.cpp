/*
 * Takes application UI requests and splits them by number between this server and the OOM app UI
 * server. Connecting looks up the OOM server and makes a session that registers a partner session
 * there under the same id. Fetch forwards high numbers to the partner, lowers the old numbering
 * where needed and handles the rest, with blanking counted in the partner. The partner lives
 * exactly as long as the session that made it, unless the OOM server removes it first.
 */
#include "services/ui/eikappui/eikappui_server.h"

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/ui/cap/oom_app.h"

namespace ulmaro::service {

namespace {

// Requests above this number belong to the OOM app UI server, 46 higher.
constexpr std::int32_t last_own_function = 12;
constexpr std::int32_t oom_function_offset = 46;

enum eikappui_function : std::int32_t {
    function_blank_screen = 5,
    function_unblank_screen = 6,
    function_debug_preferences = 10,
};

// The exclamation mark is part of the name for version values above 6; 6 and below get the bare
// name.
const char *get_eikappui_server_name(std::int32_t version) {
    return version > 6 ? "!EikAppUiServer" : "EikAppUiServer";
}

} // namespace

eikappui_session::eikappui_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version,
    oom_ui_app_server *oom)
    : typical_session(svr, session_id, client_version)
    , oom(oom) {
    // Passing true lets request 59 arrive as four plain integers on any version. Without an OOM
    // server the session still exists, but its forwarded and blanking requests end in
    // error_not_supported.
    if (oom) {
        oom_session = static_cast<oom_ui_app_session *>(oom->add_session(session_id,
            std::make_unique<oom_ui_app_session>(oom, session_id, client_version, true)));
    }
}

eikappui_session::~eikappui_session() {
    if (oom) {
        oom->erase_session(session_id);
    }
}

void eikappui_session::fetch(ipc_context *ctx) {
    std::int32_t function = ctx->msg->function;
    // Signed comparison: a negative number is not forwarded and falls to the default case.
    // Forwarding turns 13 into 59 and 25 into 71. Before epoc94 a 24 becomes 70 here and the OOM
    // session raises it to 71, so the new number must be in the message before that fetch runs.
    if (function > last_own_function) {
        // In 32-bit unsigned arithmetic: a guest's function number may be any word.
        ctx->msg->function = static_cast<std::int32_t>(static_cast<std::uint32_t>(function) + oom_function_offset);
        if (!oom_session) {
            LOG_ERROR(service_ui, "No OOM app UI session for app ui session opcode 0x{:X}", function);
            ctx->complete(epoc::error_not_supported);
            return;
        }
        oom_session->fetch(ctx);
        return;
    }
    // Only 9 to 12 reach this step with a change, since higher numbers have been forwarded: 9
    // becomes 5 and blanks, 10 becomes 6 and unblanks.
    if (ctx->kern->get_epoc_version() <= 7 && function > 8) {
        function -= 4;
        ctx->msg->function = function;
    }
    switch (function) {
    case function_blank_screen:
    case function_unblank_screen:
        if (!oom_session) {
            ctx->complete(epoc::error_not_supported);
        } else if (function == function_blank_screen) {
            // Called directly and not through the partner's fetch, whose numbering differs from
            // the one used here.
            oom_session->blank_screen(ctx);
        } else {
            oom_session->unblank_screen(ctx);
        }
        break;
    case function_debug_preferences:
        get_debug_preferences(ctx);
        break;
    default:
        LOG_WARN(service_ui, "Unimplemented app ui session opcode 0x{:X}", function);
        ctx->complete(0);
        break;
    }
}

void eikappui_session::get_debug_preferences(ipc_context *ctx) {
    LOG_TRACE(service_ui, "GetDebugPreferences stubbed");
    const std::uint8_t preferences[3] = {0, 0, 0};
    const std::int32_t size = *ctx->get_argument_value<std::int32_t>(0);
    // A length of 1 or 2 is too short for the three bytes, so the request completes with 3, the
    // size needed, and nothing is written. A length of 0 goes on to the write.
    if (size != 0 && size < static_cast<std::int32_t>(sizeof(preferences))) {
        ctx->complete(sizeof(preferences));
        return;
    }
    ctx->answer(1, preferences, sizeof(preferences));
    ctx->complete(0);
}

eikappui_server::eikappui_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, get_eikappui_server_name(kern->get_epoc_version())) {}

void eikappui_server::connect(ipc_context &ctx) {
    // Looked up again at each connect while null. A session keeps the pointer it was made with, so
    // one made before the OOM server was found stays without a partner.
    if (!oom) {
        oom = dynamic_cast<oom_ui_app_server *>(find_server_by_name(*kern, oom_ui_app_server_name));
    }
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        if (!find_session(key)) {
            add_session(key, std::make_unique<eikappui_session>(this, key, *version, oom));
        }
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
