/*
 * Reaches a thread's guest memory through its owning process, testing each link first, so a null
 * thread yields nothing.
 */
#include "ldd/channel_factory.h"

#include "kernel/process.h"
#include "kernel/thread.h"

namespace ulmaro::ldd {

std::optional<mem::guest_memory> memory_of(kernel::thread *thr) {
    kernel::process *pr = thr ? thr->owning_process() : nullptr;
    if (!pr || !pr->has_address_space()) {
        return std::nullopt;
    }
    return pr->get_memory();
}

}  // namespace ulmaro::ldd
