// Stored drawing commands and segment lists: pruning by count and age, the merge hook, closing
// a redraw, the references segments hold on fonts and bitmaps, and snapshot images.

#include "kernel/kernel_obj.h"
#include "services/window/drawing/gdi_store.h"

#include <gtest/gtest.h>

#include <any>

namespace ulmaro::epoc {
namespace {

using seg_kind = gdi_store_command_segment_kind;

// A server object as the font and bitmap server would hand it out: its owner holds one
// reference.
struct fake_server_object : ref_count_object {
    fake_server_object() { count = 1; }
};

// The objects are members of the fixture because gtest runs TearDown after the test body's locals
// are gone. Every list and segment a test declares has released its references by then, so a count
// other than 1 means a reference was leaked or given back twice.
class window_gdi_store : public ::testing::Test {
protected:
    fake_server_object font_a, font_b, bitmap;

    void TearDown() override {
        // Whatever a test stored, every reference taken was given back.
        EXPECT_EQ(font_a.count, 1);
        EXPECT_EQ(font_b.count, 1);
        EXPECT_EQ(bitmap.count, 1);
    }

    // The array dies when this returns, so the command is usable afterwards only because it keeps
    // its own copy of the text. The length 2 leaves out the literal's terminator.
    static gdi_store_command text_with(ref_count_object *font) {
        const char16_t units[] = u"hi";
        return gdi_store_command::text({}, units, 2, {0, 0, 10, 10}, 0, font);
    }

    // The flag decides which source member is written and is also stored in the command, so that a
    // reader picks the same member again. The mask is an object in either case.
    static gdi_store_command blit(const void *source, const void *mask, std::uint32_t flags) {
        gdi_store_command command;
        command.kind = gdi_store_command_kind::bitmap_blit;
        auto &b = command.payload.bitmap_blit;
        if (flags & blit_source_is_record) {
            b.source.record = static_cast<const std::uint8_t *>(source);
        } else {
            b.source.object = static_cast<ref_count_object *>(const_cast<void *>(source));
        }
        b.mask.object = static_cast<ref_count_object *>(const_cast<void *>(mask));
        b.flags = flags;
        return command;
    }

    // A list of direct segments with the given ages (microseconds before now), oldest first.
    static gdi_store_command_segment_list list_of_ages(std::uint64_t now, const std::vector<std::uint64_t> &ages) {
        gdi_store_command_segment_list list;
        for (std::size_t i = 0; i < ages.size(); i++) {
            // The index becomes the x of a one-pixel rect, which serves as the segment's identity:
            // xs() reads it back to tell which entries survived.
            auto *s = list.new_segment({static_cast<std::int32_t>(i), 0, 1, 1}, seg_kind::direct);
            // The subtraction is unsigned, so an age must not exceed now.
            s->timestamp = now - ages[i];
        }
        // new_segment makes the newest segment current, and prune treats the current one
        // specially. Clearing it gives plain entries; a test that needs a current segment sets its
        // own.
        list.current = nullptr;
        return list;
    }

    // Reports the x of each segment's first rect, or -1 for an empty region. A merged segment
    // therefore shows only its first part.
    static std::vector<std::int32_t> xs(const gdi_store_command_segment_list &list) {
        std::vector<std::int32_t> out;
        for (const auto &s : list.segments) {
            out.push_back(s->region.rects.empty() ? -1 : s->region.rects[0].top.x);
        }
        return out;
    }
};

TEST_F(window_gdi_store, commands_copy_their_data_and_share_it) {
    const char16_t units[] = {'a', 'b', 'c'};
    auto text = gdi_store_command::text({{1, 2, 3, 4}}, units, 2, {1, 2, 3, 4}, 2, &font_a);
    // The source has three units and no terminator. Asking for two must leave out the 'c' and add
    // the 0 that the u16string constructor needs to find the end.
    EXPECT_EQ(std::u16string(text.payload.text.text), u"ab") << "n units and a terminating 0";
    const vec2 points[] = {{1, 1}, {2, 2}};
    auto polygon = gdi_store_command::polygon({}, 1, points, 2);
    const auto copy = polygon;
    EXPECT_EQ(copy.payload.polygon.points, polygon.payload.polygon.points) << "copies share, never copy points";
    EXPECT_EQ(polygon.keep_alive.use_count(), 2);
    EXPECT_EQ(copy.payload.polygon.points[1], (vec2{2, 2}));
    // References are taken when a segment stores the command, so the caller must keep the font
    // alive while it holds only the command.
    EXPECT_EQ(font_a.count, 1) << "a bare command takes no reference";
}

TEST_F(window_gdi_store, object_refs_hold_one_reference_each) {
    {
        object_ref held(&font_a);
        EXPECT_EQ(font_a.count, 2);
        object_ref copy = held;
        EXPECT_EQ(font_a.count, 3);
        object_ref moved = std::move(copy);
        EXPECT_EQ(font_a.count, 3);
        EXPECT_FALSE(copy);
        // font_a drops from 3 to 2, its owner and held, while font_b rises from 1 to 2. The
        // scope's end then destroys moved, which brings font_b back to 1 for TearDown.
        moved = object_ref(&font_b);
        EXPECT_EQ(font_a.count, 2) << "replacing releases the old object";
        EXPECT_EQ(font_b.count, 2);
        held.reset();
        EXPECT_EQ(font_a.count, 1);
        EXPECT_EQ(moved.get(), &font_b);
    }
}

TEST_F(window_gdi_store, segments_hold_each_font_and_bitmap_once) {
    const std::uint8_t record[76] = {};
    {
        gdi_store_command_segment segment;
        segment.add_command(text_with(&font_a));
        segment.add_command(text_with(&font_a));
        segment.add_command(text_with(&font_b));
        segment.add_command(text_with(nullptr));
        // One object as both source and mask still counts once: bitmap goes from 1 to 2, not 3.
        segment.add_command(blit(&bitmap, &bitmap, 0));
        // A record is plain bytes without a reference count, so the segment has to check the flag
        // before it treats the source as an object.
        segment.add_command(blit(record, nullptr, blit_source_is_record));
        segment.add_command(blit(nullptr, nullptr, 0));
        EXPECT_EQ(font_a.count, 2);
        EXPECT_EQ(font_b.count, 2);
        EXPECT_EQ(bitmap.count, 2);
        EXPECT_EQ(segment.fonts.size(), 2u);
        EXPECT_EQ(segment.bitmaps.size(), 1u) << "a record source adds nothing";
        EXPECT_EQ(segment.commands.size(), 7u) << "commands without font or source are stored as they come";
    }
}

TEST_F(window_gdi_store, twenty_one_direct_segments_keep_twelve) {
    const std::uint64_t now = 10'000'000;
    // All ages are zero, so only the count can trigger pruning. One entry over the limit of 20
    // cuts the list to its first twelve, and entries 12 to 20 go.
    auto list = list_of_ages(now, std::vector<std::uint64_t>(21, 0));
    EXPECT_TRUE(list.prune(nullptr, now));
    EXPECT_EQ(xs(list), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    auto twenty = list_of_ages(now, std::vector<std::uint64_t>(20, 0));
    EXPECT_FALSE(twenty.prune(nullptr, now));
    EXPECT_EQ(twenty.segments.size(), 20u);

    // The current segment and other kinds are skipped when counting which to keep.
    auto mixed = list_of_ages(now, std::vector<std::uint64_t>(22, 0));
    // Of 22 entries, the redraw and the current one are exempt, which leaves 20 candidates.
    // Pruning still happens, so the trigger counts more than the candidates. Twelve candidates
    // plus the two exempt entries give the 14 that stay.
    mixed.segments[0]->kind = seg_kind::redraw_done;
    mixed.current = mixed.segments[1].get();
    EXPECT_TRUE(mixed.prune(nullptr, now));
    EXPECT_EQ(xs(mixed), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(mixed.current, mixed.segments[1].get());

    gdi_store_command_segment_list empty;
    EXPECT_FALSE(empty.prune(nullptr, now));
}

TEST_F(window_gdi_store, stale_direct_segments_go_once_the_current_one_ages) {
    const std::uint64_t now = 100'000'000;
    auto list = list_of_ages(now, {3'000'000, 1'000'000, 1'500'000});
    // The current segment is 1.5 seconds old, which opens the age check. Entry 0 at 3 seconds
    // goes, and entry 1 at exactly 1 second stays.
    list.current = list.segments[2].get();
    EXPECT_TRUE(list.prune(nullptr, now));
    EXPECT_EQ(xs(list), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(list.current, nullptr) << "the next command opens a new segment";
    // This is the former current segment, now at index 1. It is kept and its timestamp moves from
    // 98,500,000 to now.
    EXPECT_EQ(list.segments[1]->timestamp, now);

    // Exactly one second is not stale.
    auto fresh = list_of_ages(now, {3'000'000, 1'000'000});
    // Entry 0 is 3 seconds old here too, but it stays because the age of the current segment
    // decides whether stale entries are dropped at all.
    fresh.current = fresh.segments[1].get();
    EXPECT_FALSE(fresh.prune(nullptr, now));
    EXPECT_EQ(fresh.segments.size(), 2u);
    EXPECT_EQ(fresh.current, fresh.segments[1].get());

    // A clock that went back makes nothing stale.
    auto future = list_of_ages(now, {0, 0});
    future.current = future.segments[1].get();
    // Both timestamps lie 5 seconds after the time passed in. A bare unsigned difference would
    // wrap to a huge age and drop entry 0.
    EXPECT_FALSE(future.prune(nullptr, now - 5'000'000));
}

TEST_F(window_gdi_store, merge_replaces_the_prefix_up_to_the_last_marked_entry) {
    const std::uint64_t now = 100'000'000;
    // Entry 1 is a redraw, unmarked, yet inside the merged prefix; entry 2 is stale.
    auto list = list_of_ages(now, {100, 100, 5'000'000, 100, 1'500'000});
    list.segments[1]->kind = seg_kind::redraw_done;
    // The merge below copies regions but no commands, so this font reference must be released when
    // the merged prefix is replaced. TearDown checks that.
    list.segments[0]->add_command(text_with(&font_a));
    list.current = list.segments[4].get();
    std::size_t merged_count = 0;
    // The hook gets the start of the prefix and its length. It only reads the entries, which stay
    // owned by the list, and returns the segment that takes their place.
    const auto merge = [&](std::unique_ptr<gdi_store_command_segment> *first, std::size_t count) {
        merged_count = count;
        auto merged = std::make_unique<gdi_store_command_segment>();
        merged->kind = seg_kind::redraw_done;
        for (std::size_t i = 0; i < count; i++) {
            merged->region.add_region(first[i]->region);
        }
        return merged;
    };
    EXPECT_TRUE(list.prune(merge, now));
    // Only entry 2 is marked, so the prefix is entries 0 to 2. Entry 3 is fresh and entry 4 is
    // current, and both follow the merged segment unchanged.
    EXPECT_EQ(merged_count, 3u);
    ASSERT_EQ(list.segments.size(), 3u);
    EXPECT_EQ(list.segments[0]->region.rects.size(), 3u);
    EXPECT_EQ(xs(list), (std::vector<std::int32_t>{0, 3, 4}));

    // A merge that gives nothing falls back to dropping the marked entries.
    auto again = list_of_ages(now, {100, 5'000'000, 100, 1'500'000});
    again.current = again.segments[3].get();
    // Only the marked entry 1 is dropped. Entry 0 would have been part of the merged prefix but
    // survives the fallback.
    EXPECT_TRUE(again.prune([](auto *, std::size_t) { return nullptr; }, now));
    EXPECT_EQ(xs(again), (std::vector<std::int32_t>{0, 2, 3}));
}

TEST_F(window_gdi_store, finished_redraw_drops_what_it_covers) {
    gdi_store_command_segment_list list;
    list.new_segment({0, 0, 100, 100}, seg_kind::direct)->add_command(text_with(&font_a));
    list.new_segment({0, 0, 50, 50}, seg_kind::redraw_done);
    list.new_segment({150, 0, 10, 10}, seg_kind::direct);
    auto *other_pending = list.new_segment({0, 0, 100, 100}, seg_kind::redraw_pending);
    // The newest entry is the one finish_redraw closes. Its 120 by 120 area covers the first two
    // segments, which go, and ends left of x 150, so the third stays. The other pending redraw is
    // covered as well but is kept, since it isn't finished.
    auto *redraw = list.new_segment({0, 0, 120, 120}, seg_kind::redraw_pending);
    list.finish_redraw();
    ASSERT_EQ(list.segments.size(), 3u);
    EXPECT_EQ(list.segments[0]->region.rects, (std::vector<rect>{{150, 0, 10, 10}})) << "outside: kept";
    EXPECT_EQ(list.segments[1].get(), other_pending);
    EXPECT_EQ(other_pending->kind, seg_kind::redraw_pending);
    EXPECT_EQ(redraw->kind, seg_kind::redraw_done);
    EXPECT_EQ(list.current, redraw);

    // A partial cover leaves the rest of the region; an unfinished newest entry changes nothing.
    gdi_store_command_segment_list partial;
    auto *old = partial.new_segment({0, 0, 100, 10}, seg_kind::direct);
    partial.new_segment({0, 0, 50, 10}, seg_kind::redraw_pending);
    partial.finish_redraw();
    // The redraw covers x 0 to 49 of the 100-wide strip, so what is left starts at 50 and is 50
    // wide.
    EXPECT_EQ(old->region.rects, (std::vector<rect>{{50, 0, 50, 10}}));
    // The newest entry is already redraw_done here, so a second call has nothing to close and both
    // segments stay.
    partial.finish_redraw();
    EXPECT_EQ(partial.segments.size(), 2u);

    // The current segment, covered and dropped, is no longer current.
    gdi_store_command_segment_list covered;
    auto *direct = covered.new_segment({0, 0, 10, 10}, seg_kind::direct);
    // Pushed by hand because new_segment would make this entry current, and the case needs the
    // covered direct segment to be current.
    covered.segments.push_back(std::make_unique<gdi_store_command_segment>());
    covered.segments.back()->kind = seg_kind::redraw_pending;
    covered.segments.back()->region.add_rect({0, 0, 10, 10});
    EXPECT_EQ(covered.current, direct);
    covered.finish_redraw();
    // The direct segment is destroyed with its entry, so a pointer left in current would dangle.
    EXPECT_EQ(covered.current, nullptr);
    EXPECT_EQ(covered.segments.size(), 1u);
}

TEST_F(window_gdi_store, snapshots_restore_segments_without_touching_counts) {
    kernel::state_archive archive;
    gdi_store_command_segment_list list;
    list.new_segment({1, 2, 3, 4}, seg_kind::redraw_done)->add_command(text_with(&font_a));
    list.new_segment({5, 6, 7, 8}, seg_kind::direct)->add_command(blit(&bitmap, nullptr, 0));
    auto single = std::make_unique<gdi_store_command_segment>();
    single->add_command(text_with(&font_b));
    std::unique_ptr<gdi_store_command_segment> none;

    list.do_state(archive);
    gdi_store_command_segment_do_state(archive, single);
    gdi_store_command_segment_do_state(archive, none);
    // The count is the owner's reference plus the one held by the saved segment; saving added
    // none.
    EXPECT_EQ(font_a.count, 2);

    archive.loading = true;
    gdi_store_command_segment_list restored;
    // A segment that exists before the load has to be replaced, not appended to: two segments are
    // expected afterwards, not three.
    restored.new_segment({9, 9, 9, 9}, seg_kind::direct);
    restored.do_state(archive);
    std::unique_ptr<gdi_store_command_segment> single_back = std::make_unique<gdi_store_command_segment>();
    // Starts out non-null so that the check below proves that loading a saved null clears the
    // pointer.
    std::unique_ptr<gdi_store_command_segment> none_back = std::make_unique<gdi_store_command_segment>();
    // Items are read back in the order they were saved: the list, the single segment, then the
    // null one.
    gdi_store_command_segment_do_state(archive, single_back);
    gdi_store_command_segment_do_state(archive, none_back);
    EXPECT_EQ(font_a.count, 2) << "loading takes no references";
    ASSERT_EQ(restored.segments.size(), 2u);
    EXPECT_EQ(restored.current, restored.segments[1].get());
    EXPECT_EQ(restored.segments[0]->region.rects, (std::vector<rect>{{1, 2, 3, 4}}));
    EXPECT_EQ(restored.segments[0]->fonts, (std::vector<ref_count_object *>{&font_a}));
    ASSERT_TRUE(single_back);
    EXPECT_EQ(std::u16string(single_back->commands.at(0).payload.text.text), u"hi");
    EXPECT_FALSE(none_back);

    // The restored list stands in for the saved one: its segments release what it held.
    for (auto &s : list.segments) {
        // Saved and restored segments now claim the same references. If both sides released them,
        // font_a would fall from 2 to 0 instead of 1, so the saved side is discarded without
        // releasing.
        gdi_store_command_segment::discard(s);
    }
    gdi_store_command_segment::discard(single);

    // An item of another type fails the load.
    kernel::state_archive wrong;
    wrong.loading = true;
    wrong.values.emplace_back(42);
    // After the failed load, restored is still destroyed at the end of the test, and the
    // references it took over must be released exactly once for TearDown to pass.
    EXPECT_THROW(restored.do_state(wrong), std::bad_any_cast);
}

} // namespace
} // namespace ulmaro::epoc
