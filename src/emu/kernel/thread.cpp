/*
 * Builds guest threads and carries them through suspension, waits, sleeps, exceptions and their
 * end. The constructor lays out the guest memory a thread starts from, and the register context
 * points into it; the scheduler then moves the thread between its states. Waits involve the object
 * waited on, the scheduler and a timeout event, which have to be undone together. An end goes
 * through kill, which releases what the thread held, tells those waiting for it and may end the
 * process; destroy frees the kernel objects and does the clean-up for a thread that never ended.
 */
#include "kernel/thread.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/cvt.h"
#include "common/log.h"
#include "common/random.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/guest_utilities.h"
#include "kernel/ipc.h"
#include "kernel/kernel.h"
#include "kernel/legacy/sync_object.h"
#include "kernel/lib_manager.h"
#include "kernel/mutex.h"
#include "kernel/process.h"
#include "kernel/semaphore.h"
#include "kernel/thread_scheduler.h"
#include "kernel/waitable.h"
#include "mem/memory_system.h"
#include "mem/ntimer.h"

namespace ulmaro::kernel {

namespace {

// One event type under this name serves all threads; the thread id carried by each event tells
// them apart.
constexpr const char *timeout_event_name = "ThreadWaitObjectTimeoutCallbackType";

// Rows: process priority classes; columns: step + 8.
constexpr std::int32_t real_priority_table[8][8] = {
    {1, 1, 2, 3, 4, 5, 22, 0},
    {3, 5, 6, 7, 8, 9, 22, 0},
    {3, 10, 11, 12, 13, 14, 22, 0},
    {3, 17, 18, 19, 20, 22, 23, 0},
    {9, 15, 16, 21, 24, 25, 28, 0},
    {9, 15, 16, 21, 24, 25, 28, 0},
    {9, 15, 16, 21, 24, 25, 28, 0},
    {18, 26, 27, 28, 29, 30, 31, 0},
};

// Rounds up to a multiple, in 64 bits so that the addition cannot wrap: 5000 to a page of 4096
// gives 8192, 4096 stays as it is and 0 stays 0.
std::uint32_t round_up(std::uint64_t value, std::uint32_t to) {
    return static_cast<std::uint32_t>((value + to - 1) / to * to);
}

}  // namespace

// A result of 0 or more is a fixed priority. A negative one is a step relative to the process,
// which calculate_thread_priority turns into a table column. Unknown values are logged and become
// 1.
std::int32_t map_thread_priority(thread_priority priority) {
    switch (priority) {
    case -30: return 0;
    case -20: return -7;
    case -10: return -6;
    case 0: return -5;
    case 10: return -4;
    case 20: return -3;
    case 30: return -2;
    case 100: return 1;
    case 200: return 5;
    case 250: return 7;
    case 300: return 10;
    case 350: return 12;
    case 400: return 15;
    case 500: return 23;
    default:
        LOG_WARN(kernel, "Undefined priority.");
        return 1;
    }
}

// The result is a row of real_priority_table, so it has to stay between 0 and 7. An unknown class
// is logged and takes row 0.
std::int32_t map_process_priority(std::int32_t priority) {
    switch (priority) {
    case 150: return 0;
    case 250: return 1;
    case 350: return 2;
    case 450: return 3;
    case 650: return 4;
    case 750: return 5;
    case 850: return 7;
    case 950: return 6;
    default:
        LOG_WARN(kernel, "Undefined process priority");
        return 0;
    }
}

// Priority 0 maps to -5, hence column 3; in a process of priority 350, row 2, that gives 12.
// Priority 500 maps to 23 and ignores the process altogether.
std::int32_t calculate_thread_priority(process *pr, thread_priority priority) {
    const std::int32_t mapped = map_thread_priority(priority);
    if (mapped >= 0) {
        return std::min(mapped, 63);
    }
    // A thread without a process looks up class 0, which is unknown and so ends in row 0.
    const std::int32_t row = map_process_priority(pr ? pr->get_priority() : 0);
    return real_priority_table[row][std::max(mapped + 8, 0)];
}

// Creates the stack, name and local data chunks, the request semaphore and the sync message, then
// points the registers at them. Nothing is thrown when a piece is missing: later steps skip it,
// and is_complete tells whether the thread is usable.
thread::thread(kernel_system *kern, mem::memory_system *mem, mem::ntimer *timing, process *owner, access_type access,
    const std::string &name, std::uint32_t entry_point, std::uint32_t stack_size, std::uint64_t min_heap_size,
    std::uint64_t max_heap_size, bool initial, std::uint32_t user_data, std::uint32_t allocator,
    thread_priority priority)
    : kernel_obj(kern, name, owner, access)
    , priority(priority)
    , stack_size(stack_size)
    , min_heap_size(static_cast<std::uint32_t>(min_heap_size))
    , max_heap_size(static_cast<std::uint32_t>(max_heap_size))
    , user_data(user_data)
    , mem(mem)
    , timing(timing)
    , thread_handles(kern, object_ix_owner::thread)
    , owner_process(owner) {
    obj_type = kind;
    if (owner) {
        // Counted from here on; kill takes the thread off again, or destroy if it never ended.
        owner->thread_count++;
        real_priority = last_priority = calculate_thread_priority(owner, priority);
    }
    // This reference stands for the thread being alive, and kill gives it back as its last step.
    add_ref();
    create_time = timing->now();
    // Ten milliseconds in CPU cycles: a clock of 100,000,000 Hz gives 1,000,000. The 64-bit
    // product matters, since ten times a clock above about 429 MHz no longer fits in 32 bits.
    timeslice_length = static_cast<std::uint32_t>(std::uint64_t{kern->get_cpu_clock_hz()} * 10 / 1000);
    time_slice = timeslice_length;

    const std::uint32_t page_size = mem->page_size();
    // The parameter hides the member of the same name, so the member has to be named explicitly.
    // From here on the rounded size is the one to use.
    this->stack_size = round_up(stack_size, page_size);
    stack = kern->create<chunk>(mem, owner, "", 0, this->stack_size, this->stack_size, 3, chunk_type::normal,
        chunk_access::local, chunk_named, 0, 0, nullptr, chunk_ram::guest);
    // Two bytes for each character and four to spare: a name of 10 characters needs 24 bytes,
    // which become one page.
    const std::uint32_t name_size = round_up(object_name().size() * 2 + 4, page_size);
    name_chunk = kern->create<chunk>(mem, owner, "", 0, name_size, name_size, 3, chunk_type::normal,
        chunk_access::local, chunk_named, 0, 0, nullptr, chunk_ram::guest);
    request_sema = kern->create<semaphore>(owner, "requestSema" + std::to_string(common::random()), 0, local_access);
    sync_msg = kern->get_free_msg();
    if (sync_msg) {
        sync_msg->kind = msg_kind_thread_sync;
        sync_msg->sender = this;
    }

    // Name characters are bytes: each becomes one 16-bit unit, zero-extended.
    if (std::uint8_t *name_host = name_chunk->host_base()) {
        for (std::size_t i = 0; i < object_name().size(); i++) {
            const auto unit = static_cast<std::uint16_t>(static_cast<std::uint8_t>(object_name()[i]));
            std::memcpy(name_host + i * 2, &unit, 2);
        }
    }

    std::uint32_t create_info_address = 0;
    if (std::uint8_t *stack_host = stack->host_base()) {
        // The create info takes the top of the stack and everything below it is free for use. The
        // initial stack pointer is therefore the address of the info itself.
        const std::uint32_t info_offset = this->stack_size - sizeof(thread_create_info);
        std::memset(stack_host, 0xCC, info_offset);
        create_info_address = stack->base(owner) + info_offset;
        thread_create_info info{};
        info.func_ptr = entry_point;
        info.ptr = user_data;
        info.user_stack = create_info_address;
        info.user_stack_size = this->stack_size;
        info.init_thread_priority = static_cast<std::uint32_t>(priority);
        info.name_len = static_cast<std::uint32_t>(object_name().size());
        info.name_ptr = name_chunk->base(owner);
        info.total_size = sizeof(thread_create_info);
        info.allocator = allocator;
        info.heap_min = this->min_heap_size;
        info.heap_max = this->max_heap_size;
        // Kept so that set_initial_parameter can still change the argument before the thread runs.
        create_info = stack_host + info_offset;
        std::memcpy(create_info, &info, sizeof(info));
    }

    local_data_chunk = kern->create<chunk>(mem, owner, "", 0, 0x1000, 0x1000, 3, chunk_type::normal,
        chunk_access::local, chunk_named, 0, 0, nullptr, chunk_ram::guest);
    std::uint32_t thread_id_register = 0;
    // Without host memory the pointer stays null, which later readers of the local data check for,
    // and the thread id register stays 0.
    if ((local_data_ptr = local_data_chunk->host_base())) {
        thread_local_data block{};
        block.thread_id = static_cast<std::uint32_t>(unique_id());
        std::memcpy(local_data_ptr, &block, sizeof(block));
        std::uint8_t *area = local_data_ptr + thread_id_area_offset;
        std::memset(area, 0, thread_id_area_size);
        // The block is stored twice: at the start of the chunk, where the kernel calls keep their
        // words, and in the area the thread id register points to. The second copy is made once
        // and is not updated here afterwards.
        std::memcpy(area, &block, sizeof(block));
        // Before epoc100 the id reads as 0 in the second copy only; the first keeps the real one.
        if (kern->get_epoc_version() < epoc100) {
            std::memset(area + offsetof(thread_local_data, thread_id), 0, 4);
        }
        thread_id_register = local_data_chunk->base(owner) + thread_id_area_offset;
    }

    // Comes after the chunks, because it needs the guest addresses of the create info and the
    // thread id area.
    reset_context(entry_point, create_info_address, thread_id_register, initial);
    scheduler = kern->get_thread_scheduler();
    // The type has to be defined before it is looked up; only the first thread really defines it.
    define_timeout_event(kern, timing);
    timeout_event = timing->find_event_type(timeout_event_name);
    if (owner) {
        owner->threads.push_front(process_link);
    }
}

thread::~thread() = default;

// To be checked after construction: later code, such as stack_info, uses the chunks without
// testing them.
bool thread::is_complete() const {
    return stack && stack->host_base() && name_chunk && name_chunk->host_base() && local_data_ptr && sync_msg;
}

void thread::define_timeout_event(kernel_system *kern, mem::ntimer *timing) {
    if (timing->find_event_type(timeout_event_name) >= 0) {
        return;
    }
    // The event carries an id instead of a pointer, so a timeout that fires after its thread is
    // gone finds nothing and is ignored. The kernel lock is taken because the handler changes
    // thread and wait state.
    timing->define_event_type(timeout_event_name, [kern](std::uint64_t thread_id, std::int32_t) {
        std::lock_guard guard(kern->lock());
        if (thread *thr = kern->get_by_uid<thread>(thread_id)) {
            thr->on_wait_timeout();
        }
    }, true);
}

// On EKA1 with a library manager, each thread starts in the bootstrap stub. Otherwise the initial
// thread starts at its own entry point and a later one at the process's, when it has a process.
void thread::reset_context(std::uint32_t entry_point, std::uint32_t create_info_address,
    std::uint32_t thread_id_register, bool initial) {
    ctx = thread_context{};
    std::uint32_t pc = entry_point;
    if (kern->is_eka1()) {
        if (hle::lib_manager *lib = kern->get_lib_manager()) {
            pc = lib->get_thread_entry_stub();
            // The stub is built the first time a thread needs it and reused after that.
            if (pc == 0) {
                lib->build_eka1_thread_bootstrap();
                pc = lib->get_thread_entry_stub();
            }
        }
    } else if (owner_process && !initial) {
        pc = owner_process->get_entry_point();
    }
    ctx.gpr[13] = create_info_address;
    ctx.gpr[1] = create_info_address;
    // The start code finds the create info through register 1 and learns from register 4 whether
    // this is the initial thread, 0, or a later one, 1.
    ctx.gpr[4] = initial ? 0 : 1;
    // Bit 0 of an entry address means Thumb and is not part of the address: 0x8001 gives a pc of
    // 0x8000 and a cpsr of 0x30, while 0x8000 gives 0x10.
    ctx.gpr[15] = pc & ~1u;
    // User mode, with the Thumb state from the entry address.
    ctx.cpsr = 0x10 | ((pc & 1) ? 0x20 : 0);
    ctx.fpscr = 0;
    ctx.user_thread_id = thread_id_register;
}

// A thread just created counts as suspended, which is why resume can start it.
bool thread::is_suspended() const {
    return state == thread_state::created || state == thread_state::waiting ||
        state == thread_state::wait_mutex_suspended || state == thread_state::wait_semaphore_suspended;
}

// Suspending a second time does nothing: there is no count, so one resume undoes any number of
// suspends.
void thread::suspend() {
    if (is_suspended() || state == thread_state::wait_condvar_suspended) {
        return;
    }
    // A waiter (or a thread next in line for a mutex) moves to its object's
    // suspended waiters, keeping its wait.
    if (wait_obj && (state == thread_state::wait_semaphore || state == thread_state::wait_mutex ||
                        state == thread_state::wait_condvar || state == thread_state::mutex_pending)) {
        wait_obj->suspend_waiting_thread(this);
        return;
    }
    // The state changes only if the scheduler agrees, so a refusal leaves the thread as it was.
    if (!scheduler->suspend(this)) {
        return;
    }
    state = thread_state::waiting;
}

void thread::resume() {
    // A thread suspended in the middle of a wait is handed back to its object and goes on waiting;
    // it does not become ready here.
    if (wait_obj && (state == thread_state::wait_semaphore_suspended || state == thread_state::wait_mutex_suspended ||
                        state == thread_state::wait_condvar_suspended)) {
        wait_obj->unsuspend_waiting_thread(this);
        return;
    }
    if (!is_suspended()) {
        return;
    }
    if (!scheduler->resume(this)) {
        return;
    }
    state = thread_state::ready;
}

// Threads are put at the front of the process's list, so the previous link leads to the one
// created next. Null ends the walk.
thread *thread::next_in_process() {
    return owner_process && process_link.linked() ? owner_process->threads.prev_of(process_link) : nullptr;
}

// Patches the argument in the create info on the guest's stack. It is refused unless the thread is
// suspended, since a running one may already have read it.
bool thread::set_initial_parameter(std::uint32_t value) {
    if (!is_suspended() || !create_info) {
        return false;
    }
    std::memcpy(create_info + offsetof(thread_create_info, ptr), &value, 4);
    return true;
}

void thread::set_priority(thread_priority value) {
    priority = value;
    update_priority();
    kern->prepare_reschedule();
}

void thread::update_priority() {
    last_priority = real_priority;
    // A thread linked in the ready queue has to leave it before its priority changes and enter
    // again after, or it would stay in the place of its old priority.
    if (ready_prev && ready_next) {
        scheduler->dequeue_thread_from_ready(this);
        real_priority = calculate_thread_priority(owner_process, priority);
        scheduler->queue_thread_ready(this);
    } else {
        real_priority = calculate_thread_priority(owner_process, priority);
    }
    if (kern->is_eka2() && wait_obj) {
        // On EKA2 the object waited on is told as well, so it can adjust to the new priority.
        wait_obj->priority_change(this);
    }
}

// Blocks the thread itself, unlike sleep_with_request. A second sleep while one runs is refused.
bool thread::sleep(std::uint32_t us) {
    if (sleeping) {
        return false;
    }
    sleeping = true;
    const bool slept = scheduler->sleep(this, us, true);
    // The mark was set ahead of the scheduler call and is taken back if that fails, or later
    // sleeps would be refused for good.
    if (!slept) {
        sleeping = false;
    }
    return slept;
}

// The stored status address is what marks this kind of sleep: wake_up completes a request when it
// is set and resumes the thread when it is not.
bool thread::sleep_with_request(std::uint32_t request_status, std::uint32_t us) {
    sleep_nof_sts = request_status;
    return scheduler->sleep(this, us, false);
}

void thread::wake_up(std::int32_t code) {
    if (sleep_nof_sts) {
        epoc::notify_info request(sleep_nof_sts, this);
        request.complete(code);
    } else {
        sleeping = false;
        scheduler->resume(this);
    }
    // Cleared only after the completion has used it; from then on the thread can ask for another
    // timed request.
    sleep_nof_sts = 0;
}

// Returns the value in whole periods and counts how often the same step is read in a row. A
// different counter or a new step starts the count again. For value 5400 and period 1000 the step
// is 5; the first read and 255 repeats return at once, and the next one sleeps 600 microseconds
// and returns 6.
std::uint64_t thread::throttle_repeated_poll(std::uint32_t counter_id, std::uint64_t value, std::uint64_t period) {
    const std::uint64_t q = value / period;
    if (counter_id != last_counter_id || q != last_counter_value) {
        last_counter_id = counter_id;
        last_counter_value = q;
        poll_repeat_count = 0;
        return q;
    }
    if (poll_repeat_count + 1 <= 255) {
        poll_repeat_count++;
        return q;
    }
    // A guest spinning on a counter that does not move sleeps to its next step.
    poll_repeat_count = 0;
    // A timed request is outstanding and owns the wake-up. A blocking sleep on top would be taken
    // for that request, so the thread goes on without one.
    if (sleep_nof_sts) {
        return q;
    }
    if (sleep(static_cast<std::uint32_t>(period * (q + 1) - value))) {
        // The step after the sleep is recorded as already seen, so the next read of it counts as a
        // repeat.
        last_counter_value = q + 1;
        return q + 1;
    }
    return q;
}

// Each thread has at most one timeout. Arming again keeps the first deadline.
void thread::arm_wait_timeout(std::uint32_t us) {
    if (timeout_armed) {
        return;
    }
    timing->add_event(us, timeout_event, unique_id());
    timeout_armed = true;
}

// Uses the same event type and id as the arming, and does nothing if no timeout is armed.
void thread::cancel_wait_timeout() {
    if (!timeout_armed) {
        return;
    }
    timing->cancel_event(timeout_event, unique_id());
    timeout_armed = false;
}

void thread::on_wait_timeout() {
    // The timeout was cancelled while its event was already on the way.
    if (!timeout_armed) {
        return;
    }
    if (!wait_obj) {
        LOG_ERROR(kernel, "A pending wait object timed out on thread {} where there's no wait object active!",
            object_name());
        return;
    }
    if (kern->is_eka2()) {
        // Taken before the wait is cancelled, while the state still tells whether the thread was
        // suspended in it.
        const bool was_suspended = is_suspended();
        cancel_wait();
        if (was_suspended) {
            // The wait is over but the suspension is not: the thread stays stopped until resume
            // makes it ready.
            state = thread_state::waiting;
        } else {
            scheduler->resume(this);
        }
        return_timed_out();
    }
    timeout_armed = false;
}

void thread::return_timed_out() {
    // Until the thread is switched out, its registers live in the core.
    if (scheduler->current_thread() == this) {
        // Writing to the saved context would be lost when the live registers are stored over it,
        // so a mark is left instead.
        timeout_result_pending = true;
    } else {
        ctx.gpr[0] = static_cast<std::uint32_t>(epoc::error_timed_out);
    }
}

void thread::cancel_wait() {
    if (wait_obj) {
        wait_obj->cancel_wait(this);
    }
}

void thread::stop_waiting() {
    // On EKA1 too: no object may keep an ended thread in its lists.
    if (wait_obj && !kern->is_shutting_down()) {
        // The timeout goes first, so it cannot fire for a wait that no longer exists. The
        // scheduler is told to stop the thread whether it waited or not.
        cancel_wait_timeout();
        cancel_wait();
    }
    scheduler->stop(this);
}

void thread::begin_cpu_time() {
    switch_in_time = timing->now();
}

// Adds the time since the matching begin_cpu_time; without that call first, the sum would count
// from an old switch.
void thread::end_cpu_time() {
    cpu_time += timing->now() - switch_in_time;
}

// First the top of the usable stack, just below the create info, then its lowest address.
std::pair<std::uint32_t, std::uint32_t> thread::stack_info() const {
    const std::uint32_t base = stack->base(owner_process);
    return {base + stack_size - static_cast<std::uint32_t>(sizeof(thread_create_info)), base};
}

void thread::signal_request(std::int32_t count) {
    request_sema->signal(count);
}

void thread::wait_request_signal() {
    request_sema->wait(0);
}

std::int32_t thread::request_count() const {
    return request_sema->count();
}

// Registers the calling thread to be told when this one ends or, for a rendezvous, reaches that
// point. If this thread has already ended, the request completes at once with the exit reason and
// nothing is stored.
void thread::logon(std::uint32_t request_status, bool rendezvous) {
    thread *current = kern->current_thread();
    if (state == thread_state::stopped) {
        epoc::write_request_status(kern->current_process(), request_status, exit_reason, kern->is_eka2());
        if (current) {
            current->signal_request(1);
        }
        return;
    }
    // The requester is held until the request is completed or dropped: it may end first.
    std::vector<epoc::notify_info> &requests = rendezvous ? rendezvous_requests : logon_requests;
    requests.emplace_back(request_status, current);
    requests.back().hold();
}

bool thread::cancel_logon(std::uint32_t request_status, bool rendezvous) {
    // Only the caller's own request: another process's thread may wait on the same status address.
    return epoc::cancel_held_request(rendezvous ? rendezvous_requests : logon_requests, request_status,
        kern->current_thread(), epoc::error_cancel);
}

// Completes the rendezvous requests only; those waiting for the end stay until finish_logons.
void thread::rendezvous(std::int32_t code) {
    epoc::complete_held_requests(rendezvous_requests, code);
}

void thread::finish_logons() {
    // An end also answers those still waiting for a rendezvous, which can no longer happen.
    epoc::complete_held_requests(logon_requests, exit_reason);
    epoc::complete_held_requests(rendezvous_requests, exit_reason);
}

// Ends the thread for good. A second call is turned down at the top, so the process count and the
// reference are given up once only. A blocked panic returns true as well, although the thread runs
// on, so the result does not prove that it ended.
bool thread::kill(entity_exit_type type, const std::u16string &category, std::int32_t reason) {
    if (state == thread_state::stopped) {
        return false;
    }
    const std::string category_utf8 = common::utf16_to_utf8_replacing(category);
    std::optional<std::string> description;
    if (guest_utilities *utilities = kern->get_guest_utilities()) {
        description = utilities->get_panic_description(category_utf8, reason);
    }
    const std::string described = description ? "(" + *description + ")" : std::string();
    switch (type) {
    case entity_exit_type::panic:
        LOG_TRACE(kernel, "Thread {} panicked with category: {} and exit code: {} {}", object_name(), category_utf8, reason,
            described);
        break;
    case entity_exit_type::terminate:
    case entity_exit_type::pending:
        LOG_TRACE(kernel, "Thread {} terminated peacefully with category: {} and exit code: {}", object_name(),
            category_utf8, reason);
        break;
    case entity_exit_type::kill:
        LOG_TRACE(kernel, "Thread {} forcefully killed with category: {} and exit code: {} {}", object_name(),
            category_utf8, reason, described);
        break;
    }
    if (type == entity_exit_type::panic && !panic_allowed(category, reason)) {
        LOG_INFO(kernel, "Panic for the thread is blocked");
        return true;
    }
    // The thread leaves its wait and the scheduler before anything it owns is released.
    stop_waiting();
    // The type is what the thread reports from now on; a value that names no end (the guest
    // passes any) is a termination, so that an ended thread never reads as running.
    if (type != entity_exit_type::kill && type != entity_exit_type::panic) {
        type = entity_exit_type::terminate;
    }
    // Type, reason and category are set before the logons and callbacks below, which pass them on
    // or may ask for them.
    exit_type = type;
    exit_reason = reason;
    exit_category = category;
    release_resources();
    release_held_mutexes();
    finish_logons();
    kern->notify_undertakers(this);
    kern->run_thread_kill_callbacks(this, category_utf8, reason);
    if (owner_process) {
        owner_process->thread_count--;
        // The process ends with its last thread, with any critical thread, or when a permanent
        // thread panics. The count is lowered first so that the last thread is recognised.
        if (owner_process->thread_count == 0 || (flags & thread_flag_process_critical) ||
            (type == entity_exit_type::panic && (flags & thread_flag_process_permanent))) {
            owner_process->kill(type, category, reason);
        }
    }
    kern->prepare_reschedule();
    // Has to stay last: this may be the final reference, so no member may be used after it.
    release_ref();
    return true;
}

void thread::release_held_mutexes() {
    if (kern->is_shutting_down()) {
        return;
    }
    // A mutex whose holder ends goes to its next waiter, as if the holder had signalled it
    // as often as it waited. Ends are rare and mutexes few: they are looked through.
    for (const auto &object : kern->objects_of(object_type::mutex)) {
        // Two unrelated mutex classes share this object type, so the class is found out at run
        // time. Each is told who ended and decides for itself whether that thread was the holder.
        if (auto *held = dynamic_cast<mutex *>(object.get())) {
            held->release_by_dead_holder(this);
        } else if (auto *old_kind = dynamic_cast<legacy::mutex *>(object.get())) {
            old_kind->release_by_dead_holder(this);
        }
    }
}

bool thread::panic_allowed(const std::u16string &category, std::int32_t reason) {
    const std::string category_utf8 = common::utf16_to_utf8_replacing(category);
    // For these reasons the active scheduler is dumped to help with diagnosis. The dump has no say
    // in the answer, which comes from the kernel's list of blocked panics alone.
    if (category == u"E32USER-CBase" && (reason == 41 || reason == 42 || reason == 43 || reason == 46)) {
        std::uint32_t scheduler_address = 0;
        if (local_data_ptr) {
            std::memcpy(&scheduler_address, local_data_ptr + offsetof(thread_local_data, scheduler), 4);
        }
        guest_utilities *utilities = kern->get_guest_utilities();
        if (utilities && owner_process) {
            utilities->dump_active_scheduler(scheduler_address, owner_process);
        }
    }
    return !kern->is_panic_blacklisted(this, category_utf8, reason);
}

void thread::release_resources() {
    // During shutdown, handles and the message are left alone, but attached code segments are
    // still detached.
    if (!kern->is_shutting_down()) {
        thread_handles.reset();
        kern->free_msg(sync_msg);
    }
    flush_detach_queue();
}

// A known handle is updated in place and cannot fail. Only a new handle is measured against the
// limit.
bool thread::tls_create(std::uint32_t handle, std::uint32_t pointer, std::uint32_t dll_uid) {
    if (auto it = tls_slots.find(handle); it != tls_slots.end()) {
        it->second.pointer = pointer;
        it->second.dll_uid = dll_uid;
        return true;
    }
    if (tls_slots.size() > tls_slot_limit) {
        LOG_ERROR(kernel, "TLS slot count overloaded (10000 reached and can not grow more!)");
        return false;
    }
    tls_slots.emplace(handle, tls_slot{handle, pointer, dll_uid});
    return true;
}

std::optional<tls_slot> thread::tls_lookup(std::uint32_t handle) const {
    if (auto it = tls_slots.find(handle); it != tls_slots.end()) {
        return it->second;
    }
    return std::nullopt;
}

// A slot stored under another UID counts as missing, so a DLL does not get a pointer that belongs
// to a different one.
std::optional<tls_slot> thread::tls_lookup_with_uid(std::uint32_t handle, std::uint32_t dll_uid) const {
    std::optional<tls_slot> slot = tls_lookup(handle);
    if (slot && slot->dll_uid != dll_uid) {
        return std::nullopt;
    }
    return slot;
}

void thread::tls_free(std::uint32_t handle) {
    tls_slots.erase(handle);
}

// Trap frames form a chain through guest memory, with its head in trap_frame. Each frame holds the
// address of the one before at offset 64 and the trap handler in force at offset 72. The handler
// is also the result, and 0 when the frame is refused.
std::uint32_t thread::push_trap_frame(std::uint32_t frame) {
    if (!owner_process || !owner_process->has_address_space()) {
        return 0;
    }
    const mem::guest_memory memory = owner_process->get_memory();
    // The 12 bytes from offset 64 cover both words written below, so either both are stored or the
    // chain is left alone.
    if (!memory.resolve_contiguous(frame + 64, 12, arm::permission_write)) {
        return 0;
    }
    std::uint32_t handler = 0;
    if (local_data_ptr) {
        std::memcpy(&handler, local_data_ptr + offsetof(thread_local_data, trap_handler), 4);
    }
    memory.write_value(frame + 64, trap_frame);
    memory.write_value(frame + 72, handler);
    trap_frame = frame;
    return handler;
}

// Returns the frame taken off and makes the one before it the head. If that link cannot be read it
// counts as 0, and the chain is then empty.
std::uint32_t thread::pop_trap_frame() {
    if (!trap_frame) {
        return 0;
    }
    const std::uint32_t frame = trap_frame;
    std::uint32_t previous = 0;
    if (owner_process && owner_process->has_address_space()) {
        owner_process->get_memory().read_value(frame + 64, previous);
    }
    trap_frame = previous;
    return frame;
}

// Makes the thread run its exception handler next and return afterwards to where it was. Nothing
// happens while an earlier exception is still being handled.
void thread::push_exception_context(std::int32_t type) {
    if (in_exception() || !owner_process || !owner_process->has_address_space()) {
        return;
    }
    // The current thread's registers are live in the core, not in its saved context.
    arm::core *cpu = kern->get_cpu();
    const bool current = kern->current_thread() == this;
    if (current) {
        cpu->save_context(ctx);
    }
    constexpr std::uint32_t thumb_bit = 0x20;
    const bool thumb = ctx.cpsr & thumb_bit;
    // The advance code returns by popping the pc, which interworks: a Thumb thread's pc
    // carries bit 0, and the advance code itself runs as ARM.
    const std::uint32_t words[7] = {ctx.gpr[0], ctx.gpr[1], ctx.gpr[2], ctx.gpr[3], ctx.gpr[12], ctx.gpr[14],
        ctx.gpr[15] | (thumb ? 1u : 0u)};
    const std::uint32_t sp = ctx.gpr[13];
    const mem::guest_memory memory = owner_process->get_memory();
    // Seven words take 28 bytes, so a stack pointer of 0x1000 becomes 0xFE4. The first test keeps
    // a very small stack pointer from wrapping around to a high address. On failure the stack
    // pointer and the exception state stay unchanged.
    if (sp < sizeof(words) || !memory.write(sp - sizeof(words), words, sizeof(words))) {
        LOG_ERROR(kernel, "Stack of thread {} overflowed", object_name());
        return;
    }
    ctx.gpr[13] = sp - sizeof(words);
    exception_state = static_cast<std::uint32_t>(state);
    // A thread waiting on a semaphore gets a signal so that it can run the handler. The recorded
    // state lets restore_exception_state take that signal back by waiting again.
    if (state == thread_state::wait_semaphore) {
        signal_request(1);
    }
    // The advance code receives the exception type in register 0 and the handler's address in
    // register 1.
    ctx.gpr[0] = static_cast<std::uint32_t>(type);
    ctx.gpr[1] = exception_handler;
    ctx.gpr[15] = kern->custom_advance_code_address();
    ctx.cpsr &= ~thumb_bit;
    if (current) {
        // The changed context has to go back into the core, or the running thread would carry on
        // as if nothing had happened.
        cpu->load_context(ctx);
    }
}

void thread::restore_exception_state() {
    if (exception_state == static_cast<std::uint32_t>(thread_state::wait_semaphore)) {
        wait_request_signal();
    }
    // The field goes back to stopped, so calling this twice does not wait a second time.
    exception_state = static_cast<std::uint32_t>(thread_state::stopped);
}

// Hands out the entry points of detaching code segments in portions; count is the room on entry
// and the number delivered on return. Five points with room for two come as 2, 2 and 1, and then
// 0. An empty portion means the end only once the detach queue is empty as well.
std::int32_t thread::take_detach_entry_points(std::uint32_t &count, std::uint32_t *destination) {
    // Collected on the first call only, or each portion would start the list again. Segments
    // without an entry point are marked as detaching but add nothing.
    if (!entry_points_collected) {
        detach_queue.for_each([this](attached_info *entry) {
            entry->seg->mark_detaching(entry->pr);
            const std::uint32_t point = entry->seg->get_entry_point(entry->pr);
            if (point != 0) {
                detach_entry_points.push_back(point);
            }
        });
        entry_points_collected = true;
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, detach_entry_points.size()));
    count = n;
    std::copy_n(detach_entry_points.begin(), n, destination);
    detach_entry_points.erase(detach_entry_points.begin(), detach_entry_points.begin() + n);
    if (n > 0) {
        return 0;
    }
    if (detach_queue.empty()) {
        // Reset at the end, so that a later round collects afresh.
        entry_points_collected = false;
        return epoc::error_eof;
    }
    return 0;
}

void thread::flush_detach_queue() {
    // Each entry leaves the queue before its segment is detached, so no entry is handled twice.
    while (attached_info *entry = detach_queue.pop_front()) {
        entry->seg->detach(entry->pr, false);
    }
}

// Frees the chunks and the semaphore, which kill leaves in place. For a thread that was killed the
// middle part is skipped, since its resources and its place in the process's count are already
// gone.
int thread::destroy() {
    // Off the process's list first, so that a walk over its threads no longer meets this one.
    process_link.unlink();
    for (kernel_obj *object : {static_cast<kernel_obj *>(stack), static_cast<kernel_obj *>(name_chunk),
             static_cast<kernel_obj *>(local_data_chunk), static_cast<kernel_obj *>(request_sema)}) {
        kern->destroy(object);
    }
    if (kern->is_eka2()) {
        cancel_wait_timeout();
    }
    // Resources go before the process is let go: they may name it. A thread that never ended
    // (one whose creation was given up) leaves its process's count as well.
    if (state != thread_state::stopped) {
        stop_waiting();
        release_resources();
        release_held_mutexes();
        if (owner_process && !kern->is_shutting_down()) {
            owner_process->thread_count--;
        }
    }
    // The holds on the requesters are given up here, for requests no one has completed.
    epoc::drop_held_requests(logon_requests);
    epoc::drop_held_requests(rendezvous_requests);
    // The process must not keep pointing at a primary thread that is about to disappear.
    if (owner_process && owner_process->primary == this) {
        owner_process->primary = nullptr;
    }
    return kernel_obj::destroy();
}

void thread::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    values.push_back(static_cast<std::uint64_t>(exit_type));
    values.push_back(local_data_ptr ? 1 : 0);
}

// The order of these calls is the layout of the saved state, so moving, adding or dropping a field
// changes what a snapshot contains.
void thread::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.raw(state);
    archive.raw(exception_state);
    archive.raw(ctx);
    archive.raw(priority);
    archive.raw(last_priority);
    archive.raw(real_priority);
    archive.raw(user_data);
    archive.raw(time_slice);
    archive.raw(timeslice_length);
    archive.raw(request_sema);
    archive.raw(flags);
    archive.raw(sync_msg);
    archive.raw(exit_reason);
    archive.raw(sleeping);
    archive.raw(last_counter_id);
    archive.raw(last_counter_value);
    archive.raw(poll_repeat_count);
    archive.raw(exit_type);
    archive.value(exit_category);
    archive.value(logon_requests);
    archive.value(rendezvous_requests);
    archive.raw(create_time);
    archive.raw(switch_in_time);
    archive.raw(cpu_time);
    archive.raw(sleep_nof_sts);
    archive.raw(ready_prev);
    archive.raw(ready_next);
    for (common::intrusive_link<thread> *link : {&legacy_wait_link, &pending_link, &suspend_link, &process_link}) {
        archive.link(*link);
    }
    archive.link(detach_queue.head());
    archive.raw(exception_handler);
    archive.raw(exception_mask);
    archive.raw(trap_frame);
    archive.raw(leave_depth);
    archive.value(detach_entry_points);
    archive.raw(entry_points_collected);
    archive.raw(timeout_armed);
    archive.raw(wait_obj);
    thread_handles.do_state(archive);
    archive.value(tls_slots);
}

}  // namespace ulmaro::kernel
