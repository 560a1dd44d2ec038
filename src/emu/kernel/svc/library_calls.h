#pragma once

// Executive calls through which the guest's user library loads and unloads
// DLLs: the entry points a starting process or a new library must call, the
// per-process DLL lock, the detach list, export lookup, a library's entry
// point, UIDs and memory layout, and the file names of libraries and of the
// module that holds a code address.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/path.h"
#include "kernel/ptr.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}
namespace ulmaro::kernel {
class codeseg;
class process;
}  // namespace ulmaro::kernel

namespace ulmaro::kernel {

// Guest memory: where a code segment's sections lie in one process.
struct memory_info {
    std::uint32_t code_base;
    std::uint32_t text_size;
    std::uint32_t const_data_base;
    std::uint32_t const_data_size;
    std::uint32_t data_base;
    std::uint32_t data_size;
    std::uint32_t bss_base;
    std::uint32_t bss_size;
};
static_assert(sizeof(memory_info) == 32);
static_assert(offsetof(memory_info, data_base) == 16);

// The layout of the segment in the process; code that runs in place from ROM has no text of its own there.
memory_info memory_info_of(codeseg *seg, process *pr);

}  // namespace ulmaro::kernel

namespace ulmaro::epoc {

// Guest memory: the three UIDs of an image.
struct uid_type {
    std::uint32_t uid[3];
};
static_assert(sizeof(uid_type) == 12);

std::int32_t library_load_prepare(kernel_system *kern);
std::int32_t library_entry_call_start(kernel_system *kern, std::uint32_t unused);
std::int32_t static_call_list(kernel_system *kern, ptr<std::int32_t> count, ptr<std::uint32_t> list);
void static_call_done(kernel_system *kern);
std::int32_t wait_dll_lock(kernel_system *kern);
std::int32_t release_dll_lock(kernel_system *kern);
std::int32_t library_attached(kernel_system *kern, std::uint32_t handle);
std::int32_t library_detach(kernel_system *kern, ptr<std::int32_t> count, ptr<std::uint32_t> list);
std::int32_t library_detached(kernel_system *kern);
std::uint32_t library_lookup(kernel_system *kern, std::uint32_t handle, std::uint32_t ordinal);
std::uint32_t library_lookup_eka1(kernel_system *kern, std::uint32_t ordinal, std::uint32_t handle);
std::int32_t library_entry_point(kernel_system *kern, std::uint32_t handle);
void library_type_eka1(kernel_system *kern, ptr<uid_type> uids, std::uint32_t handle);
std::int32_t library_get_memory_info(kernel_system *kern, std::uint32_t handle, ptr<kernel::memory_info> info);
std::int32_t library_attach(kernel_system *kern, std::uint32_t handle, ptr<std::uint32_t> count,
    ptr<std::uint32_t> list);
void library_type(kernel_system *kern, std::uint32_t handle, ptr<uid_type> uids);

// File names: the library's path, and the path of the module holding a code address.
void library_filename(kernel_system *kern, std::uint32_t handle, ptr<des8> name);
void library_filename_eka1(kernel_system *kern, ptr<des16> name, std::uint32_t handle);
void dll_filename(kernel_system *kern, std::uint32_t address, ptr<des8> name);
std::int32_t get_module_name_from_address(kernel_system *kern, std::uint32_t address, ptr<des8> name);
void user_svr_dll_filename(kernel_system *kern, std::uint32_t address, ptr<des16> name);

// The code segment whose code in the calling process covers the address,
// else the ROM file whose bytes do; nothing when neither does.
std::optional<common::guest_path> module_path_from_address(kernel_system *kern, std::uint32_t address);

void register_library_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
