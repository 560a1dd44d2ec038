// The EKA1 executor's workers for logons and rendezvous, the undertaker's
// wait for a thread death, ending threads and processes, and what a thread
// starts with.

#include "common/log.h"
#include "kernel/svc/executor_support.h"
#include "kernel/svc/ipc_calls.h"
#include "kernel/undertaker.h"

namespace ulmaro::epoc {

using namespace executor;

namespace {

// Registers or withdraws a logon or rendezvous request on the thread or process word0 names.
template <typename T>
std::int32_t logon_request(kernel_system *kern, const eka1_executor &record, guest_span<std::int32_t> status,
    kernel::thread *caller, bool rendezvous, bool cancel) {
    // T fixes the kind of object the handle must name, so one body serves threads and processes
    // alike.
    T *target = object_of<T>(kern, caller, record.word0);
    if (!target) {
        return finish(status, caller, error_bad_handle);
    }
    // Both calls get the same two values, the request at word1 and whether it waits for a
    // rendezvous or for the end. No result is taken from either, so the caller gets error_none
    // even when there was nothing to withdraw.
    if (cancel) {
        target->cancel_logon(record.word1, rendezvous);
    } else {
        target->logon(record.word1, rendezvous);
    }
    return finish(status, caller, error_none);
}

// Finishes the request first: the thread to end may be the caller.
std::int32_t end_thread(kernel::thread *thr, guest_span<std::int32_t> status, kernel::thread *caller,
    kernel::entity_exit_type type, const std::u16string &category, std::int32_t reason, const char *what) {
    // After this the request is complete and no other result can be given. Callers therefore have
    // to finish their checks before they come here.
    finish(status, caller, error_none);
    // A failed kill can only be logged, since the caller has already been told error_none.
    if (!thr->kill(type, category, reason)) {
        LOG_WARN(kernel, "Unable to {} thread {}", what, thr->full_name());
    }
    return error_none;
}

}  // namespace

// The two flags are rendezvous and cancel, in that order: false, false registers a request for the
// thread's end.
std::int32_t executor_thread_logon(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return logon_request<kernel::thread>(kern, record, status, caller, false, false);
}

std::int32_t executor_thread_logon_cancel(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return logon_request<kernel::thread>(kern, record, status, caller, false, true);
}

// With rendezvous true the request waits for the thread to report that it is ready, not for its
// end.
std::int32_t executor_thread_rendezvous_logon(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return logon_request<kernel::thread>(kern, record, status, caller, true, false);
}

// The signalling side of a rendezvous. It takes no handle, since a thread can only report for
// itself; word0 is the reason, read as signed so that error codes stay negative.
std::int32_t executor_thread_rendezvous(kernel_system *, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    if (caller) {
        caller->rendezvous(static_cast<std::int32_t>(record.word0));
    }
    return finish(status, caller, error_none);
}

// Does for a process what executor_thread_logon does for a thread; a thread handle in word0 is
// refused.
std::int32_t executor_process_logon(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return logon_request<kernel::process>(kern, record, status, caller, false, false);
}

std::int32_t executor_process_logon_cancel(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return logon_request<kernel::process>(kern, record, status, caller, false, true);
}

std::int32_t executor_process_rendezvous_logon(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return logon_request<kernel::process>(kern, record, status, caller, true, false);
}

std::int32_t executor_process_rendezvous(kernel_system *, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    // The rendezvous is that of the whole process, whichever of its threads makes the call. A
    // caller without a process signals nothing and still gets error_none.
    if (kernel::process *pr = process_of(caller)) {
        pr->rendezvous(static_cast<std::int32_t>(record.word0));
    }
    return finish(status, caller, error_none);
}

// Asks the undertaker at handle word0 to tell the caller of a thread's death, through the two
// words that follow.
std::int32_t executor_undertaker_logon(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *u = object_of<kernel::undertaker>(kern, caller, record.word0);
    if (!u) {
        return finish(status, caller, error_bad_handle);
    }
    // A false result means the undertaker did not take the request, which the caller sees as
    // error_in_use.
    return finish(status, caller, u->logon(caller, record.word1, record.word2) ? error_none : error_in_use);
}

// The way of ending comes as a parameter of its own and not from the record, so one body serves
// the different ways. Word0 is the process, word1 the reason and, for a panic only, word2 the
// category.
std::int32_t executor_process_kill(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller, std::uint32_t exit_type) {
    auto *pr = object_of<kernel::process>(kern, caller, record.word0);
    if (!pr) {
        return finish(status, caller, error_bad_handle);
    }
    const auto type = static_cast<kernel::entity_exit_type>(exit_type);
    std::u16string category = u"None";
    // Only a panic reads word2. For the other ways of ending it may hold anything, and the
    // category stays None.
    if (type == kernel::entity_exit_type::panic) {
        const std::optional<std::u16string> given = read_name16(caller, record.word2);
        // This has to be settled before the finish below: once the caller has been told
        // error_none, a bad category could no longer be reported.
        if (!given) {
            return finish(status, caller, error_argument);
        }
        category = *given;
    }
    // The caller hears of the end before it happens: the process may be its own.
    finish(status, caller, error_none);
    pr->kill(type, category, static_cast<std::int32_t>(record.word1));
    return error_none;
}

// A plain kill carries no category of its own, so word2 is not read and None is passed on.
std::int32_t executor_thread_kill(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *thr = object_of<kernel::thread>(kern, caller, record.word0);
    if (!thr) {
        return finish(status, caller, error_bad_handle);
    }
    return end_thread(thr, status, caller, kernel::entity_exit_type::kill, u"None",
        static_cast<std::int32_t>(record.word1), "kill");
}

// Word0 is the thread, word1 the reason and word2 the category. Both the handle and the category
// are checked before end_thread, which reports success before it does anything else.
std::int32_t executor_thread_panic(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *thr = object_of<kernel::thread>(kern, caller, record.word0);
    if (!thr) {
        return finish(status, caller, error_bad_handle);
    }
    // As for a process's panic: a category that cannot be read ends nothing.
    const std::optional<std::u16string> category = read_name16(caller, record.word2);
    if (!category) {
        return finish(status, caller, error_argument);
    }
    return end_thread(thr, status, caller, kernel::entity_exit_type::panic, *category,
        static_cast<std::int32_t>(record.word1), "panic");
}

// Ends the thread that sent the message at word0. Here even the way of ending is given by the
// caller, in word1; word2 is the reason and word3 the category.
std::int32_t executor_message_kill(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    kernel::ipc_msg *msg = message_in_use(kern, static_cast<std::int32_t>(record.word0));
    // A message that is not in use, or has no sender, leaves nobody to end. That is only logged,
    // and the caller gets error_none as if the kill had been done.
    if (!msg || !msg->sender) {
        LOG_ERROR(kernel, "Fail to kill sender thread");
        return finish(status, caller, error_none);
    }
    // Unlike executor_thread_panic, a category that cannot be read does not stop the call: the
    // sender is ended with None instead.
    const std::u16string category = read_name16(caller, record.word3).value_or(u"None");
    finish(status, caller, error_none);
    msg->sender->kill(static_cast<kernel::entity_exit_type>(record.word1), category,
        static_cast<std::int32_t>(record.word2));
    return error_none;
}

// Sets the value the thread at handle word0 starts with. A bad handle is error_not_found here, not
// error_bad_handle as for the calls that end a thread.
std::int32_t executor_thread_set_initial_parameter(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *thr = object_of<kernel::thread>(kern, caller, record.word0);
    if (!thr) {
        return finish(status, caller, error_not_found);
    }
    // The thread itself decides whether the value can still be set; a refusal reaches the caller
    // as error_in_use.
    return finish(status, caller, thr->set_initial_parameter(record.word1) ? error_none : error_in_use);
}

std::int32_t executor_thread_get_heap(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *thr = object_of<kernel::thread>(kern, caller, record.word0);
    if (!thr) {
        return finish(status, caller, error_not_found);
    }
    // Stays zero for a thread without local data, and that zero is written out as a normal answer,
    // not reported as an error.
    std::uint32_t heap = 0;
    if (const std::uint8_t *block = thr->get_local_data()) {
        // Copied as bytes from the field's offset because the block is only a byte pointer, which
        // need not be aligned for a 32-bit read.
        std::memcpy(&heap, block + offsetof(kernel::thread_local_data, heap), sizeof(heap));
    }
    // Word1 is an address in the caller's memory, so the caller's process is used here even when
    // the thread asked about belongs to another one.
    kernel::process *pr = process_of(caller);
    if (!pr || !pr->has_address_space() || !pr->get_memory().write_value(record.word1, heap)) {
        return finish(status, caller, error_argument);
    }
    return finish(status, caller, error_none);
}

}  // namespace ulmaro::epoc
