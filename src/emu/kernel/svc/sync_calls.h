/*
 * Declares the handlers through which a guest makes, waits on and signals synchronisation objects
 * by handle. A create call returns either a handle or an error code in one signed number, and
 * later calls take that handle. The EKA1 and EKA2 mutex and semaphore calls are not
 * interchangeable, since each set refuses the other's objects.
 */
#pragma once

// Executive calls on the kernel's synchronisation objects: creating and using
// EKA2 mutexes, semaphores and condition variables, the EKA1 mutex and
// semaphore calls, and the change notifiers.

#include <cstdint>

#include "kernel/ptr.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// EKA2.
std::int32_t mutex_create(kernel_system *kern, ptr<desc8> name, std::int32_t owner);
std::int32_t semaphore_create(kernel_system *kern, ptr<desc8> name, std::int32_t initial_count, std::int32_t owner);
std::int32_t condvar_create(kernel_system *kern, ptr<desc8> name, std::int32_t owner);
std::int32_t mutex_wait(kernel_system *kern, std::uint32_t handle);
// timeout_us is in microseconds, with two special values: -1 tries once and 0 waits without a
// limit.
std::int32_t mutex_wait_ver2(kernel_system *kern, std::uint32_t handle, std::int32_t timeout_us);
void mutex_signal(kernel_system *kern, std::uint32_t handle);
std::int32_t semaphore_wait(kernel_system *kern, std::uint32_t handle, std::uint32_t timeout_us);
void semaphore_signal(kernel_system *kern, std::uint32_t handle);
void semaphore_signal_n(kernel_system *kern, std::uint32_t handle, std::int32_t count);
std::int32_t condvar_wait(kernel_system *kern, std::uint32_t handle, std::uint32_t mutex_handle,
    std::int32_t timeout_us);

// EKA1.
std::int32_t mutex_wait_eka1(kernel_system *kern, std::uint32_t handle);
void mutex_signal_eka1(kernel_system *kern, std::uint32_t handle);
std::int32_t mutex_count_eka1(kernel_system *kern, std::uint32_t handle);
std::int32_t semaphore_wait_eka1(kernel_system *kern, std::uint32_t handle);
void semaphore_signal_eka1(kernel_system *kern, std::uint32_t handle);
// The count comes before the handle, the reverse of semaphore_signal_n. Both are 32-bit integers,
// so a call with them swapped still compiles.
void semaphore_signal_n_eka1(kernel_system *kern, std::int32_t count, std::uint32_t handle);
std::int32_t semaphore_count_eka1(kernel_system *kern, std::uint32_t handle);

// Change notifiers.
std::int32_t change_notifier_create(kernel_system *kern, std::int32_t owner);
std::int32_t change_notifier_logon(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status);
std::int32_t change_notifier_logon_eka1(kernel_system *kern, std::uint32_t request_status, std::uint32_t handle);
std::int32_t change_notifier_logoff(kernel_system *kern, std::uint32_t handle);

// Has to run before a table looks these handlers up by name.
void register_sync_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
