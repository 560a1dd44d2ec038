#pragma once

// Guest text input (0xa0-0xa5): a guest program asks the frontend for a line of text; the
// frontend answers through a callback, inside the request or later from any thread; the answer
// completes the guest's request status and the guest fetches the text with a second call. One
// request is open at a time for the whole machine.

#include <cstdint>
#include <string>

#include "kernel/ptr.h"
#include "kernel/request_status.h"

#include "utils/des.h"

namespace ulmaro {
class kernel_system;
class system;
}  // namespace ulmaro

namespace ulmaro::dispatch {

// Every operation runs under the kernel lock.
struct text_input_state {
    // Emptied when a request opens or is cancelled, set from the answer.
    std::u16string text;
    // The open request; status address 0 when none.
    epoc::notify_info request;
    // Raised by every open and cancel; an answer carries the value its request opened with, and
    // one that no longer matches is stale.
    std::uint64_t sequence = 0;

    // True while a request is open and its thread is one of the kernel's; otherwise the request
    // is forgotten.
    bool is_pending(kernel_system &kern);
    void open(const epoc::notify_info &req);
    // Completes an open request with -3 and empties the text.
    void cancel(kernel_system &kern);
    // Keeps the answer and completes the request with 0, unless the answer is stale or no
    // request is pending.
    void deliver(kernel_system &kern, std::uint64_t answered, const std::u16string &answer);
};

// 0, -14 when a request is open or the frontend refuses, or -6 when the initial text (null for
// none) does not resolve over its descriptor and data.
int ehui_open_input_view(system *sys, std::uint32_t number, guest_span<epoc::desc16> initial, std::int32_t limit,
    ptr<epoc::request_status> sts);
// A null buffer gives the text's length in UTF-16 units; otherwise the units are copied, without a
// terminator. Nothing is written when the range does not lie whole in the caller's memory.
void ehui_get_entered_text(system *sys, std::uint32_t number, ptr<std::int32_t> length, ptr<char16_t> buffer);
void ehui_close_input_view(system *sys, std::uint32_t number);
bool ehui_is_before_epoc94(system *sys, std::uint32_t number);
bool ehui_reserved_query(system *sys, std::uint32_t number);
void ehui_reserved_set(system *sys, std::uint32_t number, bool value);

}  // namespace ulmaro::dispatch
