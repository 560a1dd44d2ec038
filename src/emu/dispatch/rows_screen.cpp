// Screen calls (0x1-0x6), reached through supervisor call 0xC10000: the first parameter is the
// dispatch number itself. The rectangles of 0x1 and the pixels of 0x5 are guest addresses, read
// from the calling process over their whole extent.

#include "dispatch/dispatch_table.h"
#include "dispatch/screen.h"

namespace ulmaro::dispatch {

void register_screen_rows(row_list &rows) {
    rows.add(0x1, update_screen);
    rows.add(0x2, fast_blit);
    rows.add(0x3, wait_vsync);
    rows.add(0x4, cancel_wait_vsync);
    rows.add(0x5, post_screen_buffer);
    rows.add(0x6, screen_scanline_length);
}

}  // namespace ulmaro::dispatch
