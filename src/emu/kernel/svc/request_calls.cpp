/*
 * Serves the calling thread's request semaphore, atomic steps on 32-bit guest words, and random
 * numbers. The semaphore calls act on the current thread and do nothing without one; the four
 * counter calls differ only in the step and the condition they pass to add_one.
 */
#include "kernel/svc/request_calls.h"

#include "common/log.h"
#include "common/random.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread.h"

namespace ulmaro::epoc {

namespace {

// The kernel lock serialises every executive call and the guest runs on one
// core, so a plain read-modify-write is atomic for the guest.
std::int32_t add_one(const guest_span<std::int32_t> &word, std::int32_t delta, bool only_while_positive) {
    // The lambda returns the value to store, while the caller is answered with the one before: a
    // conditional decrement turns 1 into 0 and answers 1, then leaves 0 alone and answers 0.
    const std::optional<std::int32_t> before = word.update([&](std::int32_t value) {
        if (only_while_positive && value <= 0) {
            return value;
        }
        // Adding as unsigned makes the word wrap instead of overflowing a signed integer:
        // 2147483647 plus 1 gives -2147483648.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(delta));
    });
    return before.value_or(0);
}

}  // namespace

void request_signal(kernel_system *kern, std::int32_t count) {
    // A count of 0 is not filtered out and still reaches the thread.
    if (count < 0) {
        LOG_WARN(kernel, "Request signal with a negative count ({}) ignored", count);
        return;
    }
    if (kernel::thread *thr = kern->current_thread()) {
        thr->signal_request(count);
    }
}

void wait_for_any_request(kernel_system *kern) {
    if (kernel::thread *thr = kern->current_thread()) {
        thr->wait_request_signal();
    }
}

std::int32_t locked_inc_32(kernel_system *, guest_span<std::int32_t> word) {
    return add_one(word, 1, false);
}

std::int32_t locked_dec_32(kernel_system *, guest_span<std::int32_t> word) {
    return add_one(word, -1, false);
}

std::int32_t safe_inc_32(kernel_system *, guest_span<std::int32_t> word) {
    return add_one(word, 1, true);
}

std::int32_t safe_dec_32(kernel_system *, guest_span<std::int32_t> word) {
    return add_one(word, -1, true);
}

std::uint32_t math_rand(kernel_system *) {
    return common::random();
}

void register_request_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, request_signal);
    ULMARO_REGISTER_SVC(registry, wait_for_any_request);
    ULMARO_REGISTER_SVC(registry, locked_inc_32);
    ULMARO_REGISTER_SVC(registry, locked_dec_32);
    ULMARO_REGISTER_SVC(registry, safe_inc_32);
    ULMARO_REGISTER_SVC(registry, safe_dec_32);
    ULMARO_REGISTER_SVC(registry, math_rand);
}

}  // namespace ulmaro::epoc
