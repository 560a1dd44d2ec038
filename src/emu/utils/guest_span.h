#pragma once

// A guest address in one process, typed with what it points to: how host code that is handed a
// guest pointer (a bridged call's pointer argument, an address a server was given) reaches what
// lies there. Making one resolves nothing. Each use names the elements it reads or writes, and
// that whole range is checked then, through the process's checked range accessor; values are
// copied byte by byte, so an address the guest aligned for its own ABI (a 64-bit value at 4 mod
// 8) works whatever the host type wants. A range that does not resolve moves nothing.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "mem/address_space.h"
#include "utils/process_memory.h"

namespace ulmaro {

// Where a guest range starts and how many bytes it covers.
struct guest_extent {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
};

// The bytes of `count` elements of `element_size` bytes from element `first` of the array at
// `address`, worked out in 64 bits: every byte count of a guest range is decided here. Nothing
// when they would not end at or below the top of the address space, or when a non-zero count
// starts at address 0, where nothing is ever mapped (so a count whose bytes are exactly 4 GiB
// never becomes a range of none). No elements are no bytes, wherever they start.
constexpr std::optional<guest_extent> guest_range(std::uint32_t address, std::uint64_t first, std::uint64_t count,
    std::uint64_t element_size) {
    constexpr std::uint64_t limit = mem::address_space_size;
    if (count == 0) {
        return guest_extent{address, 0};
    }
    if (address == 0 || first >= limit || count >= limit || element_size == 0 || element_size >= limit) {
        return std::nullopt;
    }
    const std::uint64_t from = address + first * element_size;
    const std::uint64_t bytes = count * element_size;
    // From at least 1, a range that ends at or below the top covers fewer than 4 GiB.
    if (from >= limit || bytes > limit - from) {
        return std::nullopt;
    }
    return guest_extent{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(bytes)};
}

template <typename T>
class guest_span {
    static_assert(std::is_trivially_copyable_v<T> && !std::is_const_v<T>, "guest values are copied bytes");

public:
    using element_type = T;
    static constexpr std::uint64_t element_size = sizeof(T);

    guest_span() = default;
    guest_span(epoc::process_memory *memory, std::uint32_t address)
        : memory_(memory)
        , address_(address) {}

    std::uint32_t address() const { return address_; }
    epoc::process_memory *memory() const { return memory_; }
    bool is_null() const { return address_ == 0; }

    // Whether elements [first, first + count) lie in memory mapped readable (and writable).
    bool accessible(std::uint64_t count, bool writable = false, std::uint64_t first = 0) const {
        std::uint32_t start = 0;
        std::uint32_t size = 0;
        return extent(first, count, start, size) && memory_->memory_accessible(start, size, writable);
    }

    // Element `index`, or nothing when it cannot be read.
    std::optional<T> read(std::uint64_t index = 0) const {
        T value;
        if (!read(std::span<T>(&value, 1), index)) {
            return std::nullopt;
        }
        return value;
    }
    bool write(const T &value, std::uint64_t index = 0) const {
        return write(std::span<const T>(&value, 1), index);
    }

    // out.size() elements from element `first` into `out`: all of them, or none.
    bool read(std::span<T> out, std::uint64_t first = 0) const {
        std::uint32_t start = 0;
        std::uint32_t size = 0;
        return extent(first, out.size(), start, size) && memory_->read_memory(start, out.data(), size);
    }
    bool write(std::span<const T> in, std::uint64_t first = 0) const {
        std::uint32_t start = 0;
        std::uint32_t size = 0;
        return extent(first, in.size(), start, size) && memory_->write_memory(start, in.data(), size);
    }

    // Replaces element `index` by change(old value) and answers the old value, the range mapped
    // readable and writable resolved once; nothing, changing nothing, when it is not mapped so.
    template <typename Change>
    std::optional<T> update(Change &&change, std::uint64_t index = 0) const {
        std::uint32_t start = 0;
        std::uint32_t size = 0;
        if (!extent(index, 1, start, size)) {
            return std::nullopt;
        }
        T before;
        if (std::uint8_t *host = memory_->resolve_range(start, size, true)) {
            std::memcpy(&before, host, sizeof(T));
            const T after = change(before);
            std::memcpy(host, &after, sizeof(T));
            return before;
        }
        // A value across two pages that are not adjacent in host memory.
        if (!memory_->memory_accessible(start, size, true) || !memory_->read_memory(start, &before, size)) {
            return std::nullopt;
        }
        const T after = change(before);
        memory_->write_memory(start, &after, size);
        return before;
    }

    // The same address seen as another type.
    template <typename U>
    guest_span<U> as() const {
        return guest_span<U>(memory_, address_);
    }

private:
    bool extent(std::uint64_t first, std::uint64_t count, std::uint32_t &start, std::uint32_t &size) const {
        if (!memory_) {
            return false;
        }
        const std::optional<guest_extent> range = guest_range(address_, first, count, element_size);
        if (range) {
            start = range->start;
            size = range->size;
        }
        return range.has_value();
    }

    epoc::process_memory *memory_ = nullptr;
    std::uint32_t address_ = 0;
};

}  // namespace ulmaro
