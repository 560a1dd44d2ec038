/*
 * Hands out the do-nothing vibrator, so callers need no null check.
 */
#include "drivers/hwrm/vibrator.h"

namespace ulmaro::drivers::hwrm {

std::unique_ptr<vibrator> new_vibrator() {
    return std::make_unique<vibrator_null>();
}

} // namespace ulmaro::drivers::hwrm
