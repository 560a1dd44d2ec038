#pragma once

// The screen calls (dispatch numbers 0x1 to 0x6): guest code that drives a screen directly
// refreshes it from its framebuffer, copies pixel rectangles, waits for a screen's next frame
// and posts pixel buffers onto it through a per-screen texture. The screens are the window
// server's; the frame waits are timed events of the time base.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/vecx.h"
#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "utils/guest_span.h"

namespace ulmaro {
class kernel_system;
class system;
namespace drivers {
class graphics_driver;
class graphics_command_builder;
}  // namespace drivers
namespace mem {
class ntimer;
}
namespace epoc {
struct guest_rect;
class screen;
}  // namespace epoc
}  // namespace ulmaro

namespace ulmaro::dispatch {

// What the fast blit (0x2) reads.
struct fast_blit_info {
    std::uint32_t destination;
    std::uint32_t source;
    std::int32_t destination_x;
    std::int32_t destination_y;
    std::uint32_t destination_stride;
    std::uint32_t source_stride;
    std::uint32_t source_width;
    std::uint32_t unused;
    std::int32_t source_left;
    std::int32_t source_top;
    std::int32_t source_right;
    std::int32_t source_bottom;
};
static_assert(sizeof(fast_blit_info) == 48);
static_assert(offsetof(fast_blit_info, source_width) == 24);
static_assert(offsetof(fast_blit_info, source_left) == 32);

// Where a posted buffer goes (0x5): the area's top-left corner is an offset added to the
// destination, which is in screen pixels before scaling; the source is in buffer pixels.
// Rectangles are left, top, right, bottom, the far edges exclusive.
struct posting_info {
    std::int32_t area[4];
    std::int32_t destination[4];
    std::int32_t source[4];
    std::uint32_t unused[4];
};
static_assert(sizeof(posting_info) == 64);
static_assert(offsetof(posting_info, destination) == 16);
static_assert(offsetof(posting_info, source) == 32);

// Posted pixel formats.
inline constexpr std::uint32_t post_format_rgb565 = 0x1000001;
inline constexpr std::uint32_t post_format_rgb888 = 0x1000002;
inline constexpr std::uint32_t post_format_xrgb8888 = 0x1000004;

// Bytes of one row of a posted buffer of the format, 0 for a format not listed.
std::uint64_t posted_row_length(std::uint32_t format, std::int32_t width);

// A guest request waiting for a screen's next frame, with the unique id of its thread, by which
// it is completed only while that thread lives.
struct vsync_waiter {
    epoc::notify_info info;
    std::uint64_t thread_id = 0;
};
using vsync_waiter_map = std::map<std::uint64_t, vsync_waiter>;

// The frame waits and the textures that posted buffers go into, one per screen.
class screen_post_transferer {
public:
    struct screen_texture {
        std::uint64_t handle = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::uint32_t format = 0;
    };

    screen_post_transferer() = default;
    ~screen_post_transferer();
    screen_post_transferer(const screen_post_transferer &) = delete;
    screen_post_transferer &operator=(const screen_post_transferer &) = delete;

    // Registers the time base's event type "VSyncNotifyEvent"; waiters are completed under the
    // kernel's lock.
    void construct(mem::ntimer *timing, kernel_system *kern);
    // A wait of 0 completes the request with 0 at once (the caller holds the kernel lock);
    // otherwise the request waits that many microseconds, completed on the timing thread.
    void add_vsync_waiter(std::uint64_t wait_us, const epoc::notify_info &info);
    // Completes with -3 the waiter of the thread on the status with the lowest id, if any.
    void cancel_vsync_wait(std::uint32_t status_address, kernel::thread *thr);
    // The timing thread's event: completes the waiter with 0 while its thread lives.
    void on_vsync_event(std::uint64_t waiter_id);
    // Uploads the pixels (their whole range read from the process) into the screen's texture,
    // made or replaced as the buffer needs; the texture's handle, 0 when nothing could be
    // uploaded.
    std::uint64_t transfer(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder,
        std::int32_t screen_number, kernel::process *pr, ptr<const std::uint8_t> pixels, vec2 size,
        std::uint32_t format);

    vsync_waiter_map copy_waiters();
    // Puts saved waiters in place of the current ones: the current ones' events go, each
    // restored waiter waits `wait_us` from now, and new waiters get ids past the restored ones.
    void restore_waiters(const vsync_waiter_map &waiters, std::uint64_t wait_us);
    // Forgets every waiter without completing it, drops the event type, and destroys the
    // screen textures on the driver, when one is given.
    void shutdown(drivers::graphics_driver *driver);

    const std::vector<screen_texture> &textures() const { return screen_textures; }
    std::uint64_t next_waiter_id();

private:
    // Shared with the time base's callback, which may still run while the transferer goes.
    struct waiter_state {
        vsync_waiter_map waiters;
        std::uint64_t next_id = 0;
        std::mutex mutex;
        kernel_system *kern = nullptr;
    };
    static void complete_waiter(const std::shared_ptr<waiter_state> &state, std::uint64_t waiter_id);

    std::vector<screen_texture> screen_textures;
    std::shared_ptr<waiter_state> state = std::make_shared<waiter_state>();
    int event_type = -1;
    mem::ntimer *timing = nullptr;
};

// The first screen of the window server with the number; null without a window server or such
// a screen.
epoc::screen *find_screen(system *sys, std::uint32_t number);

// Redraws the first screen with the number from its direct framebuffer: the rectangles, or the
// whole screen when there are none. Waits for the screen's next frame by putting the calling
// thread to sleep for that long, when there is a calling thread.
void redraw_screen(system *sys, std::uint32_t number, std::uint32_t count, const epoc::guest_rect *rects,
    bool forced);

// The calls. Each takes the dispatch number, which it does not use, first.
// 0x1: the rectangles (left, top, right, bottom each) are read from the calling process.
void update_screen(system *sys, unsigned int unused, unsigned int screen_number, unsigned int count,
    ptr<const epoc::guest_rect> rects);
// 0x2: rectangles of pixels between two buffers of the calling process; nothing when the record
// cannot be read.
void fast_blit(system *sys, unsigned int unused, guest_span<fast_blit_info> info);
// 0x3: the request completes with 0 at the screen's next frame; always 0.
int wait_vsync(system *sys, unsigned int unused, int screen_number, ptr<epoc::request_status> status);
// 0x4: the caller's wait on the status completes with -3.
void cancel_wait_vsync(system *sys, unsigned int unused, int screen_number, ptr<epoc::request_status> status);
// 0x5: the buffer (its whole range read from the calling process) drawn onto the screen; nothing
// when the record cannot be read.
void post_screen_buffer(system *sys, unsigned int unused, int screen_number, ptr<const std::uint8_t> pixels,
    int width, int height, int format, guest_span<posting_info> info);
// 0x6: bytes per scan line of the screen in the display mode; 0 when no such screen.
int screen_scanline_length(system *sys, unsigned int unused, unsigned int screen_number, int mode);

}  // namespace ulmaro::dispatch
