#pragma once

// Executive calls through which a server reads and writes its clients'
// descriptors: the message argument forms (EKA2, and EKA1 with a local
// descriptor) and the EKA1 calls on a descriptor named by its address in
// another thread's process. One copy routine holds every rule on lengths,
// offsets, widths and results; bytes move through the range accessor, page
// by page, between the two address spaces.

#include <cstddef>
#include <cstdint>

#include "kernel/ptr.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}
namespace ulmaro::kernel {
class thread;
}

namespace ulmaro::epoc {

// Bits of the copy flags; no other bit means anything.
inline constexpr std::uint32_t ipc_copy_write = 0x10000000;   // local buffer to the client, else the reverse
inline constexpr std::uint32_t ipc_copy_16bit = 0x80000000;   // units of two bytes, else bytes

// Guest memory: what an EKA2 server passes to a message copy. An EKA1 server
// puts the address of its local descriptor in the first word and leaves the
// second unread.
struct ipc_copy_info {
    std::uint32_t local;          // the local buffer's address
    std::int32_t local_length;    // in units
    std::uint32_t flags;
};
static_assert(sizeof(ipc_copy_info) == 12);
static_assert(offsetof(ipc_copy_info, flags) == 8);

// The local side of a copy: a buffer in the calling thread's process.
struct ipc_copy_request {
    std::uint32_t local = 0;
    std::int32_t local_length = 0;   // units
    std::uint32_t flags = 0;
};

// Copies between the client descriptor at `client_address` (the header is
// `client`, resolved in the other thread's process) and the local buffer,
// from `offset` units into the client's data: a read answers the units
// copied, a write 0. Errors: -6 for a negative offset or length, a read
// offset past the client's length or a range that does not resolve; -38 for a
// descriptor of no valid kind; -9 when a write does not fit the client's
// maximum length. Nothing changes on an error.
std::int32_t do_ipc_copy(kernel_system *kern, kernel::thread *other, desc_base *client,
    std::uint32_t client_address, const ipc_copy_request &request, std::int32_t offset);

std::int32_t message_ipc_copy(kernel_system *kern, std::uint32_t message_handle, std::int32_t index,
    ptr<ipc_copy_info> info, std::int32_t offset);
std::int32_t message_ipc_copy_eka1(kernel_system *kern, std::uint32_t message_handle, std::int32_t index,
    ptr<ipc_copy_info> info, std::int32_t offset);
std::int32_t thread_read_ipc_to_des8(kernel_system *kern, std::uint32_t remote, ptr<des<char>> local,
    std::int32_t offset, std::uint32_t thread_handle);
std::int32_t thread_read_ipc_to_des16(kernel_system *kern, std::uint32_t remote, ptr<des<char16_t>> local,
    std::int32_t offset, std::uint32_t thread_handle);
std::int32_t thread_write_ipc_to_des8(kernel_system *kern, std::uint32_t remote, ptr<desc<char>> local,
    std::int32_t offset, std::uint32_t thread_handle);
std::int32_t thread_write_ipc_to_des16(kernel_system *kern, std::uint32_t remote, ptr<desc<char16_t>> local,
    std::int32_t offset, std::uint32_t thread_handle);

void register_ipc_copy_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
