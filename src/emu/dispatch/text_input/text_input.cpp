/*
 * Turns a guest's open call into one pending request plus a frontend callback that holds a weak
 * reference to the state and the sequence number of that request. The answer comes back through
 * `deliver`, which stores the text and completes the request status; the guest then copies the
 * text out with a separate call. Opening and cancelling both raise the sequence, so a callback
 * left over from an earlier request finds a mismatch and changes nothing.
 */
#include "dispatch/text_input/text_input.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "cpu/arm_interface.h"
#include "dispatch/dispatcher.h"
#include "dispatch/guest_call.h"
#include "drivers/ui/ui_hooks.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/guest_memory.h"
#include "system/system.h"
#include "utils/des.h"

namespace ulmaro::dispatch {

namespace {

constexpr int error_none = 0;
constexpr int error_cancel = -3;
constexpr int error_argument = -6;
constexpr int error_in_use = -14;

// Set while this thread is inside the frontend's show call, holding the kernel lock: an answer
// given there is delivered without taking the lock again.
thread_local bool answering_inside_request = false;

}  // namespace

bool text_input_state::is_pending(kernel_system &kern) {
    if (request.sts != 0 && request.live_requester(kern)) {
        return true;
    }
    // A request whose thread is gone is dropped without being completed, so that it cannot block
    // later opens.
    request.sts = 0;
    return false;
}

void text_input_state::open(const epoc::notify_info &req) {
    text.clear();
    sequence++;
    request = req;
}

void text_input_state::cancel(kernel_system &kern) {
    // Raised even when nothing is pending, so that a callback still held by the frontend goes
    // stale: opened at 1, cancelled to 2, an answer carrying 1 is dropped.
    sequence++;
    if (is_pending(kern)) {
        request.complete(error_cancel);
    }
    text.clear();
}

void text_input_state::deliver(kernel_system &kern, std::uint64_t answered, const std::u16string &answer) {
    if (answered != sequence || !is_pending(kern)) {
        return;
    }
    // The text is in place before the status completes, since completion is the guest's cue to
    // fetch it.
    text = answer;
    request.complete(error_none);
}

int ehui_open_input_view(system *sys, std::uint32_t, guest_span<epoc::desc16> initial, std::int32_t limit,
    ptr<epoc::request_status> sts) {
    dispatcher *disp = dispatcher_of(sys);
    if (!disp) {
        return error_in_use;
    }
    kernel_system *kern = sys->get_kernel_system();
    const std::shared_ptr<text_input_state> &state = disp->text_input;
    if (state->is_pending(*kern)) {
        return error_in_use;
    }
    std::u16string initial_text;
    if (!initial.is_null()) {
        std::optional<std::u16string> text = epoc::read_desc(initial);
        if (!text) {
            return error_argument;
        }
        initial_text = std::move(*text);
    }
    // The request is opened before the frontend is called, because the answer may arrive inside
    // that call and needs a matching sequence and a pending request.
    state->open(epoc::notify_info(sts.address, kern->current_thread()));
    const std::weak_ptr<text_input_state> weak = state;
    const std::uint64_t sequence = state->sequence;
    auto answer = [weak, kern, sequence](const std::u16string &text) {
        const std::shared_ptr<text_input_state> target = weak.lock();
        if (!target) {
            return;
        }
        // The flag is per thread: an answer from another thread sees false even while the show
        // call runs, and waits for the lock.
        if (answering_inside_request) {
            target->deliver(*kern, sequence, text);
            return;
        }
        const std::lock_guard guard(kern->lock());
        target->deliver(*kern, sequence, text);
    };
    answering_inside_request = true;
    const bool taken = drivers::ui::show_text_input(initial_text, limit, std::move(answer));
    answering_inside_request = false;
    // On refusal the guest gets both results: the status completes with -3 and the call returns
    // -14.
    if (!taken) {
        state->cancel(*kern);
        return error_in_use;
    }
    return error_none;
}

void ehui_get_entered_text(system *sys, std::uint32_t, ptr<std::int32_t> length, ptr<char16_t> buffer) {
    dispatcher *disp = dispatcher_of(sys);
    kernel::process *pr = sys ? sys->get_kernel_system()->current_process() : nullptr;
    if (!disp || !pr || !pr->has_address_space()) {
        return;
    }
    const guest_call guest(pr);
    const std::u16string &text = disp->text_input->text;
    // The call has no result: a range that does not resolve is left as it was.
    if (!buffer) {
        // The length is written only here; with a buffer, `length` is left untouched. Neither path
        // empties the text, so it can be fetched again.
        guest.write(length, static_cast<std::int32_t>(text.size()));
        return;
    }
    guest.write(buffer, std::span<const char16_t>(text));
}

void ehui_close_input_view(system *sys, std::uint32_t) {
    if (dispatcher *disp = dispatcher_of(sys)) {
        disp->text_input->cancel(*sys->get_kernel_system());
    }
    drivers::ui::close_text_input();
}

bool ehui_is_before_epoc94(system *sys, std::uint32_t) {
    return sys && sys->get_symbian_version_use() < epocver::epoc94;
}

bool ehui_reserved_query(system *, std::uint32_t) {
    return false;
}

void ehui_reserved_set(system *, std::uint32_t, bool) {}

}  // namespace ulmaro::dispatch
