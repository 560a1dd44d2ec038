/*
 * Wakes waiters on a condition variable and tells whether the calling thread holds a mutex, each
 * from a guest handle resolved on the spot. The two wake calls share one lookup that logs a
 * failure.
 */
#include "kernel/svc/sync_signal_calls.h"

#include "common/log.h"
#include "kernel/condvar.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/mutex.h"
#include "kernel/svc/svc_registry.h"

namespace ulmaro::epoc {

namespace {

// Null is returned after logging, and both callers then do nothing, so the guest gets no sign of a
// bad handle.
kernel::condvar *condvar_of(kernel_system *kern, std::uint32_t handle) {
    auto *cv = kern->get<kernel::condvar>(handle);
    if (!cv) {
        LOG_ERROR(kernel, "Condition variable is null (handle={})", handle);
    }
    return cv;
}

}  // namespace

void condvar_signal(kernel_system *kern, std::uint32_t handle) {
    if (kernel::condvar *cv = condvar_of(kern, handle)) {
        cv->signal();
    }
}

void condvar_broadcast(kernel_system *kern, std::uint32_t handle) {
    if (kernel::condvar *cv = condvar_of(kern, handle)) {
        cv->broadcast();
    }
}

std::int32_t mutex_is_held(kernel_system *kern, std::uint32_t handle) {
    // Refused before the lookup, so under EKA1 even a bad handle gives error_not_supported.
    if (kern->is_eka1()) {
        LOG_ERROR(kernel, "EKA2 mutex behaviour is invalidly being invoked on EKA1!");
        return error_not_supported;
    }
    auto *m = kern->get<kernel::mutex>(handle);
    if (!m) {
        return error_not_found;
    }
    // A mutex held by another thread gives 0, the same as a free one.
    return m->get_holder() == kern->current_thread() ? 1 : 0;
}

void register_sync_signal_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, condvar_signal);
    ULMARO_REGISTER_SVC(registry, condvar_broadcast);
    ULMARO_REGISTER_SVC(registry, mutex_is_held);
}

}  // namespace ulmaro::epoc
