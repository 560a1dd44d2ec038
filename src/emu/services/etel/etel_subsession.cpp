#include "services/etel/etel_subsession.h"

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "services/framework/ipc_context.h"

namespace ulmaro::service {

namespace {

enum class line_op : std::uint8_t {
    get_status,
    get_status_mobile,
    notify_a,
    cancel_a,
    notify_b,
    cancel_b,
};

struct line_row {
    std::int32_t eka1;
    std::int32_t eka2;
    line_op op;
};

// -1 where the numbering has no such request.
constexpr line_row line_rows[] = {
    {38, 39, line_op::get_status},
    {-1, 20023, line_op::get_status_mobile},
    {31, 44, line_op::notify_a},
    {-1, 20024, line_op::notify_a},
    {32, 45, line_op::cancel_a},
    {-1, 20524, line_op::cancel_a},
    {27, 71, line_op::notify_b},
    {28, 72, line_op::cancel_b},
};

} // namespace

void etel_hold_request(epoc::notify_info &slot, ipc_context *ctx) {
    slot.drop_held();
    slot = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    slot.hold();
}

void etel_cancel_request(epoc::notify_info &slot) {
    if (!slot.empty()) {
        slot.complete_held(epoc::error_cancel);
    }
}

void etel_subsession::dispatch_default(ipc_context *ctx) {
    if (ctx->get_argument_value<std::uint32_t>(1) == 5u) {
        ctx->complete(0);
        return;
    }
    LOG_ERROR(service_etel, "Unimplemented etel subsession opcode {}", ctx->msg->function);
    ctx->complete(epoc::error_not_supported);
}

etel_line_subsession::~etel_line_subsession() {
    notification_a.drop_held();
    notification_b.drop_held();
}

void etel_line_subsession::dispatch(ipc_context *ctx) {
    const std::int32_t function = ctx->msg->function;
    const bool eka2 = layout == etel_opcode_layout::eka2;
    const line_row *row = nullptr;
    for (const line_row &candidate : line_rows) {
        if ((eka2 ? candidate.eka2 : candidate.eka1) == function) {
            row = &candidate;
            break;
        }
    }
    if (!row) {
        dispatch_default(ctx);
        return;
    }
    switch (row->op) {
    case line_op::get_status_mobile:
        LOG_TRACE(service_etel, "Mobile line get status stubbed with normal get status");
        [[fallthrough]];
    case line_op::get_status:
        ctx->answer<std::uint32_t>(0, line->status);
        ctx->complete(0);
        break;
    case line_op::notify_a:
        etel_hold_request(notification_a, ctx);
        break;
    case line_op::cancel_a:
        ctx->complete(0);
        etel_cancel_request(notification_a);
        break;
    case line_op::notify_b:
        etel_hold_request(notification_b, ctx);
        break;
    case line_op::cancel_b:
        ctx->complete(0);
        etel_cancel_request(notification_b);
        break;
    }
}

} // namespace ulmaro::service
