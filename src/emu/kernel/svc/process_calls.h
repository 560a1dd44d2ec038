#pragma once

// Executive calls on a process named by a handle: ids, UIDs, priorities,
// flags, exit information, security information, the layout of its
// executable, its file name and command line, logons and rendezvous,
// resuming, renaming and killing, and the start-up parameter slots through
// which a launching process hands data and handles to a new one.

#include <cstdint>

#include "kernel/kernel_obj.h"
#include "kernel/object_ix.h"
#include "kernel/ptr.h"
#include "kernel/svc/library_calls.h"
#include "utils/des.h"
#include "utils/security.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// Identity and state.
std::int32_t process_id(kernel_system *kern, std::uint32_t handle);
std::int32_t process_get_id(kernel_system *kern, std::uint32_t handle);
std::int32_t process_priority(kernel_system *kern, std::uint32_t handle);
std::uint32_t process_flags(kernel_system *kern, std::uint32_t handle);
void process_set_flags(kernel_system *kern, std::uint32_t handle, std::uint32_t clear_mask, std::uint32_t set_mask);
void process_set_flags_eka1(kernel_system *kern, std::uint32_t clear_mask, std::uint32_t set_mask, std::uint32_t handle);
std::int32_t process_set_priority(kernel_system *kern, std::uint32_t handle, std::int32_t priority);
std::int32_t process_set_priority_eka1(kernel_system *kern, std::int32_t priority, std::uint32_t handle);
void process_type(kernel_system *kern, std::uint32_t handle, ptr<uid_type> uids);
void process_type_eka1(kernel_system *kern, ptr<uid_type> uids, std::uint32_t handle);
void process_set_type_eka1(kernel_system *kern, ptr<uid_type> uids, std::uint32_t handle);
std::int32_t process_exit_type(kernel_system *kern, std::uint32_t handle);
std::int32_t process_exit_reason(kernel_system *kern, std::uint32_t handle);
void process_exit_category(kernel_system *kern, std::uint32_t handle, ptr<des8> category);
void process_security_info(kernel_system *kern, std::uint32_t handle, ptr<security_info> info);
void creator_security_info(kernel_system *kern, ptr<security_info> info);
std::int32_t process_get_memory_info(kernel_system *kern, std::uint32_t handle, ptr<kernel::memory_info> info);

// File name and command line.
void process_filename(kernel_system *kern, std::uint32_t handle, ptr<des8> name);
void process_filename_eka1(kernel_system *kern, ptr<des16> name, std::uint32_t handle);
void process_command_line(kernel_system *kern, std::uint32_t handle, ptr<des8> line);
void process_command_line_eka1(kernel_system *kern, ptr<des16> line, std::uint32_t handle);
std::int32_t process_command_line_length(kernel_system *kern, std::uint32_t handle);

// Logons, rendezvous, start, renaming and ending.
void process_logon(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, std::uint32_t rendezvous);
std::int32_t process_logon_cancel(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status,
    std::uint32_t rendezvous);
void process_rendezvous(kernel_system *kern, std::int32_t reason);
void process_resume(kernel_system *kern, std::uint32_t handle);
std::int32_t process_rename(kernel_system *kern, std::uint32_t handle, ptr<desc8> name);
void process_kill(kernel_system *kern, std::uint32_t handle, std::uint32_t exit_type, std::int32_t reason,
    ptr<desc16> category);

// Start-up parameter slots (0 to 15).
std::int32_t process_set_data_parameter(kernel_system *kern, std::uint32_t handle, std::int32_t slot, ptr<std::uint8_t> data,
    std::int32_t length);
std::int32_t process_set_handle_parameter(kernel_system *kern, std::uint32_t handle, std::int32_t slot,
    std::uint32_t passed);
std::int32_t process_get_data_parameter(kernel_system *kern, std::int32_t slot, ptr<std::uint8_t> destination,
    std::int32_t length);
std::int32_t process_get_handle_parameter(kernel_system *kern, std::int32_t slot, kernel::object_type type,
    kernel::owner_type owner);
std::int32_t process_data_parameter_length(kernel_system *kern, std::int32_t slot);

void register_process_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
