/*
 * Shows a decoded video in guest windows through one shared surface: the decode thread writes
 * pictures into it by on_frame, and the windows hold it as attached content. The first play
 * attaches the surface to every registered target, a target added later is attached at once, and
 * close takes the surface off again. Crop, rotation and geometry are stored in a target's
 * placement first and then pushed to its window. The end of playback comes back through
 * on_play_done, which completes the request that set_done_notify stored. Calls that change a
 * window do so under its screen mutex.
 */
#include "dispatch/video/video_player.h"

#include <algorithm>
#include <mutex>

#include "common/log.h"
#include "common/stream.h"
#include "dispatch/dispatcher.h"
#include "kernel/kernel.h"
#include "kernel/session.h"
#include "services/window/client/window_server_client.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/blank_canvas.h"
#include "services/window/window_server.h"
#include "vfs/vfs.h"

namespace ulmaro::dispatch {

namespace {

constexpr int error_none = 0;
constexpr int error_general = -2;
constexpr int error_cancel = -3;
constexpr int error_not_supported = -5;
constexpr int error_argument = -6;
constexpr int error_bad_handle = -8;
constexpr int error_in_use = -14;
constexpr int error_not_ready = -18;

// The screen mutex of the window, which the window server holds while it draws.
std::unique_lock<std::mutex> lock_screen(epoc::canvas_base *window) {
    return window && window->scr ? std::unique_lock(window->scr->screen_mutex) : std::unique_lock<std::mutex>();
}

}  // namespace

epoc_video_player::epoc_video_player(kernel_system *kern, dispatcher *owner, window_server *winserv,
    drivers::audio_driver *audio, bool restore_background, drivers::video_clock clock)
    : surface(std::make_shared<epoc::window_surface>())
    , restore_background(restore_background)
    , driver_(drivers::new_video_player(audio, std::move(clock)))
    , kern(kern)
    , owner(owner)
    , winserv(winserv) {
    // Both callbacks carry a raw pointer to this player, so the driver must not outlive it. The
    // driver can be null, which is why the methods below test it before use.
    if (driver_) {
        driver_->frame_callback = {[](void *user, const std::uint8_t *pixels, std::size_t count) {
                                       static_cast<epoc_video_player *>(user)->on_frame(pixels, count);
                                   },
            this};
        driver_->done_callback = {[](void *user, std::int32_t status) {
                                      static_cast<epoc_video_player *>(user)->on_play_done(status);
                                  },
            this};
    }
}

epoc_video_player::~epoc_video_player() {
    // Detaching needs the window pointers and the surface, so close runs while the targets are
    // still listed; the observers are removed only after that.
    close();
    for (epoc_video_posting_target &target : posting_targets) {
        if (target.window) {
            const auto guard = lock_screen(target.window);
            target.window->remove_observer(this);
        }
    }
    posting_targets.clear();
    driver_.reset();
}

void epoc_video_player::on_window_size_changed(epoc::canvas_base *) {}

// The slot is emptied but not erased, because ids are slot positions. With three targets, losing
// the second leaves the third at id 3, and the next window added gets id 2.
void epoc_video_player::on_window_destroyed(epoc::canvas_base *canvas) {
    for (epoc_video_posting_target &target : posting_targets) {
        if (target.window == canvas) {
            target.window = nullptr;
        }
    }
}

void epoc_video_player::on_frame(const std::uint8_t *pixels, std::size_t byte_count) {
    // The surface is only replaced on the emulator thread while the decode thread is stopped.
    if (surface && driver_) {
        surface->update_data(pixels, byte_count, driver_->video_size());
    }
}

void epoc_video_player::on_play_done(std::int32_t status) {
    if (surface) {
        surface->active = false;
    }
    // Taken on the decode thread. A thread that joined the decode thread while holding this lock
    // would wait forever.
    const std::lock_guard guard(kern->lock());
    finished = status == 0;
    if (done_notify.sts) {
        if (owner) {
            owner->complete_if_alive(done_notify, status == 0 ? error_none : error_general);
        } else {
            done_notify.complete(status == 0 ? error_none : error_general);
        }
    }
    // Emptied after completion so that the request is answered once and set_done_notify accepts a
    // new one.
    done_notify = epoc::notify_info();
}

void epoc_video_player::stop_driver() {
    if (driver_) {
        driver_->stop();
    }
    if (surface) {
        surface->active = false;
    }
}

void epoc_video_player::pause() {
    if (driver_) {
        driver_->pause();
    }
    if (surface) {
        surface->active = false;
    }
}

void epoc_video_player::play(const std::uint64_t *range) {
    // The caller holds the kernel lock on entry and has it again on return. In between,
    // on_play_done may run and change finished and done_notify, so finished is read only after the
    // lock is back.
    kern->lock().unlock();
    stop_driver();
    kern->lock().lock();
    if (!driver_) {
        return;
    }
    // After playback that ended with status 0, a play without a range starts over from 0. With a
    // range, the range decides where to start.
    if (finished && !range) {
        driver_->set_position(0);
    }
    finished = false;
    // close drops the surface, so a play after it needs a fresh one.
    if (!surface) {
        surface = std::make_shared<epoc::window_surface>();
    }
    surface->active = true;
    // The windows already hold this surface, so a repeated play only asks them to redraw with it.
    if (attached) {
        for (epoc_video_posting_target &target : posting_targets) {
            if (target.window) {
                const auto guard = lock_screen(target.window);
                target.window->redraw_with_new_surface();
            }
        }
    } else {
        // Set before the loop, since attach_target does nothing while this is false.
        attached = true;
        for (epoc_video_posting_target &target : posting_targets) {
            attach_target(target);
        }
    }
    driver_->play(range);
}

void epoc_video_player::set_position(std::uint64_t position) {
    if (driver_) {
        driver_->set_position(position);
    }
    // Otherwise the next play without a range would go back to 0 and lose the position just set.
    finished = false;
}

// The driver is closed before the stream it was given is released, and the targets are detached
// before the surface is reset, because detach_target compares against it. Clearing attached makes
// the next play attach the new surface to every target.
void epoc_video_player::close() {
    if (driver_) {
        driver_->close();
    }
    for (epoc_video_posting_target &target : posting_targets) {
        detach_target(target);
    }
    surface.reset();
    attached = false;
    stream.reset();
    stream_file.reset();
}

int epoc_video_player::open_stream(std::unique_ptr<file> new_file, std::unique_ptr<common::ro_stream> new_stream) {
    // The driver gets only a raw pointer; ownership moves to the player after it accepts. The old
    // stream and file are therefore kept until the driver has taken the new one, and stay in place
    // when it refuses.
    if (!driver_ || !driver_->open_stream(new_stream.get())) {
        return error_not_supported;
    }
    stream.reset();
    stream_file = std::move(new_file);
    stream = std::move(new_stream);
    return error_none;
}

int epoc_video_player::set_done_notify(std::uint32_t status_address, kernel::thread *requester) {
    // One request can be pending at a time; a second is refused and the first stays as it was.
    if (done_notify.sts) {
        LOG_ERROR(driver_video, "There's already a pending done notification!");
        return error_in_use;
    }
    done_notify = epoc::notify_info(status_address, requester);
    return error_none;
}

void epoc_video_player::cancel_done_notify() {
    if (done_notify.sts) {
        if (owner) {
            owner->complete_if_alive(done_notify, error_cancel);
        } else {
            done_notify.complete(error_cancel);
        }
    }
    done_notify = epoc::notify_info();
}

// Gives null for ids out of range and for freed slots. With two slots, id 2 is index 1, while 0
// and 3 are refused before the vector is indexed.
epoc_video_posting_target *epoc_video_player::target_of(std::int32_t id) {
    if (id < 1 || static_cast<std::size_t>(id) > posting_targets.size()) {
        return nullptr;
    }
    epoc_video_posting_target &target = posting_targets[static_cast<std::size_t>(id) - 1];
    return target.window ? &target : nullptr;
}

// The session handle leads to a kernel object, whose unique id finds the window server's client,
// which in turn looks up the window. A failure at any step answers -8 and leaves the targets
// unchanged.
int epoc_video_player::add_posting_target(std::uint32_t session_handle, std::uint32_t window_handle) {
    kernel::kernel_obj *object = kern->resolve_handle(session_handle, kern->current_thread());
    if (!object || object->get_object_type() != kernel::object_type::session) {
        LOG_ERROR(hle_dispatcher, "Can't find window session with handle 0x{:X}", session_handle);
        return error_bad_handle;
    }
    epoc::window_server_client *client = winserv ? winserv->get_client(object->unique_id()) : nullptr;
    if (!client) {
        LOG_ERROR(hle_dispatcher, "Unable to find real window session with ID 0x{:X}", object->unique_id());
        return error_bad_handle;
    }
    auto *window = dynamic_cast<epoc::canvas_base *>(client->get_object(window_handle));
    if (!window || window->ckind == epoc::canvas_kind::bitmap_backed) {
        LOG_ERROR(hle_dispatcher, "Unable to retrieve the drawable window object! (ID=0x{:X}, WCID=0x{:X})",
            window_handle, object->unique_id());
        return error_bad_handle;
    }
    // A window may hold one slot only. Freed slots have a null window and so never match here.
    for (const epoc_video_posting_target &target : posting_targets) {
        if (target.window == window) {
            LOG_ERROR(hle_dispatcher, "Window already registered for video posting! (ID=0x{:X})", window->id);
            return error_bad_handle;
        }
    }

    epoc_video_posting_target target;
    target.window = window;
    // A new target starts with the player's current crop and rotation; 3 quarter turns become 270
    // degrees.
    target.placement.viewport = crop_region;
    target.placement.rotation = rotation_ * 90;
    target.placement.caller_rotation = false;
    {
        const auto guard = lock_screen(window);
        window->add_observer(this);
    }
    if (attached) {
        attach_target(target);
    }
    // The lowest free slot is reused before the vector grows, so a freed id can later name another
    // window.
    for (std::size_t i = 0; i < posting_targets.size(); i++) {
        if (!posting_targets[i].window) {
            posting_targets[i] = std::move(target);
            return static_cast<int>(i + 1);
        }
    }
    posting_targets.push_back(std::move(target));
    return static_cast<int>(posting_targets.size());
}

void epoc_video_player::attach_target(epoc_video_posting_target &target) {
    if (!attached || !target.window || !surface) {
        return;
    }
    epoc::canvas_base *window = target.window;
    const auto guard = lock_screen(window);
    const bool background = window->scr && (window->scr->flags & epoc::screen_flag_newer_layout) != 0;
    // The old background is held weakly: the player remembers it without keeping it alive.
    if (background && restore_background) {
        target.saved_background = window->background_surface.surface;
        target.saved_placement = window->background_surface.placement;
    }
    window->attach_surface(surface, target.placement, !background);
}

void epoc_video_player::detach_target(epoc_video_posting_target &target) {
    if (!target.window) {
        return;
    }
    epoc::canvas_base *window = target.window;
    const auto guard = lock_screen(window);
    std::shared_ptr<epoc::window_surface> saved = target.saved_background.lock();
    // The old background returns only if it still exists and the window still shows this player's
    // surface. If another surface has taken its place since, that one is left and only the
    // player's own is detached.
    if (saved && restore_background && surface && window->background_surface.surface == surface) {
        window->attach_surface(saved, target.saved_placement, false);
    } else if (surface) {
        window->detach_surface(surface.get());
    }
    target.saved_background.reset();
    target.saved_placement = {};
}

void epoc_video_player::update_placement(epoc_video_posting_target &target) {
    if (!target.window || !surface) {
        return;
    }
    const auto guard = lock_screen(target.window);
    target.window->update_surface_placement(surface.get(), target.placement);
}

void epoc_video_player::remove_posting_target(std::int32_t id) {
    if (id < 1 || static_cast<std::size_t>(id) > posting_targets.size()) {
        return;
    }
    epoc_video_posting_target &target = posting_targets[static_cast<std::size_t>(id) - 1];
    if (target.window) {
        // detach_target locks the screen mutex itself and releases it on return, so the guard for
        // removing the observer must come after it.
        detach_target(target);
        const auto guard = lock_screen(target.window);
        target.window->remove_observer(this);
    }
    target.window = nullptr;
}

int epoc_video_player::set_target_geometry(std::int32_t id, const rect &display, const rect &clip) {
    epoc_video_posting_target *target = target_of(id);
    if (!target) {
        return error_bad_handle;
    }
    // Zero sizes pass. The check comes before any store, so a refused call keeps the old geometry.
    if (display.size.x < 0 || display.size.y < 0 || clip.size.x < 0 || clip.size.y < 0) {
        return error_argument;
    }
    target->placement.extent = display;
    target->placement.clip = clip;
    update_placement(*target);
    return error_none;
}

void epoc_video_player::set_rotation(std::int32_t quarter_turns) {
    // Out-of-range turns are clamped, not refused: 5 gives 270 degrees and -1 gives 0. The loop
    // below also overwrites rotations set for single targets.
    rotation_ = std::clamp(quarter_turns, 0, 3);
    for (epoc_video_posting_target &target : posting_targets) {
        if (target.window) {
            target.placement.rotation = rotation_ * 90;
            update_placement(target);
        }
    }
}

int epoc_video_player::set_target_rotation(std::int32_t id, std::int32_t quarter_turns) {
    epoc_video_posting_target *target = target_of(id);
    if (!target) {
        return error_bad_handle;
    }
    // The unsigned cast covers negatives too: -1 becomes 4294967295 and is refused.
    if (static_cast<std::uint32_t>(quarter_turns) > 3) {
        return error_argument;
    }
    target->placement.rotation = quarter_turns * 90;
    update_placement(*target);
    return error_none;
}

int epoc_video_player::set_crop(const rect &crop) {
    if (crop.top.x < 0 || crop.top.y < 0 || crop.size.x < 0 || crop.size.y < 0) {
        return error_argument;
    }
    // A crop of 0 by 0 removes the crop; the empty value then replaces the viewport of every live
    // target.
    if (crop.size.x == 0 && crop.size.y == 0) {
        crop_region.reset();
    } else {
        crop_region = crop;
    }
    for (epoc_video_posting_target &target : posting_targets) {
        if (target.window) {
            target.placement.viewport = crop_region;
            update_placement(target);
        }
    }
    return error_none;
}

int epoc_video_player::get_surface_id(epoc::surface_id &out) {
    if (!winserv || !driver_ || driver_->video_size().x <= 0) {
        return error_not_ready;
    }
    // The id can be asked for before play, even after close dropped the surface. A later play
    // keeps the surface made here, so the registered id still refers to what is played.
    if (!surface) {
        surface = std::make_shared<epoc::window_surface>();
    }
    out = winserv->register_surface(surface);
    return error_none;
}

}  // namespace ulmaro::dispatch
