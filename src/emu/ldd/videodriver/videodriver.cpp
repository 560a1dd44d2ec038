/*
 * Implements two display channels that write their answers straight into the caller's memory. The
 * video channel keeps no state and picks one of two opcode tables by OS version. The LCD channel
 * needs a window server screen for every control and owns at most one update queue: the guest
 * creates it, fills in rectangles and a count, and asks for a flush, which draws them and empties
 * the queue. Closing the channel gives up the queue's reference.
 */
#include "ldd/videodriver/videodriver.h"

#include <cstring>
#include <vector>

#include "common/log.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "ldd/system_port.h"

namespace ulmaro::ldd {

namespace {

constexpr std::uint32_t hal_display_category = 4;
constexpr std::int32_t hal_display_backlight = 11;
constexpr std::int32_t hal_display_mode = 17;
constexpr std::int32_t hal_display_video_info = 24;
constexpr std::uint32_t hal_key_video_info = 0xC00001;
constexpr std::uint32_t hal_key_colour_count = 0xC00002;

// The framebuffer's pixels follow a 32-byte header in its chunk.
constexpr std::uint32_t framebuffer_header_size = 32;

enum lcd_opcode : std::int32_t {
    lcd_framebuffer_address = 0x1001,
    lcd_create_update_queue = 0x2001,
    lcd_flush_update_queue = 0x2003,
    lcd_rotation = 0x2008,
    lcd_query_200b = 0x200B,   // answered with 1
};

// Gives the host pointer to four writable guest bytes, or null when the thread has no memory or
// the address does not resolve. Callers turn null into error_argument where they need the pointer.
std::uint8_t *resolve_word(kernel::thread *caller, std::uint32_t address) {
    const std::optional<mem::guest_memory> memory = memory_of(caller);
    return memory ? memory->resolve_contiguous(address, 4, arm::permission_write) : nullptr;
}

// Copied bytewise, so the host pointer needs no alignment.
void put_word(std::uint8_t *host, std::uint32_t value) {
    std::memcpy(host, &value, 4);
}

}  // namespace

std::uint32_t display_mode_bits_per_pixel(std::int32_t mode) {
    // Indexed by mode - 1: mode 7 reads bits[6], which is 16.
    static constexpr std::uint32_t bits[] = {1, 2, 4, 8, 4, 8, 16, 24, 24, 12, 32, 32, 32};
    return mode >= 1 && mode <= 13 ? bits[mode - 1] : 24;
}

// Rounds a line up to whole 32-bit words, except at 24 bits, where it rounds to 12 bytes (four
// pixels). For 177 pixels, 1 bit gives 208 / 32 = 6 words or 24 bytes, 16 bits gives 356 & ~3 =
// 356, and 24 bits gives 542 / 12 * 12 = 540. Twelve-bit pixels take two bytes each, like 16-bit
// ones. An unlisted depth gives 0.
std::uint32_t scan_line_byte_width(std::uint32_t pixels, std::uint32_t bits_per_pixel) {
    switch (bits_per_pixel) {
    case 1:
        return (pixels + 31) / 32 * 4;
    case 2:
        return (pixels + 15) / 16 * 4;
    case 4:
        return (pixels + 7) / 8 * 4;
    case 8:
        return (pixels + 3) & ~3u;
    case 12:
    case 16:
        return (pixels * 2 + 2) & ~3u;
    case 24:
        return (pixels * 3 + 11) / 12 * 12;
    case 32:
        return pixels * 4;
    default:
        return 0;
    }
}

std::int32_t video_driver_channel::do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1,
    std::uint32_t a2) {
    // Resolved before the opcode is known, so null is not yet an error: some opcodes do not use a1
    // as an address.
    std::uint8_t *a1_host = resolve_word(caller, a1);
    // Symbian 7.0 numbers its controls differently: the colour count is 17 there and 14 below, the
    // video info 18 and 15.
    if (kern->get_epoc_version() == epoc70) {
        return do_control_epoc70(a1_host, caller, opcode, a1, a2);
    }
    switch (opcode) {
    case 14:
        return a1_host ? sys->get_hal_info(hal_key_colour_count, a1_host) : epoc::error_argument;
    case 15:
        return a1_host ? sys->get_hal_info(hal_key_video_info, a1_host) : epoc::error_argument;
    default:
        LOG_TRACE(ldd_mmcif, "Unimplemented video driver control opcode {}", opcode);
        return epoc::error_not_supported;
    }
}

std::int32_t video_driver_channel::do_control_epoc70(std::uint8_t *a1_host, kernel::thread *caller,
    std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) {
    switch (opcode) {
    case 6:
    case 11:
        if (!a1_host) {
            return epoc::error_argument;
        }
        return sys->do_hal(hal_display_category, opcode == 6 ? hal_display_backlight : hal_display_mode,
            reinterpret_cast<std::int32_t *>(a1_host), nullptr);
    case 12:
    case 16:
        if (!a1_host) {
            return epoc::error_argument;
        }
        // Both opcodes are answered with a fixed 1, without asking the HAL.
        put_word(a1_host, 1);
        return 0;
    case 17:
        return a1_host ? sys->get_hal_info(hal_key_colour_count, a1_host) : epoc::error_argument;
    case 18:
        return a1_host ? sys->get_hal_info(hal_key_video_info, a1_host) : epoc::error_argument;
    case 19: {
        // a1 is the display mode itself.
        std::uint8_t *a2_host = resolve_word(caller, a2);
        if (!a2_host) {
            return epoc::error_argument;
        }
        // do_hal takes its arguments by pointer, so the mode needs a local to point at; a1_host is
        // meaningless for this opcode and is not checked.
        auto mode = static_cast<std::int32_t>(a1);
        return sys->do_hal(hal_display_category, hal_display_video_info, &mode,
            reinterpret_cast<std::int32_t *>(a2_host));
    }
    default:
        LOG_TRACE(ldd_mmcif, "Unimplemented video driver control opcode {} (Symbian 7.0 table)", opcode);
        return epoc::error_not_supported;
    }
}

std::int32_t video_driver_channel::do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t,
    std::uint32_t) {
    LOG_TRACE(ldd_mmcif, "Unimplemented video driver request opcode {}", opcode);
    request.complete(epoc::error_not_supported);
    return 0;
}

int lcd_driver_channel::destroy() {
    // Releases the reference taken in create_update_queue. While the kernel is shutting down the
    // chunk is not touched and only the pointer is dropped.
    if (queue && !kern->is_shutting_down()) {
        queue->release_ref();
    }
    queue = nullptr;
    return channel::destroy();
}

std::int32_t lcd_driver_channel::do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1,
    std::uint32_t a2) {
    screen_port *screen = sys->get_window_server_screen();
    // Checked before the opcode, so without a screen even an unknown opcode gets error_not_ready.
    if (!screen) {
        return epoc::error_not_ready;
    }
    switch (opcode) {
    case lcd_framebuffer_address: {
        std::uint8_t *host = resolve_word(caller, a1);
        if (!host) {
            return epoc::error_argument;
        }
        kernel::chunk *framebuffer = screen->framebuffer_chunk();
        // The base is asked for the calling process, since the guest will use the address in its
        // own address space. The screen is switched to direct mode only after a1 has proved
        // writable.
        const std::uint32_t base = framebuffer ? framebuffer->base(caller->owning_process()) : 0;
        put_word(host, base + framebuffer_header_size);
        screen->map_direct_framebuffer();
        return 0;
    }
    case lcd_create_update_queue:
        return create_update_queue(*screen, caller, a1, a2);
    case lcd_flush_update_queue:
        return flush_update_queue(*screen);
    case lcd_rotation:
    case lcd_query_200b: {
        std::uint8_t *host = resolve_word(caller, a1);
        if (!host) {
            return epoc::error_argument;
        }
        // Rotation is reported in quarter turns: 270 degrees gives 3.
        put_word(host, opcode == lcd_rotation ? static_cast<std::uint32_t>(screen->current_mode().rotation / 90) : 1);
        return 0;
    }
    default:
        LOG_TRACE(ldd_mmcif, "Unimplemented LCD driver control opcode {}", opcode);
        return epoc::error_not_supported;
    }
}

// Every argument is checked before the chunk is made, so a refused call leaves no queue behind and
// the guest can try again. A second call on a channel that has a queue is refused.
std::int32_t lcd_driver_channel::create_update_queue(screen_port &screen, kernel::thread *caller, std::uint32_t a1,
    std::uint32_t a2) {
    if (queue) {
        return epoc::error_already_exists;
    }
    const std::optional<mem::guest_memory> memory = memory_of(caller);
    std::uint32_t wanted_mode = 0;
    // The whole output record must be writable now, because it is filled in last, when the queue
    // already exists.
    if (!memory || !memory->resolve_contiguous(a1, sizeof(lcd_info), arm::permission_write) ||
        !memory->read_value(a2, wanted_mode)) {
        return epoc::error_argument;
    }
    const std::int32_t mode = screen.display_mode();
    // The guest has to name the mode the screen is in; no conversion between modes is offered.
    if (static_cast<std::int32_t>(wanted_mode) != mode) {
        return epoc::error_not_supported;
    }
    auto *made = kern->create<kernel::chunk>(kern->get_memory_system(), nullptr, "LCDUpdateQueue", 0,
        sizeof(lcd_update_queue), sizeof(lcd_update_queue), 3, kernel::chunk_type::normal,
        kernel::chunk_access::io_mapping, kernel::chunk_named);
    if (!made->has_memory()) {
        kern->destroy(made);
        return epoc::error_no_memory;
    }
    // A zero count makes a flush before the guest's first rectangle a no-op.
    std::memset(made->host_base(), 0, sizeof(lcd_update_queue));
    // Keeps the chunk alive for this channel until destroy.
    made->add_ref();
    queue = made;

    lcd_info info{};
    info.queue_address = queue->base(caller->owning_process());
    info.display_mode = static_cast<std::uint32_t>(mode);
    const screen_mode_info current = screen.current_mode();
    // True for 90 and 270. A 176 x 208 screen turned by 90 has across = 208 and down = 176, so at
    // 16 bits the widths are 416, 352, 416, 352.
    const bool sideways = current.rotation % 180 != 0;
    const std::uint32_t bits = display_mode_bits_per_pixel(mode);
    const auto across = static_cast<std::uint32_t>(sideways ? current.height : current.width);
    const auto down = static_cast<std::uint32_t>(sideways ? current.width : current.height);
    info.byte_widths[0] = info.byte_widths[2] = scan_line_byte_width(across, bits);
    info.byte_widths[1] = info.byte_widths[3] = scan_line_byte_width(down, bits);
    memory->write_value(a1, info);
    return 0;
}

std::int32_t lcd_driver_channel::flush_update_queue(screen_port &screen) {
    if (!queue || !queue->host_base()) {
        return epoc::error_not_supported;
    }
    auto *shared = reinterpret_cast<lcd_update_queue *>(queue->host_base());
    // The count lives in memory the guest can write, so one copy serves both the check and the
    // loop. 416 is accepted; 417 is refused and the queue is left as it was.
    const std::uint32_t count = shared->count;
    if (count > lcd_update_entry_count) {
        return epoc::error_corrupt;
    }
    std::vector<rect> rects;
    rects.reserve(count);
    for (std::uint32_t i = 0; i < count; i++) {
        const lcd_update_queue::entry e = shared->entries[i];
        // Entries store x, width, y, height, so the middle two are swapped here.
        rects.emplace_back(e.x, e.y, e.width, e.height);
    }
    // Emptying the queue lets the guest start again at entry 0.
    shared->count = 0;
    if (!rects.empty()) {
        // The palette is taken over before drawing; the result is not needed, as the rectangles
        // are redrawn either way.
        screen.sync_direct_framebuffer(false);
        screen.redraw_direct_framebuffer(rects.data(), rects.size());
    }
    return 0;
}

std::int32_t lcd_driver_channel::do_request(epoc::notify_info request, std::int32_t, std::uint32_t,
    std::uint32_t) {
    request.complete(epoc::error_not_supported);
    return 0;
}

}  // namespace ulmaro::ldd
