#pragma once

// A guest thread: its saved registers, priorities and time slice, its stack,
// name and local data chunks, its request semaphore and handle table, its
// thread-local storage and the requests waiting for its end.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/intrusive_list.h"
#include "cpu/arm_interface.h"
#include "kernel/codeseg.h"
#include "kernel/kernel_obj.h"
#include "kernel/object_ix.h"
#include "kernel/request_status.h"

namespace ulmaro::mem {
class memory_system;
class ntimer;
}  // namespace ulmaro::mem

namespace ulmaro::kernel {

class chunk;
class process;
class semaphore;
class thread_scheduler;
class waitable;
struct ipc_msg;

enum class thread_state : std::uint32_t {
    created = 0,
    running = 1,
    waiting = 2,
    ready = 3,
    stopped = 4,
    wait_semaphore = 5,
    wait_mutex = 6,
    wait_condvar = 7,
    wait_mutex_suspended = 8,
    wait_semaphore_suspended = 9,
    wait_condvar_suspended = 10,
    mutex_pending = 11,
};

enum class entity_exit_type : std::uint32_t {
    kill = 0,
    terminate = 1,
    panic = 2,
    pending = 3,
};

using thread_priority = std::int32_t;
using thread_context = arm::register_context;

// Thread flags.
inline constexpr std::uint32_t thread_flag_process_permanent = 1;   // a panic kills the process
inline constexpr std::uint32_t thread_flag_process_critical = 2;    // any end kills the process

// Guest memory at stack top - 64.
struct thread_create_info {
    std::uint32_t handle;
    std::uint32_t type;
    std::uint32_t func_ptr;
    std::uint32_t ptr;
    std::uint32_t supervisor_stack;
    std::uint32_t supervisor_stack_size;
    std::uint32_t user_stack;
    std::uint32_t user_stack_size;
    std::uint32_t init_thread_priority;
    std::uint32_t name_len;
    std::uint32_t name_ptr;
    std::uint32_t total_size;
    std::uint32_t allocator;
    std::uint32_t heap_min;
    std::uint32_t heap_max;
    std::uint32_t padding;
};
static_assert(sizeof(thread_create_info) == 64);
static_assert(offsetof(thread_create_info, func_ptr) == 8);
static_assert(offsetof(thread_create_info, ptr) == 12);
static_assert(offsetof(thread_create_info, user_stack) == 24);
static_assert(offsetof(thread_create_info, name_ptr) == 40);
static_assert(offsetof(thread_create_info, allocator) == 48);
static_assert(offsetof(thread_create_info, heap_max) == 56);

// Guest memory at the start of the local data chunk.
struct thread_local_data {
    std::uint32_t heap;
    std::uint32_t scheduler;
    std::uint32_t trap_handler;
    std::uint32_t thread_id;
    std::uint8_t reserved[168];
};
static_assert(sizeof(thread_local_data) == 184);
static_assert(offsetof(thread_local_data, thread_id) == 12);

// Where the guest's thread-id register points, inside the local data chunk.
inline constexpr std::uint32_t thread_id_area_offset = 0xF0;
inline constexpr std::uint32_t thread_id_area_size = 1024;

struct tls_slot {
    std::uint32_t handle = 0;
    std::uint32_t pointer = 0;
    std::uint32_t dll_uid = 0;
};

inline constexpr std::size_t tls_slot_limit = 10000;

// A guest priority value: an absolute real priority, or a negative step into
// the process's row of the real priority table.
std::int32_t map_thread_priority(thread_priority priority);
std::int32_t map_process_priority(std::int32_t priority);
std::int32_t calculate_thread_priority(process *pr, thread_priority priority);

class thread : public kernel_obj {
public:
    static constexpr object_type kind = object_type::thread;

    thread(kernel_system *kern, mem::memory_system *mem, mem::ntimer *timing, process *owner, access_type access,
        const std::string &name, std::uint32_t entry_point, std::uint32_t stack_size, std::uint64_t min_heap_size,
        std::uint64_t max_heap_size, bool initial, std::uint32_t user_data, std::uint32_t allocator,
        thread_priority priority);
    ~thread() override;

    int destroy() override;
    void do_state(state_archive &archive) override;
    void collect_snapshot_values(std::vector<std::uint64_t> &values) override;

    process *owning_process() const { return owner_process; }
    object_ix &get_handles() { return thread_handles; }
    thread_state current_state() const { return state; }
    void set_state(thread_state next) { state = next; }
    entity_exit_type get_exit_type() const { return exit_type; }
    std::int32_t get_exit_reason() const { return exit_reason; }
    const std::u16string &get_exit_category() const { return exit_category; }
    thread_context &get_context() { return ctx; }
    std::int32_t get_real_priority() const { return real_priority; }
    std::int32_t get_last_priority() const { return last_priority; }
    thread_priority get_priority() const { return priority; }
    std::uint32_t get_flags() const { return flags; }
    void set_flags(std::uint32_t value) { flags = value; }
    ipc_msg *get_sync_msg() { return sync_msg; }
    semaphore *get_request_semaphore() { return request_sema; }
    waitable *get_wait_object() const { return wait_obj; }
    void set_wait_object(waitable *object) { wait_obj = object; }
    std::uint8_t *get_local_data() { return local_data_ptr; }
    std::uint32_t get_create_time() const { return static_cast<std::uint32_t>(create_time); }
    std::uint64_t get_cpu_time() const { return cpu_time; }
    // When the thread's current run on the core began, on the time base.
    std::uint64_t get_switch_in_time() const { return switch_in_time; }
    // Whether a request of sleep_with_request is outstanding.
    bool has_sleep_request() const { return sleep_nof_sts != 0; }
    std::uint32_t get_thread_id_register() const { return ctx.user_thread_id; }

    // State and control.
    void suspend();
    void resume();
    bool is_suspended() const;
    // The thread created just after this one in its process, or null.
    thread *next_in_process();
    bool set_initial_parameter(std::uint32_t value);
    void set_priority(thread_priority value);
    void update_priority();

    // Sleeping, time-outs and polling; times in microseconds of the time base.
    bool sleep(std::uint32_t us);
    bool sleep_with_request(std::uint32_t request_status, std::uint32_t us);
    void wake_up(std::int32_t code);
    std::uint64_t throttle_repeated_poll(std::uint32_t counter_id, std::uint64_t value, std::uint64_t period);
    void arm_wait_timeout(std::uint32_t us);
    void cancel_wait_timeout();
    void cancel_wait();
    void stop_waiting();
    // Makes the thread's waiting call return -33 (timed out).
    void return_timed_out();
    void charge_ticks(std::uint32_t ticks) { time_slice = ticks >= time_slice ? 0 : time_slice - ticks; }
    void begin_cpu_time();
    void end_cpu_time();
    std::uint32_t get_time_slice() const { return time_slice; }
    std::uint32_t get_time_slice_length() const { return timeslice_length; }
    void reload_time_slice() { time_slice = timeslice_length; }

    // Whether the constructor got everything a thread runs with: its stack, name and local data
    // chunks and its synchronous message. A thread without them must not start.
    bool is_complete() const;

    // Stack.
    chunk *stack_chunk() const { return stack; }
    // (stack top - 64, stack base), guest addresses in the owning process.
    std::pair<std::uint32_t, std::uint32_t> stack_info() const;

    // The request semaphore.
    void signal_request(std::int32_t count);
    void wait_request_signal();
    std::int32_t request_count() const;

    // Logon and rendezvous requests.
    void logon(std::uint32_t request_status, bool rendezvous);
    bool cancel_logon(std::uint32_t request_status, bool rendezvous);
    void rendezvous(std::int32_t code);
    void finish_logons();

    // Ending: a kill, a termination or a panic; false when the thread already ended.
    bool kill(entity_exit_type type, const std::u16string &category, std::int32_t reason);
    bool panic_allowed(const std::u16string &category, std::int32_t reason);
    void release_resources();
    // Every mutex the thread holds goes to its next waiter.
    void release_held_mutexes();

    // Thread-local storage.
    bool tls_create(std::uint32_t handle, std::uint32_t pointer, std::uint32_t dll_uid);
    std::optional<tls_slot> tls_lookup(std::uint32_t handle) const;
    std::optional<tls_slot> tls_lookup_with_uid(std::uint32_t handle, std::uint32_t dll_uid) const;
    void tls_free(std::uint32_t handle);
    void tls_clear() { tls_slots.clear(); }
    void tls_reset() { tls_slots.clear(); }
    std::size_t tls_count() const { return tls_slots.size(); }

    // How deep the guest's leaves go: -1 while none is under way.
    std::int32_t get_leave_depth() const { return leave_depth; }
    void set_leave_depth(std::int32_t depth) { leave_depth = depth; }

    // EKA1 trap frames.
    std::uint32_t push_trap_frame(std::uint32_t frame);
    std::uint32_t pop_trap_frame();
    void set_exception_handler(std::uint32_t handler, std::uint32_t mask) {
        exception_handler = handler;
        exception_mask = mask;
    }
    std::uint32_t get_exception_handler() const { return exception_handler; }
    std::uint32_t get_exception_mask() const { return exception_mask; }
    // EKA1 exceptions: the thread's r0-r3, r12, lr and pc go onto its stack and it continues in
    // the kernel's custom advance code, which calls the handler with the exception type; that
    // code's executive call ends the handler's run with restore_exception_state.
    void push_exception_context(std::int32_t type);
    void restore_exception_state();
    bool in_exception() const { return exception_state != static_cast<std::uint32_t>(thread_state::stopped); }

    // Code segments whose detach is queued on this thread.
    common::intrusive_list<attached_info> &get_detach_queue() { return detach_queue; }
    std::int32_t take_detach_entry_points(std::uint32_t &count, std::uint32_t *destination);
    void flush_detach_queue();

private:
    friend class thread_scheduler;
    friend class process;

    void reset_context(std::uint32_t entry_point, std::uint32_t create_info_address, std::uint32_t thread_id_register,
        bool initial);
    void on_wait_timeout();
    static void define_timeout_event(kernel_system *kern, mem::ntimer *timing);

    thread_state state = thread_state::created;
    std::uint32_t exception_state = 4;
    thread_context ctx{};
    thread_priority priority;
    std::int32_t last_priority = 0;
    std::int32_t real_priority = 0;
    std::uint32_t stack_size;
    std::uint32_t min_heap_size;
    std::uint32_t max_heap_size;
    std::uint32_t user_data;
    mem::memory_system *mem;
    mem::ntimer *timing;
    std::uint32_t time_slice = 0;
    std::uint32_t timeslice_length = 0;
    chunk *stack = nullptr;
    chunk *name_chunk = nullptr;
    chunk *local_data_chunk = nullptr;
    std::uint8_t *local_data_ptr = nullptr;
    thread_scheduler *scheduler = nullptr;
    semaphore *request_sema = nullptr;
    std::uint32_t flags = 0;
    ipc_msg *sync_msg = nullptr;
    object_ix thread_handles;
    std::int32_t exit_reason = 0;
    bool sleeping = false;
    std::uint32_t last_counter_id = 0;
    std::uint64_t last_counter_value = 0;
    std::uint32_t poll_repeat_count = 0;
    entity_exit_type exit_type = entity_exit_type::pending;
    std::u16string exit_category;
    std::vector<epoc::notify_info> logon_requests;
    std::vector<epoc::notify_info> rendezvous_requests;
    std::uint64_t create_time = 0;
    std::uint64_t switch_in_time = 0;
    std::uint64_t cpu_time = 0;
    std::uint32_t sleep_nof_sts = 0;

public:
    // Intrusive links owned by the scheduler and the synchronisation objects.
    thread *ready_prev = nullptr;
    thread *ready_next = nullptr;
    common::intrusive_link<thread> legacy_wait_link{this};
    common::intrusive_link<thread> pending_link{this};
    common::intrusive_link<thread> suspend_link{this};
    common::intrusive_link<thread> process_link{this};

private:
    common::intrusive_list<attached_info> detach_queue;
    std::uint32_t exception_handler = 0;
    std::uint32_t exception_mask = 0;
    std::uint32_t trap_frame = 0;
    std::int32_t leave_depth = -1;
    std::vector<std::uint32_t> detach_entry_points;
    bool entry_points_collected = false;
    int timeout_event = -1;
    bool timeout_armed = false;
    std::uint8_t *create_info = nullptr;
    // A time-out that came while the thread was still current: its result
    // goes into the context when the thread is switched out.
    bool timeout_result_pending = false;
    waitable *wait_obj = nullptr;
    std::map<std::uint32_t, tls_slot> tls_slots;
    process *owner_process;
};

}  // namespace ulmaro::kernel
