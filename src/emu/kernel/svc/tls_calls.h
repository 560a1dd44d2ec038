#pragma once

// Executive calls for the thread-local storage slots DLLs keep in every
// thread that uses them, in the EKA1, EKA2 and the two EPOC 9.1 forms, and
// for the EKA1 DLL global data blocks the kernel keeps by id.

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

std::uint32_t dll_tls(kernel_system *kern, std::uint32_t handle, std::uint32_t dll_uid);
std::uint32_t dll_tls_eka1(kernel_system *kern, std::uint32_t handle);
std::uint32_t dll_tls_v91(kernel_system *kern, std::uint32_t handle, std::uint32_t dll_uid);
std::int32_t dll_set_tls(kernel_system *kern, std::uint32_t handle, std::uint32_t dll_uid, std::uint32_t pointer);
std::int32_t dll_set_tls_v91(kernel_system *kern, std::uint32_t handle, std::uint32_t second, std::uint32_t third);
void dll_free_tls(kernel_system *kern, std::uint32_t handle);

std::int32_t dll_global_data_allocated(kernel_system *kern, std::int32_t id);
std::int32_t dll_global_data_read(kernel_system *kern, std::int32_t id, std::int32_t offset, std::int32_t length,
    ptr<des8> destination);
std::int32_t dll_global_data_write(kernel_system *kern, std::int32_t id, std::int32_t offset, ptr<desc8> source);

void register_tls_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
