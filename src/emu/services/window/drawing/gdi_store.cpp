/*
 * Builds drawing commands that own copies of their variable data, collects them in segments, and
 * keeps a window's segment list short. add_command takes one reference on each font and server
 * bitmap a command names and adds the command's footprint to the segment's byte count; the
 * segment's destructor gives the references back. The list thins itself by count and age in prune,
 * and finish_redraw cuts older drawing out from under the newest redraw. Snapshots go through
 * plain images of the segments: loading uses discard and from_data, which hand pointers over
 * without touching their counts.
 */
#include "services/window/drawing/gdi_store.h"

#include "common/time.h"
#include "kernel/kernel_obj.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ulmaro::epoc {

namespace {

// A clock that stepped back gives age 0 rather than a wrapped, huge one.
std::uint64_t age_at(std::uint64_t now, std::uint64_t timestamp) {
    return now > timestamp ? now - timestamp : 0;
}

// Adds the object to the list with one reference, unless it is null or already there.
void add_unique_retained(std::vector<ref_count_object *> &list, ref_count_object *object) {
    if (object && std::find(list.begin(), list.end(), object) == list.end()) {
        object->retain();
        list.push_back(object);
    }
}

// The array is value-initialised, so the extra elements after the copied ones are zero; text
// depends on that for its terminating unit. Even with nothing to copy the holder is a real,
// zero-length array.
template <typename T> std::shared_ptr<T[]> copy_array(const T *items, std::size_t count, std::size_t extra = 0) {
    auto held = std::shared_ptr<T[]>(new T[count + extra]());
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (count) {
        std::memcpy(held.get(), items, count * sizeof(T));
    }
    return held;
}

} // namespace

gdi_store_command gdi_store_command::rect_fill(gdi_store_command_kind kind, const gdi_colour &colour,
    const rect &area) {
    gdi_store_command command;
    command.kind = kind;
    command.payload.rect_fill = {colour, area};
    return command;
}

gdi_store_command gdi_store_command::polygon(const gdi_colour &colour, std::uint8_t pen_style, const vec2 *points,
    std::uint32_t count) {
    gdi_store_command command;
    command.kind = gdi_store_command_kind::polygon;
    auto held = copy_array(points, count);
    // The payload takes its pointer before the holder is moved into keep_alive. Moving the shared
    // pointer leaves the array where it is, so the pointer stays good as long as a copy of the
    // command lives.
    command.payload.polygon = {colour, pen_style, held.get(), count};
    command.keep_alive = std::move(held);
    return command;
}

// The font goes into the payload as a plain pointer with no reference taken here; that happens
// when add_command puts the command into a segment. The length excludes the extra zero unit that
// is allocated.
gdi_store_command gdi_store_command::text(const gdi_colour &colour, const char16_t *units, std::size_t n,
    const rect &box, std::int32_t alignment, ref_count_object *font) {
    gdi_store_command command;
    command.kind = gdi_store_command_kind::text;
    auto held = copy_array(units, n, 1);
    command.payload.text = {colour, held.get(), box, alignment, static_cast<std::uint32_t>(n), font};
    command.keep_alive = std::move(held);
    return command;
}

gdi_store_command gdi_store_command::clip_region(const std::vector<rect> &rects) {
    gdi_store_command command;
    command.kind = gdi_store_command_kind::clip_to_region;
    auto held = copy_array(rects.data(), rects.size());
    command.payload.clip_region = {held.get(), static_cast<std::uint32_t>(rects.size())};
    command.keep_alive = std::move(held);
    return command;
}

// Counts are widened to 64 bits before the multiplication, so a large 32-bit count cannot wrap. A
// text of 5 units counts as 6, with its terminator. Copies that share one holder each count its
// data in full, and for retained holders only the pointers are counted.
std::uint64_t gdi_store_command::footprint() const {
    std::uint64_t bytes = sizeof(gdi_store_command) + retained.size() * sizeof(std::shared_ptr<void>);
    switch (kind) {
    case gdi_store_command_kind::polygon:
        bytes += std::uint64_t{payload.polygon.count} * sizeof(vec2);
        break;
    case gdi_store_command_kind::clip_to_region:
        bytes += std::uint64_t{payload.clip_region.count} * sizeof(rect);
        break;
    case gdi_store_command_kind::text:
        // Every unit held counts, not those up to the first zero: a text of zero units holds as
        // many bytes as any other.
        if (payload.text.text) {
            bytes += (std::uint64_t{payload.text.length} + 1) * sizeof(char16_t);
        }
        break;
    case gdi_store_command_kind::bitmap_upload:
        bytes += payload.bitmap_upload.buffer_size;
        break;
    default:
        break;
    }
    return bytes;
}

// Each list names an object once and holds one reference for it, so one release per entry balances
// the books.
gdi_store_command_segment::~gdi_store_command_segment() {
    for (auto *font : fonts) {
        font->release();
    }
    for (auto *bitmap : bitmaps) {
        bitmap->release();
    }
}

// The payload's pointers own nothing, so these references are what lets the segment's commands
// name their objects later. For a blit from a guest record the accessors answer null, which keeps
// a guest address from being taken for an object.
void gdi_store_command_segment::add_command(const gdi_store_command &command) {
    if (command.kind == gdi_store_command_kind::text) {
        add_unique_retained(fonts, command.payload.text.font);
    } else if (command.kind == gdi_store_command_kind::bitmap_blit) {
        add_unique_retained(bitmaps, command.payload.bitmap_blit.source_object());
        add_unique_retained(bitmaps, command.payload.bitmap_blit.mask_object());
    }
    commands.push_back(command);
    bytes += command.footprint();
}

// Only the commands and the byte count shrink. The font and bitmap lists stay as they are, so
// objects named just by dropped commands remain referenced until the segment is destroyed.
void gdi_store_command_segment::keep_first(std::size_t count) {
    if (count >= commands.size()) {
        return;
    }
    commands.resize(count);
    bytes = 0;
    for (const gdi_store_command &command : commands) {
        bytes += command.footprint();
    }
}

void gdi_store_command_segment::discard(std::unique_ptr<gdi_store_command_segment> &owner) {
    if (owner) {
        // With both lists emptied first, the destructor finds nothing to release.
        owner->fonts.clear();
        owner->bitmaps.clear();
        owner.reset();
    }
}

// The images carry no byte count, so it is added up again from the commands. The object pointers
// are taken over without a retain, and the new segment's destructor will release them once each.
std::unique_ptr<gdi_store_command_segment> gdi_store_command_segment::from_data(gdi_store_command_segment_data &&data) {
    auto segment = std::make_unique<gdi_store_command_segment>();
    segment->kind = data.kind;
    segment->timestamp = data.timestamp;
    segment->region = std::move(data.region);
    segment->commands = std::move(data.commands);
    segment->fonts = std::move(data.fonts);
    segment->bitmaps = std::move(data.bitmaps);
    for (const gdi_store_command &command : segment->commands) {
        segment->bytes += command.footprint();
    }
    return segment;
}

gdi_store_command_segment_data::gdi_store_command_segment_data(const gdi_store_command_segment &segment)
    : kind(segment.kind)
    , timestamp(segment.timestamp)
    , region(segment.region)
    , commands(segment.commands)
    , fonts(segment.fonts)
    , bitmaps(segment.bitmaps) {}

// A missing segment is saved as an empty optional, and loading one leaves the owner null. The old
// segment is discarded only after the image has been read.
void gdi_store_command_segment_do_state(kernel::state_archive &state,
    std::unique_ptr<gdi_store_command_segment> &owner) {
    std::optional<gdi_store_command_segment_data> image;
    if (!state.loading) {
        if (owner) {
            image.emplace(*owner);
        }
        state.value(image);
        return;
    }
    state.value(image);
    gdi_store_command_segment::discard(owner);
    if (image) {
        owner = gdi_store_command_segment::from_data(std::move(*image));
    }
}

gdi_store_command_segment *gdi_store_command_segment_list::new_segment(const rect &area,
    gdi_store_command_segment_kind kind) {
    auto segment = std::make_unique<gdi_store_command_segment>();
    segment->kind = kind;
    segment->timestamp = common::get_current_time_in_microseconds_since_epoch();
    segment->region.add_rect(area);
    // The raw pointer survives the move into the vector and later growth of it, because only the
    // owning pointers move, not the segment.
    current = segment.get();
    segments.push_back(std::move(segment));
    return current;
}

bool gdi_store_command_segment_list::prune(const merge_function &merge) {
    return prune(merge, common::get_current_time_in_microseconds_since_epoch());
}

bool gdi_store_command_segment_list::prune(const merge_function &merge, std::uint64_t now) {
    using kind_t = gdi_store_command_segment_kind;
    if (segments.empty()) {
        return false;
    }
    const auto is_direct = [](const auto &segment) { return segment->kind == kind_t::direct; };
    const auto direct_count = static_cast<std::size_t>(std::count_if(segments.begin(), segments.end(), is_direct));
    std::vector<bool> marked(segments.size(), false);
    bool any_marked = false;
    bool changed = false;

    if (direct_count > max_direct) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < segments.size(); i++) {
            if (segments[i].get() == current || !is_direct(segments[i])) {
                continue;
            }
            if (++seen > kept_direct) {
                marked[i] = true;
                any_marked = true;
            }
        }
        changed = any_marked;
    }

    // For example, with now at 5,000,000 and a current segment stamped 3,900,000, its age of
    // 1,100,000 passes the limit and it is closed; other direct segments stamped before 3,000,000
    // are marked as stale.
    if (current && current->kind == kind_t::direct && age_at(now, current->timestamp) > current_age_limit) {
        for (std::size_t i = 0; i < segments.size(); i++) {
            const auto &segment = segments[i];
            if (segment.get() != current && is_direct(segment) && age_at(now, segment->timestamp) > stale_age) {
                marked[i] = true;
                any_marked = true;
            }
        }
        // The closed segment starts ageing from this moment, not from its creation.
        current->timestamp = now;
        current = nullptr;
        changed = true;
    }

    // The result can still be true here, when the current segment was closed but nothing was
    // marked.
    if (!any_marked) {
        return changed;
    }

    // The merge function gets the whole run up to the last mark, unmarked segments included, so
    // that drawing order holds: marks at 1 and 3 hand over segments 0 to 3. If it answers null,
    // just the marked ones are erased below.
    std::size_t last = 0;
    for (std::size_t i = 0; i < marked.size(); i++) {
        if (marked[i]) {
            last = i;
        }
    }
    if (merge) {
        if (auto merged = merge(segments.data(), last + 1)) {
            // Erasing the run destroys its segments, so current must not go on pointing at one of
            // them.
            for (std::size_t i = 0; i <= last; i++) {
                if (segments[i].get() == current) {
                    current = nullptr;
                }
            }
            segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(last) + 1);
            segments.insert(segments.begin(), std::move(merged));
            return changed;
        }
    }
    // Going backwards keeps the indexes still to be visited valid after an erase.
    for (std::size_t i = last + 1; i-- > 0;) {
        if (marked[i]) {
            segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return changed;
}

// Does nothing unless the newest segment is a pending redraw. Each rectangle of its region is cut
// from the other segments, except pending ones, and a segment whose region is used up is dropped.
void gdi_store_command_segment_list::finish_redraw() {
    using kind_t = gdi_store_command_segment_kind;
    if (segments.empty() || segments.back()->kind != kind_t::redraw_pending) {
        return;
    }
    gdi_store_command_segment *newest = segments.back().get();
    // The newest entry is pending and so never eliminated from: its region stays valid.
    const std::vector<rect> covered = newest->region.rects;
    for (const rect &area : covered) {
        for (std::size_t i = 0; i < segments.size();) {
            auto &segment = segments[i];
            if (segment->kind == kind_t::redraw_pending) {
                i++;
                continue;
            }
            segment->region.eliminate(area);
            if (segment->region.empty()) {
                if (segment.get() == current) {
                    current = nullptr;
                }
                // The index stays put, as the next segment has moved into this place.
                segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                i++;
            }
        }
    }
    // The kind changes last, because the loop spares the newest segment by its pending kind;
    // changed earlier, it would erase its own region.
    newest->kind = kind_t::redraw_done;
}

std::uint64_t gdi_store_command_segment_list::stored_bytes() const {
    std::uint64_t total = 0;
    for (const auto &segment : segments) {
        total += segment->bytes;
    }
    return total;
}

// Current is saved as an index, with -1 for none, since loading builds the segments anew at other
// addresses. Images and index must be read in the order they were written.
void gdi_store_command_segment_list::do_state(kernel::state_archive &state) {
    std::vector<gdi_store_command_segment_data> images;
    std::int64_t current_index = -1;
    if (!state.loading) {
        images.reserve(segments.size());
        for (std::size_t i = 0; i < segments.size(); i++) {
            images.emplace_back(*segments[i]);
            if (segments[i].get() == current) {
                current_index = static_cast<std::int64_t>(i);
            }
        }
        state.value(images);
        state.raw(current_index);
        return;
    }
    state.value(images);
    state.raw(current_index);
    for (auto &segment : segments) {
        gdi_store_command_segment::discard(segment);
    }
    segments.clear();
    current = nullptr;
    for (auto &image : images) {
        segments.push_back(gdi_store_command_segment::from_data(std::move(image)));
    }
    // An index outside the loaded list leaves current null.
    if (current_index >= 0 && static_cast<std::uint64_t>(current_index) < segments.size()) {
        current = segments[static_cast<std::size_t>(current_index)].get();
    }
}

} // namespace ulmaro::epoc
