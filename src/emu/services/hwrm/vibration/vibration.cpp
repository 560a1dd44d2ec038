/*
 * Turns vibration commands into calls on the owned vibrator, completing with an error for
 * unreadable arguments and with 0 otherwise.
 */
#include "services/hwrm/vibration/vibration.h"

#include <algorithm>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "services/framework/ipc_context.h"

namespace ulmaro::epoc {

namespace {

} // namespace

void vibration_resource::execute_command(service::ipc_context &ctx) {
    switch (ctx.msg->function) {
    case 2000:
    case 2001: {
        const std::optional<std::uint32_t> duration = ctx.get_argument_value<std::uint32_t>(0);
        // Starts at 0 so that 2000, which reads no intensity, passes the check below; for 2001 an
        // unreadable argument empties it.
        std::optional<std::int32_t> intensity = 0;
        if (ctx.msg->function == 2001) {
            intensity = ctx.get_argument_value<std::int32_t>(1);
        }
        if (!duration || !intensity) {
            ctx.complete(error_argument);
            return;
        }
        LOG_INFO(service_hwrm, "Vibrating the phone for {} milliseconds //-(o_o)-\\", *duration);
        // The clamp bounds what the driver receives: 250 becomes 100 and -300 becomes -100.
        vibrator->vibrate(*duration, std::clamp(*intensity, -100, 100));
        break;
    }
    case 2002:
        vibrator->stop_vibrate();
        break;
    case 2003:
        break;
    default:
        LOG_ERROR(service_hwrm, "Unimplemented operation for vibration resource: ({})", ctx.msg->function);
        break;
    }
    ctx.complete(0);
}

} // namespace ulmaro::epoc
