/*
 * Answers opcodes 20 to 35, most at once with a fixed code, and parks two kinds of request for
 * later. Opcode 20 waits until 35 completes it with 0; opcode 32 waits only while the flag is set,
 * until 30 ends it with -3. The slots and the flag belong to one session, so another client's
 * opcodes leave them alone.
 */
#include "services/backup/backup.h"

#include <array>

#include "common/log.h"

namespace ulmaro::service {

namespace {

// The request becomes the record; one already held there is let go without completion.
void park(epoc::notify_info &slot, ipc_context *ctx) {
    slot.drop_held();
    slot = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    slot.hold();
}

} // namespace

backup_old_session::~backup_old_session() {
    first_pending.drop_held();
    second_pending.drop_held();
}

void backup_old_session::fetch(ipc_context *ctx) {
    const std::int32_t opcode = ctx->msg->function;
    switch (opcode) {
    case 20:
        park(first_pending, ctx);
        return;
    case 21:
        ctx->complete(-1);
        return;
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 29:
        ctx->complete(0);
        return;
    case 28:
        ctx->complete(-5);
        return;
    case 30:
        // Lowered along with the wait, so a later opcode 32 completes with 0 instead of parking.
        flag = false;
        second_pending.complete_held(-3);
        ctx->complete(0);
        return;
    case 31: {
        const std::uint32_t zero = 0;
        ctx->answer(0, zero);
        ctx->complete(0);
        return;
    }
    case 32:
        if (flag) {
            park(second_pending, ctx);
            return;
        }
        ctx->complete(0);
        return;
    case 33: {
        const std::array<std::uint8_t, 8> zeros{};
        ctx->answer(0, zeros);
        ctx->complete(0);
        return;
    }
    case 34:
        // A missing argument counts as 0 and clears the flag; any nonzero value, such as 5, sets
        // it. A wait already parked stays parked either way.
        flag = ctx->get_argument_value<std::int32_t>(0).value_or(0) != 0;
        ctx->complete(0);
        return;
    case 35:
        first_pending.complete_held(0);
        ctx->complete(0);
        return;
    default:
        LOG_ERROR(service_backup, "Unimplemented opcode for Old Backup server 0x{:X}", opcode);
        ctx->complete(-5);
        return;
    }
}

backup_old_server::backup_old_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, backup_old_server_name) {}

backup_old_server::~backup_old_server() {
    // Sessions are built with a pointer to this server, so they go before the base destructors
    // run.
    clear_sessions();
}

void backup_old_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A repeated connect under the same key keeps the existing session with its parked requests.
    // Without a readable version no session is added, yet the base connect still runs.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<backup_old_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
