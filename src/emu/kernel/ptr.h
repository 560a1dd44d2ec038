#pragma once

// A 32-bit guest address typed with what it points to, resolved to host
// memory through a process's address space. The whole pointee must lie in
// mapped memory: a pointer whose object crosses into an unmapped page
// resolves to null, never to a host address that would read past the page.
// Host code uses the result as a T, so an address the guest did not align
// for T resolves to null as well, and one that host code writes through must
// be resolved for writing. Pointer arguments of bridged calls are guest_span
// (utils/guest_span.h), which copies values at any alignment.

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

    // Bytes the pointee takes; a void pointer names one byte.
    static constexpr std::uint32_t size = std::is_void_v<T> ? 1 : static_cast<std::uint32_t>(sizeof(
        std::conditional_t<std::is_void_v<T>, char, T>));

    static constexpr std::uint32_t align = std::is_void_v<T> ? 1 : static_cast<std::uint32_t>(alignof(
        std::conditional_t<std::is_void_v<T>, char, T>));

    // The host address of the pointee in the process, readable (and writable with `writable`),
    // or null.
    T *get(kernel::process *pr, bool writable = false) const {
        if (!pr || address % align != 0) {
            return nullptr;
        }
        return reinterpret_cast<T *>(writable ? pr->resolve_range(address, size, true)
                                              : pr->translate_address(address, size));
    }

    explicit operator bool() const { return address != 0; }
    template <typename U>
    ptr<U> cast() const {
        return ptr<U>(address);
    }
    ptr operator+(std::uint32_t bytes) const { return ptr(address + bytes); }
};

}  // namespace ulmaro
