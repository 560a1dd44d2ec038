/*
 * Moves pixels between the guest's screen buffer and the host's screen texture.
 * sync_direct_framebuffer compares the buffer with kept copies to learn which lines changed and at
 * which depth the guest writes; redraw_direct_framebuffer uploads the buffer and draws the wanted
 * parts onto the texture; read_back_to_framebuffer goes the other way. The trackers' copies are
 * laid out for one size and depth, so they are taken anew when either changes. Pixel access is
 * bounded by the chunk's committed bytes after its header.
 */
#include "services/window/screen/direct_framebuffer.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "config/state.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "services/window/display_mode.h"
#include "services/window/screen/screen.h"
#include "services/window/screen/screen_redraw.h"
#include "services/window/tree/window_group.h"

namespace ulmaro::epoc {

namespace {

// The chunk's first bytes are a header the guest keeps; pixels follow.
constexpr std::uint64_t framebuffer_header_bytes = 32;

// A mode that needs more buffer than the chunk holds shows what fits; said once per screen.
void note_framebuffer_fit(screen &scr, std::uint64_t needed) {
    const std::uint64_t capacity = scr.framebuffer_capacity();
    if (needed <= capacity) {
        return;
    }
    const common::log_turn turn = scr.framebuffer_overflow_log.note();
    if (!turn) {
        return;
    }
    const vec2 size = scr.current_mode().size;
    LOG_WARN(service_window,
        "Screen {}: a {}x{} image in display mode {} needs {} bytes of the screen buffer, which holds {}; only "
        "what fits is shown{}",
        scr.number, size.x, size.y, scr.buffer_display_mode, needed, capacity, turn.end());
}

// Rounds up to whole bytes: 12 bits take 2, 24 take 3.
std::uint32_t bytes_per_pixel(std::uint32_t bpp) {
    return (bpp + 7) / 8;
}

}  // namespace

// Counts whole rows only: 1000 bytes hold 3 rows of 320, however many more are asked for. A row
// size of 0 returns rows as given, which avoids dividing by zero.
std::uint32_t rows_that_fit(std::uint64_t capacity, std::uint64_t row_bytes, std::uint32_t rows) {
    if (row_bytes == 0) {
        return rows;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, capacity / row_bytes));
}

// Takes the present pixels as the state already seen, so no line is dirty afterwards. With
// 640-byte rows and 100000 bytes of capacity, 156 rows are copied, 99840 bytes; dirty still gets
// an entry for each line of the full height.
void framebuffer_observer::reset(const std::uint8_t *pixels, std::uint64_t capacity, std::uint64_t row_bytes,
    std::uint32_t height) {
    line_bytes = row_bytes;
    const std::uint64_t kept = std::uint64_t{rows_that_fit(capacity, row_bytes, height)} * row_bytes;
    if (pixels && kept) {
        copy.assign(pixels, pixels + kept);
    } else {
        copy.clear();
    }
    dirty.assign(height, false);
}

// Marks the lines that differ from the copy and returns whether this call found one. Marks from
// earlier calls are kept.
bool framebuffer_observer::update(const std::uint8_t *pixels, std::uint64_t capacity) {
    if (!pixels || line_bytes == 0) {
        return false;
    }
    // Bounded by the copy as well as by the buffer: the committed size may have grown since reset,
    // and rows beyond the copy have nothing to be compared with.
    const std::uint64_t rows = std::min<std::uint64_t>(
        rows_that_fit(std::min<std::uint64_t>(capacity, copy.size()), line_bytes, static_cast<std::uint32_t>(dirty.size())),
        dirty.size());
    const auto length = static_cast<std::size_t>(line_bytes);
    bool changed = false;
    for (std::uint64_t y = 0; y < rows; y++) {
        const std::uint8_t *line = pixels + y * line_bytes;
        std::uint8_t *seen = copy.data() + y * line_bytes;
        if (std::memcmp(line, seen, length) != 0) {
            // The copy follows the buffer, so the next call reports only what is written after
            // this one.
            std::memcpy(seen, line, length);
            dirty[y] = true;
            changed = true;
        }
    }
    return changed;
}

// Null without a chunk, without host memory, or when no more than the header is committed.
std::uint8_t *screen::framebuffer_pixels() const {
    if (!screen_buffer_chunk || !screen_buffer_chunk->host_base() ||
        screen_buffer_chunk->committed() <= framebuffer_header_bytes) {
        return nullptr;
    }
    return screen_buffer_chunk->host_base() + framebuffer_header_bytes;
}

std::uint64_t screen::framebuffer_capacity() const {
    // Goes through framebuffer_pixels, so the subtraction can't wrap and the capacity is 0 exactly
    // when the pointer is null.
    return framebuffer_pixels() ? screen_buffer_chunk->committed() - framebuffer_header_bytes : 0;
}

// Goes back to the base depth and starts watching for a deeper one. The bytes between the image's
// end at the base depth and its end at display_mode are kept, since an image at the base depth
// does not reach them. With 320 rows of 480 bytes against 960, that is 153600 up to 307200.
void screen::reset_framebuffer_trackers() {
    buffer_display_mode = base_buffer_display_mode;
    if (!screen_buffer_chunk) {
        return;
    }
    const std::uint8_t *pixels = framebuffer_pixels();
    const std::uint64_t capacity = framebuffer_capacity();
    const auto height = static_cast<std::uint32_t>(std::max(current_mode().size.y, 0));
    const std::uint64_t base_end = std::uint64_t{get_byte_width_for_mode(base_buffer_display_mode)} * height;
    const std::uint64_t deep_end = std::uint64_t{get_byte_width_for_mode(display_mode)} * height;
    depth_tracker.bytes.clear();
    if (base_end < deep_end) {
        note_framebuffer_fit(*this, deep_end);
        // Both ends are cut to the capacity, so an area wholly past the committed bytes leaves the
        // copy empty and sync_direct_framebuffer finds no change in it.
        const std::uint64_t from = std::min(base_end, capacity);
        const std::uint64_t to = std::min(deep_end, capacity);
        if (pixels && from < to) {
            depth_tracker.bytes.assign(pixels + from, pixels + to);
        }
    }
    depth_tracker.seen[0] = 0;
    depth_tracker.seen[1] = 0;
    if (framebuffer_observer_on) {
        const std::uint64_t line = get_byte_width_for_mode(buffer_display_mode);
        note_framebuffer_fit(*this, line * height);
        framebuffer_observer.reset(pixels, capacity, line, height);
    }
}

// Does nothing if already on. The copy is taken now, so only writes from here on count as changes.
void screen::start_framebuffer_observer() {
    if (framebuffer_observer_on || !screen_buffer_chunk) {
        return;
    }
    framebuffer_observer_on = true;
    const auto height = static_cast<std::uint32_t>(std::max(current_mode().size.y, 0));
    const std::uint64_t line = get_byte_width_for_mode(buffer_display_mode);
    note_framebuffer_fit(*this, line * height);
    framebuffer_observer.reset(framebuffer_pixels(), framebuffer_capacity(), line, height);
}

// Returns true only with the observer on, when a line or the depth changed; the depth itself is
// worked out even with it off.
bool screen::sync_direct_framebuffer(bool flag) {
    if (!screen_buffer_chunk) {
        return false;
    }
    const std::uint8_t *pixels = framebuffer_pixels();
    const std::uint64_t capacity = framebuffer_capacity();
    const auto height = static_cast<std::uint32_t>(std::max(current_mode().size.y, 0));
    const std::int32_t old_mode = buffer_display_mode;
    if (base_buffer_display_mode != display_mode) {
        // The flag picks one of two memories, each staying 1 until reset_framebuffer_trackers. The
        // kept bytes are common to both, so a write is credited to whichever flag is passed by the
        // call that first sees it.
        std::uint8_t &seen = depth_tracker.seen[flag ? 1 : 0];
        std::vector<std::uint8_t> &kept = depth_tracker.bytes;
        // Held to the capacity so that the subtraction in the next statement can't wrap below
        // zero.
        const std::uint64_t from =
            std::min(std::uint64_t{get_byte_width_for_mode(base_buffer_display_mode)} * height, capacity);
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kept.size(), capacity - from));
        if (pixels && length && std::memcmp(pixels + from, kept.data(), length) != 0) {
            seen = 1;
            std::memcpy(kept.data(), pixels + from, length);
        }
        buffer_display_mode = seen ? display_mode : base_buffer_display_mode;
    }
    if (!framebuffer_observer_on) {
        return false;
    }
    const std::uint64_t line = get_byte_width_for_mode(buffer_display_mode);
    bool changed = false;
    // The copy can be compared only while row size and height match the ones it was taken with;
    // otherwise it is taken again, and that alone does not count as a change.
    if (line == framebuffer_observer.line_bytes && height == framebuffer_observer.dirty.size()) {
        changed = framebuffer_observer.update(pixels, capacity);
    } else {
        note_framebuffer_fit(*this, line * height);
        framebuffer_observer.reset(pixels, capacity, line, height);
    }
    const bool mode_changed = buffer_display_mode != old_mode;
    // The same bytes mean other pixels at another depth, so lines whose bytes did not change must
    // be drawn again too.
    if (mode_changed) {
        framebuffer_observer.mark_all_dirty();
    }
    return mode_changed || changed;
}

bool screen::needs_vertical_flip() const {
    const std::int32_t rotation = current_mode().rotation;
    return (rotation == 90 || rotation == 180) && !(flags & screen_flag_newer_layout);
}

// Draws the given rectangles, or without any the observer's dirty lines, or without an observer
// the whole image. The caller must not hold screen_mutex, and must hold the kernel lock if it
// passes kern, since that lock may be released and retaken here.
void screen::redraw_direct_framebuffer(drivers::graphics_driver *driver, kernel_system *kern,
    const guest_rect *rects, std::size_t count) {
    if (!driver) {
        return;
    }
    const vec2 size = current_mode().size;
    const std::int32_t w = std::max(size.x, 0);
    const std::int32_t h = std::max(size.y, 0);
    const std::int32_t fm = buffer_display_mode;
    const std::uint32_t bpp = get_bpp_from_display_mode(fm);
    const std::uint64_t stride = get_byte_width_for_mode(fm);

    std::unique_lock screen_guard(screen_mutex);
    // A bitmap keeps the depth it was made with, so a change of buffer mode drops it and the next
    // step makes another.
    if (fm != direct_bitmap_display_mode && direct_framebuffer_bitmap) {
        drivers::graphics_command_builder builder;
        builder.destroy_bitmap(direct_framebuffer_bitmap);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver->submit_command_list(list);
        direct_framebuffer_bitmap = 0;
    }
    if (!direct_framebuffer_bitmap) {
        // The host thread makes the bitmap; neither lock is held meanwhile.
        if (kern) {
            kern->lock().unlock();
        }
        screen_guard.unlock();
        // A square of the longer side, 320x320 for 240x320, still fits after a quarter turn, when
        // the depth is the same and the bitmap is not remade.
        const std::int32_t side = std::max(w, h);
        const drivers::handle made = drivers::create_bitmap(driver, vec2(side, side), bpp, 24);
        // Retaken kernel lock first, screen mutex second, the order animation_scheduler::on_due
        // uses; the reverse could deadlock with it.
        if (kern) {
            kern->lock().lock();
        }
        screen_guard.lock();
        direct_framebuffer_bitmap = made;
        direct_bitmap_display_mode = fm;
        // The handle stays 0, so the next call tries again.
        if (!made) {
            LOG_ERROR(service_window, "The direct framebuffer bitmap of screen {} could not be made", number);
            return;
        }
    }
    if (!screen_texture) {
        resize_and_redraw(driver);
    }

    // Only whole rows the chunk holds are uploaded and drawn.
    const std::uint8_t *pixels = framebuffer_pixels();
    const std::uint64_t capacity = framebuffer_capacity();
    // The upload counts at least 4 bytes per pixel, whatever the depth: 240 pixels at a 480-byte
    // stride count as 960. The packed pitch is the row without padding, rounded up to 4 bytes: 241
    // pixels of 3 bytes give 724.
    const std::uint64_t row_span = std::max<std::uint64_t>(stride, 4ull * static_cast<std::uint64_t>(w));
    const std::uint64_t upload_bytes = std::min(row_span * static_cast<std::uint64_t>(h), capacity);
    const std::uint64_t packed_pitch = (std::uint64_t{bytes_per_pixel(bpp)} * static_cast<std::uint64_t>(w) + 3) / 4 * 4;
    std::int32_t shown = h;
    if (row_span * static_cast<std::uint64_t>(h) > capacity) {
        note_framebuffer_fit(*this, row_span * static_cast<std::uint64_t>(h));
        // Rows are counted by their real pitch, not by the wider row_span. With 240x320, a
        // 480-byte stride and 200000 bytes, row_span asks for 307200, yet 416 rows would fit, so
        // all 320 are shown.
        shown = static_cast<std::int32_t>(
            rows_that_fit(capacity, std::max(stride, packed_pitch), static_cast<std::uint32_t>(h)));
    }

    drivers::graphics_command_builder builder;
    const drivers::handle bitmap = direct_framebuffer_bitmap;
    if (pixels && shown > 0) {
        // Given in units of 4 bytes, and only for rows wider than 4 bytes per pixel: 360 pixels in
        // a 1472-byte stride give 368, against 0 for an unpadded 1440.
        const std::uint64_t row_length = stride > 4ull * static_cast<std::uint64_t>(w) ? stride / 4 : 0;
        builder.update_bitmap(bitmap, const_cast<std::uint8_t *>(pixels), upload_bytes, vec2(0, 0), vec2(w, shown),
            row_length, true);
    }
    if (fm == color16m || fm == color16mu || fm == color16ma) {
        // The fourth channel reads as one, so what the guest leaves in that byte has no effect on
        // the drawing.
        builder.set_swizzle(bitmap, drivers::swizzle_red, drivers::swizzle_green, drivers::swizzle_blue,
            drivers::swizzle_one);
    }
    // A flipped piece is turned by 180 degrees and placed by its opposite corner: on a 240x320
    // screen, a rectangle at (10, 20) is drawn from (230, 300).
    const bool flip = needs_vertical_flip();
    const float angle = flip ? 180.0f : 0.0f;
    builder.bind_bitmap(screen_texture);
    builder.set_feature(draw_feature_scissor_test, false);
    const config::state *conf = kern ? kern->get_config() : nullptr;
    const std::uint16_t filter = (!conf || conf->enable_nearest_neighbor_filter) ? drivers::filter_nearest
                                                                                   : drivers::filter_linear;
    builder.set_texture_filter(bitmap, true, filter);
    builder.set_texture_filter(bitmap, false, filter);

    // Only the destination is scaled; the source stays in guest pixels. Fractions are cut, so 5 at
    // scale 1.5 becomes 7.
    const auto scaled = [this](std::int32_t v) { return static_cast<std::int32_t>(static_cast<float>(v) * texture_scale); };
    const auto draw = [&](const rect &source, vec2 position) {
        const rect dest(scaled(position.x), scaled(position.y), scaled(source.size.x), scaled(source.size.y));
        builder.draw_bitmap(bitmap, 0, dest, source, vec2(0, 0), angle, 0);
    };
    const rect drawable(0, 0, w, shown);
    if (shown <= 0) {
        // Nothing of the buffer fits.
    } else if (count > 0 && rects) {
        common::region base;
        if (active_dsa_count < 1) {
            base.rects.push_back(rect(0, 0, w, h));
        } else {
            base = collect_dsa_region(*this);
        }
        common::region list;
        // With the observer on and DSA active the given rectangles are ignored and the whole DSA
        // region is drawn; otherwise they are cut to the base region.
        if (framebuffer_observer_on && active_dsa_count > 0) {
            list = base;
        } else {
            common::region given;
            for (std::size_t i = 0; i < count; i++) {
                given.rects.push_back(rects[i].to_rect());
            }
            list = common::region::intersect(given, base);
        }
        // Keeps rows that were not uploaded from being drawn.
        list.clip(drawable);
        for (const rect &r : list.rects) {
            draw(r, flip ? vec2(w - r.top.x, h - r.top.y) : r.top);
        }
    } else if (framebuffer_observer_on) {
        const auto &dirty = framebuffer_observer.dirty;
        const std::int32_t lines = std::min<std::int32_t>(shown, static_cast<std::int32_t>(dirty.size()));
        for (std::int32_t y = 0; y < lines;) {
            if (!dirty[static_cast<std::size_t>(y)]) {
                y++;
                continue;
            }
            std::int32_t end = y + 1;
            while (end < lines && dirty[static_cast<std::size_t>(end)]) {
                end++;
            }
            draw(rect(0, y, w, end - y), flip ? vec2(w, h - y) : vec2(0, y));
            y = end;
        }
    } else {
        draw(drawable, flip ? vec2(w, h) : vec2(0, 0));
    }
    builder.bind_bitmap(0);
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver->submit_command_list(list);

    // A buffer copied back each frame is composed at scale 1 and enlarged by the frontend.
    if (!(flags & screen_flag_upscale_method) && sync_screen_buffer && focus) {
        focus->settings.screen_upscale_method = 1;
        apply_display_settings(driver, focus->settings, nullptr);
    }
    // Counts as a frame for last_fps. The screen mutex is still held here, so a callback must not
    // lock it.
    fire_screen_redraw_callbacks(true);
}

// Copies the composed texture into the guest's buffer at the buffer's depth. Does nothing without
// a driver, a buffer or a texture, or for an empty image.
void screen::read_back_to_framebuffer(drivers::graphics_driver *driver) {
    std::uint8_t *pixels = framebuffer_pixels();
    if (!driver || !pixels || !screen_texture) {
        return;
    }
    const vec2 size = current_mode().size;
    if (size.x <= 0 || size.y <= 0) {
        return;
    }
    const auto w = static_cast<std::uint64_t>(size.x);
    const auto h = static_cast<std::uint32_t>(size.y);
    const std::int32_t fm = buffer_display_mode;
    const std::uint32_t bpp = get_bpp_from_display_mode(fm);
    // tight is a row's pixel bytes, while stride may add padding or a minimum width; the copies
    // below step by stride but write no more than the pixels.
    const std::uint64_t tight = get_byte_width(static_cast<std::uint32_t>(w), bpp);
    const std::uint64_t stride = get_byte_width_for_mode(fm);
    // The driver hands back four bytes per pixel at 8, 24 and 32 bits and 4-byte aligned rows of
    // 16-bit words at 12 and 16; other depths it cannot read.
    std::uint64_t driver_pitch = 0;
    switch (bpp) {
    case 8:
    case 24:
    case 32:
        driver_pitch = 4 * w;
        break;
    case 12:
    case 16:
        // Rounds up to 4 bytes: 241 pixels take 482 bytes and get a pitch of 484.
        driver_pitch = (2 * w + 3) / 4 * 4;
        break;
    default:
        LOG_WARN(service_window, "Screen {}: no read-back into a {}-bit screen buffer", number, bpp);
        return;
    }
    const std::uint64_t capacity = framebuffer_capacity();
    note_framebuffer_fit(*this, stride * h);
    const std::uint32_t rows = rows_that_fit(capacity, stride, h);
    const bool flip = needs_vertical_flip();
    // The texture is drawn at the internal resolution; the buffer is read back at the guest's.
    const vec2 drawn(static_cast<std::int32_t>(static_cast<float>(size.x) * texture_scale),
        static_cast<std::int32_t>(static_cast<float>(size.y) * texture_scale));
    const bool scaled = drawn.x != size.x || drawn.y != size.y;
    // The driver may write straight into the buffer only when its rows have exactly the buffer's
    // layout and all of them fit; otherwise it would overwrite padding or run past the end.
    if (!scaled && driver_pitch == tight && tight == stride && rows == h) {
        if (!drivers::read_bitmap(driver, screen_texture, vec2(0, 0), size, bpp, pixels)) {
            return;
        }
        if (flip) {
            std::vector<std::uint8_t> line(static_cast<std::size_t>(stride));
            // Swaps rows from the outside in; with 5 rows, 0 and 4 then 1 and 3 change places and
            // row 2 stays.
            for (std::uint32_t i = 0; i < h / 2; i++) {
                std::uint8_t *a = pixels + i * stride;
                std::uint8_t *b = pixels + (h - 1 - i) * stride;
                std::memcpy(line.data(), a, line.size());
                std::memcpy(a, b, line.size());
                std::memcpy(b, line.data(), line.size());
            }
        }
    } else {
        // Sized for the full height even if fewer rows fit, because the driver writes the whole
        // image.
        std::vector<std::uint8_t> read(static_cast<std::size_t>(driver_pitch * h), 0);
        if (scaled) {
            // Each of the guest's pixels takes the texel at the middle of the area it was drawn
            // into.
            const std::uint64_t pixel = bpp == 12 || bpp == 16 ? 2 : 4;
            const auto dw = static_cast<std::uint64_t>(drawn.x);
            const auto dh = static_cast<std::uint64_t>(drawn.y);
            const std::uint64_t drawn_pitch = pixel == 4 ? 4 * dw : (2 * dw + 3) / 4 * 4;
            std::vector<std::uint8_t> texels(static_cast<std::size_t>(drawn_pitch * dh), 0);
            if (!drivers::read_bitmap(driver, screen_texture, vec2(0, 0), drawn, bpp, texels.data())) {
                return;
            }
            for (std::uint64_t y = 0; y < h; y++) {
                // At twice the size, guest row 10 of 320 takes row 21 of 640. The division must
                // come before the multiplication by the pitch, so that the offset falls on the
                // start of a row; the result stays below dh.
                const std::uint8_t *from = texels.data() + (2 * y + 1) * dh / (2 * h) * drawn_pitch;
                std::uint8_t *to = read.data() + y * driver_pitch;
                for (std::uint64_t x = 0; x < w; x++) {
                    std::memcpy(to + x * pixel, from + (2 * x + 1) * dw / (2 * w) * pixel,
                        static_cast<std::size_t>(pixel));
                }
            }
        } else if (!drivers::read_bitmap(driver, screen_texture, vec2(0, 0), size, bpp, read.data())) {
            return;
        }
        // Bytes kept of each 4-byte pixel; 0 means the driver's pixels already have the buffer's
        // size and rows are copied whole.
        const std::uint32_t keep = bpp == 8 ? 1 : bpp == 24 ? 3 : 0;
        for (std::uint32_t i = 0; i < rows; i++) {
            // Mirrored over the full height, not over the rows that fit: with 320 lines, buffer
            // row 0 takes read row 319 even if only 200 rows fit.
            const std::uint8_t *from = read.data() + (flip ? h - 1 - i : i) * driver_pitch;
            std::uint8_t *to = pixels + i * stride;
            if (keep) {
                // Of each 4-byte pixel, the bytes of the buffer's depth.
                for (std::uint64_t x = 0; x < w; x++) {
                    std::memcpy(to + x * keep, from + x * 4, keep);
                }
            } else {
                // The smaller of the two lengths keeps the copy inside both rows, and the padding
                // up to stride is left as it was.
                std::memcpy(to, from, static_cast<std::size_t>(std::min(tight, driver_pitch)));
            }
        }
    }
    // Brings the observer's copy up to date, so that the next update does not take this write for
    // a change made by the guest.
    if (framebuffer_observer_on) {
        auto &copy = framebuffer_observer.copy;
        if (!copy.empty()) {
            std::memcpy(copy.data(), pixels, static_cast<std::size_t>(std::min<std::uint64_t>(copy.size(), capacity)));
        }
    }
}

}  // namespace ulmaro::epoc
