// The EKA1 executor's workers for chunk sizes, DLL thread-local values and
// global data, logical and physical devices, message queues, and the
// functions that only finish the request.

#include "common/log.h"
#include "common/strings.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/ldd.h"
#include "kernel/library.h"
#include "kernel/msg_queue.h"
#include "kernel/svc/executor_support.h"
#include "kernel/svc/msg_queue_calls.h"
#include "kernel/svc/tls_calls.h"

namespace ulmaro::epoc {

using namespace executor;

namespace {

// A library's device name: its file name without folders and extension, in lower case.
std::string device_name_of(const kernel::library &lib) {
    // A library without a code segment gives the empty string, which passes through both cuts
    // below unchanged. A segment named "Z:\System\Libs\EComm.ldd" comes out as "ecomm".
    std::string name = lib.get_codeseg() ? lib.get_codeseg()->name() : std::string();
    // The folders go first, so that a dot in a folder name cannot be taken for the start of the
    // extension: in "a.b\ecomm" the cut at the dot would otherwise leave just "a".
    const std::size_t folder = name.find_last_of("\\/");
    if (folder != std::string::npos) {
        name.erase(0, folder + 1);
    }
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    return common::lowercase_string(name);
}

}  // namespace

// Takes the chunk handle from word0 and the new size from word1. A handle that names nothing, or
// an object of another kind, ends in error_bad_handle. Each path goes through finish exactly once,
// since every call of it signals the caller.
std::int32_t executor_chunk_adjust(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *c = object_of<kernel::chunk>(kern, caller, record.word0);
    if (!c) {
        return finish(status, caller, error_bad_handle);
    }
    // The chunk answers only yes or no, so every refusal reaches the guest as error_no_memory.
    return finish(status, caller, c->adjust(record.word1) ? error_none : error_no_memory);
}

// Works like executor_chunk_adjust, except that two values, word1 and word2, go to the chunk in
// the order of the record.
std::int32_t executor_chunk_adjust_double_ended(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *c = object_of<kernel::chunk>(kern, caller, record.word0);
    if (!c) {
        return finish(status, caller, error_bad_handle);
    }
    return finish(status, caller, c->adjust_double_ended(record.word1, record.word2) ? error_none : error_no_memory);
}

std::int32_t executor_dll_set_tls(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    // The handle stands for the DLL's uid as well: the EKA1 read looks the value up by handle alone.
    return finish(status, caller, dll_set_tls(kern, record.word0, record.word0, record.word1));
}

std::int32_t executor_dll_free_tls(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    // The free gives no result to pass on, so the request finishes with error_none whether or not
    // a value was set.
    dll_free_tls(kern, record.word0);
    return finish(status, caller, error_none);
}

std::int32_t executor_dll_global_data_allocate(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    // Receives the location from the allocation. The guest gets only the success code from this
    // request; the address is not handed back through the record.
    std::uint32_t address = 0;
    const bool granted = kern->allocate_dll_global_data(static_cast<std::int32_t>(record.word0), record.word1, address);
    return finish(status, caller, granted ? error_none : error_no_memory);
}

// Finds the factory named after the library, or makes and installs one on the first load, and then
// takes a reference that executor_logical_device_free gives back.
std::int32_t executor_logical_device_load(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *lib = object_of<kernel::library>(kern, caller, record.word0);
    if (!lib) {
        return finish(status, caller, error_bad_handle);
    }
    const std::string name = device_name_of(*lib);
    auto *factory = static_cast<ldd::factory *>(kern->find_by_name(kernel::object_type::logical_device, name, true));
    if (!factory) {
        // The callbacks are asked for a creator by the bare lower-case name. No creator and a
        // creator that makes nothing are treated alike: both end in error_general, with nothing
        // added to the kernel.
        const ldd::factory_instantiate_func creator = kern->run_ldd_factory_request_callbacks(name.c_str());
        std::unique_ptr<ldd::factory> made = creator ? creator(kern->get_ldd_system_port()) : nullptr;
        if (!made) {
            LOG_ERROR(kernel, "Unable to load LDD with name {}", name);
            return finish(status, caller, error_general);
        }
        // The raw pointer must be taken before the move, because made is null afterwards while the
        // factory is still needed for install and add_ref.
        factory = made.get();
        kern->add_object(std::move(made));
        // Runs only for a factory made just now; a later load that finds it by name skips the
        // installation.
        factory->install();
    }
    // Every successful load counts, the first included: two loads need two frees to give back
    // their references.
    factory->add_ref();
    return finish(status, caller, error_none);
}

std::int32_t executor_logical_device_free(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    // Here word0 is the address of a 16-bit name, not a handle as in the load. The name is used as
    // given, without the cuts of device_name_of.
    const std::optional<std::string> name = read_name(caller, record.word0);
    if (!name) {
        return finish(status, caller, error_argument);
    }
    // Compared without case, as the load finds it: factories name themselves with capitals ("EComm").
    if (kernel::kernel_obj *factory = kern->find_by_name(kernel::object_type::logical_device, *name, true)) {
        factory->release_ref();
    } else {
        // An unknown name is only logged, and the request still finishes with error_none.
        LOG_ERROR(kernel, "Logical device named: {} not found to free!", *name);
    }
    return finish(status, caller, error_none);
}

std::int32_t executor_physical_device_add(kernel_system *, std::uint32_t, const eka1_executor &,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    LOG_TRACE(kernel, "Physical device add stubbed");
    return finish(status, caller, error_none);
}

std::int32_t executor_message_queue_send(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    // The outcome of the send is found only in the request status, as finish_quietly answers 0
    // even when the send fails. Word1 is the guest address of the data and word2 goes along as a
    // signed number.
    return finish_quietly(status, caller, message_queue_send(kern, record.word0, ptr<void>(record.word1),
        static_cast<std::int32_t>(record.word2)));
}

std::int32_t executor_message_queue_receive(kernel_system *kern, std::uint32_t, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return finish_quietly(status, caller, message_queue_receive(kern, record.word0, ptr<void>(record.word1),
        static_cast<std::int32_t>(record.word2)));
}

std::int32_t executor_message_queue_cancel_data_available(kernel_system *kern, std::uint32_t,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller) {
    auto *queue = object_of<kernel::msg_queue>(kern, caller, record.word0);
    if (!queue) {
        return finish_quietly(status, caller, error_bad_handle);
    }
    // The caller is passed along because the cancel concerns the notification of this thread. The
    // request finishes with error_none without asking whether one was pending.
    queue->cancel_notify(caller);
    return finish_quietly(status, caller, error_none);
}

std::int32_t executor_no_operation(kernel_system *, std::uint32_t, const eka1_executor &, guest_span<std::int32_t> status,
    kernel::thread *caller) {
    // The status is still written and the caller signalled, so a thread that waits for the request
    // goes on.
    return finish(status, caller, error_none);
}

}  // namespace ulmaro::epoc
