#pragma once

// Executive calls on handles and on the names of kernel objects: closing,
// duplicating and counting handles, an object's name and full name, and the
// wildcard searches over the kernel's object lists. Also the two steps other
// calls share: writing a string into a guest descriptor, and handing a new
// handle back through a package descriptor.

#include <cstdint>
#include <string>

#include "kernel/object_ix.h"
#include "kernel/svc/handle_calls.h"
#include "kernel/ptr.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::kernel {
class thread;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// Writes the text into the descriptor at the guest address of the process: an
// empty text sets its length to 0; a text longer than the descriptor's
// capacity (its maximum length, or its length for a constant kind) leaves it
// unchanged. False when the descriptor or its data cannot be reached.
bool copy_out(kernel::process *pr, std::uint32_t address, const std::string &text);
bool copy_out(kernel::process *pr, std::uint32_t address, const std::u16string &text);

// Writes the handle into the first word of the package descriptor's data in
// the thread's process and completes the request with 0; -6 into the request
// (and as the result) when the package cannot be reached. Signals the thread once.
std::int32_t deliver_handle(std::uint32_t package, guest_span<std::int32_t> request_status, kernel::thread *thr,
    std::uint32_t handle);

std::int32_t handle_close(kernel_system *kern, std::uint32_t handle);
std::int32_t handle_duplicate(kernel_system *kern, std::uint32_t target, std::int32_t owner, std::uint32_t handle);
std::int32_t handle_duplicate_v2(kernel_system *kern, std::uint32_t target, std::int32_t owner, ptr<std::uint32_t> handle);
void handle_count(kernel_system *kern, std::uint32_t thread_handle, ptr<std::uint32_t> process_count,
    ptr<std::uint32_t> thread_count);
void handle_name(kernel_system *kern, std::uint32_t handle, ptr<des8> name);
void handle_full_name(kernel_system *kern, std::uint32_t handle, ptr<des8> name);
void handle_name_eka1(kernel_system *kern, ptr<des16> name, std::uint32_t handle);
std::int32_t object_next(kernel_system *kern, std::uint32_t type, ptr<des8> pattern, ptr<find_handle> find);
std::int32_t process_find_next(kernel_system *kern, ptr<des16> name, ptr<std::int32_t> find_index, ptr<desc16> pattern);
std::int32_t server_find_next(kernel_system *kern, ptr<des16> name, ptr<std::int32_t> find_index, ptr<desc16> pattern);
std::int32_t thread_find_next(kernel_system *kern, ptr<des16> name, ptr<std::int32_t> find_index, ptr<desc16> pattern);

void register_object_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
