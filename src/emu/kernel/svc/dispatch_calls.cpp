/*
 * Passes guest calls on to the dispatcher callback that the kernel holds. Both entry points end in
 * hle_dispatch; they differ in whether the number arrives as an argument or is read from guest
 * code. Without a callback or a readable number nothing is dispatched.
 */
#include "kernel/svc/dispatch_calls.h"

#include <optional>

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/ptr.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/process.h"
#include "utils/guest_span.h"

namespace ulmaro::epoc {

void hle_dispatch(kernel_system *kern, std::uint32_t number) {
    const auto &dispatch = kern->get_hle_dispatch_callback();
    if (!dispatch) {
        if (const common::log_turn turn = kern->undispatched_calls().note(number)) {
            LOG_ERROR(kernel, "No guest call dispatcher for dispatch number {}{}", number,
                turn.end());
        }
        return;
    }
    dispatch(number);
}

// With the SVC at 0x1000 the core reports 0x1004, the return instruction, so the number is read
// from 0x1008.
void hle_dispatch_2(kernel_system *kern) {
    // While an SVC is served the core reports the address of the instruction after it.
    const guest_span<std::uint32_t> number(kern->current_process(), kern->get_cpu()->get_pc() + 4);
    const std::optional<std::uint32_t> word = number.read();
    if (!word) {
        LOG_ERROR(kernel, "Dispatch number at 0x{:X} cannot be read", number.address());
        return;
    }
    hle_dispatch(kern, *word);
}

void register_dispatch_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, hle_dispatch);
    ULMARO_REGISTER_SVC(registry, hle_dispatch_2);
}

}  // namespace ulmaro::epoc
