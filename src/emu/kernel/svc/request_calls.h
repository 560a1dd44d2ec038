#pragma once

// The calling thread's request semaphore, the guest's 32-bit counters and the
// kernel's random numbers.

#include <cstdint>

#include "kernel/ptr.h"
#include "utils/guest_span.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

void request_signal(kernel_system *kern, std::int32_t count);
void wait_for_any_request(kernel_system *kern);
// Add or subtract 1 and answer the value before; 0, changing nothing, when the word is not mapped
// readable and writable.
std::int32_t locked_inc_32(kernel_system *kern, guest_span<std::int32_t> word);
std::int32_t locked_dec_32(kernel_system *kern, guest_span<std::int32_t> word);
// Add or subtract 1 only while the word is positive, and answer the value before.
std::int32_t safe_inc_32(kernel_system *kern, guest_span<std::int32_t> word);
std::int32_t safe_dec_32(kernel_system *kern, guest_span<std::int32_t> word);
std::uint32_t math_rand(kernel_system *kern);

void register_request_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
