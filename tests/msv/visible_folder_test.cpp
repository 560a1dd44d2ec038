// The visible-folder cache: block sizes and ranges through batches, single adds and splits,
// duplicates, unsigned id order, the children listing statuses, and a randomised model of the
// cache against std::map.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "services/msv/visible_folder.h"

using namespace ulmaro::epoc::msv;

namespace {

constexpr std::uint32_t folder_id = 0x1002;

// The entries all belong to the tested folder's cache through visible_parent; parent_id tells a
// direct child from a deeper one.
entry make(std::uint32_t id, std::uint32_t parent = folder_id) {
    entry ent;
    ent.id = id;
    ent.parent_id = parent;
    ent.visible_parent = folder_id;
    return ent;
}

std::vector<entry> batch_of(std::uint32_t first, std::uint32_t count, std::uint32_t step = 1) {
    std::vector<entry> batch;
    for (std::uint32_t i = 0; i < count; i++) {
        batch.push_back(make(first + i * step));
    }
    return batch;
}

struct block_shape {
    std::size_t size;
    std::uint32_t min_id;
    std::uint32_t max_id;
    bool operator==(const block_shape &) const = default;
};

std::vector<block_shape> shape(const visible_folder &folder) {
    std::vector<block_shape> out;
    for (const auto &block : folder.blocks) {
        out.push_back({block->entries.size(), block->min_id, block->max_id});
    }
    return out;
}

std::vector<std::uint32_t> ids_of(const children_result &listed) {
    std::vector<std::uint32_t> ids;
    for (const entry *ent : listed.entries) {
        ids.push_back(ent->id);
    }
    return ids;
}

TEST(VisibleFolder, BatchIntoEmptyFolderMakesRunsOf120AndFullBlocksSplitWhenReached) {
    visible_folder folder(folder_id);
    // Ids 1000, 1002 up to 1498, handed over in reverse, so the runs below come out only if the
    // add sorts them: 120 ids from 1000 reach 1238, the next 120 reach 1478, and 10 are left.
    auto batch = batch_of(1000, 250, 2);
    std::reverse(batch.begin(), batch.end());
    ASSERT_TRUE(folder.add_entries(batch, false));
    EXPECT_EQ(batch.front().id, 1000u) << "the caller's batch is left sorted";
    EXPECT_EQ(shape(folder), (std::vector<block_shape>{{120, 1000, 1238}, {120, 1240, 1478}, {10, 1480, 1498}}));

    // An add into the first full block splits it 60/61; a batch walking past the second splits it.
    ASSERT_NE(folder.add_entry(make(1001)), nullptr);
    // The new id goes in before the cut: 121 entries are cut after the first 60, and with 1001
    // among them those end at 1116 instead of 1118.
    EXPECT_EQ(shape(folder),
        (std::vector<block_shape>{{60, 1000, 1116}, {61, 1118, 1238}, {120, 1240, 1478}, {10, 1480, 1498}}));
    // The walk to the last block passes the full one at 1240, which is cut into 60 and 60; 2000
    // itself joins the 10 entries at the end.
    std::vector<entry> above = {make(2000)};
    folder.add_entries(above, false);
    EXPECT_EQ(shape(folder), (std::vector<block_shape>{{60, 1000, 1116}, {61, 1118, 1238}, {60, 1240, 1358},
                                 {60, 1360, 1478}, {11, 1480, 2000}}));
}

TEST(VisibleFolder, AddReachingCapacitySplitsInHalvesAndReturnsTheEntryWhereItLives) {
    visible_folder folder(folder_id);
    // A message under the folder with children, so that the children lists span both halves.
    ASSERT_NE(folder.add_entry(make(1)), nullptr);
    // Leaves 119 entries, one short of the 120 at which a single add splits the block; a batch, in
    // contrast, can leave blocks of 120 standing.
    for (std::uint32_t id = 2; id < 120; id++) {
        ASSERT_NE(folder.add_entry(make(id, 1)), nullptr);
    }
    ASSERT_EQ(folder.blocks.size(), 1u);
    entry *last = folder.add_entry(make(120, 1));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(shape(folder), (std::vector<block_shape>{{60, 1, 60}, {60, 61, 120}}));
    EXPECT_EQ(last->id, 120u);
    EXPECT_EQ(last, folder.find_entry(120));
    // The split moves the new entry into the second block, so a pointer taken before the split
    // would no longer point at it.
    EXPECT_EQ(last, &folder.blocks[1]->entries.back());
    EXPECT_TRUE(folder.blocks[0]->flags & entry_block::mixed_parents);
    // The second block holds nothing but children of 1, yet carries the flag: it marks a block
    // with entries that are not direct children of the folder, not one with several parents.
    EXPECT_TRUE(folder.blocks[1]->flags & entry_block::mixed_parents);

    entry *parent = folder.find_entry(1);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->children_ids.size(), 119u) << "each add recorded the child with its cached parent";
    // Set by hand, since adding children does not set it; without it get_children(1) answers
    // parent_not_loaded.
    parent->flags |= entry_flags::children_loaded;
    const children_result listed = folder.get_children(1);
    EXPECT_EQ(listed.status, children_result::listed);
    ASSERT_EQ(listed.entries.size(), 119u);
    EXPECT_EQ(listed.entries.front()->id, 2u);
    EXPECT_EQ(listed.entries.back()->id, 120u);

    // Direct children only, also from blocks that hold deeper entries.
    std::vector<entry> none;
    // Passing true marks the folder's children as complete, even with nothing to add; before that,
    // a listing of the folder answers folder_incomplete.
    folder.add_entries(none, true);
    EXPECT_EQ(folder.blocks.size(), 2u) << "an empty batch makes no block";
    EXPECT_EQ(ids_of(folder.get_children(folder_id)), std::vector<std::uint32_t>{1});
}

TEST(VisibleFolder, DuplicateAddGivesNoneAndChangesNothing) {
    visible_folder folder(folder_id);
    auto batch = batch_of(10, 5);
    folder.add_entries(batch, true);
    // Gives 12 a child and the block its mixed flag, so that the state saved below is one that a
    // wrongly accepted second add could disturb.
    folder.add_entry(make(20, 12));
    const auto before = shape(folder);
    const auto children_before = folder.find_entry(12)->children_ids;
    const std::uint32_t block_flags = folder.blocks[0]->flags;

    // A direct child, a deeper one, and a cached id under another parent: the id alone decides
    // what is a duplicate.
    for (const entry &again : {make(12), make(20, 12), make(10, 99)}) {
        EXPECT_EQ(folder.add_entry(again), nullptr) << again.id;
    }
    EXPECT_EQ(shape(folder), before);
    EXPECT_EQ(folder.find_entry(12)->children_ids, children_before);
    EXPECT_EQ(folder.blocks[0]->flags, block_flags);
    EXPECT_EQ(folder.flags, visible_folder::children_complete);
    EXPECT_FALSE(folder.add_child_id(12, 20)) << "a child already listed";
    EXPECT_EQ(folder.find_entry(12)->children_ids, children_before);
}

TEST(VisibleFolder, PlacesByUnsignedIdAcrossBlocks) {
    visible_folder folder(folder_id);
    // The batch ends at 0x7FFFFFC7, just below the point where a signed comparison would turn:
    // 0x80000000 would count as negative and sort before these ids.
    auto batch = batch_of(0x7FFFFF00, 200);
    folder.add_entries(batch, true);
    // Below every id: into the first block; above every id: into the last.
    folder.add_entry(make(0x80000000));
    // Comes after 0x80000000 in time but must be placed before it in the last block.
    folder.add_entry(make(0x7FFFFFFF));
    folder.add_entry(make(5));
    EXPECT_EQ(folder.blocks.front()->min_id, 5u);
    EXPECT_EQ(folder.blocks.back()->max_id, 0x80000000u);
    const auto ids = ids_of(folder.get_children(folder_id));
    ASSERT_EQ(ids.size(), 203u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids[ids.size() - 2], 0x7FFFFFFFu);
    EXPECT_EQ(ids.back(), 0x80000000u);
}

TEST(VisibleFolder, BatchesSkipCachedIdsAndFillTheLastBlockFirst) {
    visible_folder folder(folder_id);
    auto first = batch_of(100, 100);
    folder.add_entries(first, false);
    // 199 is the block's max and cached: skipped, not cached again in a new block.
    auto more = batch_of(199, 150);
    folder.add_entries(more, false);
    EXPECT_EQ(shape(folder), (std::vector<block_shape>{{120, 100, 219}, {120, 220, 339}, {9, 340, 348}}));
    EXPECT_EQ(folder.find_entry(199)->id, 199u);
}

TEST(VisibleFolder, ChildrenStatusesAndRemoval) {
    visible_folder folder(folder_id);
    EXPECT_EQ(folder.get_children(folder_id).status, children_result::folder_incomplete);
    folder.add_entry(make(7));
    folder.add_entry(make(8, 7));
    // Single adds do not tell the cache that it knows the folder's children in full, so the status
    // stays the same.
    EXPECT_EQ(folder.get_children(folder_id).status, children_result::folder_incomplete);
    // Child 8 is cached, but a list that may be partial must not pass for a full one.
    EXPECT_EQ(folder.get_children(7).status, children_result::parent_not_loaded) << "children not loaded";
    EXPECT_EQ(folder.get_children(9).status, children_result::parent_not_loaded) << "parent not cached";
    EXPECT_TRUE(folder.get_children(9).entries.empty());

    EXPECT_FALSE(folder.remove_entry(9));
    EXPECT_TRUE(folder.remove_entry(8));
    EXPECT_TRUE(folder.remove_entry(7));
    EXPECT_TRUE(folder.blocks.empty()) << "a block that loses its last entry is freed";
}

// The cache under random adds, batches and removals against a std::map of the same entries:
// every cached entry is found and nothing else, blocks stay ordered and disjoint, a block
// without the parent flag holds only direct children, and the folder's listing is the map's.
TEST(VisibleFolder, RandomisedAgainstMap) {
    std::mt19937 random(20261229);
    visible_folder folder(folder_id);
    std::map<std::uint32_t, std::uint32_t> model; // id -> parent
    std::vector<entry> none;
    folder.add_entries(none, true);
    auto some_id = [&]() -> std::uint32_t {
        // A narrow range, so that adds meet cached ids, and the two halves of the id space.
        const std::uint32_t low = random() % 3000;
        // One id in eight lies between 0x7FFFF000 and 0x8000076E, and so on either side of
        // 0x80000000.
        return random() % 8 == 0 ? 0x7FFFF000u + low * 2 : low;
    };
    for (int step = 0; step < 6000; step++) {
        const int what = random() % 10;
        if (what < 5) {
            const std::uint32_t id = some_id();
            const std::uint32_t parent = random() % 4 == 0 && !model.empty() ? model.begin()->first : folder_id;
            entry *placed = folder.add_entry(make(id, parent));
            EXPECT_EQ(placed != nullptr, !model.count(id));
            if (placed) {
                EXPECT_EQ(placed->id, id);
                model[id] = parent;
            }
        } else if (what < 7) {
            // Collected in a map first, so that a batch holds no id twice; ids that are already
            // cached may still occur in it.
            std::map<std::uint32_t, entry> distinct;
            const int n = random() % 300;
            for (int i = 0; i < n; i++) {
                const std::uint32_t id = some_id();
                distinct.emplace(id, make(id, random() % 5 == 0 ? id + 1 : folder_id));
            }
            std::vector<entry> batch;
            for (auto &[id, ent] : distinct) {
                batch.push_back(ent);
            }
            std::shuffle(batch.begin(), batch.end(), random);
            folder.add_entries(batch, false);
            for (const entry &ent : batch) {
                // emplace keeps the parent of an id the model already has, just as the batch add
                // skips cached ids.
                model.emplace(ent.id, ent.parent_id);
            }
        } else {
            // About half of the removals pick a cached id, as a random one may miss the cache.
            const std::uint32_t id = random() % 2 && !model.empty() ? std::next(model.begin(), random() % model.size())->first
                                                                     : some_id();
            EXPECT_EQ(folder.remove_entry(id), model.erase(id) == 1);
        }
        // The full check runs at steps 499, 999 and so on to 5999, twelve times in all.
        if (step % 500 != 499) {
            continue;
        }
        std::uint32_t previous_max = 0;
        bool first = true;
        std::size_t total = 0;
        for (const auto &block : folder.blocks) {
            ASSERT_FALSE(block->entries.empty());
            EXPECT_TRUE(first || block->min_id > previous_max);
            // The stored range may be wider than the entries, so the bounds are not compared for
            // equality.
            EXPECT_LE(block->min_id, block->entries.front().id);
            EXPECT_GE(block->max_id, block->entries.back().id);
            for (std::size_t i = 1; i < block->entries.size(); i++) {
                EXPECT_LT(block->entries[i - 1].id, block->entries[i].id);
            }
            // The check goes one way: a flagged block may hold nothing but direct children, for
            // instance after its deeper entries were removed.
            if (!(block->flags & entry_block::mixed_parents)) {
                for (const entry &ent : block->entries) {
                    EXPECT_EQ(ent.parent_id, folder_id);
                }
            }
            previous_max = block->max_id;
            first = false;
            total += block->entries.size();
        }
        // Equal totals here, together with each model id being found below, rule out extra entries
        // in the cache.
        EXPECT_EQ(total, model.size());
        for (const auto &[id, parent] : model) {
            const entry *found = folder.find_entry(id);
            ASSERT_NE(found, nullptr) << id;
            EXPECT_EQ(found->parent_id, parent);
        }
        for (int probe = 0; probe < 200; probe++) {
            const std::uint32_t id = some_id();
            EXPECT_EQ(folder.find_entry(id) != nullptr, model.count(id) == 1) << id;
        }
        std::vector<std::uint32_t> direct;
        for (const auto &[id, parent] : model) {
            if (parent == folder_id) {
                direct.push_back(id);
            }
        }
        // The map walks its ids in ascending unsigned order, so this also checks the order of the
        // listing across blocks. It relies on the folder still being marked complete by the empty
        // batch at the start.
        EXPECT_EQ(ids_of(folder.get_children(folder_id)), direct);
    }
}

} // namespace
