/*
 * Lets guest code close, duplicate and count handles, read the names of kernel objects and search
 * for objects by name. A call turns a handle into a kernel object through the kernel, then reads
 * or writes the caller's memory through guest pointers and descriptors. The searches meet in
 * find_next, and a caller walks the matches by passing the index of the last answer back in. Text
 * leaves through copy_out, which also serves other calls, as does deliver_handle for requests that
 * end in a new handle. Names are held as 8-bit text, so the 16-bit calls convert on the way in and
 * out.
 */
#include "kernel/svc/object_calls.h"

#include <algorithm>
#include <cstring>

#include "common/cvt.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread.h"

namespace ulmaro::epoc {

namespace {

// Shared by both copy_out overloads. True does not prove that the text was written: 12 characters
// for a descriptor with a maximum length of 8 fail the assign, but 12 > 8 still makes the result
// true. A caller that must know whether the text arrived has to compare lengths itself.
template <typename T>
bool copy_text(kernel::process *pr, std::uint32_t address, const std::basic_string<T> &text) {
    des<T> *target = pr ? resolve_des<T>(pr, address) : nullptr;
    // The type is checked before the assign, so an address holding something other than a known
    // descriptor kind is refused and nothing is written through it.
    if (!target || target->get_descriptor_type() > des_type::ptr_to_buf) {
        return false;
    }
    // A text that does not fit leaves the descriptor as it was, and is no failure.
    return target->assign(pr, text) || text.size() > target->get_max_length(pr);
}

// The new handle goes into the target thread's own table unless the owner is 0
// (its process's table); never into the kernel's.
kernel::owner_type duplicate_owner(std::int32_t owner) {
    return owner == 0 ? kernel::owner_process : kernel::owner_thread;
}

// Here target is a handle that must name a thread, while handle is the one to copy. The result
// carries either the new handle or a negative error in one word.
std::int32_t duplicate(kernel_system *kern, std::uint32_t target, std::int32_t owner, std::uint32_t handle) {
    auto *thr = kern->get<kernel::thread>(target);
    if (!thr) {
        return error_not_found;
    }
    const std::uint32_t duplicated = kern->duplicate_handle(thr, handle, duplicate_owner(owner));
    return duplicated == kernel::invalid_handle ? error_not_found : static_cast<std::int32_t>(duplicated);
}

// Reports nothing: a handle that resolves to no object leaves the guest's descriptor untouched,
// and the result of copy_out is dropped because both callers return void.
void write_name(kernel_system *kern, std::uint32_t handle, std::uint32_t address, bool full) {
    kernel::kernel_obj *object = kern->resolve_handle(handle, kern->current_thread());
    if (object) {
        copy_out(kern->current_process(), address, full ? object->full_name() : object->name());
    }
}

// The next object of the kind from the index on whose full name matches the
// pattern; the index is taken unsigned, since kinds 8 to 15 set its bit 31.
std::optional<kernel_system::find_result> find_next(kernel_system *kern, std::uint32_t kind,
    const std::string &pattern, std::uint32_t index) {
    // The kind comes straight from the guest in object_next, so it is bounded before the cast to
    // the enum; an unknown kind simply finds nothing.
    if (kind >= kernel::object_type_count) {
        return std::nullopt;
    }
    return kern->get_object_by_name(pattern, index, static_cast<kernel::object_type>(kind), true);
}

// Takes the pattern and the answer in separate descriptors, unlike object_next, and moves the
// index forward in place. On a miss the index keeps its old value and the name becomes empty.
std::int32_t find_next_eka1(kernel_system *kern, ptr<des16> name, ptr<std::int32_t> find_index, ptr<desc16> pattern,
    kernel::object_type kind) {
    kernel::process *pr = kern->current_process();
    if (!pr || !pr->has_address_space()) {
        return error_argument;
    }
    const mem::guest_memory memory = pr->get_memory();
    std::int32_t index = 0;
    const std::optional<std::u16string> wanted = read_desc<char16_t>(pr, pattern.address);
    // The three guest arguments are proved usable before the search. Resolving the name here is
    // what lets the not-found branch below set its length without testing for null.
    if (!wanted || !memory.read_value(find_index.address, index) || !resolve_des<char16_t>(pr, name.address)) {
        return error_argument;
    }
    // The index is signed in this form of the call, so a value with bit 31 set is refused here,
    // whereas object_next passes that bit on to the search.
    if (index < 0) {
        return error_argument;
    }
    const auto found = find_next(kern, static_cast<std::uint32_t>(kind), common::utf16_to_utf8_replacing(*wanted),
        static_cast<std::uint32_t>(index));
    if (!found) {
        resolve_des<char16_t>(pr, name.address)->set_length(pr, 0);
        return error_not_found;
    }
    // The index and the name are the answer: a call that cannot write them fails.
    if (!memory.write_value(find_index.address, found->find_handle) ||
        !copy_out(pr, name.address, common::utf8_to_utf16_replacing(found->object->full_name()))) {
        return error_argument;
    }
    return error_none;
}

}  // namespace

bool copy_out(kernel::process *pr, std::uint32_t address, const std::string &text) {
    return copy_text(pr, address, text);
}

bool copy_out(kernel::process *pr, std::uint32_t address, const std::u16string &text) {
    return copy_text(pr, address, text);
}

// Works in the address space of the process that owns thr, which need not be the current one.
// Without a thread there is no package to reach: the request still receives the error, and nobody
// is signalled.
std::int32_t deliver_handle(std::uint32_t package, guest_span<std::int32_t> request_status, kernel::thread *thr,
    std::uint32_t handle) {
    kernel::process *pr = thr ? thr->owning_process() : nullptr;
    des8 *target = pr ? resolve_des<char>(pr, package) : nullptr;
    // The handle fills the first word of the data, whatever the length says; the data is
    // checked over the larger of the length and the maximum length.
    char *data = target && std::max(target->get_length(), target->get_max_length(pr)) >= sizeof(handle)
        ? target->get_pointer(pr)
        : nullptr;
    if (data) {
        std::memcpy(data, &handle, sizeof(handle));
    }
    const std::int32_t result = data ? error_none : error_argument;
    // The handle and the status are both in place before the signal, so a thread woken by it finds
    // a finished request.
    request_status.write(result);
    if (thr) {
        thr->signal_request(1);
    }
    return result;
}

std::int32_t handle_close(kernel_system *kern, std::uint32_t handle) {
    // Handles marked with this bit are turned away before the kernel's tables are touched.
    if (handle & kernel::handle_no_close_bit) {
        return error_general;
    }
    return kern->close_handle(handle);
}

std::int32_t handle_duplicate(kernel_system *kern, std::uint32_t target, std::int32_t owner, std::uint32_t handle) {
    return duplicate(kern, target, owner, handle);
}

// The guest word is both input and output: it holds the handle to copy and is overwritten with the
// duplicate. The return value is therefore only a status, where handle_duplicate returns the
// handle itself.
std::int32_t handle_duplicate_v2(kernel_system *kern, std::uint32_t target, std::int32_t owner, ptr<std::uint32_t> handle) {
    kernel::process *pr = kern->current_process();
    std::uint32_t value = 0;
    if (!pr || !pr->has_address_space() || !pr->get_memory().read_value(handle.address, value)) {
        return error_argument;
    }
    const std::int32_t result = duplicate(kern, target, owner, value);
    if (result < 0) {
        return result;
    }
    // A word that could be read need not be writable, so the write is checked on its own.
    if (!pr->get_memory().write_value(handle.address, static_cast<std::uint32_t>(result))) {
        kern->close_handle(static_cast<std::uint32_t>(result));
        return error_argument;
    }
    return error_none;
}

// The counts belong to the named thread and its owning process, but they are written into the
// caller's memory. If the thread or the caller's address space is missing, both words keep their
// old contents.
void handle_count(kernel_system *kern, std::uint32_t thread_handle, ptr<std::uint32_t> process_count,
    ptr<std::uint32_t> thread_count) {
    auto *thr = kern->get<kernel::thread>(thread_handle);
    kernel::process *pr = kern->current_process();
    if (!thr || !pr || !pr->has_address_space()) {
        return;
    }
    kernel::process *owner = thr->owning_process();
    // A thread without an owning process reports 0 for the process count.
    const auto in_process = static_cast<std::uint32_t>(owner ? owner->get_handles().used_count() : 0);
    const auto in_thread = static_cast<std::uint32_t>(thr->get_handles().used_count());
    pr->get_memory().write_value(process_count.address, in_process);
    pr->get_memory().write_value(thread_count.address, in_thread);
}

void handle_name(kernel_system *kern, std::uint32_t handle, ptr<des8> name) {
    write_name(kern, handle, name.address, false);
}

void handle_full_name(kernel_system *kern, std::uint32_t handle, ptr<des8> name) {
    write_name(kern, handle, name.address, true);
}

// Same lookup as handle_name, with the descriptor as the first argument and the text widened to 16
// bits.
void handle_name_eka1(kernel_system *kern, ptr<des16> name, std::uint32_t handle) {
    kernel::kernel_obj *object = kern->resolve_handle(handle, kern->current_thread());
    if (object) {
        copy_out(kern->current_process(), name.address, common::utf8_to_utf16_replacing(object->name()));
    }
}

// The pattern descriptor is also where the answer goes: the wildcard is read first, then replaced
// by the full name found, or emptied on a miss. A caller that loops has to refill the pattern
// before the next call, while the record carries the position forward.
std::int32_t object_next(kernel_system *kern, std::uint32_t type, ptr<des8> pattern, ptr<find_handle> find) {
    kernel::process *pr = kern->current_process();
    if (!pr || !pr->has_address_space()) {
        return error_argument;
    }
    const mem::guest_memory memory = pr->get_memory();
    find_handle record{};
    const std::optional<std::string> wanted = read_desc<char>(pr, pattern.address);
    if (!wanted || !memory.read_value(find.address, record) || !resolve_des<char>(pr, pattern.address)) {
        return error_argument;
    }
    const auto found = find_next(kern, type, *wanted, static_cast<std::uint32_t>(record.handle));
    if (!found) {
        resolve_des<char>(pr, pattern.address)->set_length(pr, 0);
        return error_not_found;
    }
    record.handle = static_cast<std::int32_t>(found->find_handle);
    // The 64-bit id is split over two words: 0x0000000500000002 is stored as low 2 and high 5.
    record.object_id_low = static_cast<std::uint32_t>(found->uid);
    record.object_id_high = static_cast<std::uint32_t>(found->uid >> 32);
    // The record and the name are the answer: a call that cannot write them fails.
    if (!memory.write_value(find.address, record) || !copy_out(pr, pattern.address, found->object->full_name())) {
        return error_argument;
    }
    return error_none;
}

// This and the two searches below differ only in the kind they fix, so that kind never comes from
// the guest.
std::int32_t process_find_next(kernel_system *kern, ptr<des16> name, ptr<std::int32_t> find_index, ptr<desc16> pattern) {
    return find_next_eka1(kern, name, find_index, pattern, kernel::object_type::process);
}

std::int32_t server_find_next(kernel_system *kern, ptr<des16> name, ptr<std::int32_t> find_index, ptr<desc16> pattern) {
    return find_next_eka1(kern, name, find_index, pattern, kernel::object_type::server);
}

std::int32_t thread_find_next(kernel_system *kern, ptr<des16> name, ptr<std::int32_t> find_index, ptr<desc16> pattern) {
    return find_next_eka1(kern, name, find_index, pattern, kernel::object_type::thread);
}

// Enters the guest calls only; copy_out and deliver_handle stay out because they are steps for
// other handlers.
void register_object_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, handle_close);
    ULMARO_REGISTER_SVC(registry, handle_duplicate);
    ULMARO_REGISTER_SVC(registry, handle_duplicate_v2);
    ULMARO_REGISTER_SVC(registry, handle_count);
    ULMARO_REGISTER_SVC(registry, handle_name);
    ULMARO_REGISTER_SVC(registry, handle_full_name);
    ULMARO_REGISTER_SVC(registry, handle_name_eka1);
    ULMARO_REGISTER_SVC(registry, object_next);
    ULMARO_REGISTER_SVC(registry, process_find_next);
    ULMARO_REGISTER_SVC(registry, server_find_next);
    ULMARO_REGISTER_SVC(registry, thread_find_next);
}

}  // namespace ulmaro::epoc
