/*
 * Runs a guest's graphics context opcodes against one window. An opcode is looked up in the map
 * for the client's version, its operands are read from the payload, and its handler either changes
 * the pen, brush, font, origin or clipping state or builds a stored drawing command. Those
 * commands pass through submit_command, which applies the origin and hands them to the target
 * canvas. Opcodes marked as drawing clear the flushed flag, and the end of the batch flushes, so
 * the window is asked for one redraw. A context needs a target before drawing has any effect, and
 * it sits on that window's list while bound.
 */
#include "services/window/drawing/graphic_context.h"

#include <array>
#include <mutex>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "kernel/kernel.h"
#include "kernel/kernel_obj.h"
#include "services/framework/ipc_context.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/bitmap/wsbitmap.h"
#include "services/window/client/guest_region.h"
#include "services/window/client/window_server_client.h"
#include "services/window/display_mode.h"
#include "services/window/fbs_link.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/tree/window.h"
#include "services/window/tree/window_group.h"
#include "services/window/window_server.h"

namespace ulmaro::epoc {

namespace {

constexpr std::int32_t status_ok = 0;

using gc_handler = void (graphic_context::*)(service::ipc_context &, ws_cmd &);

// One operation and its opcode number in each of the four maps (-1 where the map lacks it).
struct gc_opcode_row {
    gc_handler handler;
    std::array<std::int16_t, 4> numbers;
    // The flushed flag is cleared before the handler runs.
    bool draws;
};

constexpr std::int16_t no = -1;

using gc = graphic_context;
// The four columns are the maps that gc_opcode_map_for picks between. The same number can mean
// different things: 33 draws text in the first map but a masked bitmap in the last two, so a wrong
// column runs the wrong operation on the payload. A handler may have several rows, as acknowledge
// does.
constexpr gc_opcode_row gc_opcode_rows[] = {
    {&gc::free, {0, 0, 0, 0}, true},
    {&gc::activate, {1, 1, 1, 1}, false},
    {&gc::deactivate, {2, 2, 2, 2}, false},
    {&gc::set_clipping_region, {3, 3, 3, 3}, false},
    {&gc::set_clipping_rect, {4, 4, 4, 4}, false},
    {&gc::cancel_clipping_region, {5, 5, 5, 5}, false},
    {&gc::cancel_clipping_rect, {6, 6, 6, 6}, false},
    {&gc::set_pen_color, {9, 9, 9, 9}, false},
    {&gc::set_pen_style, {10, 10, 10, 10}, false},
    {&gc::set_pen_size, {11, 11, 11, 11}, false},
    {&gc::set_brush_color, {12, 12, 12, 12}, false},
    {&gc::set_brush_style, {13, 13, 13, 13}, false},
    {&gc::set_brush_origin, {14, 14, 14, 14}, false},
    {&gc::use_brush_pattern, {15, 15, 15, 15}, false},
    {&gc::discard_brush_pattern, {16, 16, 16, 16}, false},
    {&gc::draw_line, {18, 18, 18, 18}, true},
    {&gc::plot, {19, 19, 19, 19}, true},
    {&gc::draw_polyline, {no, no, 22, 22}, true},
    {&gc::draw_polyline_continued, {no, no, 23, 23}, true},
    {&gc::draw_polygon, {no, no, 26, 26}, true},
    {&gc::draw_bitmap, {30, 30, 30, 30}, true},
    {&gc::draw_bitmap_rect, {31, 31, 31, 31}, true},
    {&gc::draw_bitmap_part, {32, 32, 32, 32}, true},
    {&gc::draw_bitmap_masked, {no, no, 33, 33}, true},
    {&gc::ws_draw_bitmap_masked, {no, no, 34, 34}, true},
    {&gc::draw_text, {33, 34, 35, 35}, true},
    {&gc::draw_box_text, {37, 38, 39, 43}, true},
    {&gc::draw_box_text_aligned, {38, 39, 40, 44}, true},
    {&gc::set_origin, {44, no, 47, 57}, false},
    {&gc::draw_rect, {46, 48, 49, 59}, true},
    {&gc::draw_ellipse, {no, no, 50, 60}, true},
    {&gc::bitblt, {48, 50, 51, 61}, true},
    {&gc::bitblt_rect, {49, 51, 52, 62}, true},
    {&gc::bitblt_masked, {50, 52, 53, 63}, true},
    {&gc::ws_bitblt, {51, 53, 54, 64}, true},
    {&gc::ws_bitblt_rect, {52, 54, 55, 65}, true},
    {&gc::ws_bitblt_masked, {53, 55, 56, 66}, true},
    {&gc::use_font, {55, 57, 58, 68}, false},
    {&gc::discard_font, {58, 60, 61, 71}, false},
    {&gc::acknowledge, {59, no, 62, 72}, false},
    {&gc::acknowledge, {60, no, 63, 73}, false},
    {&gc::set_draw_mode, {61, no, 64, 74}, false},
    {&gc::clear_rect, {63, 65, 66, 76}, true},
    {&gc::clear, {64, 66, 67, 77}, true},
    {&gc::reset, {65, 67, 68, 78}, false},
    {&gc::acknowledge, {no, no, 204, 204}, true},
};

// Opcodes every map holds with nothing to run: no log, no change, and no answer of their own
// (a buffer holding nothing else is answered 0).
constexpr std::uint16_t silent_opcodes[] = {200, 201};

// A default entry is an opcode the map lacks. Present with a null handler is a silent opcode, and
// ends_object is what execute_command returns to say the context is gone.
struct gc_opcode_entry {
    bool present = false;
    bool ends_object = false;
    bool draws = false;
    gc_handler handler = nullptr;
};

// Every opcode of every map is below this, so a map is a plain array indexed by opcode.
constexpr std::size_t opcode_limit = 256;
using gc_opcode_map = std::array<gc_opcode_entry, opcode_limit>;

// Turns the rows into arrays indexed by opcode, once, on first use. The maps are static, so
// pointers to their entries stay valid for the life of the program.
const std::array<gc_opcode_map, 4> &gc_opcode_maps() {
    static const std::array<gc_opcode_map, 4> maps = [] {
        std::array<gc_opcode_map, 4> built{};
        for (std::size_t m = 0; m < built.size(); m++) {
            for (const gc_opcode_row &row : gc_opcode_rows) {
                // A missing number is -1, which as an index would land far outside the array.
                if (row.numbers[m] != no) {
                    built[m][static_cast<std::size_t>(row.numbers[m])] = {
                        true, row.handler == &gc::free, row.draws, row.handler};
                }
            }
            // Marking these as present is what keeps execute_command from refusing them as
            // unimplemented.
            for (const std::uint16_t op : silent_opcodes) {
                built[m][op] = {true, false, false, nullptr};
            }
        }
        return built;
    }();
    return maps;
}

// The map serving a client of that window server version (major in bits 0-7, minor 8-15,
// build 16-31) on the OS version; none for clients other than 1.0.
const gc_opcode_map *gc_opcode_map_for(std::uint32_t client_version, epocver os) {
    // The low 16 bits equal 1 just when the major number is 1 and the minor is 0; 0x00900001 is
    // version 1.0, build 0x90.
    if ((client_version & 0xFFFF) != 1) {
        return nullptr;
    }
    const std::uint32_t build = client_version >> 16;
    // The last map serves builds above 0x97, and also builds 0x8C to 0x97 on an OS later than
    // epoc94, which none of the tests below catch. Builds up to 0x8B use the first map whatever
    // the OS.
    std::size_t index = 3;
    if (build <= 0x8B) {
        index = 0;
    } else if (build <= 0x97) {
        if (os <= epoc80) {
            index = 0;
        } else if (os <= epoc81b) {
            index = 1;
        } else if (os <= epoc94) {
            index = 2;
        }
    }
    return &gc_opcode_maps()[index];
}

// A null data pointer gives an empty span whatever size the command claims, so the shape routines
// see a payload with no bytes.
std::span<const std::uint8_t> payload_of(const ws_cmd &cmd) {
    return {cmd.data_ptr, cmd.data_ptr ? cmd.payload_size : std::size_t{0}};
}


// A non-negative remainder of a by b (b > 0).
std::int32_t wrap(std::int64_t a, std::int32_t b) {
    // The remainder in C++ takes the sign of the dividend, so wrap(-3, 8) first gets -3 and then
    // 5, while wrap(19, 8) is 3 at once. The 64-bit dividend lets callers subtract two 32-bit
    // coordinates without overflow.
    std::int64_t r = a % b;
    return static_cast<std::int32_t>(r < 0 ? r + b : r);
}

// The kernel lock is let go around a synchronous call into the graphics driver, and taken back
// however the call ends.
class kernel_lock_released {
public:
    // The lock must be held by the calling thread when this is built. State it guards may change
    // until the object goes out of scope.
    explicit kernel_lock_released(std::mutex &lock)
        : lock_(lock) {
        lock_.unlock();
    }
    // Locking a standard mutex can throw, and a destructor is noexcept unless told otherwise,
    // which would end the program.
    ~kernel_lock_released() noexcept(false) { lock_.lock(); }
    kernel_lock_released(const kernel_lock_released &) = delete;
    kernel_lock_released &operator=(const kernel_lock_released &) = delete;

private:
    std::mutex &lock_;
};

}  // namespace

// The list

void graphic_context_list::clear() {
    // The loop ends because lose_target unlinks the context, so that front() gives the next one
    // each time.
    while (graphic_context *context = front()) {
        context->lose_target();
    }
}

// Sends the clipping again for each active context, so that a redraw starts with clip commands
// that match the part being redrawn.
void graphic_context_list::resend_clipping_for_redraw() {
    for_each([](graphic_context *context) {
        if (context->active) {
            context->send_clipping();
            // Setting the flag keeps the next flush from asking for another redraw on account of
            // this one; the next drawing opcode clears it again.
            context->flushed = true;
        }
    });
}

// Life

graphic_context::graphic_context(window_server_client *client, canvas_base *target)
    : window_client_obj(client, nullptr)
    , target(target) {
    // On the window's list, so that the window's end reaches the context.
    if (target) {
        target->bound_contexts.push_front(gc_link);
    }
}

graphic_context::~graphic_context() = default;

// Returns true when the handler has destroyed this context, so the caller must not use it again.
// Without a client the version is 0, which has no map, and the opcode is refused as unsupported.
bool graphic_context::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    const gc_opcode_map *map = gc_opcode_map_for(client ? client->get_version() : 0, ctx.kern->get_epoc_version());
    // The opcode comes from the guest, so it is checked against the array size before it is used
    // as an index.
    const gc_opcode_entry *entry = (map && cmd.opcode < opcode_limit) ? &(*map)[cmd.opcode] : nullptr;
    if (!entry || !entry->present) {
        LOG_WARN(service_window, "Unimplemented graphics context opcode {}", cmd.opcode);
        ctx.complete(error_not_supported);
        return false;
    }
    if (!entry->handler) {
        // Opcodes earlier in the same buffer may have answered the request already, and that
        // answer stands.
        if (!ctx.signaled) {
            ctx.complete(status_ok);
        }
        return false;
    }
    if (entry->draws) {
        // Cleared before the call, so that a flush made by the handler itself or at the end of the
        // batch sees that there is something new to show.
        flushed = false;
    }
    (this->*entry->handler)(ctx, cmd);
    // The entry outlives the context that free just destroyed.
    return entry->ends_object;
}

// However many drawing opcodes the batch held, this makes at most one redraw request.
void graphic_context::on_command_batch_done(service::ipc_context &ctx) {
    if (target) {
        flush(ctx.msg ? ctx.msg->sender : nullptr);
    }
}

// Does nothing if nothing was drawn since the last flush or if there is no window. The sender may
// be null, when the request carries no message.
void graphic_context::flush(kernel::thread *sender) {
    if (flushed || !target) {
        return;
    }
    // During an active redraw the window is not asked for another one, but the drawing still
    // counts as flushed.
    if (!(target->flags & window_flag_redraw_active)) {
        target->prepare_redraw_on_screen(sender);
    }
    flushed = true;
}

// No value means that no redraw is running, which send_clipping treats differently from a redraw
// of the whole window.
std::optional<rect> graphic_context::redraw_rect() const {
    if (!target || !(target->flags & window_flag_redraw_active)) {
        return std::nullopt;
    }
    // Only the redraw-storing kind redraws in parts; any other redraws the whole window.
    const auto *storing = dynamic_cast<const redraw_msg_canvas *>(target);
    return storing ? storing->redraw_rect : target->local_rect();
}

// Restores the drawing state but leaves the target, the active flag and the list link alone, so
// the reset opcode keeps the context bound. The defaults draw outlines but no fills: pen style 1
// passes prepare_pen, while brush style 0 is turned down by prepare_brush. In draw mode 32
// translucent fills are blended.
void graphic_context::reset_state() {
    font.reset();
    origin_ = {0, 0};
    brush_origin = {0, 0};
    draw_mode = 32;
    set_brush_pattern(nullptr);
    clipping_rect = {0, 0, 0, 0};
    brush_style = 0;
    pen_style_ = 1;
    pen_size_ = {1, 1};
    brush_color = 0xFFFFFFFF;
    pen_color = 0;
    clipping_region.rects.clear();
}

void graphic_context::set_brush_pattern(ref_count_object *bitmap) {
    // The new bitmap is retained before the old reference is released, so setting the same bitmap
    // again cannot free it in between. Null just drops the old one.
    brush_pattern = object_ref(bitmap);
}

// Both sides must be zero for the window to count as empty; one of size 0 by 10 does not.
bool graphic_context::target_is_empty() const {
    return !target || target->size == vec2{0, 0};
}

// Ends the tie to a window that goes on living. The flush has to come before the target is
// cleared, as it does nothing without one. Pen, brush, font and clipping are kept; deactivate
// resets them itself, and activate sets just some of them anew.
void graphic_context::leave_target(kernel::thread *sender) {
    gc_link.unlink();
    flush(sender);
    target = nullptr;
    active = false;
}

// The counterpart for when the window side ends the tie: there is no flush, so the window is not
// asked to redraw, and the drawing state goes back to its defaults.
void graphic_context::lose_target() {
    gc_link.unlink();
    target = nullptr;
    active = false;
    reset_state();
}

// Saving and loading share this one sequence, so the order of the calls is the snapshot's layout
// and both directions must follow it.
void graphic_context::do_state(kernel::state_archive &state) {
    const auto pointer = [&state](auto *&p) {
        // Pointers travel as 64-bit numbers whatever the host's pointer size, and come back as the
        // same addresses. A snapshot therefore needs its objects to lie where they were when it
        // was saved.
        auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
        state.raw(value);
        if (state.loading) {
            p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(static_cast<std::uintptr_t>(value));
        }
    };
    const auto held = [&pointer](object_ref &ref) {
        // When loading, the old pointer is dropped without a release and the new one taken without
        // a retain, because the saved counts already include it. When saving, the same pointer
        // goes back in and nothing changes.
        ref_count_object *p = ref.get();
        pointer(p);
        ref.adopt_unretained(p);
    };
    pointer(scr);
    pointer(target);
    pointer(gc_link.next);
    pointer(gc_link.prev);
    held(font);
    state.raw(active);
    state.raw(flushed);
    state.raw(brush_style);
    state.raw(pen_style_);
    state.raw(draw_mode);
    state.raw(brush_color);
    state.raw(pen_color);
    held(brush_pattern);
    state.value(brush_origin);
    state.value(pen_size_);
    state.value(origin_);
    state.value(clipping_rect);
    state.value(clipping_region);
}

// Submission and clipping

void graphic_context::apply_origin(gdi_store_command &command) const {
    // Rectangles move by their top corner alone and keep their size: with the origin at (10, 20),
    // a box at (5, 5) of 30 by 40 goes to (15, 25), still 30 by 40. The command is changed in
    // place, so it must pass through here just once.
    gdi_store_command_payload &p = command.payload;
    switch (command.kind) {
    case gdi_store_command_kind::fill_rect:
    case gdi_store_command_kind::xor_rect:
    case gdi_store_command_kind::blend_rect:
        p.rect_fill.area.top = p.rect_fill.area.top + origin_;
        break;
    case gdi_store_command_kind::bitmap_blit:
        // The source rectangle counts in bitmap pixels and does not move with the origin.
        p.bitmap_blit.dest.top = p.bitmap_blit.dest.top + origin_;
        break;
    case gdi_store_command_kind::line:
        p.line.start = p.line.start + origin_;
        p.line.end = p.line.end + origin_;
        break;
    case gdi_store_command_kind::polygon: {
        // The points live in the command's own holder, made for this command.
        auto *points = const_cast<vec2 *>(p.polygon.points);
        for (std::uint32_t i = 0; i < p.polygon.count; i++) {
            points[i] = points[i] + origin_;
        }
        break;
    }
    case gdi_store_command_kind::text:
        p.text.box.top = p.text.box.top + origin_;
        break;
    // Clip commands stay as they are: clipping set by the guest was shifted when it was set, and a
    // redraw rectangle is in window coordinates from the start.
    default:
        break;
    }
}

// The last step for a finished command. It may change the caller's command, both its kind and its
// coordinates, so submitting the same object twice would shift it twice.
void graphic_context::submit_command(gdi_store_command &command) {
    // Without a window there is nowhere to draw.
    if (!target) {
        return;
    }
    // In draw mode 32 a fill with alpha 128 becomes a blend, while one with alpha 255 stays a
    // plain fill, since blending an opaque colour would give the same pixels. In other modes the
    // fill is left alone.
    if (command.kind == gdi_store_command_kind::fill_rect && draw_mode == 32 &&
        command.payload.rect_fill.colour.c[3] <= 254) {
        command.kind = gdi_store_command_kind::blend_rect;
    }
    apply_origin(command);
    target->add_draw_command(command);
}

// Sends one clip command for the current state: the guest's clipping cut to the window or to the
// part being redrawn, that part alone when the guest set no clipping, or a reset when neither
// applies. It has to run again after each change of the clipping state, as the window knows only
// the last command sent.
void graphic_context::send_clipping() {
    if (!target) {
        return;
    }
    const std::optional<rect> redraw = redraw_rect();
    gdi_store_command command;
    if (!clipping_rect.empty() || !clipping_region.empty()) {
        common::region base;
        // Starting from the redraw rectangle keeps the guest's clipping from letting drawing out
        // of the part being redrawn. With a part of 50 by 50 at (0, 0) and a clipping rectangle of
        // 20 by 20 at (40, 40), 10 by 10 at (40, 40) is left.
        base.add_rect(redraw ? *redraw : target->local_rect());
        // A rectangle without area (a zero or negative side) clips everything away.
        const auto has_area = [](const rect &r) { return r.size.x > 0 && r.size.y > 0; };
        common::region clip;
        if (has_area(clipping_rect)) {
            clip.add_rect(clipping_rect);
        }
        if (!clipping_region.empty()) {
            clip = clip.empty() ? clipping_region : common::region::intersect(clip, clipping_region);
        }
        common::region result = common::region::intersect(base, clip);
        // Pieces without area go before the count below chooses between the region form and the
        // cheaper single rectangle.
        std::erase_if(result.rects, [&has_area](const rect &r) { return !has_area(r); });
        if (result.rects.size() > 1) {
            command = gdi_store_command::clip_region(result.rects);
        } else {
            command.kind = gdi_store_command_kind::clip_to_rect;
            // When nothing is left, a rectangle of zero size is sent; a reset here would mean no
            // clipping at all.
            command.payload.clip_rect = {result.empty() ? rect{0, 0, 0, 0} : result.rects.front()};
        }
    } else if (redraw) {
        command.kind = gdi_store_command_kind::clip_to_rect;
        command.payload.clip_rect = {*redraw};
    } else {
        command.kind = gdi_store_command_kind::clip_reset;
    }
    submit_command(command);
}

// Pen, brush and fill

vec2 graphic_context::target_size() const {
    // A context without a window reports a size of zero, so callers need not test for one first.
    return target ? target->size : vec2{0, 0};
}

rect graphic_context::raster_area() const {
    return target ? target->raster_area() : rect();
}

// Without a window or a screen the answer is no, and prepare_pen then makes its colour opaque.
bool graphic_context::screen_has_alpha() const {
    const screen *scr_of_target = target ? target->scr : nullptr;
    return scr_of_target && is_display_mode_alpha(scr_of_target->display_mode);
}

std::uint32_t graphic_context::screen_flags() const {
    const screen *scr_of_target = target ? target->scr : nullptr;
    return scr_of_target ? scr_of_target->flags : 0;
}

// Answers whether the pen draws at all. The colour is written in each case, the style only on
// success: style 0 draws nothing, 1 to 5 are passed on, and higher ones are logged and refused.
bool graphic_context::prepare_pen(gdi_colour &colour, std::uint8_t &style) {
    colour = pen_colour();
    if (pen_style_ == 0) {
        return false;
    }
    if (pen_style_ > 5) {
        LOG_WARN(service_window, "Unhandled pen style {}", pen_style_);
        return false;
    }
    // On a screen without alpha the colour's alpha byte is ignored, so a pen of alpha 0 still
    // draws solid there; on a screen with alpha the same pen draws nothing.
    if (!screen_has_alpha()) {
        colour.c[3] = 255;
    } else if (colour.c[3] == 0) {
        return false;
    }
    style = static_cast<std::uint8_t>(pen_style_);
    return true;
}

// Answers whether a solid fill is to be drawn. Only style 1 gives one; style 2 is the pattern
// brush, which prepare_fill deals with before it gets here.
bool graphic_context::prepare_brush(gdi_colour &colour) {
    colour = brush_colour();
    switch (brush_style) {
    case 1:
        // The alpha is forced to 255 when the screen has no alpha and does not ask to keep the
        // brush's own. Otherwise it is used as given, and 0 means there is nothing to fill.
        if (!screen_has_alpha() && !(screen_flags() & screen_flag_keep_brush_alpha)) {
            colour.c[3] = 255;
            return true;
        }
        return colour.c[3] != 0;
    case 0:
    case 2:
        return false;
    default:
        LOG_WARN(service_window, "Unhandled brush style {}", brush_style);
        return false;
    }
}

// True means that the fill inverts what is under it and becomes an xor_rect; false leaves a plain
// fill. Mode 1 inverts with white whatever the brush colour is.
bool graphic_context::apply_draw_mode(gdi_colour &colour) {
    switch (draw_mode) {
    case 1:
        colour = {{255, 255, 255, 255}};
        return true;
    case 2:
        // Mode 2 inverts only when red, green and blue are each 0 or 255: 255, 0, 255 passes, but
        // 255, 0, 128 is filled plainly. The alpha is not looked at.
        for (int i = 0; i < 3; i++) {
            if (colour.c[i] != 0 && colour.c[i] != 255) {
                return false;
            }
        }
        return true;
    default:
        return false;
    }
}

// Builds the command that fills a box with the current brush, or answers false when there is
// nothing to draw, in which case the output must not be submitted. The command is not yet shifted
// by the origin; submit_command does that.
bool graphic_context::prepare_fill(const rect &box, gdi_store_command &out) {
    if (box.size.x == 0 && box.size.y == 0) {
        return false;
    }
    if (brush_style == 2) {
        fbs_object_lookup *fbs = client ? client->get_server()->get_fbs_server() : nullptr;
        // The size is needed to place the pattern, so without a server, a pattern or a readable
        // record there is no fill.
        const std::uint8_t *record = (fbs && brush_pattern) ? fbs->bitmap_record(brush_pattern.get()) : nullptr;
        if (!record) {
            return false;
        }
        const std::int32_t width = bitmap_record::field<std::int32_t>(record, bitmap_record::width_offset);
        const std::int32_t height = bitmap_record::field<std::int32_t>(record, bitmap_record::height_offset);
        // wrap divides by these sizes, so zero must not get through.
        if (width <= 0 || height <= 0) {
            return false;
        }
        gdi_bitmap_blit_command blit{};
        blit.source.object = brush_pattern.get();
        blit.mask.object = nullptr;
        blit.dest = box;
        // The start inside the bitmap is the box's distance from the brush origin, wrapped to the
        // bitmap's size. A box at x 5 with the brush origin at 12 and a width of 8 gives -7,
        // wrapped to 1, so column 0 falls on x 12 as it should. As the box is not shifted yet, the
        // pattern moves along with the drawing origin.
        blit.source_rect = {wrap(std::int64_t{box.top.x} - brush_origin.x, width),
            wrap(std::int64_t{box.top.y} - brush_origin.y, height), box.size.x, box.size.y};
        blit.flags = blit_tile;
        out = gdi_store_command{};
        out.kind = gdi_store_command_kind::bitmap_blit;
        out.payload.bitmap_blit = blit;
        return true;
    }
    gdi_colour colour;
    if (!prepare_brush(colour)) {
        return false;
    }
    const auto kind = apply_draw_mode(colour) ? gdi_store_command_kind::xor_rect : gdi_store_command_kind::fill_rect;
    out = gdi_store_command::rect_fill(kind, colour, box);
    return true;
}

// Life opcodes

void graphic_context::free(service::ipc_context &ctx, ws_cmd &cmd) {
    // The answer goes out first because deleting the object destroys this context; no member may
    // be used after the next line.
    ctx.complete(status_ok);
    client->delete_object(cmd.obj_handle);
}

// Binds the context to a client window. Origin and clipping start afresh and the brush takes the
// window's background colour, while pen, font, styles, pattern and draw mode carry over. A bad
// handle leaves the earlier binding untouched.
void graphic_context::activate(service::ipc_context &ctx, ws_cmd &cmd) {
    const std::optional<std::uint32_t> handle = cmd.required<std::uint32_t>(ctx, 0);
    if (!handle) {
        return;
    }
    auto *window_target = dynamic_cast<canvas_base *>(client->get_object(*handle));
    if (!window_target || window_target->kind != window_kind::client) {
        LOG_WARN(service_window, "Graphics context activated on 0x{:X}, which is no client window", *handle);
        ctx.complete(gc_error_bad_handle);
        return;
    }
    kernel::thread *sender = ctx.msg ? ctx.msg->sender : nullptr;
    // The old window must be left first, even when it is the same one, because the context has a
    // single list link, and leaving also flushes what was drawn there.
    if (target) {
        leave_target(sender);
    }
    window_target->bound_contexts.push_front(gc_link);
    target = window_target;
    origin_ = {0, 0};
    clipping_rect = {0, 0, 0, 0};
    clipping_region.rects.clear();
    brush_color = target->background_colour;
    const auto *group = dynamic_cast<const window_group *>(target->window_group_of());
    // The reply is the screen device handle of the window's group, or 0 when it has no group. It
    // is sent before the driver work, so it does not depend on how that ends.
    ctx.complete(static_cast<std::int32_t>(group ? group->screen_device_handle : 0));
    // A window of size zero stays bound, but no driver bitmap is made and the context is not
    // marked active, so resend_clipping_for_redraw passes it over.
    if (target_is_empty()) {
        return;
    }
    {
        // The inner block ends before the context is marked active, so the lock is held again for
        // everything that follows.
        const kernel_lock_released unlocked(ctx.kern->lock());
        target->prepare_driver_bitmap();
    }
    active = true;
    // A bitmap-backed window shows its backing bitmap in the driver bitmap just prepared.
    target->refresh_from_fbs_bitmap();
    // The window is told the fresh clipping, since its last clip command may have come from
    // another context.
    send_clipping();
}

// The state is reset even when there is no window. Leaving comes first, so that pending drawing is
// flushed.
void graphic_context::deactivate(service::ipc_context &ctx, ws_cmd &) {
    if (target) {
        leave_target(ctx.msg ? ctx.msg->sender : nullptr);
    }
    reset_state();
    ctx.complete(status_ok);
}

void graphic_context::reset(service::ipc_context &ctx, ws_cmd &) {
    reset_state();
    // The window still has the old clipping until it is sent anew; during a redraw this narrows it
    // to the part being redrawn.
    send_clipping();
    ctx.complete(status_ok);
}

// State opcodes

std::optional<std::uint32_t> graphic_context::read_colour(service::ipc_context &ctx, ws_cmd &cmd) {
    // On an OS later than epoc81a, bytes 0 and 2 of the word are swapped and bytes 1 and 3 kept:
    // 0xFF112233 becomes 0xFF332211. Stored words then have one byte order for all clients, the
    // one expand_colour_word reads. When the read fails, the setters leave the colour as it was.
    std::optional<std::uint32_t> word = cmd.required<std::uint32_t>(ctx, 0);
    if (word && ctx.kern->get_epoc_version() > epoc81a) {
        *word = (*word & 0xFF00FF00) | ((*word << 16) & 0x00FF0000) | ((*word >> 16) & 0xFF);
    }
    return word;
}

void graphic_context::set_pen_color(service::ipc_context &ctx, ws_cmd &cmd) {
    if (const auto word = read_colour(ctx, cmd)) {
        pen_color = *word;
        ctx.complete(status_ok);
    }
}

void graphic_context::set_brush_color(service::ipc_context &ctx, ws_cmd &cmd) {
    if (const auto word = read_colour(ctx, cmd)) {
        brush_color = *word;
        ctx.complete(status_ok);
    }
}

void graphic_context::set_pen_style(service::ipc_context &ctx, ws_cmd &cmd) {
    if (const auto value = cmd.required<std::uint32_t>(ctx, 0)) {
        // Stored unchecked: prepare_pen turns down styles it does not know when something is
        // drawn, not here.
        pen_style_ = *value;
        ctx.complete(status_ok);
    }
}

void graphic_context::set_brush_style(service::ipc_context &ctx, ws_cmd &cmd) {
    if (const auto value = cmd.required<std::uint32_t>(ctx, 0)) {
        // The style may be set before or after a pattern is chosen; they are brought together only
        // when a fill is prepared.
        brush_style = *value;
        ctx.complete(status_ok);
    }
}

void graphic_context::set_draw_mode(service::ipc_context &ctx, ws_cmd &cmd) {
    if (const auto value = cmd.required<std::uint32_t>(ctx, 0)) {
        // A mode that apply_draw_mode does not know gives plain fills.
        draw_mode = *value;
        ctx.complete(status_ok);
    }
}

void graphic_context::set_pen_size(service::ipc_context &ctx, ws_cmd &cmd) {
    if (const auto value = cmd.required<vec2>(ctx, 0)) {
        pen_size_ = *value;
        ctx.complete(status_ok);
    }
}

void graphic_context::set_brush_origin(service::ipc_context &ctx, ws_cmd &cmd) {
    if (const auto value = cmd.required<vec2>(ctx, 0)) {
        brush_origin = *value;
        ctx.complete(status_ok);
    }
}

void graphic_context::set_origin(service::ipc_context &ctx, ws_cmd &cmd) {
    if (const auto value = cmd.required<vec2>(ctx, 0)) {
        // This affects later commands only. Those already submitted were shifted by the old
        // origin, and so was any clipping set before.
        origin_ = *value;
        ctx.complete(status_ok);
    }
}

// The pattern shows up only while the brush style is 2. A handle that names no bitmap is refused
// and the earlier pattern stays.
void graphic_context::use_brush_pattern(service::ipc_context &ctx, ws_cmd &cmd) {
    const auto handle = cmd.required<std::uint32_t>(ctx, 0);
    if (!handle) {
        return;
    }
    ref_count_object *bitmap = find_fbs_bitmap(*handle);
    if (!bitmap) {
        ctx.complete(gc_error_bad_handle);
        return;
    }
    set_brush_pattern(bitmap);
    ctx.complete(status_ok);
}

void graphic_context::discard_brush_pattern(service::ipc_context &ctx, ws_cmd &) {
    // While the brush style is still 2, fills then draw nothing, because prepare_fill finds no
    // pattern.
    set_brush_pattern(nullptr);
    ctx.complete(status_ok);
}

void graphic_context::use_font(service::ipc_context &ctx, ws_cmd &cmd) {
    const auto handle = cmd.required<std::uint32_t>(ctx, 0);
    if (!handle) {
        return;
    }
    fbs_object_lookup *fbs = client->get_server()->get_fbs_server();
    ref_count_object *found = fbs ? fbs->find_font(*handle) : nullptr;
    if (!found) {
        ctx.complete(ws_error_bad_argument);
        return;
    }
    // The context holds its own reference, so the font outlives the client's handle to it. On a
    // failed lookup above, the earlier font stays in use.
    font = object_ref(found);
    ctx.complete(status_ok);
}

void graphic_context::discard_font(service::ipc_context &, ws_cmd &) {
    font.reset();
}

// Accepts an opcode without acting on it. Whether it leads to a flush depends on its table row:
// opcode 204 is marked as drawing, the others are not.
void graphic_context::acknowledge(service::ipc_context &ctx, ws_cmd &) {
    ctx.complete(status_ok);
}

// Clipping opcodes

void graphic_context::set_clipping_rect(service::ipc_context &ctx, ws_cmd &cmd) {
    const auto r = cmd.required<guest_rect>(ctx, 0);
    if (!r) {
        return;
    }
    clipping_rect = r->to_rect();
    // The origin is added now because clip commands are not shifted on submission. A later
    // set_origin thus leaves this clipping where it is.
    clipping_rect.top = clipping_rect.top + origin_;
    send_clipping();
    ctx.complete(status_ok);
}

void graphic_context::cancel_clipping_rect(service::ipc_context &ctx, ws_cmd &) {
    // A clipping region, if one is set, stays in force; the two are kept apart and joined only in
    // send_clipping.
    clipping_rect = {0, 0, 0, 0};
    send_clipping();
    ctx.complete(status_ok);
}

void graphic_context::set_clipping_region(service::ipc_context &ctx, ws_cmd &cmd) {
    std::optional<common::region> region = read_guest_region(ctx, cmd);
    // Without a readable region the earlier clipping is kept and nothing is sent.
    if (!region) {
        ctx.complete(ws_error_bad_argument);
        return;
    }
    // Shifted here for the same reason as the clipping rectangle.
    region->advance(origin_);
    clipping_region = std::move(*region);
    send_clipping();
    ctx.complete(status_ok);
}

void graphic_context::cancel_clipping_region(service::ipc_context &ctx, ws_cmd &) {
    // The clipping rectangle, if any, goes on applying alone.
    clipping_region.rects.clear();
    send_clipping();
    ctx.complete(status_ok);
}

// Text

void graphic_context::do_draw_text(service::ipc_context &ctx, const rect &box_given, std::int32_t baseline,
    std::int32_t alignment, std::int32_t margin, bool fill, std::optional<std::int32_t> length, const ws_cmd &cmd,
    std::size_t text_offset) {
    // The common end of the three text opcodes. It checks the length, fills the box if asked, then
    // places the text; a length that could not be read ends it before anything is drawn.
    if (!length) {
        return;
    }
    // Counts whole 16-bit units: a payload of 31 bytes with text at offset 24 has room for 3. The
    // comparison comes first because the subtraction is unsigned and would wrap for a payload
    // shorter than the offset.
    const std::int64_t room = cmd.payload_size > text_offset ? (cmd.payload_size - text_offset) / 2 : 0;
    if (*length < 0 || *length > room) {
        LOG_WARN(service_window, "Text of {} units does not fit a payload of {} bytes", *length, cmd.payload_size);
        ctx.complete(ws_error_bad_argument);
        return;
    }
    ctx.complete(status_ok);
    rect box = box_given;
    // The background uses the box as the guest gave it and must be submitted before the text,
    // which would otherwise be painted over. Without a usable brush only the text is drawn.
    if (fill) {
        gdi_store_command background;
        if (prepare_fill(box, background)) {
            submit_command(background);
        }
    }
    // The box now moves to the text's starting line: a top of 10 with a baseline of 12 gives 22.
    // The margin pushes inwards from the aligned side, so for right-aligned text it is subtracted.
    box.top.y += baseline;
    box.top.x += (alignment == 2) ? -margin : margin;
    gdi_colour colour = pen_colour();
    // The pen's alpha plays no part in text, and neither does its style.
    colour.c[3] = 255;
    const auto n = static_cast<std::size_t>(*length);
    const auto *units = reinterpret_cast<const char16_t *>(cmd.bytes(text_offset, n * 2));
    // The units are copied into the command, so the payload need not outlive this call. The font
    // may be null when none was chosen.
    gdi_store_command text = gdi_store_command::text(colour, units, n, box, alignment, font.get());
    submit_command(text);
}

// The payload holds the point at 0, the length at 8 and the units from 12. The box has no size,
// and no background is filled.
void graphic_context::draw_text(service::ipc_context &ctx, ws_cmd &cmd) {
    const auto point = cmd.required<vec2>(ctx, 0);
    if (!point) {
        return;
    }
    do_draw_text(ctx, rect{*point, {0, 0}}, 0, 0, 0, false, cmd.required<std::int32_t>(ctx, 8), cmd, 12);
}

// The box takes the first 16 bytes, followed by the baseline at 16, the length at 20 and the units
// from 24.
void graphic_context::draw_box_text(service::ipc_context &ctx, ws_cmd &cmd) {
    const auto box = cmd.required<guest_rect>(ctx, 0);
    const auto baseline = box ? cmd.required<std::int32_t>(ctx, 16) : std::nullopt;
    if (!baseline) {
        return;
    }
    do_draw_text(ctx, box->to_rect(), *baseline, 0, 0, true, cmd.required<std::int32_t>(ctx, 20), cmd, 24);
}

// Alignment at 20 and margin at 24 push the length to 28 and the units to 32. Each read depends on
// the one before, so the first failure stops the rest.
void graphic_context::draw_box_text_aligned(service::ipc_context &ctx, ws_cmd &cmd) {
    const auto box = cmd.required<guest_rect>(ctx, 0);
    const auto baseline = box ? cmd.required<std::int32_t>(ctx, 16) : std::nullopt;
    const auto alignment = baseline ? cmd.required<std::int32_t>(ctx, 20) : std::nullopt;
    const auto margin = alignment ? cmd.required<std::int32_t>(ctx, 24) : std::nullopt;
    if (!margin) {
        return;
    }
    do_draw_text(ctx, box->to_rect(), *baseline, *alignment, *margin, true, cmd.required<std::int32_t>(ctx, 28), cmd,
        32);
}

// Bitmaps

ref_count_object *graphic_context::find_fbs_bitmap(std::uint32_t handle) {
    // The result is a plain pointer with no reference added here, so code that keeps it, such as
    // set_brush_pattern, has to take its own.
    window_server *server = client ? client->get_server() : nullptr;
    if (!server) {
        return nullptr;
    }
    ref_count_object *found = server->find_fbs_object(handle);
    fbs_object_lookup *fbs = server->get_fbs_server();
    // A font, or any object that is not a bitmap, counts as not found.
    return (found && fbs && fbs->bitmap_record(found)) ? found : nullptr;
}

wsbitmap *graphic_context::find_ws_bitmap(std::uint32_t handle) {
    // The cast makes a handle to another kind of client object count as not found.
    return client ? dynamic_cast<wsbitmap *>(client->get_object(handle)) : nullptr;
}

// The blit is copied into the command, so the shift by the origin does not reach the caller's
// copy.
void graphic_context::submit_blit(const gdi_bitmap_blit_command &blit) {
    gdi_store_command command;
    command.kind = gdi_store_command_kind::bitmap_blit;
    command.payload.bitmap_blit = blit;
    submit_command(command);
}

namespace {

// A window server bitmap as a blit source or mask: its newest server bitmap when it holds one,
// else its record's guest address with the flag bit.
void set_ws_bitmap_ref(wsbitmap &object, gdi_bitmap_ref &ref, std::uint32_t &flags, std::uint32_t record_bit) {
    if (object.holds_fbs_bitmap()) {
        // The flag has to agree with the union member written, as source_object() and
        // mask_object() go by it to decide whether the value may be read as an object pointer.
        ref.object = object.get_current_bitmap();
    } else {
        ref.address = object.record_address;
        flags |= record_bit;
    }
}

}  // namespace

// Both bitmaps must be found, through the client's objects or through the font and bitmap server.
// On false the error has been answered already, so callers just return; record flags are added to
// those already in the blit.
bool graphic_context::find_masked_pair(service::ipc_context &ctx, std::uint32_t source_handle,
    std::uint32_t mask_handle, bool ws_objects, gdi_bitmap_blit_command &blit) {
    if (ws_objects) {
        wsbitmap *source_object = find_ws_bitmap(source_handle);
        wsbitmap *mask_object = find_ws_bitmap(mask_handle);
        if (source_object && mask_object) {
            set_ws_bitmap_ref(*source_object, blit.source, blit.flags, blit_source_is_record);
            set_ws_bitmap_ref(*mask_object, blit.mask, blit.flags, blit_mask_is_record);
            return true;
        }
    } else {
        ref_count_object *source_bitmap = find_fbs_bitmap(source_handle);
        ref_count_object *mask_bitmap = find_fbs_bitmap(mask_handle);
        if (source_bitmap && mask_bitmap) {
            blit.source.object = source_bitmap;
            blit.mask.object = mask_bitmap;
            return true;
        }
    }
    ctx.complete(gc_error_bad_handle);
    return false;
}

// The shared body of three opcodes: the handle is at 0, the destination at 4 as a point or a
// rectangle, and the source part at 20.
void graphic_context::do_draw_bitmap(service::ipc_context &ctx, ws_cmd &cmd, bool with_rect, bool with_source) {
    const auto handle = cmd.required<std::uint32_t>(ctx, 0);
    if (!handle) {
        return;
    }
    gdi_bitmap_blit_command blit{};
    if (with_rect) {
        const auto dest = cmd.required<guest_rect>(ctx, 4);
        if (!dest) {
            return;
        }
        blit.dest = dest->to_rect();
    } else {
        const auto point = cmd.required<vec2>(ctx, 4);
        if (!point) {
            return;
        }
        // A bare point leaves the size at zero, and the empty check below is skipped for this
        // form, so the size is settled when the command is drawn.
        blit.dest = {*point, {0, 0}};
    }
    // The offset of 20 assumes the 16-byte destination rectangle at 4, so a source part can be
    // asked for only together with a rectangle.
    if (with_source) {
        const auto source = cmd.required<guest_rect>(ctx, 20);
        if (!source) {
            return;
        }
        blit.source_rect = source->to_rect();
    }
    ref_count_object *bitmap = find_fbs_bitmap(*handle);
    if (!bitmap) {
        ctx.complete(ws_error_bad_argument);
        return;
    }
    // An empty rectangle succeeds without drawing, but only after the handle has been found good,
    // so a bad handle is reported even then.
    if ((with_rect && blit.dest.empty()) || (with_source && blit.source_rect.empty())) {
        ctx.complete(status_ok);
        return;
    }
    blit.source.object = bitmap;
    blit.mask.object = nullptr;
    submit_blit(blit);
    ctx.complete(status_ok);
}

void graphic_context::draw_bitmap(service::ipc_context &ctx, ws_cmd &cmd) {
    do_draw_bitmap(ctx, cmd, false, false);
}

void graphic_context::draw_bitmap_rect(service::ipc_context &ctx, ws_cmd &cmd) {
    do_draw_bitmap(ctx, cmd, true, false);
}

void graphic_context::draw_bitmap_part(service::ipc_context &ctx, ws_cmd &cmd) {
    do_draw_bitmap(ctx, cmd, true, true);
}

void graphic_context::do_draw_masked(service::ipc_context &ctx, ws_cmd &cmd, bool ws_objects) {
    // The two handles come first, then the destination at 8, the source part at 24 and the invert
    // word at 40. Once the last read has a value, so have all the others, which is why the single
    // test below is enough.
    const auto source_handle = cmd.required<std::uint32_t>(ctx, 0);
    const auto mask_handle = source_handle ? cmd.required<std::uint32_t>(ctx, 4) : std::nullopt;
    const auto dest = mask_handle ? cmd.required<guest_rect>(ctx, 8) : std::nullopt;
    const auto source = dest ? cmd.required<guest_rect>(ctx, 24) : std::nullopt;
    const auto invert = source ? cmd.required<std::uint32_t>(ctx, 40) : std::nullopt;
    if (!invert) {
        return;
    }
    gdi_bitmap_blit_command blit{};
    blit.dest = dest->to_rect();
    blit.source_rect = source->to_rect();
    blit.flags = *invert ? std::uint32_t{blit_invert_mask} : 0u;
    if (!find_masked_pair(ctx, *source_handle, *mask_handle, ws_objects, blit)) {
        return;
    }
    // Only the server bitmap form skips degenerate sizes.
    if (!ws_objects && (blit.source_rect.empty() || blit.dest.empty())) {
        ctx.complete(status_ok);
        return;
    }
    submit_blit(blit);
    ctx.complete(status_ok);
}

void graphic_context::draw_bitmap_masked(service::ipc_context &ctx, ws_cmd &cmd) {
    do_draw_masked(ctx, cmd, false);
}

void graphic_context::ws_draw_bitmap_masked(service::ipc_context &ctx, ws_cmd &cmd) {
    do_draw_masked(ctx, cmd, true);
}

// Draws at the source's own size, so the payload gives just a point at 4 and, in the longer form,
// a source part at 12.
void graphic_context::do_bitblt(service::ipc_context &ctx, ws_cmd &cmd, bool with_source, bool ws_objects) {
    const auto handle = cmd.required<std::uint32_t>(ctx, 0);
    const auto point = handle ? cmd.required<vec2>(ctx, 4) : std::nullopt;
    if (!point) {
        return;
    }
    gdi_bitmap_blit_command blit{};
    blit.dest = {*point, {0, 0}};
    if (with_source) {
        const auto source = cmd.required<guest_rect>(ctx, 12);
        if (!source) {
            return;
        }
        blit.source_rect = source->to_rect();
    }
    // Set before the bitmap is looked up, because set_ws_bitmap_ref adds the record flag to it and
    // a later assignment would wipe that out.
    blit.flags = blit_at_source_size;
    if (ws_objects) {
        wsbitmap *object = find_ws_bitmap(*handle);
        if (!object) {
            ctx.complete(gc_error_bad_handle);
            return;
        }
        set_ws_bitmap_ref(*object, blit.source, blit.flags, blit_source_is_record);
    } else {
        ref_count_object *bitmap = find_fbs_bitmap(*handle);
        if (!bitmap) {
            ctx.complete(gc_error_bad_handle);
            return;
        }
        blit.source.object = bitmap;
    }
    if (with_source && blit.source_rect.empty()) {
        ctx.complete(status_ok);
        return;
    }
    blit.mask.object = nullptr;
    submit_blit(blit);
    ctx.complete(status_ok);
}

void graphic_context::bitblt(service::ipc_context &ctx, ws_cmd &cmd) {
    do_bitblt(ctx, cmd, false, false);
}

void graphic_context::bitblt_rect(service::ipc_context &ctx, ws_cmd &cmd) {
    do_bitblt(ctx, cmd, true, false);
}

void graphic_context::ws_bitblt(service::ipc_context &ctx, ws_cmd &cmd) {
    do_bitblt(ctx, cmd, false, true);
}

void graphic_context::ws_bitblt_rect(service::ipc_context &ctx, ws_cmd &cmd) {
    do_bitblt(ctx, cmd, true, true);
}

void graphic_context::do_bitblt_masked(service::ipc_context &ctx, ws_cmd &cmd, bool ws_objects) {
    // The order differs from the stretching form: point at 0, source handle at 8, source part at
    // 12, mask handle at 28 and invert word at 32.
    const auto point = cmd.required<vec2>(ctx, 0);
    const auto source_handle = point ? cmd.required<std::uint32_t>(ctx, 8) : std::nullopt;
    const auto source = source_handle ? cmd.required<guest_rect>(ctx, 12) : std::nullopt;
    const auto mask_handle = source ? cmd.required<std::uint32_t>(ctx, 28) : std::nullopt;
    const auto invert = mask_handle ? cmd.required<std::uint32_t>(ctx, 32) : std::nullopt;
    if (!invert) {
        return;
    }
    gdi_bitmap_blit_command blit{};
    blit.dest = {*point, {0, 0}};
    blit.source_rect = source->to_rect();
    // Any non-zero word inverts the mask. As in do_bitblt, the flags must be in place before the
    // lookup adds its record bits.
    blit.flags = blit_at_source_size | (*invert ? std::uint32_t{blit_invert_mask} : 0u);
    if (!find_masked_pair(ctx, *source_handle, *mask_handle, ws_objects, blit)) {
        return;
    }
    submit_blit(blit);
    ctx.complete(status_ok);
}

void graphic_context::bitblt_masked(service::ipc_context &ctx, ws_cmd &cmd) {
    do_bitblt_masked(ctx, cmd, false);
}

void graphic_context::ws_bitblt_masked(service::ipc_context &ctx, ws_cmd &cmd) {
    do_bitblt_masked(ctx, cmd, true);
}

// Shapes

void graphic_context::draw_line(service::ipc_context &ctx, ws_cmd &cmd) {
    // The shape routines get the context and the raw payload and return the status, so the answer
    // goes out after the drawing is done, where do_draw_text answers first. The handlers below
    // work the same way.
    ctx.complete(shapes::draw_line(*this, payload_of(cmd)));
}

void graphic_context::plot(service::ipc_context &ctx, ws_cmd &cmd) {
    ctx.complete(shapes::plot(*this, payload_of(cmd)));
}

void graphic_context::draw_rect(service::ipc_context &ctx, ws_cmd &cmd) {
    ctx.complete(shapes::draw_rect(*this, payload_of(cmd)));
}

void graphic_context::draw_polyline(service::ipc_context &ctx, ws_cmd &cmd) {
    ctx.complete(shapes::draw_polyline(*this, payload_of(cmd)));
}

void graphic_context::draw_polyline_continued(service::ipc_context &ctx, ws_cmd &cmd) {
    ctx.complete(shapes::draw_polyline_continued(*this, payload_of(cmd)));
}

void graphic_context::draw_polygon(service::ipc_context &ctx, ws_cmd &cmd) {
    ctx.complete(shapes::draw_polygon(*this, payload_of(cmd)));
}

void graphic_context::draw_ellipse(service::ipc_context &ctx, ws_cmd &cmd) {
    ctx.complete(shapes::draw_ellipse(*this, payload_of(cmd)));
}

void graphic_context::clear_rect(service::ipc_context &ctx, ws_cmd &cmd) {
    ctx.complete(shapes::clear_rect(*this, payload_of(cmd)));
}

void graphic_context::clear(service::ipc_context &ctx, ws_cmd &) {
    // This form takes no operands, so the payload is not passed on.
    ctx.complete(shapes::clear(*this));
}

}  // namespace ulmaro::epoc
