#pragma once

// The memory cache of the entry index: the entries of one visible folder (the folder itself
// excluded), kept in blocks of ascending, non-overlapping id ranges. A block is full at 120
// entries and is split in two halves the next time entries are placed in it. References handed
// out stay valid until the next operation that adds to, removes from or splits a block of the
// same folder.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "services/msv/entry.h"

namespace ulmaro::epoc::msv {

class entry_block {
public:
    static constexpr std::size_t capacity = 120;

    // Bit of flags: the block may hold an entry whose parent is not the folder.
    static constexpr std::uint32_t mixed_parents = 1;

    std::uint32_t min_id = 0;
    std::uint32_t max_id = 0;
    std::uint32_t flags = 0;
    // Ascending by id, each id once.
    std::vector<entry> entries;

    entry *find(std::uint32_t id);
    bool covers(std::uint32_t id) const { return !entries.empty() && id >= min_id && id <= max_id; }
    // Null when the block holds the id already, or when not forced and the id lies outside the
    // block's range.
    entry *insert(const entry &ent, bool forced);
    // Places the entries of a sorted run that the block does not hold yet; true when one of
    // the placed entries has a parent other than folder_id.
    bool insert_range(const entry *first, const entry *last, std::uint32_t folder_id);
    bool remove(std::uint32_t id);
    bool is_full() const { return entries.size() >= capacity; }
    std::size_t free_slots() const { return is_full() ? 0 : capacity - entries.size(); }
    // Moves the upper half into a new block; both halves recompute mixed_parents.
    std::unique_ptr<entry_block> split(std::uint32_t folder_id);
    bool add_child_id(std::uint32_t parent_id, std::uint32_t child_id);

private:
    void fit_range();
    std::vector<entry>::iterator lower_bound(std::uint32_t id);
};

struct children_result {
    enum status_code : std::uint32_t {
        listed = 0,
        // The parent or its children are not cached.
        parent_not_loaded = 1,
        // The parent is the folder itself and not all its children are cached.
        folder_incomplete = 2,
    };
    std::vector<entry *> entries;
    std::uint32_t status = listed;
};

class visible_folder {
public:
    // Bit of flags: every direct child of the folder is cached.
    static constexpr std::uint32_t children_complete = 1;

    explicit visible_folder(std::uint32_t folder_id)
        : folder_id(folder_id) {}

    entry *find_entry(std::uint32_t id);
    // Null when the folder holds the id already; nothing changes then.
    entry *add_entry(const entry &ent);
    // Sorts the batch in place (ids distinct) and caches copies of its entries.
    bool add_entries(std::vector<entry> &batch, bool mark_children_complete);
    bool remove_entry(std::uint32_t id);
    bool add_child_id(std::uint32_t parent_id, std::uint32_t child_id);
    bool remove_child_id(std::uint32_t parent_id, std::uint32_t child_id);
    // Keeps the children lists and the block's parent flag right after a cached entry took
    // another parent inside this folder.
    void reparent(std::uint32_t id, std::uint32_t old_parent, std::uint32_t new_parent);
    children_result get_children(std::uint32_t parent_id);

    std::uint32_t flags = 0;
    const std::uint32_t folder_id;
    // Ordered by id range: every id of a block is above every id of the blocks before it.
    std::vector<std::unique_ptr<entry_block>> blocks;

private:
    // Index of the first block whose max_id is not below the id; blocks.size() when none.
    std::size_t block_at_or_after(std::uint32_t id) const;
    void append_runs(const entry *first, const entry *last);
    void split_at(std::size_t index);
};

} // namespace ulmaro::epoc::msv
