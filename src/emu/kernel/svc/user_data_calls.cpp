/*
 * Keeps the words the guest's user library stores for each thread, and passes trap frames and
 * exception handlers on to the thread object. Heap, scheduler and trap handler live in the
 * thread's local data block, which thread.cpp fills and also reads, so both sides depend on the
 * same structure layout. A leave raises the depth in leave_start and lowers it in leave_end, and
 * the two are meant to come in pairs. Calls without a handle act on the current thread, while the
 * exception handler calls look a thread up.
 */
#include "kernel/svc/user_data_calls.h"

#include <cstddef>
#include <cstring>

#include "common/log.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread.h"

namespace ulmaro::epoc {

namespace {

// The calling thread's words at the start of its local data chunk; nothing
// without a thread or a block (reads answer 0 then).
struct user_word {
    // Byte position of the word within the thread's local data block.
    std::size_t offset;

    std::uint32_t get(kernel_system *kern) const {
        std::uint32_t value = 0;
        if (std::uint8_t *block = block_of(kern)) {
            // The block is raw bytes, so the word is copied out instead of being read through a
            // cast pointer.
            std::memcpy(&value, block + offset, sizeof(value));
        }
        return value;
    }
    // Stores the value; the one before.
    std::uint32_t exchange(kernel_system *kern, std::uint32_t value) const {
        // The old value has to be read before the store below overwrites it. Without a block
        // nothing is stored and the answer is 0.
        const std::uint32_t before = get(kern);
        if (std::uint8_t *block = block_of(kern)) {
            std::memcpy(block + offset, &value, sizeof(value));
        }
        return before;
    }

    static std::uint8_t *block_of(kernel_system *kern) {
        kernel::thread *thr = kern->current_thread();
        return thr ? thr->get_local_data() : nullptr;
    }
};

// The positions come from the structure itself, so a reordered field moves these words with it.
// The code that uses the block from thread.cpp takes its offsets the same way.
constexpr user_word heap_word{offsetof(kernel::thread_local_data, heap)};
constexpr user_word scheduler_word{offsetof(kernel::thread_local_data, scheduler)};
constexpr user_word trap_handler_word{offsetof(kernel::thread_local_data, trap_handler)};

kernel::thread *thread_of(kernel_system *kern, std::uint32_t handle) {
    return kern->get<kernel::thread>(handle);
}

}  // namespace

// A zero heap is reported in the log but still returned; the guest has to cope with it.
std::uint32_t heap(kernel_system *kern) {
    const std::uint32_t allocator = heap_word.get(kern);
    if (!allocator) {
        LOG_WARN(kernel, "Allocator is not available.");
    }
    return allocator;
}

// Returns the heap that was in use, so the caller can put it back with a second switch.
std::uint32_t heap_switch(kernel_system *kern, std::uint32_t new_heap) {
    return heap_word.exchange(kern, new_heap);
}

std::uint32_t active_scheduler(kernel_system *kern) {
    return scheduler_word.get(kern);
}

void set_active_scheduler(kernel_system *kern, std::uint32_t scheduler) {
    scheduler_word.exchange(kern, scheduler);
}

std::uint32_t trap_handler(kernel_system *kern) {
    return trap_handler_word.get(kern);
}

std::uint32_t set_trap_handler(kernel_system *kern, std::uint32_t handler) {
    return trap_handler_word.exchange(kern, handler);
}

// A thread that is not leaving has depth -1, so a first leave brings it to 0 and a nested one to
// 1. The answer is the trap handler word, which is 0 if none was set. Register 0 serves only the
// log line.
std::uint32_t leave_start(kernel_system *kern) {
    LOG_TRACE(kernel, "Leave started! Guess leave code: {}", static_cast<std::int32_t>(kern->get_cpu()->get_reg(0)));
    if (kernel::thread *thr = kern->current_thread()) {
        thr->set_leave_depth(thr->get_leave_depth() + 1);
    }
    return trap_handler_word.get(kern);
}

void leave_end(kernel_system *kern) {
    kernel::thread *thr = kern->current_thread();
    if (!thr) {
        return;
    }
    // Lowered before the test: ending the only open leave goes from 0 to -1 and is fine, while one
    // more goes to -2 and is logged. The depth is not corrected then.
    thr->set_leave_depth(thr->get_leave_depth() - 1);
    // -1 is the depth of a thread that is not leaving: below it, a leave ended that never began.
    if (thr->get_leave_depth() < -1) {
        LOG_CRITICAL(kernel, "Invalid leave, leave depth is negative!");
    }
    LOG_TRACE(kernel, "Leave trapped by trap handler.");
}

// The thread links the frame into its chain and answers with the current trap handler, or 0 if the
// frame cannot be written.
std::uint32_t push_trap_frame(kernel_system *kern, std::uint32_t frame) {
    kernel::thread *thr = kern->current_thread();
    return thr ? thr->push_trap_frame(frame) : 0;
}

std::uint32_t pop_trap_frame(kernel_system *kern) {
    kernel::thread *thr = kern->current_thread();
    const std::uint32_t frame = thr ? thr->pop_trap_frame() : 0;
    // An empty chain is logged, but the guest still gets the 0.
    if (!frame) {
        LOG_ERROR(kernel, "Trap frame popped from already empty stack!");
    }
    return frame;
}

void restore_thread_exception_state(kernel_system *kern) {
    if (kernel::thread *thr = kern->current_thread()) {
        thr->restore_exception_state();
    }
}

// A bad handle and a thread without a handler both read as 0.
std::uint32_t exception_handler(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = thread_of(kern, handle);
    return thr ? thr->get_exception_handler() : 0;
}

// Handler and mask are replaced together; a bad handle is reported and changes nothing.
std::int32_t set_exception_handler(kernel_system *kern, std::uint32_t handle, std::uint32_t handler, std::uint32_t mask) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        return error_bad_handle;
    }
    thr->set_exception_handler(handler, mask);
    return error_none;
}

// EKA1 passes the handle last, so the arguments are put in order here.
std::int32_t set_exception_handler_eka1(kernel_system *kern, std::uint32_t handler, std::uint32_t mask,
    std::uint32_t handle) {
    return set_exception_handler(kern, handle, handler, mask);
}

// The exception type plays no part: having a handler at all answers 1, whatever the handler's
// mask.
std::int32_t is_exception_handled(kernel_system *kern, std::uint32_t handle, std::int32_t, std::int32_t) {
    kernel::thread *thr = thread_of(kern, handle);
    if (!thr) {
        return error_bad_handle;
    }
    return thr->get_exception_handler() ? 1 : 0;
}

std::int32_t is_exception_handled_eka1(kernel_system *kern, std::int32_t type, std::uint32_t handle) {
    return is_exception_handled(kern, handle, type, 0);
}

// Goes through the code segments and stops at the first one around the address; no match gives 0.
std::uint32_t exception_descriptor(kernel_system *kern, std::uint32_t address) {
    kernel::process *pr = kern->current_process();
    for (const auto &object : kern->objects_of(kernel::object_type::codeseg)) {
        auto *seg = static_cast<kernel::codeseg *>(object.get());
        // A run address of 0 leaves the segment out. Comparing the distance from the start avoids
        // adding start and size, which could wrap. For a start of 0x8000 and a size of 0x100,
        // address 0x8100 still matches and 0x8101 does not.
        const std::uint32_t run = seg->get_code_run_addr(pr);
        // The upper end belongs to the segment too.
        if (run && run <= address && address - run <= seg->get_code_size()) {
            return seg->get_exception_descriptor(pr);
        }
    }
    return 0;
}

void register_user_data_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, heap);
    ULMARO_REGISTER_SVC(registry, heap_switch);
    ULMARO_REGISTER_SVC(registry, active_scheduler);
    ULMARO_REGISTER_SVC(registry, set_active_scheduler);
    ULMARO_REGISTER_SVC(registry, trap_handler);
    ULMARO_REGISTER_SVC(registry, set_trap_handler);
    ULMARO_REGISTER_SVC(registry, leave_start);
    ULMARO_REGISTER_SVC(registry, leave_end);
    ULMARO_REGISTER_SVC(registry, push_trap_frame);
    ULMARO_REGISTER_SVC(registry, pop_trap_frame);
    ULMARO_REGISTER_SVC(registry, restore_thread_exception_state);
    ULMARO_REGISTER_SVC(registry, exception_handler);
    ULMARO_REGISTER_SVC(registry, set_exception_handler);
    ULMARO_REGISTER_SVC(registry, set_exception_handler_eka1);
    ULMARO_REGISTER_SVC(registry, is_exception_handled);
    ULMARO_REGISTER_SVC(registry, is_exception_handled_eka1);
    ULMARO_REGISTER_SVC(registry, exception_descriptor);
}

}  // namespace ulmaro::epoc
