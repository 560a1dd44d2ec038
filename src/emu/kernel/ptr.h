#pragma once

// A 32-bit guest address typed with what it points to, resolved to host
// memory through a process's address space. The whole pointee must lie in
// mapped memory: a pointer whose object crosses into an unmapped page
// resolves to null, never to a host address that would read past the page.

#include <cstdint>
#include <type_traits>

#include "kernel/process.h"

namespace ulmaro {

template <typename T>
struct ptr {
    std::uint32_t address = 0;

    ptr() = default;
    explicit ptr(std::uint32_t address) : address(address) {}

    // Bytes the pointee takes; a void pointer names one byte.
    static constexpr std::uint32_t size = std::is_void_v<T> ? 1 : static_cast<std::uint32_t>(sizeof(
        std::conditional_t<std::is_void_v<T>, char, T>));

    // The host address of the pointee in the process, or null.
    T *get(kernel::process *pr) const {
        return pr ? reinterpret_cast<T *>(pr->translate_address(address, size)) : nullptr;
    }

    explicit operator bool() const { return address != 0; }
    template <typename U>
    ptr<U> cast() const {
        return ptr<U>(address);
    }
    ptr operator+(std::uint32_t bytes) const { return ptr(address + bytes); }
};

}  // namespace ulmaro
