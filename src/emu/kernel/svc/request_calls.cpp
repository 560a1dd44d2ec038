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
std::int32_t add_one(std::int32_t *word, std::int32_t delta) {
    if (!word) {
        return 0;
    }
    const std::int32_t before = *word;
    *word = static_cast<std::int32_t>(static_cast<std::uint32_t>(before) + static_cast<std::uint32_t>(delta));
    return before;
}

std::int32_t add_one_while_positive(kernel_system *kern, ptr<std::int32_t> address, std::int32_t delta) {
    kernel::process *pr = kern->current_process();
    if (!pr || !pr->has_address_space()) {
        return 0;
    }
    const mem::guest_memory memory = pr->get_memory();
    std::int32_t before = 0;
    if (!memory.read_value(address.address, before)) {
        return 0;
    }
    if (before > 0) {
        memory.write_value(address.address, before + delta);
    }
    return before;
}

}  // namespace

void request_signal(kernel_system *kern, std::int32_t count) {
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

std::int32_t locked_inc_32(kernel_system *, std::int32_t *word) {
    return add_one(word, 1);
}

std::int32_t locked_dec_32(kernel_system *, std::int32_t *word) {
    return add_one(word, -1);
}

std::int32_t safe_inc_32(kernel_system *kern, ptr<std::int32_t> word) {
    return add_one_while_positive(kern, word, 1);
}

std::int32_t safe_dec_32(kernel_system *kern, ptr<std::int32_t> word) {
    return add_one_while_positive(kern, word, -1);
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
