/*
 * Completes every light command with 0, whether it is handled or not; the supported targets
 * request also writes an answer first.
 */
#include "services/hwrm/light/light.h"

#include "common/log.h"
#include "services/framework/ipc_context.h"

namespace ulmaro::epoc {

namespace {

const char *light_command_name(std::int32_t number) {
    switch (number) {
    case 1000:
        return "Light on";
    case 1001:
        return "Light off";
    case 1002:
        return "Light blink";
    case 1003:
        return "Clean lights service";
    case 1004:
        return "Reserve lights";
    case 1005:
        return "Release lights";
    case 1006:
        return "Get supported targets";
    case 1007:
        return "Set light color";
    default:
        return "Unknown ?";
    }
}

} // namespace

void light_resource::execute_command(service::ipc_context &ctx) {
    // The lowered number is written back into the message, so the switch and the log both see it:
    // 2006 is handled as 1006.
    if (ctx.msg->function >= 2000 && ctx.msg->function <= 2999) {
        ctx.msg->function -= 1000;
    }
    const std::int32_t number = ctx.msg->function;
    switch (number) {
    case 1000:
    case 1003:
        break;
    case 1006: {
        LOG_TRACE(service_hwrm, "Light resource's get supported targets stubbed with -1 (all permitted)");
        // All 32 bits are set in -1, which covers every single-bit target that light_data
        // publishes.
        const std::int32_t all_targets = -1;
        ctx.answer(0, all_targets);
        break;
    }
    default:
        LOG_ERROR(service_hwrm, "Unimplemented operation for light resource: {} ({})", light_command_name(number), number);
        break;
    }
    // Unimplemented commands arrive here too, so the guest sees success and only the log tells the
    // difference.
    ctx.complete(0);
}

} // namespace ulmaro::epoc
