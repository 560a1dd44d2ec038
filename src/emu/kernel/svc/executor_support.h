#pragma once

// What the EKA1 executor's workers share: finishing a request, reading the
// 16-bit names they are given, the table a new handle goes into, and handing
// a new handle back through the result descriptor at word0.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/cvt.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/object_ix.h"
#include "kernel/process.h"
#include "kernel/svc/executor_calls.h"
#include "kernel/svc/object_calls.h"
#include "kernel/thread.h"
#include "utils/des.h"

namespace ulmaro::epoc::executor {

// Stores the code in the request status, signals the caller once, and answers the code.
inline std::int32_t finish(guest_span<std::int32_t> status, kernel::thread *caller, std::int32_t code) {
    // A status that does not resolve takes nothing; the caller is signalled all the same.
    status.write(code);
    if (caller) {
        caller->signal_request(1);
    }
    return code;
}

// Finishes with the code and answers 0: the workers whose outcome is only in the request status.
inline std::int32_t finish_quietly(guest_span<std::int32_t> status, kernel::thread *caller, std::int32_t code) {
    finish(status, caller, code);
    return error_none;
}

inline kernel::process *process_of(kernel::thread *caller) {
    return caller ? caller->owning_process() : nullptr;
}

// The UTF-16 text of the 16-bit descriptor at the address in the caller's
// process; nothing when the descriptor or its data cannot be read.
inline std::optional<std::u16string> read_name16(kernel::thread *caller, std::uint32_t address) {
    kernel::process *pr = process_of(caller);
    if (!pr || !pr->has_address_space()) {
        return std::nullopt;
    }
    return read_desc<char16_t>(pr, address);
}

// The same in UTF-8; text that is not valid UTF-16 gets replacement characters.
inline std::optional<std::string> read_name(kernel::thread *caller, std::uint32_t address) {
    const std::optional<std::u16string> text = read_name16(caller, address);
    if (!text) {
        return std::nullopt;
    }
    return common::utf16_to_utf8_replacing(*text);
}

// Bit 30 of the function word.
inline kernel::owner_type owner_of(std::uint32_t function) {
    return (function & executor_thread_owned) ? kernel::owner_thread : kernel::owner_process;
}

// The object the handle names for the caller when it is of kind T, else null.
template <typename T>
T *object_of(kernel_system *kern, kernel::thread *caller, std::uint32_t handle) {
    kernel::kernel_obj *object = kern->resolve_handle(handle, caller);
    return object && object->get_object_type() == T::kind ? dynamic_cast<T *>(object) : nullptr;
}

// Hands a handle the table took back through word0, or finishes with `refused`
// when the table refused it.
inline std::int32_t deliver(const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller,
    std::uint32_t handle, std::int32_t refused) {
    if (handle == kernel::invalid_handle) {
        return finish(status, caller, refused);
    }
    return deliver_handle(record.word0, status, caller, handle);
}

// For the results of the executive calls the workers share: a handle, or a negative code.
inline std::int32_t deliver_result(const eka1_executor &record, guest_span<std::int32_t> status, kernel::thread *caller,
    std::int32_t result) {
    if (result < 0) {
        return finish(status, caller, result);
    }
    return deliver_handle(record.word0, status, caller, static_cast<std::uint32_t>(result));
}

}  // namespace ulmaro::epoc::executor
