#pragma once

// Executive calls that describe a handle and open new handles to objects that
// already exist, found by full name, by find handle or by thread or process id.

#include <cstddef>
#include <cstdint>

#include "kernel/kernel_obj.h"
#include "kernel/object_ix.h"
#include "kernel/ptr.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::kernel {

// Guest memory: where an object is open.
struct handle_info {
    std::uint32_t opens_in_current_thread;
    std::uint32_t opens_in_current_process;
    std::uint32_t threads_using;
    std::uint32_t processes_using;
};
static_assert(sizeof(handle_info) == 16);

}  // namespace ulmaro::kernel

namespace ulmaro::epoc {

// Guest memory: a search position over one kind of object, as the find calls leave it.
struct find_handle {
    std::int32_t handle;   // kind in bits 28-31, list position plus 1 below
    std::uint32_t spare;
    // The object's id in two words: the guest's record is word-aligned.
    std::uint32_t object_id_low;
    std::uint32_t object_id_high;
};
static_assert(sizeof(find_handle) == 16 && alignof(find_handle) == 4);
static_assert(offsetof(find_handle, object_id_low) == 8);

void handle_info(kernel_system *kern, std::uint32_t handle, guest_span<kernel::handle_info> info);
void handle_info_eka1(kernel_system *kern, guest_span<kernel::handle_info> info, std::uint32_t handle);
std::int32_t handle_open_object(kernel_system *kern, kernel::object_type type, ptr<desc<char>> name,
    kernel::owner_type owner);
std::int32_t handle_open_object_by_find_handle(kernel_system *kern, kernel::owner_type owner,
    guest_span<find_handle> handle);
std::int32_t thread_open_by_id(kernel_system *kern, std::uint32_t id, kernel::owner_type owner);
std::int32_t process_open_by_id(kernel_system *kern, std::uint32_t id, kernel::owner_type owner);

void register_handle_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
