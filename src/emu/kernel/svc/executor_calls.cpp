/*
 * Routes the single EKA1 executor call to one of many workers. The OS version selects one of two
 * numberings, and the low byte of the function word selects an entry in that numbering's table.
 * The argument record is copied out of guest memory and the status checked before the worker runs,
 * and the worker's result becomes the result of the call. The tables are constant, and the indexes
 * built from them are filled once and then only read.
 */
#include "kernel/svc/executor_calls.h"

#include <array>
#include <cstring>

#include "common/log.h"
#include "config/state.h"
#include "kernel/svc/executor_support.h"
#include "kernel/svc/svc_registry.h"

namespace ulmaro::epoc {

namespace {

// Adapts executor_process_kill, which takes an extra exit type, to the five-parameter worker
// signature the tables need. The type becomes part of the function itself, so numbers 33, 34 and
// 35 lead to the same worker with exit types 0, 1 and 2.
template <std::uint32_t ExitType>
std::int32_t process_end(kernel_system *kern, std::uint32_t function, const eka1_executor &record,
    guest_span<std::int32_t> status, kernel::thread *caller) {
    return executor_process_kill(kern, function, record, status, caller, ExitType);
}

// The functions of epoc6 and epoc70.
constexpr executor_function first_numbering[] = {
    {0, "executor_chunk_create", executor_chunk_create},
    {1, "executor_chunk_create", executor_chunk_create},
    {2, "executor_object_open_by_name", executor_object_open_by_name},
    {3, "executor_chunk_adjust", executor_chunk_adjust},
    {4, "executor_no_operation", executor_no_operation},
    {5, "executor_logical_device_load", executor_logical_device_load},
    {6, "executor_logical_device_free", executor_logical_device_free},
    {8, "executor_physical_device_add", executor_physical_device_add},
    {10, "executor_logical_channel_create", executor_logical_channel_create},
    {14, "executor_object_open_by_find_handle", executor_object_open_by_find_handle},
    {15, "executor_handle_duplicate", executor_handle_duplicate},
    {16, "executor_handle_close", executor_handle_close},
    {21, "executor_server_create", executor_server_create},
    {22, "executor_session_create", executor_session_create},
    {23, "executor_mutex_create", executor_mutex_create},
    {24, "executor_object_open_by_name", executor_object_open_by_name},
    {25, "executor_semaphore_create", executor_semaphore_create},
    {26, "executor_semaphore_open_by_name", executor_semaphore_open_by_name},
    {27, "executor_timer_create", executor_timer_create},
    {31, "executor_process_open_by_id", executor_process_open_by_id},
    {32, "executor_process_rename", executor_process_rename},
    {33, "executor_process_kill", process_end<0>},
    {34, "executor_process_kill", process_end<1>},
    {35, "executor_process_kill", process_end<2>},
    {37, "executor_process_logon", executor_process_logon},
    {38, "executor_process_logon_cancel", executor_process_logon_cancel},
    {39, "executor_thread_create", executor_thread_create},
    {40, "executor_thread_set_initial_parameter", executor_thread_set_initial_parameter},
    {41, "executor_thread_open_by_name", executor_thread_open_by_name},
    {42, "executor_thread_open_by_id", executor_thread_open_by_id},
    {43, "executor_thread_open_process", executor_thread_open_process},
    {44, "executor_thread_rename", executor_thread_rename},
    {45, "executor_thread_kill", executor_thread_kill},
    {47, "executor_thread_panic", executor_thread_panic},
    {48, "executor_thread_logon", executor_thread_logon},
    {49, "executor_thread_logon_cancel", executor_thread_logon_cancel},
    {50, "executor_thread_get_heap", executor_thread_get_heap},
    {52, "executor_dll_set_tls", executor_dll_set_tls},
    {53, "executor_dll_free_tls", executor_dll_free_tls},
    {55, "executor_dll_global_data_allocate", executor_dll_global_data_allocate},
    {63, "executor_no_operation", executor_no_operation},
    {64, "executor_no_operation", executor_no_operation},
    {68, "executor_undertaker_create", executor_undertaker_create},
    {69, "executor_undertaker_logon", executor_undertaker_logon},
    {76, "executor_chunk_create", executor_chunk_create},
    {77, "executor_chunk_create", executor_chunk_create},
    {78, "executor_chunk_adjust_double_ended", executor_chunk_adjust_double_ended},
    {84, "executor_session_share", executor_session_share},
};

// The functions of epoc7, epoc80 and epoc81a.
constexpr executor_function second_numbering[] = {
    {0, "executor_chunk_create", executor_chunk_create},
    {1, "executor_chunk_create", executor_chunk_create},
    {2, "executor_object_open_by_name", executor_object_open_by_name},
    {3, "executor_chunk_adjust", executor_chunk_adjust},
    {4, "executor_no_operation", executor_no_operation},
    {5, "executor_logical_device_load", executor_logical_device_load},
    {6, "executor_logical_device_free", executor_logical_device_free},
    {8, "executor_physical_device_add", executor_physical_device_add},
    {10, "executor_logical_channel_create", executor_logical_channel_create},
    {14, "executor_object_open_by_find_handle", executor_object_open_by_find_handle},
    {15, "executor_handle_duplicate", executor_handle_duplicate},
    {16, "executor_handle_close", executor_handle_close},
    {21, "executor_server_create", executor_server_create},
    {22, "executor_session_create", executor_session_create},
    {23, "executor_mutex_create", executor_mutex_create},
    {24, "executor_object_open_by_name", executor_object_open_by_name},
    {25, "executor_semaphore_create", executor_semaphore_create},
    {26, "executor_semaphore_open_by_name", executor_semaphore_open_by_name},
    {27, "executor_timer_create", executor_timer_create},
    {31, "executor_process_open_by_id", executor_process_open_by_id},
    {32, "executor_process_rename", executor_process_rename},
    {33, "executor_process_kill", process_end<0>},
    {34, "executor_process_kill", process_end<1>},
    {35, "executor_process_kill", process_end<2>},
    {37, "executor_process_logon", executor_process_logon},
    {38, "executor_process_logon_cancel", executor_process_logon_cancel},
    {39, "executor_process_rendezvous_logon", executor_process_rendezvous_logon},
    {41, "executor_process_rendezvous", executor_process_rendezvous},
    {42, "executor_thread_create", executor_thread_create},
    {43, "executor_thread_set_initial_parameter", executor_thread_set_initial_parameter},
    {44, "executor_thread_open_by_name", executor_thread_open_by_name},
    {45, "executor_thread_open_by_id", executor_thread_open_by_id},
    {46, "executor_thread_open_process", executor_thread_open_process},
    {47, "executor_thread_rename", executor_thread_rename},
    {48, "executor_thread_kill", executor_thread_kill},
    {50, "executor_thread_panic", executor_thread_panic},
    {51, "executor_thread_logon", executor_thread_logon},
    {52, "executor_thread_logon_cancel", executor_thread_logon_cancel},
    {53, "executor_thread_rendezvous_logon", executor_thread_rendezvous_logon},
    {55, "executor_thread_rendezvous", executor_thread_rendezvous},
    {56, "executor_thread_get_heap", executor_thread_get_heap},
    {58, "executor_message_kill", executor_message_kill},
    {59, "executor_message_open_client", executor_message_open_client},
    {60, "executor_dll_set_tls", executor_dll_set_tls},
    {61, "executor_dll_free_tls", executor_dll_free_tls},
    {62, "executor_change_notifier_create", executor_change_notifier_create},
    {63, "executor_dll_global_data_allocate", executor_dll_global_data_allocate},
    {71, "executor_no_operation", executor_no_operation},
    {72, "executor_no_operation", executor_no_operation},
    {76, "executor_undertaker_create", executor_undertaker_create},
    {77, "executor_undertaker_logon", executor_undertaker_logon},
    {84, "executor_chunk_create", executor_chunk_create},
    {85, "executor_chunk_create", executor_chunk_create},
    {92, "executor_session_share", executor_session_share},
    {101, "executor_property_define", executor_property_define},
    {103, "executor_property_attach", executor_property_attach},
    {108, "executor_message_queue_create", executor_message_queue_create},
    {110, "executor_message_queue_send", executor_message_queue_send},
    {111, "executor_message_queue_receive", executor_message_queue_receive},
    {113, "executor_message_queue_cancel_data_available", executor_message_queue_cancel_data_available},
};

using function_index = std::array<const executor_function *, 256>;

// Spreads a table over 256 slots, one for each value a function number can have, so that a lookup
// needs no search or range check. Slots without a function stay null, as 7 does in both
// numberings. If a number were listed twice, the later entry would win.
function_index index_of(std::span<const executor_function> functions) {
    function_index index{};
    for (const executor_function &f : functions) {
        // Stores the address of the table's own entry, which is why the loop variable must be a
        // reference and the table must outlive the index. Both tables have static storage, so the
        // pointers stay valid.
        index[f.number] = &f;
    }
    return index;
}

}  // namespace

// On false the numbering is left as it was, so a caller must test the result before using it.
bool executor_numbering_of(epocver version, executor_numbering &numbering) {
    // epoc70 and epoc7 are different versions in different groups, so the cases cannot be folded
    // into a simple comparison. A version not listed, such as epoc95, gets no executor at all.
    switch (version) {
    case epoc6:
    case epoc70:
        numbering = executor_numbering::first;
        return true;
    case epoc7:
    case epoc80:
    case epoc81a:
        numbering = executor_numbering::second;
        return true;
    default:
        return false;
    }
}

// Any value other than first gives the second table. The span refers to a constant table and can
// be kept for as long as the program runs.
std::span<const executor_function> executor_functions(executor_numbering numbering) {
    if (numbering == executor_numbering::first) {
        return first_numbering;
    }
    return second_numbering;
}

// The same number can mean different work: 39 creates a thread in the first numbering and logs on
// to a process rendezvous in the second. A caller therefore has to settle the numbering before it
// looks a number up.
const executor_function *find_executor_function(executor_numbering numbering, std::uint32_t number) {
    // Both indexes are built on the first call, whichever numbering is asked for, and later calls
    // reuse them.
    static const function_index first = index_of(first_numbering);
    static const function_index second = index_of(second_numbering);
    // The mask keeps the subscript within the 256 slots and lets a whole function word be passed:
    // 0x40000017 gives 0x17, which is 23, the mutex creator.
    return (numbering == executor_numbering::first ? first : second)[number & 0xFF];
}

// Settles the version, then the function, then the guest memory, and only then calls the worker.
// The first two refusals return error_general directly; from the memory check on, the request is
// also finished through its status and the calling thread.
std::int32_t the_executor_eka1(kernel_system *kern, std::uint32_t function, guest_span<eka1_executor> record,
    guest_span<std::int32_t> status) {
    // Used only for lookup and logging. The worker gets the whole function word, because higher
    // bits carry options: 0x40000019 is function 25, the semaphore creator, with the bit for a
    // thread-owned handle set.
    const std::uint32_t number = function & 0xFF;
    // The configuration may be absent, so it is tested before its flag. Tracing comes ahead of the
    // version check, so calls that are refused below are traced too.
    if (kern->get_config() && kern->get_config()->log_svc) {
        LOG_TRACE(kernel, "Calling executor function 0x{:X}", number);
    }
    executor_numbering numbering{};
    if (!executor_numbering_of(kern->get_epoc_version(), numbering)) {
        LOG_ERROR(kernel, "Unsupported epoc version for the executor!");
        return error_general;
    }
    const executor_function *found = find_executor_function(numbering, number);
    if (!found) {
        // The line is written only when note() grants a turn for this number; the call fails with
        // error_general either way.
        if (const common::log_turn turn = kern->unimplemented_executor_functions().note(number)) {
            LOG_ERROR(kernel, "Unimplemented object executor for function 0x{:X}{}", number,
                turn.end());
        }
        return error_general;
    }
    kernel::thread *caller = kern->current_thread();
    // The request is finished also when the record does not lie in mapped memory; without a
    // mapped status the caller is still signalled once, as every worker does.
    // Taken once: a worker that writes guest memory may write over the record itself.
    const std::optional<eka1_executor> words = record.read();
    // The status has to be reachable before any work is done, since a worker reports through it;
    // found out later, an object might already have been created or closed. This test also guards
    // the dereference of the optional record below.
    if (!words || !status.accessible(1, true)) {
        LOG_ERROR(kernel, "Executor function 0x{:X} with an argument record or request status that cannot be "
                          "reached", number);
        // Returning what finish gives lets this failure end in the same way as a worker's own,
        // with error_argument as its code.
        return executor::finish(status, caller, error_argument);
    }
    // The worker sees the host copy of the record, so its argument words stay the same even if the
    // guest's memory changes meanwhile.
    return found->worker(kern, function, *words, status, caller);
}

// Only writes a trace line. The kernel argument is unnamed because nothing in the kernel is read
// or changed by the notification.
void heap_created(kernel_system *, std::uint32_t heap, std::uint32_t allocated_size, std::uint32_t max_size) {
    LOG_TRACE(kernel, "New heap created at address = 0x{:X}, allocated size = 0x{:X}, max size = 0x{:X}", heap,
        allocated_size, max_size);
}

// Only these two functions are registered as calls. The workers are reached through the numbering
// tables, so adding one means adding a table entry for each numbering that has it, not a
// registration here.
void register_executor_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, the_executor_eka1);
    ULMARO_REGISTER_SVC(registry, heap_created);
}

}  // namespace ulmaro::epoc
