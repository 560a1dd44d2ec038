#pragma once

// The EKA1 object executor: one executive call that takes a function word,
// a four-word argument record and a request status, and hands them to the
// worker of the function number in the numbering of the OS version. Every
// worker finishes the request before the call returns: it stores its code in
// the status, signals the calling thread once and returns a code for r0.
// Also the EKA1 notification that a thread made a heap.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/epocver.h"
#include "utils/guest_span.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::kernel {
class thread;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// Guest memory: the executor's argument record; each worker gives the words its own meaning.
struct eka1_executor {
    std::uint32_t word0;
    std::uint32_t word1;
    std::uint32_t word2;
    std::uint32_t word3;
};
static_assert(sizeof(eka1_executor) == 16);
static_assert(offsetof(eka1_executor, word3) == 12);

// Bit 30 of the function word: a new handle goes into the calling thread's
// table rather than its process's.
inline constexpr std::uint32_t executor_thread_owned = 0x40000000;
// word1 of the chunk, mutex and semaphore creators when the object has no name.
inline constexpr std::uint32_t executor_no_name = 0xFFFF0000;

// A worker: the whole function word, the record, the request status word
// and the calling thread; its result is the call's r0.
using executor_worker = std::int32_t (*)(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);

// epoc6 and epoc70 number the functions one way, epoc7, epoc80 and epoc81a another.
enum class executor_numbering { first, second };

struct executor_function {
    std::uint8_t number;
    const char *name;
    executor_worker worker;
};

// The numbering an OS version uses; false for a version without the executor.
bool executor_numbering_of(epocver version, executor_numbering &numbering);
// The functions of a numbering, in number order.
std::span<const executor_function> executor_functions(executor_numbering numbering);
// The function of the number (bits 0-7 of a function word), or null when it has none.
const executor_function *find_executor_function(executor_numbering numbering, std::uint32_t number);

std::int32_t the_executor_eka1(kernel_system *kern, std::uint32_t function, guest_span<eka1_executor> record,
    guest_span<std::int32_t> status);
void heap_created(kernel_system *kern, std::uint32_t heap, std::uint32_t allocated_size, std::uint32_t max_size);

// The workers, by what they do.
// Creating objects.
std::int32_t executor_chunk_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_server_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_mutex_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_semaphore_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_timer_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_undertaker_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_change_notifier_create(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_message_queue_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_logical_channel_create(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_session_create(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_property_define(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_property_attach(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);

// Opening, duplicating and closing handles; names.
std::int32_t executor_object_open_by_name(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_object_open_by_find_handle(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_semaphore_open_by_name(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_open_by_name(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_process_open_by_id(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_open_by_id(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_open_process(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_message_open_client(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_handle_duplicate(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_handle_close(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_session_share(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_process_rename(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_rename(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);

// Logons, rendezvous and ending threads and processes.
std::int32_t executor_thread_logon(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_logon_cancel(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_rendezvous_logon(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_rendezvous(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_process_logon(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_process_logon_cancel(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_process_rendezvous_logon(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_process_rendezvous(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_undertaker_logon(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
// The exit type (0 kill, 1 terminate, 2 panic) comes with the function number.
std::int32_t executor_process_kill(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller, std::uint32_t exit_type);
std::int32_t executor_thread_kill(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_panic(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_message_kill(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_set_initial_parameter(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_thread_get_heap(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);

// Chunks, DLL data, devices, message queues and no-operations.
std::int32_t executor_chunk_adjust(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_chunk_adjust_double_ended(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_dll_set_tls(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_dll_free_tls(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_dll_global_data_allocate(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_logical_device_load(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_logical_device_free(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_physical_device_add(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_message_queue_send(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_message_queue_receive(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_message_queue_cancel_data_available(kernel_system *kern, std::uint32_t function,
    const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller);
std::int32_t executor_no_operation(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller);

void register_executor_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
