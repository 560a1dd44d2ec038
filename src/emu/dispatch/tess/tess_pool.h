#pragma once

// A program-wide block pool with the shape of a tessellator's allocation callbacks: blocks given
// back are kept and handed out again (the last given back first), so that once the pool holds
// the blocks a tessellation needs, its allocations cost no call into the C library. Used on the
// emulator thread only; no lock.

#include <cstddef>
#include <cstdint>

namespace ulmaro::dispatch {

// At least `size` bytes, or null when the C library has no memory (the pool is unchanged).
void *tess_pool_alloc(void *user_data, std::uint32_t size);
// At least `size` bytes holding the old contents; a block never shrinks. Null for a pointer the
// pool did not hand out, and when growing fails (the block then stays as it was, still handed out).
void *tess_pool_realloc(void *user_data, void *pointer, std::uint32_t size);
// Gives the block back; pointers the pool did not hand out are ignored.
void tess_pool_free(void *user_data, void *pointer);

// For tests: the blocks handed out and kept, the capacity of a handed-out block (0 when the
// pointer is not one), and a replacement of the C library's malloc and realloc (null restores them).
struct tess_pool_stats {
    std::size_t live = 0;
    std::size_t free = 0;
};
tess_pool_stats tess_pool_get_stats();
std::uint64_t tess_pool_capacity(const void *pointer);
using tess_pool_malloc_fn = void *(*)(std::size_t size);
using tess_pool_realloc_fn = void *(*)(void *pointer, std::size_t size);
void tess_pool_set_allocator(tess_pool_malloc_fn malloc_fn, tess_pool_realloc_fn realloc_fn);

}  // namespace ulmaro::dispatch
