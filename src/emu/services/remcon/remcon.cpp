/*
 * Keeps what a guest client declares about itself and its player, and turns the numeric types into
 * names for the log. A session starts without a detail object; set_player_type creates one from
 * the client type, and request 19 is then handed to it. A notification request is held in the
 * session until notify_cancel or the session's end, and a second one is refused while it waits.
 */
#include "services/remcon/remcon.h"

#include "common/log.h"
#include "kernel/error_codes.h"

namespace ulmaro::epoc::remcon {

// The known types are the single bits 1, 2, 4 and 8, so a combined value such as 3 gives
// "Unknown".
const char *player_type_to_string(std::uint32_t type) {
    switch (type) {
    case 1:
        return "Audio";
    case 2:
        return "Video";
    case 4:
        return "Broadcasting audio";
    case 8:
        return "Broadcasting video";
    default:
        return "Unknown";
    }
}

const char *player_subtype_to_string(std::uint32_t subtype) {
    switch (subtype) {
    case 0:
        return "None";
    case 1:
        return "Audio book";
    case 2:
        return "Podcast";
    default:
        return "Unknown";
    }
}

const char *client_type_to_string(std::uint32_t type) {
    switch (type) {
    case client_undefined:
        return "Undefined";
    case client_controller:
        return "Controller";
    case client_target:
        return "Target";
    default:
        return "Unknown";
    }
}

} // namespace ulmaro::epoc::remcon

namespace ulmaro::service {

remcon_session::~remcon_session() {
    notification.drop_held();
}

void remcon_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 4:
        set_player_type(ctx);
        return;
    case 13:
        notify(ctx);
        return;
    case 14:
        notify_cancel(ctx);
        return;
    case 19:
        // Until a client type is set there is no detail object; the request still succeeds.
        if (detail) {
            detail->fetch(ctx);
            return;
        }
        LOG_TRACE(service_remcon, "Player type not set yet to register interested API!");
        ctx->complete(0);
        return;
    default:
        LOG_ERROR(service_remcon, "Unimplemented remcon opcode {}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        return;
    }
}

void remcon_session::set_player_type(ipc_context *ctx) {
    std::optional<epoc::remcon::player_type_information> info;
    if (ctx->get_descriptor_argument_ptr(1)) {
        info = ctx->get_argument_data_from_descriptor<epoc::remcon::player_type_information>(1);
    }
    const std::optional<std::string> new_name = ctx->get_argument_value<std::string>(2);
    // With both the player record and the name readable, only those two are replaced, and client
    // and detail stay. Otherwise slot 0 gives the client type, or 0 if it cannot be read: a 1 with
    // no name creates a controller session and stores "Empty" as the name.
    if (info && new_name) {
        player = *info;
        name = *new_name;
    } else {
        client = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
        if (client == epoc::remcon::client_controller) {
            detail = std::make_unique<epoc::remcon::controller_session>();
        } else if (client == epoc::remcon::client_target) {
            detail = std::make_unique<epoc::remcon::target_session>();
        }
        if (info) {
            player = *info;
        }
        name = new_name.value_or("Empty");
    }
    LOG_INFO(service_remcon,
        "Remcon session set player type with name: {}, client type: {}, player type: {}, player subtype: {}", name,
        epoc::remcon::client_type_to_string(client), epoc::remcon::player_type_to_string(player.type),
        epoc::remcon::player_subtype_to_string(player.subtype));
    ctx->complete(0);
}

void remcon_session::notify(ipc_context *ctx) {
    if (!notification.empty()) {
        ctx->complete(-14);
        return;
    }
    // The request is not completed here: its status address and sender are kept so that
    // notify_cancel can complete it later.
    notification = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    notification.hold();
}

void remcon_session::notify_cancel(ipc_context *ctx) {
    // Two requests end here: the held one with -3, then the cancel itself with 0.
    notification.complete_held(-3);
    ctx->complete(0);
}

remcon_server::remcon_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, remcon_server_name) {}

remcon_server::~remcon_server() {
    clear_sessions();
}

void remcon_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // Without a client version no session object is made, and a known key keeps its session; the
    // base connect runs either way.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<remcon_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
