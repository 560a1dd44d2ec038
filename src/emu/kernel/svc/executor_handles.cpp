// The EKA1 executor's workers that open, duplicate and close handles to
// objects that exist already, and rename threads and processes.

#include "common/log.h"
#include "kernel/svc/executor_support.h"
#include "kernel/svc/handle_calls.h"
#include "kernel/svc/ipc_calls.h"
#include "kernel/svc/message_calls.h"

namespace ulmaro::epoc {

using namespace executor;

namespace {

// An opener's last step: a handle to the object for the caller, -1 when the table refuses it.
std::int32_t open_for_caller(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller, kernel::kernel_obj *object) {
    // Callers pass the result of their search straight in, so a null object is the normal sign
    // that nothing was found.
    if (!object) {
        return finish(status, caller, error_not_found);
    }
    // A full table gives the same error as a missing object, so the caller cannot tell the two
    // apart.
    return deliver(record, status, caller, kern->add_handle_for_thread(caller, object, owner_of(function)),
        error_not_found);
}

// Gives the thread or process word0 names the name at word1 (a process also renews its full name).
template <typename T>
std::int32_t rename(kernel_system *kern, const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller) {
    // The handle is checked first, then that the name can be read, then that it is valid. Nothing
    // changes until all three hold, so a failed call leaves the old name in place.
    T *object = object_of<T>(kern, caller, record.word0);
    if (!object) {
        return finish(status, caller, error_bad_handle);
    }
    const std::optional<std::string> name = read_name(caller, record.word1);
    if (!name) {
        return finish(status, caller, error_argument);
    }
    if (!kernel::is_valid_object_name(*name)) {
        return finish(status, caller, error_bad_name);
    }
    object->rename(*name);
    return finish(status, caller, error_none);
}

}  // namespace

// Serves two calls that differ only in the kind of object. A name that cannot be read is
// error_argument here, while the semaphore and thread openers go on with an empty one.
std::int32_t executor_object_open_by_name(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    const std::optional<std::string> name = read_name(caller, record.word1);
    if (!name) {
        return finish(status, caller, error_argument);
    }
    // The mask drops the higher bits of the function word: 0x00800002 still gives 2 and so a
    // chunk. Other numbers mean a mutex.
    const kernel::object_type kind = (function & 0xFF) == 2 ? kernel::object_type::chunk : kernel::object_type::mutex;
    kernel::kernel_obj *object = kern->find_by_name(kind, *name, false);
    // Only logs; the null pointer goes on to open_for_caller, which turns it into error_not_found.
    if (!object) {
        LOG_ERROR(kernel, "Unable to find object with name: {}", *name);
    }
    return open_for_caller(kern, function, record, status, caller, object);
}

// Word1 is the object's id in the kernel, not a handle of the caller's. No kind of object is asked
// for, so the id alone decides what is opened.
std::int32_t executor_object_open_by_find_handle(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller) {
    return open_for_caller(kern, function, record, status, caller, kern->get_by_id(record.word1));
}

std::int32_t executor_semaphore_open_by_name(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller) {
    // A name that cannot be read becomes empty and is searched for like others, so the usual
    // answer is error_not_found, not error_argument.
    const std::string name = read_name(caller, record.word1).value_or(std::string());
    return open_for_caller(kern, function, record, status, caller,
        kern->find_by_name(kernel::object_type::semaphore, name, false));
}

// Threads are searched for by their full name, made of the process's full name, two colons and the
// thread's own name.
std::int32_t executor_thread_open_by_name(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    std::string name = read_name(caller, record.word1).value_or(std::string());
    // A bare name is one of the caller's own process's threads.
    if (name.find("::") == std::string::npos) {
        kernel::process *pr = process_of(caller);
        name = (pr ? pr->full_name() : std::string()) + "::" + name;
    }
    return open_for_caller(kern, function, record, status, caller,
        kern->find_by_name(kernel::object_type::thread, name, false));
}

// The helper both finds the process and makes the handle, so open_for_caller is not used;
// deliver_result passes on the handle or the error.
std::int32_t executor_process_open_by_id(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return deliver_result(record, status, caller, process_open_by_id(kern, record.word1, owner_of(function)));
}

std::int32_t executor_thread_open_by_id(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return deliver_result(record, status, caller, thread_open_by_id(kern, record.word1, owner_of(function)));
}

// Opens the process that the thread at handle word1 belongs to. The function word is not used: the
// new handle is always owned by the process.
std::int32_t executor_thread_open_process(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *thr = object_of<kernel::thread>(kern, caller, record.word1);
    kernel::process *pr = thr ? thr->owning_process() : nullptr;
    // A bad thread handle and a thread without a process both end here, as error_not_found.
    if (!pr) {
        return finish(status, caller, error_not_found);
    }
    return deliver(record, status, caller, kern->add_handle_for_thread(caller, pr, kernel::owner_process),
        error_general);
}

// Opens the client of the message that word2 names. The owner of the new handle comes from word1,
// not from the function word.
std::int32_t executor_message_open_client(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    const std::int32_t handle = message_client(kern, record.word2, static_cast<kernel::owner_type>(record.word1));
    // This code has to be caught before the value is treated as a handle: cast to unsigned it
    // would look like a large one.
    if (handle == error_bad_handle) {
        return finish_quietly(status, caller, error_bad_handle);
    }
    // Compared as unsigned because the helper returns the handle as a signed number while
    // invalid_handle is an unsigned one.
    if (static_cast<std::uint32_t>(handle) == kernel::invalid_handle) {
        return finish_quietly(status, caller, error_general);
    }
    return deliver_handle(record.word0, status, caller, static_cast<std::uint32_t>(handle));
}

// Two threads are involved: the handle in word2 is looked up for the caller, while the thread at
// word1 is the one passed to duplicate_handle.
std::int32_t executor_handle_duplicate(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *target = object_of<kernel::thread>(kern, caller, record.word1);
    // The kernel's duplication takes the object for granted: a handle naming nothing is refused here.
    if (!target || !kern->resolve_handle(record.word2, caller)) {
        return finish(status, caller, error_bad_handle);
    }
    return deliver(record, status, caller, kern->duplicate_handle(target, record.word2, owner_of(function)),
        error_general);
}

std::int32_t executor_handle_close(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    const std::int32_t closed = kern->close_handle(record.word0);
    // A positive result from close_handle also means success, but the caller expects error_none,
    // so 1 becomes error_none while a negative code passes unchanged.
    return finish(status, caller, closed > 0 ? error_none : closed);
}

std::int32_t executor_session_share(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    // Starts as the caller's own handle and is passed by reference, so share_session can put
    // another in its place. If it does not, the caller gets the handle it came with.
    std::uint32_t shared = record.word1;
    const std::int32_t result = share_session(kern, record.word1, static_cast<std::int32_t>(record.word2), shared);
    // On failure word0 is not delivered to; the caller only gets the code.
    if (result != 0) {
        return finish(status, caller, result);
    }
    return deliver_handle(record.word0, status, caller, shared);
}

// The type picks both the kind of handle that word0 must be and the rename that runs. A thread
// handle passed here fails the lookup and gives error_bad_handle.
std::int32_t executor_process_rename(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return rename<kernel::process>(kern, record, status, caller);
}

std::int32_t executor_thread_rename(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return rename<kernel::thread>(kern, record, status, caller);
}

}  // namespace ulmaro::epoc
