#pragma once

// The screen calls (dispatch numbers 0x1 to 0x6): guest code that drives a screen directly
// refreshes it from its framebuffer, copies pixel rectangles, waits for frames and posts pixel
// buffers onto it. Their records, and the redraw that raw redraw events also use.

#include <cstddef>
#include <cstdint>

namespace ulmaro {
class system;
}
namespace ulmaro::epoc {
struct guest_rect;
class screen;
}  // namespace ulmaro::epoc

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

// The first screen of the window server with the number; null without a window server or such
// a screen.
epoc::screen *find_screen(system *sys, std::uint32_t number);

// Redraws the first screen with the number from its direct framebuffer: the rectangles, or the
// whole screen when there are none. Waits for the screen's next frame by putting the calling
// thread to sleep for that long, when there is a calling thread.
void redraw_screen(system *sys, std::uint32_t number, std::uint32_t count, const epoc::guest_rect *rects,
    bool forced);

}  // namespace ulmaro::dispatch
