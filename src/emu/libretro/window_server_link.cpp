/*
 * Wraps each of the window server's screens in an object the frontend can hold, and passes redraws
 * and input between the two. The wrappers are built on the first call to screens(), and
 * add_redraw_callback() accepts only pointers that came from there. One mutex guards the wrapper
 * list and the record of added callbacks; input goes straight through without it.
 */
#include "libretro/window_server_link.h"

#include "common/log.h"
#include "kernel/kernel.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"

#include <algorithm>

namespace ulmaro::libretro {

std::int32_t window_server_screen::orientation() const { return scr_.display_rotation; }

vec2 window_server_screen::mode_size() const { return scr_.current_mode().size; }

drivers::handle window_server_screen::bitmap() const { return scr_.screen_texture; }

float window_server_screen::display_scale() const { return scr_.texture_scale; }

bool window_server_screen::uses_upscale_shader() const {
    return (scr_.flags & epoc::screen_flag_upscale_method) != 0;
}

void window_server_screen::set_scale_factor(drivers::graphics_driver *driver, float x, float y) {
    scr_.set_scale_factor(driver, x, y);
}

void window_server_screen::set_host_offset(vec2 offset) { scr_.host_offset = offset; }

window_server_adapter::window_server_adapter(window_server &server, kernel_system &kern)
    : server_(server)
    , kern_(kern) {}

window_server_adapter::~window_server_adapter() {
    const std::lock_guard guard(mutex_);
    // This runs before the members are destroyed, so callbacks are removed while the wrappers they
    // point to still exist. The server's screens must still be alive here.
    for (const added_callback &added : callbacks_) {
        added.scr->remove_screen_redraw_callback(added.id);
    }
}

void window_server_adapter::detach() {
    const std::lock_guard guard(mutex_);
    callbacks_.clear();
    // Pointers handed out earlier by screens() dangle from here on.
    screens_.clear();
}

std::vector<presented_screen *> window_server_adapter::screens() {
    const std::lock_guard guard(mutex_);
    // The list is made once, at start-up; until then there is nothing to keep.
    if (screens_.empty()) {
        epoc::screen *head = server_.get_screens_if_made();
        if (!head) {
            // The kernel lock is taken while mutex_ is held, so a thread that already holds the
            // kernel lock and waits for mutex_ could deadlock.
            const std::lock_guard kernel_guard(kern_.lock());
            head = server_.get_screens();
        }
        for (epoc::screen *scr = head; scr; scr = scr->next.get()) {
            screens_.push_back(std::make_unique<window_server_screen>(*scr));
        }
    }
    std::vector<presented_screen *> out;
    out.reserve(screens_.size());
    for (const auto &scr : screens_) {
        out.push_back(scr.get());
    }
    return out;
}

void window_server_adapter::add_redraw_callback(presented_screen &screen,
    std::function<void(presented_screen &)> callback) {
    const std::lock_guard guard(mutex_);
    // Matched by address, so before screens() has filled the list nothing is found.
    const auto found = std::find_if(
        screens_.begin(), screens_.end(), [&](const auto &scr) { return scr.get() == &screen; });
    if (found == screens_.end() || !callback) {
        LOG_ERROR(frontend_cmdline, "A redraw callback for a screen the window server does not have is ignored");
        return;
    }
    window_server_screen *presented = found->get();
    epoc::screen &scr = presented->target();
    // The lambda keeps a raw wrapper pointer, which stays valid because each wrapper has its own
    // heap allocation.
    const std::uint32_t id = scr.add_screen_redraw_callback(nullptr,
        [presented, callback = std::move(callback)](void *, epoc::screen *, bool) { callback(*presented); });
    callbacks_.push_back({&scr, id});
}

void window_server_adapter::queue_input_from_driver(const drivers::input_event &event) {
    server_.queue_input_from_driver(event);
}

} // namespace ulmaro::libretro
