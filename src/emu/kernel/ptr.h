#pragma once

// A 32-bit guest address typed with what it points to. It is only an address: it resolves
// nothing and hands out no host memory. Host code reaches what lies there through a guest_span
// over the process's memory (utils/guest_span.h), or the dispatcher's guest call
// (dispatch/guest_call.h), which check the whole range a use names.

#include <cstdint>
#include <type_traits>

#include "kernel/process.h"
#include "utils/guest_span.h"

namespace ulmaro {

template <typename T>
struct ptr {
    std::uint32_t address = 0;

    ptr() = default;
    explicit ptr(std::uint32_t address) : address(address) {}

    explicit operator bool() const { return address != 0; }
    template <typename U>
    ptr<U> cast() const {
        return ptr<U>(address);
    }
    ptr operator+(std::uint32_t bytes) const { return ptr(address + bytes); }
};

}  // namespace ulmaro
