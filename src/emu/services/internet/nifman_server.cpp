/*
 * Keeps a progress record for each session and tells the client when its stage changes. The client
 * selects an agent, which needs the socket server found at connect, and then starts, which takes
 * the stage from 0 to 14. The first successful report of 14 moves it to 1000, and a stop returns
 * it to 0. A progress notification is answered at once if the client's record is out of date, and
 * otherwise held until set_stage changes the stage.
 */
#include "services/internet/nifman_server.h"

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/sms/server_names.h"
#include "services/socket/socket_server.h"

namespace ulmaro::service {

namespace {

enum nifman_opcode : std::int32_t {
    op_start = 0,
    op_select_agent = 1,
    op_stop = 2,
    op_get_progress = 3,
    op_progress_notification = 4,
    op_cancel_progress_notification = 5,
    op_get_last_progress_error = 7,
    op_is_started = 8,
    op_check_agent = 101,
    op_get_setting = 109,
};

} // namespace

nifman_server::nifman_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, nifman_server_name) {}

void nifman_server::connect(ipc_context &ctx) {
    // The lookup is repeated at each connect until it succeeds, so a socket server that appears
    // later is still picked up.
    if (!sock_server) {
        sock_server = dynamic_cast<socket_server *>(
            find_server_by_name(*ctx.kern, epoc::get_socket_server_name_by_epocver(ctx.kern->get_epoc_version())));
    }
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        add_session(key, std::make_unique<nifman_client_session>(this, key, *version));
    }
    ctx.complete(0);
}

nifman_client_session::~nifman_client_session() {
    // No later stage change can answer a held request once the session is gone, so it is completed
    // here.
    progress_request.complete_if_sender_alive(epoc::error_cancel);
}

bool nifman_client_session::started() const {
    return progress.stage == nifman_stage_started || progress.stage == nifman_stage_reported;
}

// Setting the current stage again does nothing, so a held request keeps waiting; a real change
// answers it if its sender lives.
void nifman_client_session::set_stage(std::int32_t stage) {
    if (stage == progress.stage) {
        return;
    }
    progress.stage = stage;
    if (!progress_request) {
        return;
    }
    // Moved out of the member before reporting, because report can call set_stage again for the
    // step from 14 to 1000, and that inner call must not find the same request.
    held_request request = std::move(progress_request);
    if (request.sender_alive()) {
        report(*request);
    }
}

void nifman_client_session::report(ipc_context &ctx) {
    if (!ctx.write_data_to_descriptor_argument(0, progress)) {
        // A failed write leaves the stage as it is, so a start that could not be delivered is
        // still reported as 14 next time.
        ctx.complete(epoc::error_argument);
        return;
    }
    ctx.complete(0);
    if (progress.stage == nifman_stage_started) {
        set_stage(nifman_stage_reported);
    }
}

void nifman_client_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case op_start:
        start(ctx);
        return;
    case op_select_agent:
        select_agent(ctx);
        return;
    case op_stop:
        // The agent stays selected, so the client can start again without another select.
        set_stage(0);
        ctx->complete(0);
        return;
    case op_get_progress:
        report(*ctx);
        return;
    case op_progress_notification:
        progress_notification(ctx);
        return;
    case op_cancel_progress_notification:
        cancel_progress_notification(ctx);
        return;
    case op_get_last_progress_error: {
        // A fresh record is sent, so this request neither shows the session's progress nor moves
        // its stage on.
        const epoc::socket::progress_record none{};
        ctx->complete(ctx->write_data_to_descriptor_argument(0, none) ? 0 : epoc::error_argument);
        return;
    }
    case op_is_started:
        ctx->complete(started() ? 1 : 0);
        return;
    case op_check_agent:
        ctx->complete(agent ? 0 : epoc::error_not_ready);
        return;
    case op_get_setting:
        // The connection slot stays empty, so no setting can be read.
        ctx->complete(epoc::error_not_ready);
        return;
    default:
        break;
    }
    LOG_ERROR(service_internet, "Unimplemented opcode for NifMan 0x{:X}, complete all", ctx->msg->function);
    ctx->complete(0);
}

void nifman_client_session::start(ipc_context *ctx) {
    if (!agent) {
        ctx->complete(epoc::error_not_ready);
        return;
    }
    if (started()) {
        ctx->complete(epoc::error_already_exists);
        return;
    }
    // A held notification is answered inside this call with stage 14, which leaves the session at
    // 1000; with none held, the stage stays 14 until a report.
    set_stage(nifman_stage_started);
    ctx->complete(0);
}

void nifman_client_session::select_agent(ipc_context *ctx) {
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(0);
    if (!name) {
        ctx->complete(epoc::error_argument);
        return;
    }
    socket_server *sockets = static_cast<nifman_server *>(server)->sock_server;
    if (!sockets) {
        LOG_ERROR(service_internet, "Nifman requires HLE Socket server to be present!");
        ctx->complete(epoc::error_not_supported);
        return;
    }
    // A failed lookup also clears the agent selected before, so a later start is refused as not
    // ready.
    agent = sockets->get_connect_agent(*name);
    if (!agent) {
        LOG_ERROR(service_internet, "Agent with name {} not found!", common::utf16_to_utf8_replacing(*name));
        ctx->complete(epoc::error_not_found);
        return;
    }
    ctx->complete(0);
}

void nifman_client_session::progress_notification(ipc_context *ctx) {
    if (progress_request) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    // Argument 0 is read as the progress the client knows and later overwritten with the new one,
    // so both its length and its capacity are checked.
    if (ctx->get_argument_data_size(0) != sizeof(progress) || ctx->get_argument_max_data_size(0) < sizeof(progress)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::optional<epoc::socket::progress_record> known =
        ctx->get_argument_data_from_descriptor<epoc::socket::progress_record>(0, true);
    if (!known) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // A client that already knows 14 must not be told 14 again: the stage moves to 1000, which
    // then differs from its record and is reported at once.
    if (known->stage == nifman_stage_started && progress.stage == nifman_stage_started) {
        set_stage(nifman_stage_reported);
    }
    if (progress.stage != known->stage || progress.error != known->error) {
        report(*ctx);
        return;
    }
    // The client is up to date, for example with 1000 on both sides, so the request stays open
    // without being completed.
    progress_request = held_request(*ctx);
}

void nifman_client_session::cancel_progress_notification(ipc_context *ctx) {
    // The waiting request is completed with the cancel error before the cancel request itself
    // completes with 0.
    progress_request.complete_if_sender_alive(epoc::error_cancel);
    ctx->complete(0);
}

}  // namespace ulmaro::service
