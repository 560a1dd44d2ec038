#pragma once

// Executive calls on a thread named by a handle: ids, priorities, flags and
// exit information, descriptors in its process (EKA1), its process, logons
// and rendezvous, creation, renaming and killing, suspending and resuming,
// its request semaphore, security information, stack and processor time, and
// raising an exception on it (EKA1).

#include <cstdint>

#include "kernel/object_ix.h"
#include "kernel/thread.h"
#include "kernel/ptr.h"
#include "utils/des.h"
#include "utils/security.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::kernel {

// Guest memory: a thread's stack as thread_stack_info reports it.
struct stack_info {
    std::uint32_t top;             // stack base + size - 64: the creation record's place
    std::uint32_t limit;           // stack base
    std::uint32_t expand_limit;    // stack base
};
static_assert(sizeof(stack_info) == 12);

}  // namespace ulmaro::kernel

namespace ulmaro::epoc {

// The guest's creation record has the layout of the copy the kernel puts on the new stack;
// thread_create reads its entry point, argument, stack size, allocator and heap sizes.
using thread_create_info_expand = kernel::thread_create_info;

// Information.
std::int32_t thread_id(kernel_system *kern, std::uint32_t handle);
std::int32_t thread_priority(kernel_system *kern, std::uint32_t handle);
std::int32_t thread_exit_type(kernel_system *kern, std::uint32_t handle);
std::int32_t thread_exit_reason(kernel_system *kern, std::uint32_t handle);
void thread_set_priority(kernel_system *kern, std::uint32_t handle, std::int32_t priority);
void thread_set_priority_eka1(kernel_system *kern, std::int32_t priority, std::uint32_t handle);
void thread_set_process_priority_eka1(kernel_system *kern, std::int32_t priority, std::uint32_t handle);
std::int32_t thread_get_des_length(kernel_system *kern, std::uint32_t address, std::uint32_t handle);
std::int32_t thread_get_des_max_length(kernel_system *kern, std::uint32_t address, std::uint32_t handle);
std::int32_t thread_process(kernel_system *kern, std::uint32_t handle);

// Logons and rendezvous.
void thread_logon(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, std::uint32_t rendezvous);
std::int32_t thread_logon_cancel(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status,
    std::uint32_t rendezvous);
void thread_rendezvous(kernel_system *kern, std::int32_t reason);
std::int32_t thread_user_exiting(kernel_system *kern, std::int32_t reason);
std::uint32_t last_thread_handle(kernel_system *kern);

// Creation, renaming and ending.
// A new local thread of the process, not started, with at least a page of stack; null for a
// stack too large to map (above 1 GiB).
kernel::thread *make_user_thread(kernel_system *kern, kernel::process *pr, const std::string &name,
    std::uint32_t entry, std::uint32_t stack_size, std::uint32_t heap_min, std::uint32_t heap_max,
    std::uint32_t argument, std::uint32_t allocator);
std::int32_t thread_create(kernel_system *kern, ptr<desc8> name, std::int32_t owner,
    ptr<thread_create_info_expand> info);
std::int32_t thread_rename(kernel_system *kern, std::uint32_t handle, ptr<desc8> name);
std::int32_t thread_kill(kernel_system *kern, std::uint32_t handle, std::uint32_t exit_type, std::int32_t reason,
    ptr<desc8> category);

// Scheduling, flags and the request semaphore.
void thread_suspend(kernel_system *kern, std::uint32_t handle);
void thread_resume(kernel_system *kern, std::uint32_t handle);
std::uint32_t thread_flags(kernel_system *kern, std::uint32_t handle);
void thread_set_flags(kernel_system *kern, std::uint32_t handle, std::uint32_t clear_mask, std::uint32_t set_mask);
void thread_set_flags_eka1(kernel_system *kern, std::uint32_t clear_mask, std::uint32_t set_mask, std::uint32_t handle);
std::int32_t thread_request_count(kernel_system *kern, std::uint32_t handle);
void thread_request_signal(kernel_system *kern, std::uint32_t handle);
void thread_request_complete_eka1(kernel_system *kern, ptr<std::uint32_t> status_cell, std::int32_t code,
    std::uint32_t handle);

// Security, stack and processor time.
void thread_security_info(kernel_system *kern, std::uint32_t handle, ptr<security_info> info);
std::int32_t thread_stack_info(kernel_system *kern, std::uint32_t handle, ptr<kernel::stack_info> info);
std::int32_t thread_get_cpu_time(kernel_system *kern, std::uint32_t handle, ptr<std::uint64_t> time);

// EKA1: a user exception on a thread.
std::int32_t raise_exception_eka1(kernel_system *kern, std::int32_t type, std::uint32_t handle);

void register_thread_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
