/*
 * Lets threads sleep until a request's status word is answered; both sides use one mutex, so a
 * wake-up cannot slip between check and wait.
 */
#include "drivers/driver.h"

namespace ulmaro::drivers {

void driver::wait_for(std::int32_t *status) {
    std::unique_lock lock(wait_mutex);
    while (*status == status_pending) {
        if (may_stop_waiting()) {
            return;
        }
        wait_cond.wait(lock);
    }
}

void driver::complete(std::int32_t *status, std::int32_t value) {
    if (!status) {
        return;
    }
    {
        std::lock_guard lock(wait_mutex);
        *status = value;
    }
    wait_cond.notify_all();
}

} // namespace ulmaro::drivers
