#pragma once

// Executive calls on the per-thread words the guest's user library keeps with
// the kernel (heap, active scheduler, trap handler), the leave depth, the
// EKA1 trap frames and exception state, the user exception handlers, and the
// exception descriptor of the code around an address.

#include <cstdint>

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

std::uint32_t heap(kernel_system *kern);
std::uint32_t heap_switch(kernel_system *kern, std::uint32_t new_heap);
std::uint32_t active_scheduler(kernel_system *kern);
void set_active_scheduler(kernel_system *kern, std::uint32_t scheduler);
std::uint32_t trap_handler(kernel_system *kern);
std::uint32_t set_trap_handler(kernel_system *kern, std::uint32_t handler);

std::uint32_t leave_start(kernel_system *kern);
void leave_end(kernel_system *kern);
std::uint32_t push_trap_frame(kernel_system *kern, std::uint32_t frame);
std::uint32_t pop_trap_frame(kernel_system *kern);
void restore_thread_exception_state(kernel_system *kern);

std::uint32_t exception_handler(kernel_system *kern, std::uint32_t handle);
std::int32_t set_exception_handler(kernel_system *kern, std::uint32_t handle, std::uint32_t handler, std::uint32_t mask);
std::int32_t set_exception_handler_eka1(kernel_system *kern, std::uint32_t handler, std::uint32_t mask,
    std::uint32_t handle);
std::int32_t is_exception_handled(kernel_system *kern, std::uint32_t handle, std::int32_t type, std::int32_t flag);
std::int32_t is_exception_handled_eka1(kernel_system *kern, std::int32_t type, std::uint32_t handle);
std::uint32_t exception_descriptor(kernel_system *kern, std::uint32_t address);

void register_user_data_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
