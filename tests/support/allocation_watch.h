/*
 * Keeps the size of the biggest single request made through operator new while an allocation_watch
 * object lives. The watch clears the record and raises a flag, the replaced operators pass each
 * size to note_allocation, and that updates the record while the flag is up. Flag and record are
 * inline atomics, so all source files and threads of the binary share them. Unless the macro is
 * expanded in the binary nothing is noted and the result stays 0.
 */
#pragma once

// The largest single allocation a test binary makes while a watch is on: how a test shows that
// a call refused a guest-given size before the host took memory for it. The binary's operator
// new goes through the watch: one source file of the binary expands
// ULMARO_ALLOCATION_WATCH_OPERATORS() at namespace scope.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace ulmaro::test {

inline std::atomic<bool> allocation_watch_on{false};
inline std::atomic<std::size_t> allocation_watch_largest{0};

// Runs inside operator new, so it must not allocate itself, or it would call itself again.
inline void note_allocation(std::size_t size) {
    if (allocation_watch_on.load(std::memory_order_relaxed)) {
        std::size_t seen = allocation_watch_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this size is stored or a larger
        // one is there. If 200 and 300 race and 300 lands first, the 200 sees 300 and gives up.
        while (size > seen && !allocation_watch_largest.compare_exchange_weak(seen, size)) {
        }
    }
}

// Watches from construction to destruction; one at a time.
class allocation_watch {
public:
    allocation_watch() {
        // Cleared before the flag goes up; in the other order a size noted in between would be
        // wiped.
        allocation_watch_largest = 0;
        allocation_watch_on = true;
    }
    ~allocation_watch() { allocation_watch_on = false; }
    // Not copyable, because a copy's destructor would switch the watch off while the original
    // still lives.
    allocation_watch(const allocation_watch &) = delete;
    allocation_watch &operator=(const allocation_watch &) = delete;

    // A maximum, not a sum: requests of 100 and then 40 bytes give 100.
    std::size_t largest() const { return allocation_watch_largest.load(); }
};

}  // namespace ulmaro::test

// The size is noted before malloc is called, so a request the host cannot meet counts too. Size 0
// asks for 1 byte, since malloc(0) may return null and operator new must not. The array forms
// forward to the single ones and so note each request once. Every delete form ends in free, to
// match malloc.
#define ULMARO_ALLOCATION_WATCH_OPERATORS()                                                    \
    void *operator new(std::size_t size) {                                                     \
        ::ulmaro::test::note_allocation(size);                                                 \
        if (void *p = std::malloc(size ? size : 1)) {                                          \
            return p;                                                                          \
        }                                                                                      \
        throw std::bad_alloc();                                                                \
    }                                                                                          \
    void *operator new[](std::size_t size) { return operator new(size); }                      \
    void *operator new(std::size_t size, const std::nothrow_t &) noexcept {                    \
        ::ulmaro::test::note_allocation(size);                                                 \
        return std::malloc(size ? size : 1);                                                   \
    }                                                                                          \
    void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {               \
        return operator new(size, tag);                                                        \
    }                                                                                          \
    [[gnu::noinline]] void operator delete(void *p, const std::nothrow_t &) noexcept {         \
        std::free(p);                                                                          \
    }                                                                                          \
    [[gnu::noinline]] void operator delete[](void *p, const std::nothrow_t &) noexcept {       \
        std::free(p);                                                                          \
    }                                                                                          \
    [[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }                 \
    [[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }    \
    [[gnu::noinline]] void operator delete[](void *p) noexcept { std::free(p); }               \
    [[gnu::noinline]] void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
