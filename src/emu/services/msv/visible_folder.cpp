#include "services/msv/visible_folder.h"

#include <algorithm>
#include <iterator>

namespace ulmaro::epoc::msv {

namespace {

bool by_id(const entry &ent, std::uint32_t id) {
    return ent.id < id;
}

bool has_foreign_parent(const entry *first, const entry *last, std::uint32_t folder_id) {
    return std::any_of(first, last, [folder_id](const entry &ent) { return ent.parent_id != folder_id; });
}

} // namespace

std::vector<entry>::iterator entry_block::lower_bound(std::uint32_t id) {
    return std::lower_bound(entries.begin(), entries.end(), id, by_id);
}

void entry_block::fit_range() {
    if (!entries.empty()) {
        min_id = entries.front().id;
        max_id = entries.back().id;
    }
}

entry *entry_block::find(std::uint32_t id) {
    if (!covers(id)) {
        return nullptr;
    }
    const auto at = lower_bound(id);
    return at != entries.end() && at->id == id ? &*at : nullptr;
}

entry *entry_block::insert(const entry &ent, bool forced) {
    if (find(ent.id)) {
        return nullptr;
    }
    if (!forced && !covers(ent.id)) {
        return nullptr;
    }
    const bool was_empty = entries.empty();
    const auto at = entries.insert(lower_bound(ent.id), ent);
    if (was_empty) {
        min_id = max_id = ent.id;
    } else {
        min_id = std::min(min_id, ent.id);
        max_id = std::max(max_id, ent.id);
    }
    return &*at;
}

bool entry_block::insert_range(const entry *first, const entry *last, std::uint32_t folder_id) {
    if (first == last) {
        return false;
    }
    bool foreign = false;
    if (entries.empty()) {
        entries.assign(first, last);
        foreign = has_foreign_parent(first, last, folder_id);
    } else {
        // One merge of the held entries and the run, the run's ids already held skipped.
        std::vector<entry> merged;
        merged.reserve(entries.size() + static_cast<std::size_t>(last - first));
        auto held = entries.begin();
        for (const entry *run = first; run != last; ++run) {
            while (held != entries.end() && held->id < run->id) {
                merged.push_back(std::move(*held++));
            }
            if (held != entries.end() && held->id == run->id) {
                continue;
            }
            merged.push_back(*run);
            foreign = foreign || run->parent_id != folder_id;
        }
        std::move(held, entries.end(), std::back_inserter(merged));
        entries = std::move(merged);
    }
    fit_range();
    return foreign;
}

bool entry_block::remove(std::uint32_t id) {
    const auto at = lower_bound(id);
    if (at == entries.end() || at->id != id) {
        return false;
    }
    entries.erase(at);
    fit_range();
    return true;
}

std::unique_ptr<entry_block> entry_block::split(std::uint32_t folder_id) {
    auto upper = std::make_unique<entry_block>();
    const auto half = entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2);
    upper->entries.assign(std::make_move_iterator(half), std::make_move_iterator(entries.end()));
    entries.erase(half, entries.end());
    for (entry_block *part : {this, upper.get()}) {
        part->fit_range();
        const bool foreign = has_foreign_parent(part->entries.data(), part->entries.data() + part->entries.size(),
            folder_id);
        part->flags = foreign ? (part->flags | mixed_parents) : (part->flags & ~mixed_parents);
    }
    return upper;
}

bool entry_block::add_child_id(std::uint32_t parent_id, std::uint32_t child_id) {
    entry *parent = find(parent_id);
    if (!parent) {
        return false;
    }
    auto &ids = parent->children_ids;
    const auto at = std::lower_bound(ids.begin(), ids.end(), child_id);
    if (at != ids.end() && *at == child_id) {
        return false;
    }
    ids.insert(at, child_id);
    return true;
}

std::size_t visible_folder::block_at_or_after(std::uint32_t id) const {
    // The ranges are disjoint and ascending, so the blocks are ordered by max_id too.
    const auto at = std::lower_bound(blocks.begin(), blocks.end(), id,
        [](const std::unique_ptr<entry_block> &block, std::uint32_t wanted) { return block->max_id < wanted; });
    return static_cast<std::size_t>(at - blocks.begin());
}

entry *visible_folder::find_entry(std::uint32_t id) {
    const std::size_t at = block_at_or_after(id);
    return at < blocks.size() ? blocks[at]->find(id) : nullptr;
}

void visible_folder::split_at(std::size_t index) {
    auto upper = blocks[index]->split(folder_id);
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(upper));
}

entry *visible_folder::add_entry(const entry &ent) {
    if (blocks.empty()) {
        auto block = std::make_unique<entry_block>();
        entry *placed = block->insert(ent, true);
        if (ent.parent_id != folder_id) {
            block->flags |= entry_block::mixed_parents;
        }
        blocks.push_back(std::move(block));
        return placed;
    }
    std::size_t at = block_at_or_after(ent.id);
    if (at == blocks.size()) {
        at = blocks.size() - 1;
    }
    entry_block &block = *blocks[at];
    if (block.find(ent.id)) {
        return nullptr;
    }
    entry *placed = block.insert(ent, true);
    if (ent.parent_id != folder_id) {
        block.flags |= entry_block::mixed_parents;
        add_child_id(ent.parent_id, ent.id);
    }
    if (block.is_full()) {
        split_at(at);
        return find_entry(ent.id);
    }
    return placed;
}

void visible_folder::append_runs(const entry *first, const entry *last) {
    while (first != last) {
        const std::size_t take = std::min<std::size_t>(entry_block::capacity, static_cast<std::size_t>(last - first));
        auto block = std::make_unique<entry_block>();
        if (block->insert_range(first, first + take, folder_id)) {
            block->flags |= entry_block::mixed_parents;
        }
        blocks.push_back(std::move(block));
        first += take;
    }
}

bool visible_folder::add_entries(std::vector<entry> &batch, bool mark_children_complete) {
    std::sort(batch.begin(), batch.end(), [](const entry &a, const entry &b) { return a.id < b.id; });
    const entry *next = batch.data();
    const entry *const end = batch.data() + batch.size();
    if (blocks.empty()) {
        append_runs(next, end);
    } else {
        for (std::size_t at = 0; at < blocks.size(); at++) {
            entry_block &block = *blocks[at];
            const entry *run_end = std::upper_bound(next, end, block.max_id,
                [](std::uint32_t id, const entry &ent) { return id < ent.id; });
            if (block.insert_range(next, run_end, folder_id)) {
                block.flags |= entry_block::mixed_parents;
            }
            next = run_end;
            if (block.is_full()) {
                split_at(at);
            }
            if (at + 1 == blocks.size() && next != end) {
                entry_block &last = *blocks[at];
                const std::size_t take = std::min(last.free_slots(), static_cast<std::size_t>(end - next));
                if (last.insert_range(next, next + take, folder_id)) {
                    last.flags |= entry_block::mixed_parents;
                }
                next += take;
                append_runs(next, end);
                break;
            }
        }
    }
    if (mark_children_complete) {
        flags |= children_complete;
    }
    return true;
}

bool visible_folder::remove_entry(std::uint32_t id) {
    const std::size_t at = block_at_or_after(id);
    if (at == blocks.size() || !blocks[at]->covers(id) || !blocks[at]->remove(id)) {
        return false;
    }
    if (blocks[at]->entries.empty()) {
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
}

bool visible_folder::add_child_id(std::uint32_t parent_id, std::uint32_t child_id) {
    const std::size_t at = block_at_or_after(parent_id);
    return at < blocks.size() && blocks[at]->add_child_id(parent_id, child_id);
}

bool visible_folder::remove_child_id(std::uint32_t parent_id, std::uint32_t child_id) {
    entry *parent = find_entry(parent_id);
    if (!parent) {
        return false;
    }
    auto &ids = parent->children_ids;
    const auto at = std::lower_bound(ids.begin(), ids.end(), child_id);
    if (at == ids.end() || *at != child_id) {
        return false;
    }
    ids.erase(at);
    return true;
}

void visible_folder::reparent(std::uint32_t id, std::uint32_t old_parent, std::uint32_t new_parent) {
    if (old_parent == new_parent) {
        return;
    }
    remove_child_id(old_parent, id);
    if (new_parent != folder_id) {
        const std::size_t at = block_at_or_after(id);
        if (at < blocks.size() && blocks[at]->covers(id)) {
            blocks[at]->flags |= entry_block::mixed_parents;
        }
        add_child_id(new_parent, id);
    }
}

children_result visible_folder::get_children(std::uint32_t parent_id) {
    children_result result;
    if (parent_id == folder_id) {
        if (!(flags & children_complete)) {
            result.status = children_result::folder_incomplete;
            return result;
        }
        for (const auto &block : blocks) {
            const bool mixed = block->flags & entry_block::mixed_parents;
            for (entry &ent : block->entries) {
                if (!mixed || ent.parent_id == folder_id) {
                    result.entries.push_back(&ent);
                }
            }
        }
        return result;
    }
    entry *parent = find_entry(parent_id);
    if (!parent || !(parent->flags & entry_flags::children_loaded)) {
        result.status = children_result::parent_not_loaded;
        return result;
    }
    result.entries.reserve(parent->children_ids.size());
    for (const std::uint32_t child : parent->children_ids) {
        if (entry *found = find_entry(child)) {
            result.entries.push_back(found);
        }
    }
    return result;
}

} // namespace ulmaro::epoc::msv
