/*
 * Serves the commands a client sends to its screen device object: execute_command picks the work
 * by opcode, and the helpers build the size and orientation records it replies with. Two modes are
 * in play and must not be mixed up. device_mode is the mode this object has selected, which
 * opcodes 14, 15 and 34 change and 2 and 3 report, while the screen's current mode is shared and
 * only opcode 19 switches it here. Modes are found by index or by size and orientation, and a
 * lookup that fails answers the request itself.
 */
#include "services/window/screen/screen_device.h"

#include <vector>

#include "common/log.h"
#include "kernel/kernel.h"
#include "services/framework/ipc_context.h"
#include "services/window/display_mode.h"
#include "services/window/screen/screen.h"
#include "services/window/client/window_server_client.h"
#include "kernel/error_codes.h"

namespace ulmaro::epoc {

namespace {

screen_device_size pixel_size(const screen_mode &mode) {
    return {mode.size.x, mode.size.y};
}

// A mode of 176x208 at 15 twips per pixel gives 2640x3120. The factor is made signed first, so
// that a size of -1, which opcode 54 tests for, gives a negative product and not a huge unsigned
// one.
screen_device_size twips_size(const screen_mode &mode, std::uint32_t twips_per_pixel) {
    const auto t = static_cast<std::int32_t>(twips_per_pixel);
    return {mode.size.x * t, mode.size.y * t};
}

screen_device_pixel_twips_orientation pixel_twips_orientation(const screen_mode &mode, std::uint32_t t) {
    return {pixel_size(mode), twips_size(mode, t), static_cast<std::uint32_t>(degrees_to_orientation(mode.rotation))};
}

screen_device_pixel_orientation pixel_orientation(const screen_mode &mode) {
    return {pixel_size(mode), static_cast<std::uint32_t>(degrees_to_orientation(mode.rotation))};
}

// The payload's mode index, answered with `missing` when it names no mode (or, with
// `usable_only`, no usable one); null after either answer.
const screen_mode *indexed_mode(service::ipc_context &ctx, const ws_cmd &cmd, const screen &scr, bool usable_only,
    std::int32_t *index_out = nullptr) {
    const auto index = cmd.required<std::int32_t>(ctx, 0);
    // The failed read has already answered the request, so callers must not complete it again on
    // null.
    if (!index) {
        return nullptr;
    }
    const screen_mode *mode = scr.mode_info(*index);
    if (!mode || (usable_only && !mode->usable)) {
        ctx.complete(ws_error_bad_argument);
        return nullptr;
    }
    // Written only on success; after a null return the caller's index still holds its initial
    // value and must not be used.
    if (index_out) {
        *index_out = *index;
    }
    return mode;
}

template <typename T>
void reply(service::ipc_context &ctx, const T &data) {
    // The data goes into argument 1 before the completion, since completing hands the request back
    // to the client.
    ctx.answer(1, data);
    ctx.complete(0);
}

}  // namespace

// Any angle other than 90, 180 or 270 gives 0 without a word, so 360 and -90 count as unrotated.
std::int32_t degrees_to_orientation(std::int32_t degrees) {
    switch (degrees) {
    case 90:
        return 1;
    case 180:
        return 2;
    case 270:
        return 3;
    default:
        return 0;
    }
}

std::int32_t rotation_to_orientation(std::int32_t degrees) {
    const std::int32_t orientation = degrees_to_orientation(degrees);
    // 0 is both the right answer for 0 degrees and the fallback, so the angle itself tells the two
    // apart.
    if (orientation == 0 && degrees != 0) {
        LOG_ERROR(service_window, "Cannot translate rotation {} to an orientation, returns default", degrees);
    }
    return orientation;
}

// The selection starts at the screen's current mode and is not tied to it afterwards: a switch
// through opcode 19 leaves device_mode alone.
screen_device::screen_device(window_server_client *client, screen *scr, std::uint32_t client_handle)
    : window_client_obj(client, scr)
    , device_mode(scr ? scr->current_mode_index : 0)
    , client_handle(client_handle) {}

std::uint32_t screen_device::rotation_bits() const {
    std::uint32_t bits = 0;
    for (std::int32_t i = 0; i < scr->mode_count(); i++) {
        const screen_mode &mode = *scr->mode_info(i);
        if (mode.usable) {
            // One bit per orientation: usable modes at 0 and 270 degrees give 1 | 8 = 9. Several
            // modes of one rotation share a bit, and the shift stays within 0 to 3.
            bits |= 1u << rotation_to_orientation(mode.rotation);
        }
    }
    return bits;
}

// Selects a mode for this object only; the screen does not switch. The pixel size is at offset 0
// in both payloads, and the orientation at 16 for opcode 14 and at 8 for 15.
void screen_device::set_size_and_orientation(service::ipc_context &ctx, const ws_cmd &cmd,
    std::size_t orientation_offset) {
    const auto size = cmd.required<screen_device_size>(ctx, 0);
    // Read only when the size was, so that a short payload is answered once.
    const auto orientation = size ? cmd.required<std::uint32_t>(ctx, orientation_offset) : std::nullopt;
    if (!orientation) {
        return;
    }
    for (std::int32_t i = 0; i < scr->mode_count(); i++) {
        const screen_mode &mode = *scr->mode_info(i);
        // The first match wins when several usable modes share size and orientation.
        if (mode.usable && mode.size.x == size->width && mode.size.y == size->height &&
            static_cast<std::uint32_t>(degrees_to_orientation(mode.rotation)) == *orientation) {
            device_mode = i;
            ctx.complete(0);
            return;
        }
    }
    LOG_ERROR(service_window, "Unable to set size and orientation: mode not found!");
    ctx.complete(error_not_supported);
}

bool screen_device::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    const std::uint32_t twips_per_pixel = get_twips_per_pixel(ctx.kern->get_epoc_version());
    // Bound to the mode that was current on entry; after a switch in opcode 19 it would still name
    // the old one.
    const screen_mode &current = scr->current_mode();
    switch (cmd.opcode) {
    case 0:
        LOG_TRACE(service_window, "Get scanline stubbed");
        ctx.complete(0);
        break;
    case 2:
    case 3: {
        const screen_mode *mode = scr->mode_info(device_mode);
        if (!mode) {
            ctx.complete(error_general);
        } else {
            // Opcode 2 asks for twips, 3 for pixels, both of the selected mode.
            reply(ctx, cmd.opcode == 2 ? twips_size(*mode, twips_per_pixel) : pixel_size(*mode));
        }
        break;
    }
    case 4:
        // Completed before the deletion, and no member is touched after it, because the object may
        // be gone by then. No other opcode returns true.
        ctx.complete(0);
        client->delete_object(cmd.obj_handle);
        return true;
    case 9:
        ctx.complete(scr->display_mode);
        break;
    case 12:
    case 13:
        LOG_TRACE(service_window, "Copy screen to bitmap stubbed");
        ctx.complete(0);
        break;
    case 14:
        set_size_and_orientation(ctx, cmd, 16);
        break;
    case 15:
        set_size_and_orientation(ctx, cmd, 8);
        break;
    case 16:
        reply(ctx, pixel_twips_orientation(current, twips_per_pixel));
        break;
    case 17:
        reply(ctx, pixel_orientation(current));
        break;
    case 18:
        ctx.complete(scr->mode_count());
        break;
    case 19: {
        std::int32_t index = 0;
        // set_screen_mode silently ignores unusable modes, so they are refused here with an error.
        // The switch affects the whole screen and, by its default argument, sends the
        // screen-change events.
        if (indexed_mode(ctx, cmd, *scr, true, &index)) {
            scr->set_screen_mode(index);
            ctx.complete(0);
        }
        break;
    }
    case 20:
        if (const screen_mode *mode = indexed_mode(ctx, cmd, *scr, false)) {
            reply(ctx, pixel_twips_orientation(*mode, twips_per_pixel));
        }
        break;
    case 21:
        if (const screen_mode *mode = indexed_mode(ctx, cmd, *scr, false)) {
            reply(ctx, pixel_orientation(*mode));
        }
        break;
    case 25:
        // The mask travels as the completion code; it is at most 15, so it can't look like a
        // negative error.
        ctx.complete(static_cast<std::int32_t>(rotation_bits()));
        break;
    case 26:
        ctx.complete(static_cast<std::int32_t>(get_num_colors_from_display_mode(current.framebuffer_display_mode)));
        break;
    case 29:
        ctx.complete(scr->current_mode_index);
        break;
    case 30:
        reply(ctx, screen_device_size{});
        break;
    case 32:
    case 33:
        reply(ctx, screen_device_size{1, 1});
        break;
    case 34: {
        std::int32_t index = 0;
        if (indexed_mode(ctx, cmd, *scr, true, &index)) {
            // Unlike opcode 19, this moves only the object's selection.
            device_mode = index;
            ctx.complete(0);
        }
        break;
    }
    case 38: {
        screen_device_mode_record record;
        record.orientation = static_cast<std::uint32_t>(degrees_to_orientation(current.rotation));
        record.pixels = pixel_size(current);
        record.twips = twips_size(current, twips_per_pixel);
        record.rotations = rotation_bits();
        record.pixels_again = pixel_size(current);
        // The screen's own display mode, as in opcode 9, whereas opcode 41 reports the one stored
        // in a given mode.
        record.display_mode = scr->display_mode;
        reply(ctx, record);
        break;
    }
    case 39:
        ctx.complete(static_cast<std::int32_t>(scr->number));
        break;
    case 40: {
        // The indices go back as data and their count as the completion code: with three modes of
        // which 1 is unusable, the client gets 0, 2 and the code 2.
        std::vector<std::int32_t> usable;
        for (std::int32_t i = 0; i < scr->mode_count(); i++) {
            if (scr->mode_info(i)->usable) {
                usable.push_back(i);
            }
        }
        ctx.answer(1, usable.data(),
            static_cast<std::uint32_t>(usable.size() * sizeof(std::int32_t)));
        ctx.complete(static_cast<std::int32_t>(usable.size()));
        break;
    }
    case 41:
        if (const screen_mode *mode = indexed_mode(ctx, cmd, *scr, false)) {
            ctx.complete(mode->display_mode);
        }
        break;
    case 43:
        ctx.complete(0);
        break;
    case 54: {
        const auto index = cmd.required<std::int32_t>(ctx, 0);
        if (!index) {
            break;
        }
        // A negative index stands for the selected mode. An index past the end gets
        // error_not_found here, not the bad-argument error of indexed_mode.
        const screen_mode *mode = scr->mode_info(*index < 0 ? device_mode : *index);
        if (!mode) {
            ctx.complete(error_not_found);
        } else {
            // 1 marks a mode whose size is -1 in both directions; one such side alone still gives
            // 0.
            ctx.complete(mode->size.x == -1 && mode->size.y == -1 ? 1 : 0);
        }
        break;
    }
    default:
        LOG_WARN(service_window, "Unimplemented IPC call for screen driver: 0x{:x}", cmd.opcode);
        // Unknown opcodes are completed too, so that the client is not left waiting.
        ctx.complete(error_not_supported);
        break;
    }
    return false;
}

}  // namespace ulmaro::epoc
