#pragma once

// A block allocator over one contiguous host space, and a bitmap allocator of
// units that finds runs of free ones.

#include <cstdint>
#include <mutex>
#include <vector>

namespace ulmaro::common {

class allocator {
public:
    virtual void *allocate(std::uint64_t size) = 0;
    virtual bool free(const void *ptr) = 0;

protected:
    ~allocator() = default;
};

class space_based_allocator : public allocator {
public:
    // Asks the owner of the space to make it at least new_size bytes large.
    virtual bool expand(std::uint64_t new_size);
    // The most the space can ever grow to; a growth asked past it counts only up to it.
    virtual std::uint64_t space_limit() const;

    std::uint8_t *base = nullptr;
    std::uint64_t max_size = 0;

protected:
    space_based_allocator(void *space, std::uint64_t size);
    ~space_based_allocator() = default;
};

// Hands out power-of-two blocks; freed blocks stay listed and are reused or split.
class block_allocator : public space_based_allocator {
public:
    struct block_info {
        std::uint64_t offset;
        std::uint64_t size;
        bool active;
    };

    // Throws std::runtime_error when the space is too small to align its base.
    block_allocator(void *space, std::uint64_t size);

    void *allocate(std::uint64_t size) override;
    bool free(const void *ptr) override;

    // Runs the visitor on the block list and the space size under the allocator's lock: what
    // a snapshot saves or restores.
    template <typename Visit>
    void with_state(Visit &&visit) {
        const std::lock_guard guard(lock_);
        visit(blocks, max_size);
    }

    std::vector<block_info> blocks;

private:
    std::mutex lock_;
};

// Unit u is bit 31 - (u mod 32) of word u / 32; a set bit is a free unit.
class bitmap_allocator {
public:
    explicit bitmap_allocator(std::uint32_t units = 0);

    int force_fill(std::uint32_t offset, int count, bool set);
    void free(std::uint32_t offset, int count) { force_fill(offset, count, true); }
    // First unit of the run taken, or -1; count is the run length asked for.
    int allocate_from(std::uint32_t start, int &count, bool best_fit = false);
    int allocated_count(std::uint32_t first, std::uint32_t last) const;
    bool set_word(std::uint32_t index, std::uint32_t value);
    std::uint32_t get_word(std::uint32_t index) const;
    void resize(std::uint32_t units);

    std::vector<std::uint32_t> words;

private:
    bool is_free(std::uint64_t unit) const { return (words[unit >> 5] >> (31 - (unit & 31))) & 1; }
};

} // namespace ulmaro::common
