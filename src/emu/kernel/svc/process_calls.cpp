/*
 * Answers guest calls that inspect, change, start and end processes, and that pass startup
 * parameters between them. Most calls involve two processes: the one named by a handle, found
 * through process_of, and the calling one, whose memory holds the records and descriptors and is
 * found through caller. Startup parameters live in numbered slots of a process: one process fills
 * a slot by handle, and the owner later reads it from its own slots without a handle. Variants
 * ending in eka1 offer the same operations with another argument order or with 16-bit text.
 */
#include "kernel/svc/process_calls.h"

#include <vector>

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/svc/object_calls.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/svc/svc_tables.h"
#include "kernel/thread.h"

namespace ulmaro::epoc {

namespace {

// Null when the handle gives no process. Callers test for it and choose their own answer: an error
// code, 0, or a silent return.
kernel::process *process_of(kernel_system *kern, std::uint32_t handle) {
    return kern->get<kernel::process>(handle);
}

// The caller's address space, through which records and descriptors are reached.
kernel::process *caller(kernel_system *kern) {
    // Calls that touch no guest memory use current_process directly instead, since they do not
    // need an address space.
    kernel::process *pr = kern->current_process();
    return pr && pr->has_address_space() ? pr : nullptr;
}

// A slot number taken unsigned: negative numbers are out of range too.
bool valid_slot(std::int32_t slot) {
    // The one cast covers both ends of the range: 15 passes, 16 fails, and -1 becomes 0xFFFFFFFF
    // and fails too. Callers must run this before narrowing the slot to 8 bits, or 256 would turn
    // into slot 0.
    return static_cast<std::uint32_t>(slot) < kernel::process_startup_arg_count;
}

// Guests see only the low 32 bits of the id.
std::uint32_t id_of(const kernel::process *pr) {
    return static_cast<std::uint32_t>(pr->unique_id());
}

// The path of the process's executable: its code segment's, or the one it was made with.
const std::u16string &executable_path(const kernel::process *pr) {
    // A segment that exists but has an empty path counts as having none, so the path given at
    // creation is used then as well.
    const kernel::codeseg *seg = pr->get_codeseg();
    return seg && !seg->get_full_path().empty() ? seg->get_full_path().text() : pr->get_exe_path().text();
}

// The UIDs come from the process behind the handle and are written into the caller's memory. The
// result of the write is dropped, as the calls that use this return void.
void write_uids(kernel_system *kern, std::uint32_t handle, ptr<uid_type> uids) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        LOG_ERROR(kernel, "Svcprocess_type: Invalid process");
        return;
    }
    const auto [uid1, uid2, uid3] = pr->uids();
    if (kernel::process *own = caller(kern)) {
        own->get_memory().write_value(uids.address, uid_type{{uid1, uid2, uid3}});
    }
}

}  // namespace

std::int32_t process_id(kernel_system *kern, std::uint32_t handle) {
    kernel::process *pr = process_of(kern, handle);
    return pr ? static_cast<std::int32_t>(id_of(pr)) : error_bad_handle;
}

std::int32_t process_get_id(kernel_system *kern, std::uint32_t handle) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        LOG_ERROR(kernel, "process_get_id: Invalid process");
        return error_bad_handle;
    }
    return static_cast<std::int32_t>(id_of(pr));
}

std::int32_t process_priority(kernel_system *kern, std::uint32_t handle) {
    kernel::process *pr = process_of(kern, handle);
    return pr ? pr->get_priority() : error_bad_handle;
}

// An unknown handle yields 0, which a caller cannot tell from a process that has no flags set.
std::uint32_t process_flags(kernel_system *kern, std::uint32_t handle) {
    kernel::process *pr = process_of(kern, handle);
    return pr ? pr->get_flags() : 0;
}

void process_set_flags(kernel_system *kern, std::uint32_t handle, std::uint32_t clear_mask, std::uint32_t set_mask) {
    if (kernel::process *pr = process_of(kern, handle)) {
        // Clearing comes before setting, so a bit present in both masks ends up set. Flags 0110
        // with clear 0011 and set 0001 first become 0100, then 0101. Bits in neither mask keep
        // their value.
        pr->set_flags((pr->get_flags() & ~clear_mask) | set_mask);
    }
}

// The handle comes last in this form, so the arguments are reordered before the shared call does
// the work.
void process_set_flags_eka1(kernel_system *kern, std::uint32_t clear_mask, std::uint32_t set_mask, std::uint32_t handle) {
    process_set_flags(kern, handle, clear_mask, set_mask);
}

std::int32_t process_set_priority(kernel_system *kern, std::uint32_t handle, std::int32_t priority) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        return error_bad_handle;
    }
    pr->set_priority(priority);
    return error_none;
}

std::int32_t process_set_priority_eka1(kernel_system *kern, std::int32_t priority, std::uint32_t handle) {
    return process_set_priority(kern, handle, priority);
}

void process_type(kernel_system *kern, std::uint32_t handle, ptr<uid_type> uids) {
    write_uids(kern, handle, uids);
}

void process_type_eka1(kernel_system *kern, ptr<uid_type> uids, std::uint32_t handle) {
    write_uids(kern, handle, uids);
}

// Reads the three UIDs from the caller and gives them to the process behind the handle. If the
// record cannot be read, the process keeps its present UIDs and the caller is not told.
void process_set_type_eka1(kernel_system *kern, ptr<uid_type> uids, std::uint32_t handle) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        LOG_ERROR(kernel, "ProcessSetType passed invalid handle!");
        return;
    }
    kernel::process *own = caller(kern);
    uid_type given{};
    if (own && own->get_memory().read_value(uids.address, given)) {
        pr->set_uids({given.uid[0], given.uid[1], given.uid[2]});
    }
}

std::int32_t process_exit_type(kernel_system *kern, std::uint32_t handle) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        LOG_ERROR(kernel, "process_exit_type: Invalid process");
        // This is not an error code: to the guest, an unknown handle looks the same as an exit
        // type of 0.
        return 0;
    }
    return static_cast<std::int32_t>(pr->get_exit_type());
}

std::int32_t process_exit_reason(kernel_system *kern, std::uint32_t handle) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        LOG_ERROR(kernel, "process_exit_reason: Invalid process");
        return 0;
    }
    // The reason is passed through unchanged, so a negative value here is the process's own reason
    // and not a failure of the call.
    return pr->get_exit_reason();
}

// The category is kept as 16-bit text and narrowed to UTF-8 for the 8-bit descriptor.
void process_exit_category(kernel_system *kern, std::uint32_t handle, ptr<des8> category) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        LOG_ERROR(kernel, "Invalid handle passed to get process's exit category");
        return;
    }
    // A caller without an address space arrives here as null, which copy_out reports as false. A
    // category too long for the descriptor counts as success, so it is not logged and the
    // descriptor stays as it was.
    if (!copy_out(caller(kern), category.address, common::utf16_to_utf8_replacing(pr->get_exit_category()))) {
        LOG_ERROR(kernel, "Invalid descriptor pointer passed to get process's exit category");
    }
}

// Gives no sign of failure: if either process is missing, the guest's record keeps its old
// contents.
void process_security_info(kernel_system *kern, std::uint32_t handle, ptr<security_info> info) {
    kernel::process *pr = process_of(kern, handle);
    kernel::process *own = caller(kern);
    if (pr && own) {
        own->get_memory().write_value(info.address, pr->security_info());
    }
}

void creator_security_info(kernel_system *kern, ptr<security_info> info) {
    kernel::process *own = caller(kern);
    // A null destination is dropped before the parent is looked up.
    if (!own || !info.address) {
        return;
    }
    // Starts zeroed and is written even when there is no parent, so the guest reads an empty
    // record instead of whatever its memory held before.
    security_info record{};
    if (kernel::process *creator = own->get_parent()) {
        record = creator->security_info();
    } else {
        LOG_TRACE(kernel, "Process is a wild child, has no parents. Creator info is empty.");
    }
    own->get_memory().write_value(info.address, record);
}

// A bad handle is reported ahead of other problems, so error_argument means that the process was
// found but its code segment, the caller's address space or the destination was not usable.
std::int32_t process_get_memory_info(kernel_system *kern, std::uint32_t handle, ptr<kernel::memory_info> info) {
    kernel::process *pr = process_of(kern, handle);
    kernel::process *own = caller(kern);
    if (!pr) {
        return error_bad_handle;
    }
    // The figures are worked out from the code segment together with the process, so a process
    // without a segment has nothing to report.
    kernel::codeseg *seg = pr->get_codeseg();
    if (!own || !seg) {
        return error_argument;
    }
    const kernel::memory_info record = kernel::memory_info_of(seg, pr);
    return own->get_memory().write_value(info.address, record) ? error_none : error_argument;
}

// The 8-bit form converts the path to UTF-8, while process_filename_eka1 hands over the 16-bit
// text as it is.
void process_filename(kernel_system *kern, std::uint32_t handle, ptr<des8> name) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        LOG_ERROR(kernel, "Svcprocess_filename: Invalid process");
        return;
    }
    copy_out(caller(kern), name.address, common::utf16_to_utf8_replacing(executable_path(pr)));
}

void process_filename_eka1(kernel_system *kern, ptr<des16> name, std::uint32_t handle) {
    if (kernel::process *pr = process_of(kern, handle)) {
        copy_out(caller(kern), name.address, executable_path(pr));
    }
}

// Unlike the other 8-bit texts here, the command line is not converted to UTF-8: its 16-bit units
// are laid out as raw bytes.
void process_command_line(kernel_system *kern, std::uint32_t handle, ptr<des8> line) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        LOG_WARN(kernel, "Process not found with handle: 0x{:x}", handle);
        return;
    }
    // The user library reads the 16-bit text back from the bytes, low byte first.
    const std::u16string &text = pr->get_cmd_line();
    std::string bytes;
    // Each unit takes two bytes, so the guest's descriptor needs twice the command line's length.
    // The unit 0x20AC goes out as AC then 20, and a 10-unit line needs room for 20 bytes; with
    // less, copy_out leaves the descriptor unchanged.
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    copy_out(caller(kern), line.address, bytes);
}

void process_command_line_eka1(kernel_system *kern, ptr<des16> line, std::uint32_t handle) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        LOG_WARN(kernel, "Process not found with handle: 0x{:x}", handle);
        return;
    }
    copy_out(caller(kern), line.address, pr->get_cmd_line());
}

// Counts 16-bit units, not bytes: a line of 5 units gives 5 here, while process_command_line
// writes 10 bytes for it.
std::int32_t process_command_line_length(kernel_system *kern, std::uint32_t handle) {
    kernel::process *pr = process_of(kern, handle);
    return pr ? static_cast<std::int32_t>(pr->get_cmd_line().size()) : error_bad_handle;
}

void process_logon(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, std::uint32_t rendezvous) {
    if (kernel::process *pr = process_of(kern, handle)) {
        // Only the low byte of the argument decides the flag: 0x100 counts as false and 0x101 as
        // true. The status is passed on as a plain guest address and is not read or written here.
        pr->logon(request_status, (rendezvous & 0xFF) != 0);
    }
}

std::int32_t process_logon_cancel(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status,
    std::uint32_t rendezvous) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        return error_bad_handle;
    }
    // The flag is reduced in the same way as in process_logon, so the same arguments describe the
    // same request in both calls. A request that could not be cancelled gives error_general, which
    // keeps it apart from a bad handle.
    return pr->cancel_logon(request_status, (rendezvous & 0xFF) != 0) ? error_none : error_general;
}

// Takes no handle, so a process can announce a rendezvous only for itself.
void process_rendezvous(kernel_system *kern, std::int32_t reason) {
    if (kernel::process *pr = kern->current_process()) {
        pr->rendezvous(reason);
    }
}

void process_resume(kernel_system *kern, std::uint32_t handle) {
    if (kernel::process *pr = process_of(kern, handle)) {
        pr->run();
    }
}

// The new name is read from the calling process, which may not be the one being renamed. The
// checks run before the rename, so a failed call leaves the old name in place.
std::int32_t process_rename(kernel_system *kern, std::uint32_t handle, ptr<desc8> name) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        return error_bad_handle;
    }
    const std::optional<std::string> text = read_desc<char>(kern->current_process(), name.address);
    if (!text) {
        return error_argument;
    }
    if (!kernel::is_valid_object_name(*text)) {
        return error_bad_name;
    }
    pr->rename(*text);
    return error_none;
}

// Ends a process with a type, a reason and a category text. The call returns nothing, so a refused
// or abandoned kill shows only in the target still running.
void process_kill(kernel_system *kern, std::uint32_t handle, std::uint32_t exit_type, std::int32_t reason,
    ptr<desc16> category) {
    kernel::process *pr = process_of(kern, handle);
    kernel::process *own = kern->current_process();
    if (!pr || !own) {
        return;
    }
    // A process may end itself without holding the capability; the policy is checked on the caller
    // only when the target is another process.
    if (pr != own && !own->check_policy(power_mgmt_policy.data())) {
        LOG_ERROR(kernel, "Process kill failed, process {} doesn't have enough capability to kill process {}",
            own->full_name(), pr->full_name());
        return;
    }
    // This text stands in when the guest passes a null category.
    std::u16string text = u"None";
    if (category.address) {
        const std::optional<std::u16string> given = read_desc<char16_t>(own, category.address);
        // A category address that is given but cannot be read abandons the whole call, instead of
        // falling back to the default text.
        if (!given) {
            return;
        }
        // Unpaired surrogates from the guest become replacement characters.
        text = common::utf8_to_utf16(common::utf16_to_utf8_replacing(*given));
    }
    pr->kill(static_cast<kernel::entity_exit_type>(exit_type), text, reason);
}

// Copies bytes from the caller into a slot of the process behind the handle. A slot is filled once
// and stays taken until process_get_data_parameter frees it, so a second set before then gives
// error_in_use.
std::int32_t process_set_data_parameter(kernel_system *kern, std::uint32_t handle, std::int32_t slot, ptr<std::uint8_t> data,
    std::int32_t length) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        return error_bad_handle;
    }
    if (!valid_slot(slot)) {
        LOG_ERROR(kernel, "Invalid parameter slot: {}, slot number must be in range of 0-15", slot);
        return error_argument;
    }
    const auto index = static_cast<std::uint8_t>(slot);
    if (pr->startup_arg(index)->used) {
        LOG_ERROR(kernel, "Can't set parameter of an used slot: {}", slot);
        return error_in_use;
    }
    kernel::process *own = caller(kern);
    // The sign is tested before the conversion to unsigned below, where -1 would otherwise become
    // a request for almost 4 GB.
    if (length < 0 || !own) {
        return error_argument;
    }
    // The guest's range is checked before anything is allocated for it: the length is the guest's.
    const auto size = static_cast<std::uint32_t>(length);
    const mem::guest_memory memory = own->get_memory();
    // Empty data is allowed: with size 0 the address is not looked at, and the slot is stored as
    // used with no bytes.
    if (size > 0 && !memory.accessible(data.address, size, arm::permission_read)) {
        return error_argument;
    }
    std::vector<std::uint8_t> bytes(size);
    if (size > 0 && !memory.read(data.address, bytes.data(), size)) {
        return error_argument;
    }
    // The last argument tells the two kinds of parameter apart: false stores plain bytes, true in
    // process_set_handle_parameter stores what a handle names.
    pr->store_startup_arg(index, bytes.data(), static_cast<std::uint32_t>(length), false);
    return error_none;
}

// Follows the same slot rules as process_set_data_parameter, but reads no guest memory, since the
// handle arrives as a value.
std::int32_t process_set_handle_parameter(kernel_system *kern, std::uint32_t handle, std::int32_t slot,
    std::uint32_t passed) {
    kernel::process *pr = process_of(kern, handle);
    if (!pr) {
        return error_bad_handle;
    }
    if (!valid_slot(slot)) {
        LOG_ERROR(kernel, "Invalid slot (slot: {} >= 16 or < 0)", slot);
        return error_argument;
    }
    const auto index = static_cast<std::uint8_t>(slot);
    if (pr->startup_arg(index)->used) {
        LOG_ERROR(kernel, "Parameter slot used, slot number: {}", slot);
        return error_in_use;
    }
    // The slot keeps the object the handle names; a handle that names nothing passes nothing.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&passed);
    // The four bytes of the handle are passed in the host's own byte order. A refusal by the store
    // is taken to mean that the handle named nothing.
    return pr->store_startup_arg(index, bytes, sizeof(passed), true) ? error_none : error_bad_handle;
}

// Moves the caller's own parameter out of its slot and returns the number of bytes written. With
// 12 bytes stored, a length of 16 writes 12 and returns 12, while a length of 8 gives
// error_no_memory.
std::int32_t process_get_data_parameter(kernel_system *kern, std::int32_t slot, ptr<std::uint8_t> destination,
    std::int32_t length) {
    if (!valid_slot(slot)) {
        LOG_ERROR(kernel, "Invalid slot (slot: {} >= 16 or < 0)", slot);
        return error_argument;
    }
    kernel::process *own = caller(kern);
    if (!own) {
        return error_argument;
    }
    const auto index = static_cast<std::uint8_t>(slot);
    const std::optional<kernel::pass_arg> arg = own->startup_arg(index);
    if (!arg->used) {
        LOG_ERROR(kernel, "Parameter slot unused, error: {}", slot);
        return error_not_found;
    }
    const auto size = static_cast<std::uint32_t>(arg->data.size());
    // There is no partial copy. A buffer that is too small leaves the slot filled, so the caller
    // can try again with a larger one.
    if (static_cast<std::uint32_t>(length) < size) {
        LOG_ERROR(kernel, "Given length is not large enough to slot length ({} vs {})", length, size);
        return error_no_memory;
    }
    // With nothing stored the destination is not touched, so even an unusable address succeeds
    // with 0.
    if (size && !own->get_memory().write(destination.address, arg->data.data(), size)) {
        return error_argument;
    }
    // The slot is freed only after the bytes have arrived, so a failed write loses nothing. A
    // parameter can be read once; the next read of the slot finds it unused.
    own->free_startup_arg(index);
    return static_cast<std::int32_t>(size);
}

// The type and the owner are handed to the process, which does the lookup and makes the result. A
// missing process and a slot that yields no handle both end as error_not_found.
std::int32_t process_get_handle_parameter(kernel_system *kern, std::int32_t slot, kernel::object_type type,
    kernel::owner_type owner) {
    if (!valid_slot(slot)) {
        LOG_ERROR(kernel, "Invalid slot (slot: {} >= 16 or < 0)", slot);
        return error_argument;
    }
    kernel::process *own = kern->current_process();
    const std::optional<std::uint32_t> handle =
        own ? own->get_handle_parameter(static_cast<std::uint8_t>(slot), type, owner) : std::nullopt;
    return handle ? static_cast<std::int32_t>(*handle) : error_not_found;
}

// Lets a caller size its buffer before process_get_data_parameter. It only looks, so the slot
// stays filled; a stored empty parameter gives 0, while an unused slot gives error_not_found.
std::int32_t process_data_parameter_length(kernel_system *kern, std::int32_t slot) {
    if (!valid_slot(slot)) {
        LOG_ERROR(kernel, "Invalid slot (slot: {} >= 16 or < 0)", slot);
        return error_argument;
    }
    kernel::process *own = kern->current_process();
    const std::optional<kernel::pass_arg> arg = own ? own->startup_arg(static_cast<std::uint8_t>(slot)) : std::nullopt;
    if (!arg || !arg->used) {
        LOG_ERROR(kernel, "Getting descriptor length of unused slot: {}", slot);
        return error_not_found;
    }
    return static_cast<std::int32_t>(arg->data.size());
}

// The eka1 variants are entered as handlers of their own beside the calls they mirror, so a change
// to an argument list must be made in both.
void register_process_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, process_id);
    ULMARO_REGISTER_SVC(registry, process_get_id);
    ULMARO_REGISTER_SVC(registry, process_priority);
    ULMARO_REGISTER_SVC(registry, process_flags);
    ULMARO_REGISTER_SVC(registry, process_set_flags);
    ULMARO_REGISTER_SVC(registry, process_set_flags_eka1);
    ULMARO_REGISTER_SVC(registry, process_set_priority);
    ULMARO_REGISTER_SVC(registry, process_set_priority_eka1);
    ULMARO_REGISTER_SVC(registry, process_type);
    ULMARO_REGISTER_SVC(registry, process_type_eka1);
    ULMARO_REGISTER_SVC(registry, process_set_type_eka1);
    ULMARO_REGISTER_SVC(registry, process_exit_type);
    ULMARO_REGISTER_SVC(registry, process_exit_reason);
    ULMARO_REGISTER_SVC(registry, process_exit_category);
    ULMARO_REGISTER_SVC(registry, process_security_info);
    ULMARO_REGISTER_SVC(registry, creator_security_info);
    ULMARO_REGISTER_SVC(registry, process_get_memory_info);
    ULMARO_REGISTER_SVC(registry, process_filename);
    ULMARO_REGISTER_SVC(registry, process_filename_eka1);
    ULMARO_REGISTER_SVC(registry, process_command_line);
    ULMARO_REGISTER_SVC(registry, process_command_line_eka1);
    ULMARO_REGISTER_SVC(registry, process_command_line_length);
    ULMARO_REGISTER_SVC(registry, process_logon);
    ULMARO_REGISTER_SVC(registry, process_logon_cancel);
    ULMARO_REGISTER_SVC(registry, process_rendezvous);
    ULMARO_REGISTER_SVC(registry, process_resume);
    ULMARO_REGISTER_SVC(registry, process_rename);
    ULMARO_REGISTER_SVC(registry, process_kill);
    ULMARO_REGISTER_SVC(registry, process_set_data_parameter);
    ULMARO_REGISTER_SVC(registry, process_set_handle_parameter);
    ULMARO_REGISTER_SVC(registry, process_get_data_parameter);
    ULMARO_REGISTER_SVC(registry, process_get_handle_parameter);
    ULMARO_REGISTER_SVC(registry, process_data_parameter_length);
}

}  // namespace ulmaro::epoc
