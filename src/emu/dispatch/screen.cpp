#include "dispatch/screen.h"

#include "dispatch/dispatcher.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"
#include "services/window/guest_region.h"
#include "services/window/screen.h"
#include "services/window/window_server.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

dispatcher *dispatcher_of(system *sys) {
    return sys ? dynamic_cast<dispatcher *>(sys->get_dispatcher()) : nullptr;
}

}  // namespace

// The first screen of the window server with the number, or null.
epoc::screen *find_screen(system *sys, std::uint32_t number) {
    dispatcher *d = dispatcher_of(sys);
    window_server *server = d ? d->get_window_server() : nullptr;
    if (!server) {
        return nullptr;
    }
    for (epoc::screen *scr = server->get_screens(); scr; scr = scr->next.get()) {
        if (scr->number == number) {
            return scr;
        }
    }
    return nullptr;
}

void redraw_screen(system *sys, std::uint32_t number, std::uint32_t count, const epoc::guest_rect *rects,
    bool forced) {
    epoc::screen *scr = find_screen(sys, number);
    if (!scr) {
        return;
    }
    kernel_system *kern = sys->get_kernel_system();
    if (const std::uint64_t wait = scr->get_frame_wait_time()) {
        if (kernel::thread *caller = kern->current_thread()) {
            caller->sleep(static_cast<std::uint32_t>(wait));
        }
    }
    scr->sync_direct_framebuffer(forced);
    scr->redraw_direct_framebuffer(sys->get_graphics_driver(), kern, rects, count);
}

}  // namespace ulmaro::dispatch
