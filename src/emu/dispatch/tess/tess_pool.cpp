#include "dispatch/tess/tess_pool.h"

#include <cstdlib>
#include <map>
#include <vector>

namespace ulmaro::dispatch {

namespace {

// A region from the C library, never returned to it, and the largest size asked of it so far.
struct tess_pool_block {
    void *memory = nullptr;
    std::uint64_t capacity = 0;
};

// Never destroyed: the blocks live as long as the program and stay reachable through these
// to its end (destroyed containers would leave them lost at exit).
std::map<const void *, tess_pool_block> &tess_pool_live = *new std::map<const void *, tess_pool_block>();
std::vector<tess_pool_block> &tess_pool_free_list = *new std::vector<tess_pool_block>();

void *default_malloc(std::size_t size) {
    return std::malloc(size);
}
void *default_realloc(void *pointer, std::size_t size) {
    return std::realloc(pointer, size);
}

tess_pool_malloc_fn pool_malloc = default_malloc;
tess_pool_realloc_fn pool_realloc = default_realloc;

// Grows the block to `size`; false, with the block as it was, when realloc fails.
bool grow(tess_pool_block &block, std::uint32_t size) {
    if (block.capacity >= size) {
        return true;
    }
    void *grown = pool_realloc(block.memory, size);
    if (!grown) {
        return false;
    }
    block.memory = grown;
    block.capacity = size;
    return true;
}

}  // namespace

void *tess_pool_alloc(void *, std::uint32_t size) {
    tess_pool_block block;
    if (tess_pool_free_list.empty()) {
        // malloc(0) may give null; a block always holds a region.
        block.memory = pool_malloc(size == 0 ? 1 : size);
        if (!block.memory) {
            return nullptr;
        }
        block.capacity = size;
    } else {
        block = tess_pool_free_list.back();
        if (!grow(block, size)) {
            return nullptr;
        }
        tess_pool_free_list.pop_back();
    }
    tess_pool_live[block.memory] = block;
    return block.memory;
}

void *tess_pool_realloc(void *, void *pointer, std::uint32_t size) {
    const auto found = tess_pool_live.find(pointer);
    if (found == tess_pool_live.end()) {
        return nullptr;
    }
    tess_pool_block block = found->second;
    if (!grow(block, size)) {
        return nullptr;
    }
    if (block.memory == pointer) {
        found->second = block;
        return pointer;
    }
    tess_pool_live.erase(found);
    tess_pool_live[block.memory] = block;
    return block.memory;
}

void tess_pool_free(void *, void *pointer) {
    const auto found = tess_pool_live.find(pointer);
    if (found == tess_pool_live.end()) {
        return;
    }
    tess_pool_free_list.push_back(found->second);
    tess_pool_live.erase(found);
}

tess_pool_stats tess_pool_get_stats() {
    return {tess_pool_live.size(), tess_pool_free_list.size()};
}

std::uint64_t tess_pool_capacity(const void *pointer) {
    const auto found = tess_pool_live.find(pointer);
    return found == tess_pool_live.end() ? 0 : found->second.capacity;
}

void tess_pool_set_allocator(tess_pool_malloc_fn malloc_fn, tess_pool_realloc_fn realloc_fn) {
    pool_malloc = malloc_fn ? malloc_fn : default_malloc;
    pool_realloc = realloc_fn ? realloc_fn : default_realloc;
}

}  // namespace ulmaro::dispatch
