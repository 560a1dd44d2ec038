/*
 * Turns guest calls into operations on kernel thread objects. A call given a handle resolves it
 * through one lookup and then acts on the thread or its owning process; a handle that names no
 * thread gives an error code, zero or no effect, depending on the call. Pointer arguments are
 * mostly read and written in the calling process, while the descriptor queries and the request
 * status use the memory of the target thread's process. Creation goes through a shared builder
 * that leaves the thread unstarted, so a later resume has to make it ready. The registration
 * function at the end hands the calls to the service registry.
 */
#include "kernel/svc/thread_calls.h"

#include <algorithm>

#include "common/cvt.h"
#include "common/log.h"
#include "config/state.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread_scheduler.h"
#include "mem/memory_system.h"
#include "mem/ntimer.h"

namespace ulmaro::epoc {

namespace {

// The largest stack thread_create asks the memory model for; beyond it the
// rounding to pages would wrap.
constexpr std::uint32_t max_stack_size = 0x40000000;
// The top four bits of a header word give the descriptor's kind, so this limit admits kinds 0 to 4
// with any length bits. For example 0x40000005 passes and 0x50000000 is refused.
constexpr std::uint32_t desc_type_limit = 0x4FFFFFFF;
constexpr std::int32_t exception_panic_reason = 3;

// Gives null when the handle names no thread. Callers must test for that before using the result,
// and each picks its own answer, since the calls do not share one error code.
kernel::thread *thread_of(kernel_system *kern, std::uint32_t handle) {
    return kern->get<kernel::thread>(handle);
}

// The header word and, for a modifiable kind, the maximum length of the
// descriptor at the address in the thread's process; -38 as the first when it
// cannot be read or names no valid kind.
std::pair<std::int32_t, std::int32_t> descriptor_lengths(kernel::thread *thr, std::uint32_t address) {
    // The address belongs to the target thread's process, so it is read through that process's
    // memory; the caller's address space may map something else there.
    kernel::process *pr = thr->owning_process();
    std::uint32_t header = 0;
    if (!pr || !pr->has_address_space() || !pr->get_memory().read_value(address, header) ||
        header > desc_type_limit) {
        return {error_bad_descriptor, 0};
    }
    const auto length = static_cast<std::int32_t>(header & des_length_mask);
    // Kinds below ptr have no maximum word after the header, so their length stands in for it. A
    // word read at address + 4 would be something other than a maximum.
    if ((header >> 28) < static_cast<std::uint32_t>(des_type::ptr)) {
        return {length, length};
    }
    std::uint32_t maximum = 0;
    // For the remaining kinds the maximum is the second word, directly after the header. If only
    // the header can be read the whole descriptor counts as bad, and the length already found is
    // dropped.
    if (!pr->get_memory().read_value(address + 4, maximum)) {
        return {error_bad_descriptor, 0};
    }
    return {length, static_cast<std::int32_t>(maximum)};
}

void log_invalid_thread(std::uint32_t handle) {
    LOG_ERROR(kernel, "invalid thread handle 0x{:x}", handle);
}

}  // namespace

std::int32_t thread_id(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    return thr ? static_cast<std::int32_t>(thr->unique_id()) : error_bad_handle;
}

std::int32_t thread_priority(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    return thr ? thr->get_priority() : error_bad_handle;
}

// A bad handle gives error_not_found here and in thread_exit_reason, whereas the id and priority
// calls answer error_bad_handle.
std::int32_t thread_exit_type(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    return thr ? static_cast<std::int32_t>(thr->get_exit_type()) : error_not_found;
}

std::int32_t thread_exit_reason(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    return thr ? thr->get_exit_reason() : error_not_found;
}

void thread_set_priority(kernel_system *kern, std::uint32_t handle, std::int32_t priority) {
    if (kernel::thread *thr = thread_of(kern, handle)) {
        thr->set_priority(priority);
    }
}

// Same effect as thread_set_priority, but the handle arrives as the last argument. The order of
// the parameters is the guest's calling order and must not be changed to match the other form.
void thread_set_priority_eka1(kernel_system *kern, std::int32_t priority, std::uint32_t handle) {
    thread_set_priority(kern, handle, priority);
}

// The handle names a thread, yet the priority is set on the process that owns it, so it concerns
// more than the one thread.
void thread_set_process_priority_eka1(kernel_system *kern, std::int32_t priority, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    if (thr && thr->owning_process()) {
        thr->owning_process()->set_priority(priority);
    }
}

std::int32_t thread_get_des_length(kernel_system *kern, std::uint32_t address, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    return thr ? descriptor_lengths(thr, address).first : error_argument;
}

std::int32_t thread_get_des_max_length(kernel_system *kern, std::uint32_t address, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        return error_argument;
    }
    const auto [length, maximum] = descriptor_lengths(thr, address);
    // A negative length is the error code from descriptor_lengths. It has to be passed on, because
    // the maximum that comes with it is 0 and would look like a valid answer.
    return length < 0 ? length : maximum;
}

std::int32_t thread_process(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr || !thr->owning_process()) {
        return error_bad_handle;
    }
    // Only a process still in the kernel's list gets a handle.
    kernel::kernel_obj *pr = kern->find_by_uid(kernel::object_type::process, thr->owning_process()->unique_id());
    if (!pr) {
        return error_bad_handle;
    }
    // The new handle is owned by the thread, not by the process.
    return static_cast<std::int32_t>(kern->add_handle(pr, kernel::owner_thread));
}

void thread_logon(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status, std::uint32_t rendezvous) {
    if (kernel::thread *thr = thread_of(kern, handle)) {
        // Only the low byte of the argument decides the flag: 0x100 counts as false and 0x101 as
        // true. thread_logon_cancel must use the same mask, or a cancel could look for the other
        // kind of logon.
        thr->logon(request_status, (rendezvous & 0xFF) != 0);
    }
}

std::int32_t thread_logon_cancel(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status,
    std::uint32_t rendezvous) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        return error_bad_handle;
    }
    // error_general means the thread exists but no matching logon was cancelled, which keeps it
    // apart from the bad handle above.
    return thr->cancel_logon(request_status, (rendezvous & 0xFF) != 0) ? error_none : error_general;
}

void thread_rendezvous(kernel_system *kern, std::int32_t reason) {
    if (kernel::thread *thr = kern->current_thread()) {
        thr->rendezvous(reason);
    }
}

// Answers 1 when the current process has exactly one thread left, so that the caller's exit would
// be the last one. With two threads, or with no current process, it answers 0.
std::int32_t thread_user_exiting(kernel_system *kern, std::int32_t) {
    kernel::process *pr = kern->current_process();
    return pr && pr->get_thread_count() == 1 ? 1 : 0;
}

std::uint32_t last_thread_handle(kernel_system *kern) {
    kernel::thread *thr = kern->current_thread();
    return thr ? thr->get_handles().pop_last_handle() : 0;
}

// Gives a complete thread or null, and logs the cause of each refusal. The checks on stack size
// and thread count come before anything is created, so those refusals leave nothing to undo.
kernel::thread *make_user_thread(kernel_system *kern, kernel::process *pr, const std::string &name,
    std::uint32_t entry, std::uint32_t stack_size, std::uint32_t heap_min, std::uint32_t heap_max,
    std::uint32_t argument, std::uint32_t allocator) {
    if (stack_size > max_stack_size) {
        LOG_ERROR(kernel, "Thread {} asks for a stack of 0x{:x} bytes", name, stack_size);
        return nullptr;
    }
    const config::state *conf = kern->get_config();
    // Without a configuration the limit is the default value of a freshly built state. The
    // comparison below refuses at the limit itself: with a limit of 4, a process that has 4
    // threads gets no fifth.
    const std::uint32_t limit = conf ? conf->max_threads_per_process : config::state().max_threads_per_process;
    if (!pr || pr->get_thread_count() >= limit) {
        LOG_ERROR(kernel, "Thread {} refused: its process has {} threads already", name,
            pr ? pr->get_thread_count() : 0);
        return nullptr;
    }
    // The kernel puts the 64-byte creation record at the top of the stack: at least one page.
    stack_size = std::max(stack_size, kern->get_memory_system()->page_size());
    kernel::thread *thr = kern->create<kernel::thread>(kern->get_memory_system(), kern->get_ntimer(), pr,
        kernel::local_access, name, entry, stack_size, heap_min, heap_max, false, argument, allocator, 0);
    // The thread object exists even when its parts could not be had, so it is destroyed here
    // before null is returned.
    if (!thr->is_complete()) {
        LOG_ERROR(kernel, "Thread {} refused: its stack, name or local data, or a message, cannot be had", name);
        kern->destroy(thr);
        return nullptr;
    }
    return thr;
}

// The name and the creation record are both read from the calling process, which also becomes the
// owner of the new thread. The answer is a handle to a thread that has not started; thread_resume
// starts it.
std::int32_t thread_create(kernel_system *kern, ptr<desc8> name, std::int32_t owner,
    ptr<thread_create_info_expand> info) {
    kernel::process *pr = kern->current_process();
    if (!pr || !pr->has_address_space()) {
        return error_general;
    }
    std::optional<std::string> text = read_desc<char>(pr, name.address);
    thread_create_info_expand record{};
    if (!text || !pr->get_memory().read_value(info.address, record)) {
        LOG_ERROR(kernel, "Thread creation with a name or creation record that cannot be read (0x{:X}, 0x{:X})",
            name.address, info.address);
        return error_argument;
    }
    // Cuts the name at its first NUL: "ab", NUL, "cd" becomes "ab". Without a NUL, find gives
    // npos, the largest value, so min keeps the full size. The cut comes before the checks, so the
    // name check sees only the part that is kept and a name starting with NUL counts as empty.
    text->resize(std::min(text->size(), text->find('\0')));
    if (!kernel::is_valid_object_name(*text)) {
        return error_bad_name;
    }
    if (text->empty()) {
        *text = "AnonymousThread";
    }
    kernel::thread *thr = make_user_thread(kern, pr, *text, record.func_ptr, record.user_stack_size, record.heap_min,
        record.heap_max, record.ptr, record.allocator);
    if (!thr) {
        // Every refusal by make_user_thread reaches the guest as this one code, including too
        // large a stack and too many threads; only the log tells them apart.
        return error_no_memory;
    }
    const std::uint32_t handle = kern->add_handle_current_thread(thr, static_cast<kernel::owner_type>(owner));
    if (handle == kernel::invalid_handle) {
        // Nothing names the thread: it would never start nor end.
        kern->destroy(thr);
        return error_general;
    }
    LOG_TRACE(kernel, "Thread {} created with start pc = 0x{:x}, stack size = 0x{:x}", *text, record.func_ptr,
        record.user_stack_size);
    return static_cast<std::int32_t>(handle);
}

std::int32_t thread_rename(kernel_system *kern, std::uint32_t handle, ptr<desc8> name) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        return error_bad_handle;
    }
    // The name lies in the caller's memory, even when the thread being renamed belongs to another
    // process.
    const std::optional<std::string> text = read_desc<char>(kern->current_process(), name.address);
    if (!text) {
        return error_argument;
    }
    if (!kernel::is_valid_object_name(*text)) {
        return error_bad_name;
    }
    // Logged before the rename, while the thread still has its old name.
    LOG_TRACE(kernel, "Thread with last name: {} renamed to {}", thr->name(), *text);
    thr->rename(*text);
    return error_none;
}

// The category is optional: a null address gives the text "None". A category that is given but
// cannot be read ends the call with an error, and the thread is left running.
std::int32_t thread_kill(kernel_system *kern, std::uint32_t handle, std::uint32_t exit_type, std::int32_t reason,
    ptr<desc8> category) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        return error_bad_handle;
    }
    std::u16string text = u"None";
    if (category.address) {
        const std::optional<std::string> given = read_desc<char>(kern->current_process(), category.address);
        if (!given) {
            return error_argument;
        }
        // Guest bytes need not be UTF-8.
        text = common::utf8_to_utf16_replacing(*given);
    }
    thr->kill(static_cast<kernel::entity_exit_type>(exit_type), text, reason);
    return error_none;
}

void thread_suspend(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        log_invalid_thread(handle);
        return;
    }
    // A thread that has not been started is left as it is. It stays in the created state, which
    // thread_resume relies on to tell a first start from a continuation.
    if (thr->current_state() != kernel::thread_state::created) {
        thr->suspend();
    }
}

void thread_resume(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        log_invalid_thread(handle);
        return;
    }
    // The first resume of a new thread hands it to the scheduler; later ones undo a suspension.
    if (thr->current_state() == kernel::thread_state::created) {
        kern->get_thread_scheduler()->make_ready(thr);
    } else {
        thr->resume();
    }
}

std::uint32_t thread_flags(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        log_invalid_thread(handle);
        return 0;
    }
    return thr->get_flags();
}

void thread_set_flags(kernel_system *kern, std::uint32_t handle, std::uint32_t clear_mask, std::uint32_t set_mask) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        log_invalid_thread(handle);
        return;
    }
    // Bits are cleared first and set afterwards, so a bit in both masks ends up set. Flags 0110
    // with clear mask 0010 and set mask 0011 become 0111.
    thr->set_flags((thr->get_flags() & ~clear_mask) | set_mask);
}

void thread_set_flags_eka1(kernel_system *kern, std::uint32_t clear_mask, std::uint32_t set_mask, std::uint32_t handle) {
    thread_set_flags(kern, handle, clear_mask, set_mask);
}

// The 0 given for a bad handle looks the same as a real count of 0; only the log shows the
// difference.
std::int32_t thread_request_count(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        LOG_ERROR(kernel, "Thread with handle 0x{:X} not found, returning 0", handle);
        return 0;
    }
    return thr->request_count();
}

// Raises the request semaphore by one without writing any request status, unlike
// thread_request_complete_eka1.
void thread_request_signal(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        LOG_ERROR(kernel, "Thread not found with handle {}", handle);
        return;
    }
    thr->signal_request(1);
}

// Works through two levels of address: the cell in the caller's memory holds the address of the
// status, and the status itself is in the target's process. If the cell cannot be read or the
// status cannot be written, nothing is signalled and the cell keeps its value.
void thread_request_complete_eka1(kernel_system *kern, ptr<std::uint32_t> status_cell, std::int32_t code,
    std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    kernel::process *caller = kern->current_process();
    std::uint32_t status = 0;
    if (!thr || !caller || !caller->has_address_space() || !caller->get_memory().read_value(status_cell.address, status)) {
        return;
    }
    // The status lies in the process of the thread it completes, not the caller's.
    if (!epoc::write_request_status(thr->owning_process(), status, code, kern->is_eka2())) {
        LOG_ERROR(kernel, "Status for request complete is null!");
        return;
    }
    // The cell is zeroed once the request is completed, so it no longer holds the status address.
    // The signal comes last, so the completion code is already in place when the thread wakes from
    // its wait.
    caller->get_memory().write_value(status_cell.address, std::uint32_t{0});
    thr->signal_request(1);
}

void thread_security_info(kernel_system *kern, std::uint32_t handle, ptr<security_info> info) {
    kernel::thread *thr = thread_of(kern, handle);
    kernel::process *caller = kern->current_process();
    if (!thr || !thr->owning_process()) {
        LOG_ERROR(kernel, "Thread handle invalid 0x{:x}", handle);
        return;
    }
    if (caller && caller->has_address_space()) {
        // The information describes the target's process, but it is written to the caller's
        // memory, where the info address is valid.
        caller->get_memory().write_value(info.address, thr->owning_process()->security_info());
    }
}

std::int32_t thread_stack_info(kernel_system *kern, std::uint32_t handle, ptr<kernel::stack_info> info) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        LOG_ERROR(kernel, "Thread with handle 0x{:X} not found!", handle);
        return error_bad_handle;
    }
    kernel::process *caller = kern->current_process();
    // A thread without a stack chunk has no range to report, so it is refused along with a null or
    // unusable destination.
    if (!info.address || !caller || !caller->has_address_space() || !thr->stack_chunk()) {
        return error_argument;
    }
    const auto [top, base] = thr->stack_info();
    const kernel::stack_info record{top, base, base};
    return caller->get_memory().write_value(info.address, record) ? error_none : error_argument;
}

std::int32_t thread_get_cpu_time(kernel_system *kern, std::uint32_t handle, ptr<std::uint64_t> time) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        LOG_ERROR(kernel, "Thread with handle 0x{:X} not found!", handle);
        return error_bad_handle;
    }
    kernel::process *caller = kern->current_process();
    if (!time.address || !caller || !caller->has_address_space()) {
        return error_argument;
    }
    // The stored total does not include the current thread's present run, so the time since it was
    // switched in is added below. With 500 stored, a switch-in at 1000 and the timer at 1030, the
    // answer is 530. The stored total is not changed.
    std::uint64_t used = thr->get_cpu_time();
    if (thr == kern->current_thread()) {
        used += kern->get_ntimer()->now() - thr->get_switch_in_time();
    }
    return caller->get_memory().write_value(time.address, used) ? error_none : error_argument;
}

// The outcome depends on two things: whether the thread has a handler, and whether it is the
// calling thread. With a handler the exception is delivered; without one the thread is ended, as a
// panic for the caller itself and as a plain kill for another thread.
std::int32_t raise_exception_eka1(kernel_system *kern, std::int32_t type, std::uint32_t handle) {
    LOG_ERROR(kernel, "Exception with type {} is thrown", type);
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        return error_bad_handle;
    }
    const bool current = thr == kern->current_thread();
    if (thr->get_exception_handler()) {
        if (!current) {
            thr->push_exception_context(type);
            return error_none;
        }
        // The calling thread goes on in its handler at once. Its saved r0 is
        // what the call answers (0), and the handler's run starts with the
        // type in r0, which the call's result then carries.
        if (thr->in_exception()) {
            return error_general;
        }
        // Must come before the context is pushed, because the push saves the registers and this
        // value is what the thread finds in r0 once the handler is done.
        kern->get_cpu()->set_reg(0, error_none);
        thr->push_exception_context(type);
        // Checked again after the push: if the thread did not enter its handler, the type must not
        // be given as the result, and the caller gets an error instead.
        return thr->in_exception() ? type : error_general;
    }
    if (!current) {
        thr->kill(kernel::entity_exit_type::kill, u"EXCEPTION", error_died);
        return error_not_supported;
    }
    LOG_ERROR(kernel, "Raising exception on same thread with no handler!");
    thr->kill(kernel::entity_exit_type::panic, u"KERN-EXEC", exception_panic_reason);
    return error_not_supported;
}

// A new call in this file also needs a line here to reach the registry. make_user_thread has none,
// since it takes and returns kernel objects rather than guest values.
void register_thread_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, thread_id);
    ULMARO_REGISTER_SVC(registry, thread_priority);
    ULMARO_REGISTER_SVC(registry, thread_exit_type);
    ULMARO_REGISTER_SVC(registry, thread_exit_reason);
    ULMARO_REGISTER_SVC(registry, thread_set_priority);
    ULMARO_REGISTER_SVC(registry, thread_set_priority_eka1);
    ULMARO_REGISTER_SVC(registry, thread_set_process_priority_eka1);
    ULMARO_REGISTER_SVC(registry, thread_get_des_length);
    ULMARO_REGISTER_SVC(registry, thread_get_des_max_length);
    ULMARO_REGISTER_SVC(registry, thread_process);
    ULMARO_REGISTER_SVC(registry, thread_logon);
    ULMARO_REGISTER_SVC(registry, thread_logon_cancel);
    ULMARO_REGISTER_SVC(registry, thread_rendezvous);
    ULMARO_REGISTER_SVC(registry, thread_user_exiting);
    ULMARO_REGISTER_SVC(registry, last_thread_handle);
    ULMARO_REGISTER_SVC(registry, thread_create);
    ULMARO_REGISTER_SVC(registry, thread_rename);
    ULMARO_REGISTER_SVC(registry, thread_kill);
    ULMARO_REGISTER_SVC(registry, thread_suspend);
    ULMARO_REGISTER_SVC(registry, thread_resume);
    ULMARO_REGISTER_SVC(registry, thread_flags);
    ULMARO_REGISTER_SVC(registry, thread_set_flags);
    ULMARO_REGISTER_SVC(registry, thread_set_flags_eka1);
    ULMARO_REGISTER_SVC(registry, thread_request_count);
    ULMARO_REGISTER_SVC(registry, thread_request_signal);
    ULMARO_REGISTER_SVC(registry, thread_request_complete_eka1);
    ULMARO_REGISTER_SVC(registry, thread_security_info);
    ULMARO_REGISTER_SVC(registry, thread_stack_info);
    ULMARO_REGISTER_SVC(registry, thread_get_cpu_time);
    ULMARO_REGISTER_SVC(registry, raise_exception_eka1);
}

}  // namespace ulmaro::epoc
