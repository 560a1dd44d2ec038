#pragma once

// The one way host code reaches guest memory: a guest range is resolved page by page in one
// address space, and an access that reaches an absent or forbidden page fails as a whole before
// any byte moves. Callers turn a failure into a guest error code or panic.

#include <cstdint>
#include <type_traits>
#include <vector>

namespace ulmaro::mem {

class control_base;
class flat_page_table;

// A piece of a resolved range that is contiguous in host memory.
struct host_span {
    std::uint8_t *data;
    std::uint32_t size;
};

class guest_memory {
public:
    // Ranges are looked up as address space `id` sees them (ids below 1: the global directory).
    // A view is short-lived: it must not outlive its address space.
    guest_memory(control_base *control, int id);

    bool read(std::uint32_t address, void *dest, std::uint32_t size) const;
    bool write(std::uint32_t address, const void *src, std::uint32_t size) const;
    // The host pieces of the range (merged where pages are adjacent in host memory) when every
    // page allows `perm`; false and nothing stored otherwise. A range past 0xFFFFFFFF fails.
    bool resolve(std::uint32_t address, std::uint32_t size, std::uint32_t perm, std::vector<host_span> &spans) const;
    // The host address of the range when it is one contiguous host piece with `perm`, else null.
    std::uint8_t *resolve_contiguous(std::uint32_t address, std::uint32_t size, std::uint32_t perm) const;
    // Whether every page of the range allows `perm`; nothing is resolved or kept.
    bool accessible(std::uint32_t address, std::uint32_t size, std::uint32_t perm) const;

    // Copies `size` bytes from one address space's range to another's (or within one), page
    // piece by page piece; false, with nothing written, unless the whole source is readable and
    // the whole destination writable.
    static bool copy(const guest_memory &from, std::uint32_t from_address, const guest_memory &to,
                     std::uint32_t to_address, std::uint32_t size);

    template <typename T>
    bool read_value(std::uint32_t address, T &value) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return read(address, &value, sizeof(T));
    }
    template <typename T>
    bool write_value(std::uint32_t address, const T &value) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return write(address, &value, sizeof(T));
    }

private:
    // Calls visit(host, size) for every page piece once all pages are known to allow `perm`.
    template <typename Visit>
    bool for_each_piece(std::uint32_t address, std::uint32_t size, std::uint32_t perm, Visit &&visit) const;

    // Host address of the page holding `address` when the page allows `perm`, else null.
    std::uint8_t *page_host(std::uint32_t address, std::uint32_t perm) const;

    control_base *control_;
    int id_;
    flat_page_table *flat_ = nullptr;   // the address space's flat view: the fast path of page_host
};

}  // namespace ulmaro::mem
