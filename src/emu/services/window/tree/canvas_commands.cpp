// The commands every client window accepts, whatever its kind: extent, activation and
// visibility, background, pointer settings, display mode, visibility events, scrolling and
// the window's surfaces.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/log.h"
#include "kernel/kernel.h"
#include "services/framework/ipc_context.h"
#include "services/window/client/guest_region.h"
#include "services/window/tree/canvas.h"
#include "services/window/display_mode.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/window_server.h"
#include "services/window/client/window_server_client.h"
#include "kernel/error_codes.h"

namespace ulmaro::epoc {

namespace {

// The placement rectangle of a configuration rectangle; none when it has no size.
std::optional<rect> placement_rect(const std::int32_t (&ltrb)[4]) {
    // An absent rectangle is kept apart from a real one: get_surface_configuration later answers
    // the window's own rectangle or the whole texture in its place.
    const rect r = guest_rect{ltrb[0], ltrb[1], ltrb[2], ltrb[3]}.to_rect();
    return r.empty() ? std::nullopt : std::optional<rect>(r);
}

// A window larger than the cap on either side is refused with -6 (logged).
bool size_allowed(service::ipc_context &ctx, vec2 size) {
    // A refusal completes the request here, so a caller that gets false must leave without
    // completing again.
    if (size.x <= canvas_base::max_side && size.y <= canvas_base::max_side) {
        return true;
    }
    LOG_WARN(service_window, "Window size {}x{} refused: a side may be at most {}", size.x, size.y,
        canvas_base::max_side);
    ctx.complete(ws_error_bad_argument);
    return false;
}

void put_rect(std::int32_t (&ltrb)[4], const rect &r) {
    const guest_rect g = guest_rect::of(r);
    ltrb[0] = g.left;
    ltrb[1] = g.top;
    ltrb[2] = g.right;
    ltrb[3] = g.bottom;
}

// The configuration record at the start of the payload, up to the length it uses (56 or
// 60 bytes; the flip word reads 0 in a short record). Completes -6 for a record too short or
// of a size no version writes.
std::optional<surface_configuration> read_surface_configuration(service::ipc_context &ctx, const ws_cmd &cmd,
    std::uint32_t &used) {
    const std::optional<std::uint32_t> size = cmd.required<std::uint32_t>(ctx, 0);
    if (!size) {
        return std::nullopt;
    }
    // Exactly 56 bytes, or 60 and more, are accepted. A size of 58 is refused, since it would cut
    // the flip word in half.
    if (*size != surface_configuration_short_size && *size < sizeof(surface_configuration)) {
        LOG_WARN(service_window, "Surface configuration of {} bytes refused", *size);
        ctx.complete(ws_error_bad_argument);
        return std::nullopt;
    }
    // A record that claims more than 60 bytes is read only up to the fields known here: a size of
    // 64 gives 60. The caller still needs the claimed size to find what follows the record.
    used = std::min<std::uint32_t>(*size, sizeof(surface_configuration));
    const std::uint8_t *bytes = cmd.bytes(0, used);
    if (!bytes) {
        cmd.refuse_short_payload(ctx, used);
        return std::nullopt;
    }
    // The zero initialisation matters: after a copy of 56 bytes the flip word keeps this 0.
    surface_configuration config{};
    std::memcpy(&config, bytes, used);
    return config;
}

}  // namespace

// Entry point for a window kind that adds no commands of its own. A kind that does, such as
// redraw_msg_canvas, calls the overload with the handled flag instead and completes an unknown
// opcode in its own way. The result is true when the command deleted the window.
bool canvas_base::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    bool handled = false;
    const bool destroyed = execute_command(ctx, cmd, handled);
    if (!handled) {
        LOG_WARN(service_window, "Unimplemented client window opcode {}", cmd.opcode);
        ctx.complete(error_not_supported);
    }
    return destroyed;
}

bool canvas_base::execute_command(service::ipc_context &ctx, ws_cmd &cmd, bool &handled) {
    // Assumed handled from the start; only the default case takes it back, and it does so without
    // completing the request, so that the caller can still try the opcode and complete it once.
    handled = true;
    if (execute_base_command(ctx, cmd)) {
        return false;
    }
    const epocver version = ctx.kern->get_epoc_version();
    switch (cmd.opcode) {
    case 0: {
        on_command_batch_done(ctx);
        // The request is completed before the deletion, and the client pointer is copied to a
        // local, because the object that holds the member may be gone once delete_object runs. For
        // the same reason callers must not touch the window after a true result.
        ctx.complete(0);
        window_server_client *owner = client;
        owner->delete_object(cmd.obj_handle);
        return true;
    }
    case 1:
    case 2: {
        const auto position = cmd.required<vec2>(ctx, 0);
        // The size is read only when the position was there, so a short payload is reported once
        // and not twice. Nothing changes unless both values are present and the size is allowed.
        const auto new_size = position ? cmd.required<vec2>(ctx, 8) : std::nullopt;
        if (new_size && size_allowed(ctx, *new_size)) {
            set_extent(*position, *new_size);
            ctx.complete(0);
        }
        break;
    }
    case 8:
        if (const auto position = cmd.required<vec2>(ctx, 0)) {
            // A pure move keeps the present size, which is why no size check is needed here.
            set_extent(*position, size);
            ctx.complete(0);
        }
        break;
    case 9:
    case 10:
        if (const auto new_size = cmd.required<vec2>(ctx, 0); new_size && size_allowed(ctx, *new_size)) {
            set_extent(pos, *new_size);
            ctx.complete(0);
        }
        break;
    case 11:
        ctx.answer(1, pos);
        ctx.complete(0);
        break;
    case 12:
        ctx.answer(1, absolute_position());
        ctx.complete(0);
        break;
    case 13:
        ctx.answer(1, size);
        ctx.complete(0);
        break;
    case 14:
        activate(ctx);
        break;
    case 25:
        inquire_offset(ctx, cmd);
        break;
    case 26: {
        const auto mask = cmd.required<std::uint32_t>(ctx, 0);
        const auto value = mask ? cmd.required<std::uint32_t>(ctx, 4) : std::nullopt;
        if (value) {
            // Bits named by the mask are cleared, then the value is merged in whole. With a filter
            // of 1100, a mask of 0110 and a value of 0010 in binary, the result is 1010.
            pointer_filter = (pointer_filter & ~*mask) | *value;
            ctx.complete(0);
        }
        break;
    }
    case 27:
        if (const auto word = cmd.required<std::uint32_t>(ctx, 0)) {
            // All three capture flags are cleared first, so a word with bit 0 clear ends the
            // capture whatever its other bits say, and options of an earlier capture do not
            // linger.
            flags &= ~(window_flag_pointer_capture | window_flag_pointer_capture_drag_drop |
                       window_flag_pointer_capture_all_groups);
            if (*word & 1) {
                // Bits 1 and 2 of the word move up to 0x100000 and 0x200000: a word of 3 adds
                // 0x100000. The two option flags must keep those positions for the clearing above
                // to match them.
                flags |= window_flag_pointer_capture | ((*word & 0x6) << 19);
            }
            ctx.complete(0);
        }
        break;
    case 28:
        if (const auto on = cmd.required<std::uint8_t>(ctx, 0)) {
            flags = *on ? (flags | window_flag_pointer_grab) : (flags & ~window_flag_pointer_grab);
            ctx.complete(0);
        }
        break;
    case 30:
        if (auto colour = cmd.required<std::uint32_t>(ctx, 0)) {
            // Later versions send the colour with red and blue the other way round.
            if (version > epoc81a) {
                *colour = (*colour & 0xFF00FF00) | ((*colour & 0xFF) << 16) | ((*colour >> 16) & 0xFF);
            }
            background_colour = *colour;
            // Choosing a colour also turns background clearing back on, undoing an earlier opcode
            // 39, which leaves the colour itself alone.
            clear_background = true;
            ctx.complete(0);
        }
        break;
    case 32:
        if (const auto word = cmd.required<std::uint32_t>(ctx, 0)) {
            set_visible(*word != 0);
            ctx.complete(0);
        }
        break;
    case 33:
    case 34:
    case 35:
    case 36:
        scroll_command(ctx, cmd);
        break;
    case 39:
        LOG_TRACE(service_window, "Set no clear for 0x{:X}", client_handle);
        clear_background = false;
        ctx.complete(0);
        break;
    case 49:
        if (const auto word = cmd.required<std::uint32_t>(ctx, 0)) {
            opcode_49_value = *word;
            ctx.complete(0);
        }
        break;
    case 50:
        if (const auto on = cmd.required<std::uint8_t>(ctx, 0)) {
            flags = *on ? (flags | window_flag_opcode_50) : (flags & ~window_flag_opcode_50);
            ctx.complete(0);
        }
        break;
    case 53:
        LOG_WARN(service_window, "SetColor stubbed");
        ctx.complete(0);
        break;
    case 54:
        LOG_WARN(service_window, "SetCornerType stubbed");
        ctx.complete(0);
        break;
    case 55:
        set_shape(ctx, cmd);
        break;
    case 65:
        if (const auto requested = cmd.required<std::uint32_t>(ctx, 0)) {
            // With a fixed display mode the request is ignored without an error; the completion
            // code below still tells the client which mode is in force.
            if (!(flags & window_flag_display_mode_fixed)) {
                // Without a screen the requested mode is compared with itself, so it is accepted
                // as it is. With one, a mode of more colours than the screen's is lowered to the
                // screen's mode.
                const std::int32_t screen_mode = scr ? scr->display_mode : static_cast<std::int32_t>(*requested);
                display_mode = get_num_colors_from_display_mode(static_cast<std::int32_t>(*requested)) >
                                       get_num_colors_from_display_mode(screen_mode)
                                   ? static_cast<std::uint32_t>(screen_mode)
                                   : *requested;
            }
            // The mode goes back as the completion code and may differ from the one asked for, so
            // the client has to read it.
            ctx.complete(static_cast<std::int32_t>(display_mode));
        }
        break;
    case 74:
        alloc_pointer_move_buffer(ctx, cmd);
        break;
    case 93:
        if (const auto on = cmd.required<std::uint8_t>(ctx, 0)) {
            flags = *on ? (flags | window_flag_opcode_93) : (flags & ~window_flag_opcode_93);
            ctx.complete(0);
        }
        break;
    case 99:
        ctx.complete(static_cast<std::int32_t>(display_mode));
        break;
    case 100:
        ctx.complete((flags & window_flag_command_1) ? 1 : 0);
        break;
    case 117:
        enable_visibility_events(ctx);
        break;
    case 119:
        enable_alpha(ctx);
        break;
    case 121:
        if (const auto word = cmd.required<std::uint32_t>(ctx, 0)) {
            capture_priority = *word;
            ctx.complete(0);
        }
        break;
    case 122:
        ctx.complete(static_cast<std::int32_t>(capture_priority));
        break;
    case 131:
        attach_surface_command(ctx, cmd);
        break;
    case 138:
        set_surface_configuration(ctx, cmd);
        break;
    case 140:
        remove_background_surface(ctx, cmd);
        break;
    case 142:
        get_surface_configuration(ctx, cmd);
        break;
    case 147:
        set_surface_transparency(ctx, cmd);
        break;
    case 149:
        ctx.complete(0);
        break;
    case 153:
        fix_native_orientation(ctx);
        break;
    default:
        handled = false;
        break;
    }
    return false;
}

// Answers this window's absolute position minus that of another window of the same client. With
// this window at (30, 40) and the other at (10, 15) the answer is (20, 25).
void canvas_base::inquire_offset(service::ipc_context &ctx, ws_cmd &cmd) {
    const std::optional<std::uint32_t> handle = cmd.required<std::uint32_t>(ctx, 0);
    if (!handle) {
        return;
    }
    // An unknown handle gives a null pointer that passes through both casts unchanged and ends in
    // the not-found answer below.
    window_client_obj *obj = client ? client->get_object(*handle) : nullptr;
    auto *other = dynamic_cast<window *>(obj);
    if (other && other->kind == window_kind::group) {
        // The group is replaced by its child, whose position stands for it. The cast also catches
        // a group with no child, since casting a null pointer gives null.
        if (!dynamic_cast<top_canvas *>(other->child)) {
            LOG_ERROR(service_window, "Inquire offset with a corrupted window group!");
            ctx.complete(error_general);
            return;
        }
        other = other->child;
    }
    // A handle of a graphics context, a screen device or any other object that is not a
    // window names no offset, as an unknown handle does not.
    auto *target = dynamic_cast<canvas_interface *>(other);
    if (!target) {
        ctx.complete(error_not_found);
        return;
    }
    ctx.answer(1, absolute_position() - target->absolute_position());
    ctx.complete(0);
}

void canvas_base::scroll_command(service::ipc_context &ctx, ws_cmd &cmd) {
    // Opcode 33 gives neither rectangle, 34 a clip, 35 a source and 36 both. The payload layout is
    // the same for the four: clip at byte 0, offset at 16, source at 24, so the offset is read at
    // 16 even when no clip counts.
    const bool given_clip = cmd.opcode == 34 || cmd.opcode == 36;
    const bool given_source = cmd.opcode == 35 || cmd.opcode == 36;
    const std::optional<vec2> offset = cmd.required<vec2>(ctx, 16);
    if (!offset) {
        return;
    }
    rect clip = local_rect();
    if (given_clip) {
        const std::optional<guest_rect> r = cmd.required<guest_rect>(ctx, 0);
        if (!r) {
            return;
        }
        clip = r->to_rect();
    }
    // The default source is the area that lands exactly on the window once moved. For an offset of
    // (5, 0) it starts at (-5, 0), and its destination starts at (0, 0).
    rect source(vec2(0, 0) - *offset, size);
    if (given_source) {
        const std::optional<guest_rect> r = cmd.required<guest_rect>(ctx, 24);
        if (!r) {
            return;
        }
        source = r->to_rect();
    }
    // Each window kind decides how it scrolls; the result only says whether the screen has to be
    // redrawn. The request succeeds either way.
    if (scroll(clip, *offset, source)) {
        prepare_redraw_on_screen(ctx.msg->sender);
    }
    ctx.complete(0);
}

void canvas_base::set_shape(service::ipc_context &ctx, ws_cmd &cmd) {
    const std::optional<common::region> rects = read_guest_region(ctx, cmd);
    // Unlike the required reads, a failed region read is completed here by the caller.
    if (!rects) {
        ctx.complete(ws_error_bad_argument);
        return;
    }
    flags |= window_flag_shaped;
    shape_region = *rects;
    // The client gives the shape relative to the window, while the stored region is in screen
    // coordinates, so it is shifted by the window's absolute position.
    shape_region.advance(abs_pos);
    if (scr) {
        // The shape takes part in what is visible, so the regions are worked out again after the
        // flag and the shape are both in place.
        scr->recalculate_visible_regions(false);
    }
    ctx.complete(0);
}

void canvas_base::alloc_pointer_move_buffer(service::ipc_context &ctx, ws_cmd &cmd) {
    const std::optional<std::uint32_t> count = cmd.required<std::uint32_t>(ctx, 0);
    if (!count) {
        return;
    }
    // From 1 to 99 points are accepted. Only the limit is recorded here; no buffer is allocated by
    // this command.
    if (*count < 1 || *count > 99) {
        LOG_ERROR(service_window, "Suspicious alloc pointer buffer max points detected ({})", *count);
        ctx.complete(ws_error_bad_argument);
        return;
    }
    pointer_buffer_max = *count;
    ctx.complete(0);
}

void canvas_base::enable_alpha(service::ipc_context &ctx) {
    // The flag has to be set before the visible regions are updated, and those before the redraw,
    // so that each step sees the result of the one before.
    flags |= window_flag_alpha;
    visible_regions_changed();
    redraw_with_new_surface();
    LOG_TRACE(service_window, "Enable alpha for window 0x{:X}", client_handle);
    ctx.complete(0);
}

void canvas_base::fix_native_orientation(service::ipc_context &ctx) {
    // The orientation can be fixed only before activation. A late or repeated call changes nothing
    // but is still completed with 0, so the client cannot tell it from a successful one.
    if (flags & window_flag_active) {
        LOG_TRACE(service_window, "The window has already been activated, fix native orientation is illegal!");
    } else if (flags & window_flag_fixed_native_orientation) {
        LOG_TRACE(service_window, "Fix native orientation has already been called before, no need to recall!");
    } else {
        flags |= window_flag_fixed_native_orientation;
    }
    ctx.complete(0);
}

void canvas_base::attach_surface_command(service::ipc_context &ctx, ws_cmd &cmd) {
    const std::optional<surface_id> id = cmd.required<surface_id>(ctx, 0);
    if (!id) {
        return;
    }
    window_server *ws = server();
    // A missing window server and an unknown surface id end in the same not-found answer.
    std::shared_ptr<window_surface> surface = ws ? ws->find_surface(*id) : nullptr;
    if (!surface) {
        ctx.complete(error_not_found);
        return;
    }
    {
        // The screen's lock covers the attachment alone and is released before the request is
        // completed, as in the other surface commands below.
        const std::lock_guard guard(scr->screen_mutex);
        attach_surface(std::move(surface), surface_placement{}, false);
    }
    ctx.complete(0);
}

// All the checks come before the first change, so a refused request leaves the present background
// surface and its placement as they were.
void canvas_base::set_surface_configuration(service::ipc_context &ctx, ws_cmd &cmd) {
    std::uint32_t used = 0;
    const std::optional<surface_configuration> config = read_surface_configuration(ctx, cmd, used);
    if (!config) {
        return;
    }
    window_server *ws = server();
    std::shared_ptr<window_surface> surface = ws ? ws->find_surface(config->id) : nullptr;
    if (!surface) {
        ctx.complete(error_not_found);
        return;
    }
    if (config->orientation >= 4) {
        ctx.complete(ws_error_bad_argument);
        return;
    }
    if (config->flip != 0) {
        LOG_WARN(service_window, "Flipped surfaces are not supported");
        ctx.complete(error_not_supported);
        return;
    }
    // The redraw flag follows the whole record, in the payload's last word.
    if (cmd.payload_size < std::uint64_t{config->size} + 4) {
        cmd.refuse_short_payload(ctx, std::uint64_t{config->size} + 4);
        return;
    }
    // The check above guarantees at least four bytes, so the subtraction cannot wrap and the field
    // can be read directly.
    const std::uint32_t redraw = *cmd.field<std::uint32_t>(cmd.payload_size - 4u);
    surface_placement placement;
    placement.extent = placement_rect(config->extent);
    placement.viewport = placement_rect(config->viewport);
    // Orientation counts quarter turns the opposite way to the rotation: 1 gives (0 - 1) & 3 = 3
    // and so 270 degrees, 2 gives 180 and 3 gives 90.
    placement.rotation = static_cast<std::int32_t>((0u - config->orientation) & 3) * 90;
    {
        const std::lock_guard guard(scr->screen_mutex);
        background_surface.attach(std::move(surface), placement);
        // The visible regions are updated only with surface transparency on; this happens before
        // the redraw that relies on them.
        if (surface_alpha) {
            visible_regions_changed();
        }
        if (redraw != 0) {
            redraw_with_new_surface();
        }
    }
    ctx.complete(0);
}

void canvas_base::get_surface_configuration(service::ipc_context &ctx, ws_cmd &cmd) {
    std::uint32_t used = 0;
    // The record sent in serves only to learn which length the client uses; its other fields are
    // ignored and the answer is cut to the same length.
    if (!read_surface_configuration(ctx, cmd, used)) {
        return;
    }
    window_server *ws = server();
    if (background_surface.empty() || !ws) {
        ctx.complete(error_not_found);
        return;
    }
    surface_configuration config{};
    {
        const std::lock_guard guard(scr->screen_mutex);
        const window_surface_attachment &slot = background_surface;
        config.size = used;
        config.id = ws->register_surface(slot.surface);
        // Reverses the conversion made when the surface was set: 270 / -90 is -3, and the low two
        // bits of -3 are 1, the original orientation.
        config.orientation = static_cast<std::uint32_t>((slot.placement.rotation / -90) % 4) & 3;
        // Rectangles left out when the surface was set come back filled in, so the client gets
        // real sizes and not empty ones.
        put_rect(config.extent, slot.placement.extent.value_or(local_rect()));
        put_rect(config.viewport, slot.placement.viewport.value_or(rect(vec2(0, 0), slot.surface->texture_size)));
        config.flip = 0;
    }
    ctx.answer(1, &config, used);
    ctx.complete(0);
}

void canvas_base::remove_background_surface(service::ipc_context &ctx, ws_cmd &cmd) {
    const std::optional<std::uint32_t> redraw = cmd.required<std::uint32_t>(ctx, 0);
    if (!redraw) {
        return;
    }
    {
        const std::lock_guard guard(scr->screen_mutex);
        // Removing a surface when none is attached is not an error; it completes with 0 and causes
        // no redraw.
        if (!background_surface.empty()) {
            background_surface.detach(background_surface.surface.get());
            if (surface_alpha) {
                visible_regions_changed();
            }
            if (*redraw != 0) {
                redraw_with_new_surface();
            }
        }
    }
    ctx.complete(0);
}

void canvas_base::set_surface_transparency(service::ipc_context &ctx, ws_cmd &cmd) {
    const std::optional<std::uint32_t> on = cmd.required<std::uint32_t>(ctx, 0);
    if (!on) {
        return;
    }
    // The setting applies whether or not a surface is attached now; set_surface_configuration
    // consults it when one is attached later.
    surface_alpha = *on != 0;
    visible_regions_changed();
    redraw_with_new_surface();
    ctx.complete(0);
}

}  // namespace ulmaro::epoc
