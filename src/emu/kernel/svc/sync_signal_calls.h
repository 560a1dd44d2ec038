#pragma once

// The signalling side of EKA2 condition variables and the test whether the
// calling thread holds an EKA2 mutex.

#include <cstdint>

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

void condvar_signal(kernel_system *kern, std::uint32_t handle);
void condvar_broadcast(kernel_system *kern, std::uint32_t handle);
// 1 when the calling thread holds the mutex, else 0; -1 for a handle that
// names no mutex, -5 under EKA1.
std::int32_t mutex_is_held(kernel_system *kern, std::uint32_t handle);

void register_sync_signal_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
