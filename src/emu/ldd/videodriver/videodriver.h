#pragma once

// The display drivers. The video driver answers display-information controls through the HAL.
// The LCD driver gives guest code the first screen's framebuffer and an update queue in a
// shared chunk, through which the guest names the rectangles it drew; a flush shows them.

#include <cstddef>
#include <cstdint>

#include "ldd/channel_factory.h"

namespace ulmaro::kernel {
class chunk;
}

namespace ulmaro::ldd {

inline constexpr std::uint32_t lcd_update_entry_count = 416;

// Guest memory shared with the driver: the chunk "LCDUpdateQueue".
struct lcd_update_queue {
    struct entry {
        std::int32_t x;
        std::int32_t width;
        std::int32_t y;
        std::int32_t height;
    };
    entry entries[lcd_update_entry_count];
    std::uint32_t count;
};
static_assert(sizeof(lcd_update_queue) == 6660);
static_assert(offsetof(lcd_update_queue, count) == 6656);

// Guest memory at the first argument of the queue's creation.
struct lcd_info {
    std::uint32_t queue_address;
    std::uint32_t display_mode;
    std::uint32_t reserved[2];
    std::uint32_t byte_widths[4];   // width, height, width, height (exchanged when rotated by 90 or 270)
};
static_assert(sizeof(lcd_info) == 32);
static_assert(offsetof(lcd_info, byte_widths) == 16);

// Bits per pixel of a display mode (1 to 13; 24 for any other value), and the bytes of a scan
// line of that many pixels.
std::uint32_t display_mode_bits_per_pixel(std::int32_t mode);
std::uint32_t scan_line_byte_width(std::uint32_t pixels, std::uint32_t bits_per_pixel);

class video_driver_channel : public channel {
public:
    using channel::channel;

    std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) override;
    std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) override;

private:
    std::int32_t do_control_epoc70(std::uint8_t *a1_host, kernel::thread *caller, std::int32_t opcode,
        std::uint32_t a1, std::uint32_t a2);
};

class video_driver_factory : public channel_factory<video_driver_channel> {
public:
    video_driver_factory(kernel_system *kern, system_port *sys) : channel_factory(kern, sys, "VideoDriver") {}
};

class screen_port;

class lcd_driver_channel : public channel {
public:
    using channel::channel;

    int destroy() override;
    std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) override;
    std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) override;

    kernel::chunk *update_queue_chunk() const { return queue; }

private:
    std::int32_t create_update_queue(screen_port &screen, kernel::thread *caller, std::uint32_t a1,
        std::uint32_t a2);
    std::int32_t flush_update_queue(screen_port &screen);

    kernel::chunk *queue = nullptr;
};

class lcd_driver_factory : public channel_factory<lcd_driver_channel> {
public:
    lcd_driver_factory(kernel_system *kern, system_port *sys) : channel_factory(kern, sys, "lcd") {}
};

}  // namespace ulmaro::ldd
