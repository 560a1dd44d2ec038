/*
 * Carries out the guest's video player calls, from creation through playback and display placement
 * to destruction. Nearly every call follows one path: find_player turns the handle into a shared
 * pointer, guest arguments are read into host values, and the player or its driver does the work,
 * its outcome becoming the answer. The players sit in a table of the dispatcher under its own
 * mutex, and the reference a call holds keeps its player alive even when the table entry goes.
 * Calls run under the kernel lock, which pausing, seeking and stopping the driver release for
 * their duration. register_video_rows ties the functions to their dispatch numbers.
 */
#include "dispatch/video/video_calls.h"

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "common/cvt.h"
#include "common/log.h"
#include "common/path.h"
#include "dispatch/dispatch_table.h"
#include "dispatch/dispatcher.h"
#include "dispatch/video/video_player.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "system/system.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::dispatch {

namespace {

// Answers of the calls below, 0 for success. Creation differs by answering a handle, with 0 for
// failure, and evideo_player_destroy answers 1 or 0.
constexpr int error_none = 0;
constexpr int error_not_found = -1;
constexpr int error_not_supported = -5;
constexpr int error_argument = -6;
constexpr int error_bad_handle = -8;
constexpr int error_not_ready = -18;

// The player of the handle, or null; the table's mutex is held for the lookup only.
std::shared_ptr<epoc_video_player> find_player(system *sys, std::uint32_t handle) {
    // Without a dispatcher the result is null too, so callers treat that case as an unknown
    // handle.
    dispatcher *disp = dispatcher_of(sys);
    return disp ? find_numbered(disp->video_players_mutex, disp->video_players, handle) : nullptr;
}

// Shared by both creation calls. Answers handle 0 when there is no dispatcher or the table already
// holds its maximum of players.
video_handle create_player(system *sys, bool restore_background) {
    dispatcher *disp = dispatcher_of(sys);
    if (!disp) {
        return video_handle(0);
    }
    // Built before the table's mutex is taken, so the mutex covers the insertion alone. Being
    // declared ahead of the guard, a player that found no place is destroyed after the mutex is
    // free again.
    auto player = std::make_shared<epoc_video_player>(sys->get_kernel_system(), disp, disp->get_window_server(),
        sys->get_audio_driver(), restore_background);
    const std::lock_guard guard(disp->video_players_mutex);
    const std::uint32_t handle = put_numbered(disp->video_players, player, dispatcher::max_video_players);
    if (handle == 0) {
        // The warning is written only when the log grants a turn; handle 0 goes back either way.
        if (const common::log_turn turn = disp->video_players_full_log.note()) {
            LOG_WARN(hle_dispatcher, "{} video players are live already: another is not made{}",
                dispatcher::max_video_players, turn.end());
        }
    }
    return video_handle(handle);
}

// Lets the kernel lock go for the scope: the caller holds it, as every dispatch call does.
class kernel_unlocked {
public:
    // Must not be nested: an inner scope would unlock a lock that the outer one has already let
    // go.
    explicit kernel_unlocked(kernel_system &kern) : kern(kern) { kern.lock().unlock(); }
    // Runs on every way out of the scope, an exception included, so the dispatch call returns with
    // the lock held as it was on entry.
    ~kernel_unlocked() { kern.lock().lock(); }
    // A copy would take the lock a second time when destroyed.
    kernel_unlocked(const kernel_unlocked &) = delete;
    kernel_unlocked &operator=(const kernel_unlocked &) = delete;

private:
    kernel_system &kern;
};

// Turns edges into a position and a size: left 10, top 20, right 110, bottom 80 becomes 10, 20
// with width 100 and height 60.
rect to_rect(const video_rect &r) {
    return rect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

}  // namespace

video_handle evideo_player_create(system *sys, std::uint32_t) {
    return create_player(sys, true);
}

// Mode 1 makes the same player as evideo_player_create, mode 2 one that does not restore the
// background. Other values are refused before a player is built.
video_handle evideo_player_create_ex(system *sys, std::uint32_t, std::uint32_t mode) {
    if (mode != 1 && mode != 2) {
        return video_handle(0);
    }
    return create_player(sys, mode == 1);
}

int evideo_player_add_display_window(system *sys, std::uint32_t, std::uint32_t handle, std::uint32_t session_handle,
    std::uint32_t window_handle) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    return player->add_posting_target(session_handle, window_handle);
}

// The short form of the geometry call: one rectangle serves as both display area and clip. The
// player's answer is not passed on, so a valid handle and a readable rectangle give 0 whatever the
// target.
int evideo_player_set_display_rect(system *sys, std::uint32_t, std::uint32_t handle, std::int32_t target,
    guest_span<video_rect> area) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    const std::optional<video_rect> value = area.read();
    if (!value) {
        return error_argument;
    }
    const rect r = to_rect(*value);
    player->set_target_geometry(target, r, r);
    return error_none;
}

// Opens by one of two ways: a guest path that has a host path is opened by the driver itself, and
// one without is read through a stream over the guest file system.
int evideo_player_open_file(system *sys, std::uint32_t, std::uint32_t handle, guest_span<epoc::desc16> path) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    const std::optional<std::u16string> name = epoc::read_desc(path);
    if (!name) {
        return error_argument;
    }
    const std::u16string &text = *name;
    LOG_TRACE(hle_dispatcher, "Open a new video to play with path: {}", common::utf16_to_utf8_replacing(text));
    io_system *io = sys->get_io_system();
    std::optional<common::guest_path> guest;
    // A name with a null character inside is never made into a path and ends as not found, like a
    // name the path type throws on.
    if (text.find(u'\0') == std::u16string::npos) {
        try {
            guest.emplace(text);
        } catch (const std::exception &) {
            guest.reset();
        }
    }
    if (!guest || !io || !io->path_exists(*guest)) {
        return error_not_found;
    }
    // The path is known to exist here, so a failure means that there is no driver or that it
    // cannot open the file, hence a different error.
    if (const std::optional<std::string> host = io->host_path_of(*guest)) {
        return player->driver() && player->driver()->open_file(*host) ? error_none : error_not_supported;
    }
    std::unique_ptr<file> f = io->open_path(*guest, read_mode | bin_mode);
    if (!f) {
        return error_not_found;
    }
    // Made while f still owns the file. Moving f below hands over ownership without moving the
    // file object, so the stream goes on referring to the same one.
    auto stream = std::make_unique<ro_file_stream>(*f);
    return player->open_stream(std::move(f), std::move(stream));
}

// A null range is valid and reaches the player as a null pointer. Any other must yield two 64-bit
// values, or nothing is played.
int evideo_player_play(system *sys, std::uint32_t, std::uint32_t handle, guest_span<std::uint64_t> range) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    std::uint64_t bounds[2] = {};
    if (!range.is_null() && !range.read(std::span<std::uint64_t>(bounds))) {
        return error_argument;
    }
    // bounds lives only as long as this call, so the player must not keep the pointer.
    player->play(range.is_null() ? nullptr : bounds);
    return error_none;
}

int evideo_player_pause(system *sys, std::uint32_t, std::uint32_t handle) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    // Declared after player, so it is destroyed first: the kernel lock is held again before this
    // call's reference to the player goes.
    const kernel_unlocked unlocked(*sys->get_kernel_system());
    player->pause();
    return error_none;
}

int evideo_player_stop(system *sys, std::uint32_t, std::uint32_t handle) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    {
        // The inner scope ends the unlocked stretch right after the driver has stopped; the
        // position then goes back to 0 with the lock held.
        const kernel_unlocked unlocked(*sys->get_kernel_system());
        player->stop_driver();
    }
    player->set_position(0);
    return error_none;
}

// Answers 1 when the handle named a player and 0 when it did not, so destroying twice is harmless
// to the guest and tells it so.
int evideo_player_destroy(system *sys, std::uint32_t, std::uint32_t handle) {
    std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return 0;
    }
    {
        // Other threads can take the kernel lock while the driver stops, so the table may have
        // changed by the time this scope ends.
        const kernel_unlocked unlocked(*sys->get_kernel_system());
        player->stop_driver();
    }
    dispatcher *disp = dispatcher_of(sys);
    {
        const std::lock_guard guard(disp->video_players_mutex);
        // Handles count from 1, so handle 3 is entry 2. The entry is cleared only if it still
        // holds this very player, which spares another one put there while the lock was free.
        // Clearing keeps the table's length, and with it the other handles.
        if (handle <= disp->video_players.size() && disp->video_players[handle - 1] == player) {
            disp->video_players[handle - 1].reset();
        }
    }
    // The last reference goes here, under the kernel lock; the decode thread is already gone.
    player.reset();
    return 1;
}

int evideo_player_notify_done(system *sys, std::uint32_t, std::uint32_t handle, video_status sts) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    // The player gets the guest address of the status, not its content, along with the calling
    // thread; its answer goes back unchanged.
    return player->set_done_notify(sts.address, sys->get_kernel_system()->current_thread());
}

int evideo_player_cancel_notify_done(system *sys, std::uint32_t, std::uint32_t handle) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    player->cancel_done_notify();
    return error_none;
}

// Unlike evideo_player_destroy this leaves the table entry alone, so the handle still finds the
// player afterwards. The driver is stopped before the player closes.
int evideo_player_close(system *sys, std::uint32_t, std::uint32_t handle) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    {
        const kernel_unlocked unlocked(*sys->get_kernel_system());
        player->stop_driver();
    }
    player->close();
    return error_none;
}

int evideo_player_set_position(system *sys, std::uint32_t, std::uint32_t handle, guest_span<std::uint64_t> position) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    // The guest's value is copied while the kernel lock is still held; only the seek itself runs
    // without it.
    const std::optional<std::uint64_t> value = position.read();
    if (!value) {
        return error_argument;
    }
    const kernel_unlocked unlocked(*sys->get_kernel_system());
    player->set_position(*value);
    return error_none;
}

int evideo_player_get_position(system *sys, std::uint32_t, std::uint32_t handle, guest_span<std::uint64_t> position) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    // Without a driver the position is written as 0 and the call still succeeds; only a failed
    // write is an error.
    return position.write(player->driver() ? player->driver()->position() : 0) ? error_none : error_argument;
}

int evideo_player_get_duration(system *sys, std::uint32_t, std::uint32_t handle, guest_span<std::uint64_t> duration) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    return duration.write(player->driver() ? player->driver()->duration() : 0) ? error_none : error_argument;
}

// The volume itself is the answer, with 0 standing in when there is no driver, so only a negative
// answer such as -8 can mean an error.
int evideo_player_max_volume(system *sys, std::uint32_t, std::uint32_t handle) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    return player->driver() ? player->driver()->max_volume() : 0;
}

int evideo_player_get_volume(system *sys, std::uint32_t, std::uint32_t handle) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    return player->driver() ? player->driver()->volume() : 0;
}

int evideo_player_set_volume(system *sys, std::uint32_t, std::uint32_t handle, std::int32_t volume) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    // A missing driver and a volume the driver refuses give the same error.
    return player->driver() && player->driver()->set_volume(volume) ? error_none : error_argument;
}

// Turns the player as a whole; evideo_player_set_display_window_rotation turns a single target and
// passes on the player's answer.
int evideo_player_set_rotation(system *sys, std::uint32_t, std::uint32_t handle, std::int32_t quarter_turns) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    player->set_rotation(quarter_turns);
    return error_none;
}

int evideo_player_remove_display_window(system *sys, std::uint32_t, std::uint32_t handle, std::int32_t target) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    // No result is looked at, so a valid handle gives 0 whatever the target number.
    player->remove_posting_target(target);
    return error_none;
}

int evideo_player_set_display_window_geometry(system *sys, std::uint32_t, std::uint32_t handle, std::int32_t target,
    guest_span<video_geometry> geometry) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    const std::optional<video_geometry> value = geometry.read();
    if (!value) {
        return error_argument;
    }
    // Display area and clip are converted separately, and the player's answer is passed on, unlike
    // in evideo_player_set_display_rect.
    return player->set_target_geometry(target, to_rect(value->display), to_rect(value->clip));
}

int evideo_player_set_crop_region(system *sys, std::uint32_t, std::uint32_t handle, guest_span<video_rect> area) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    const std::optional<video_rect> value = area.read();
    if (!value) {
        return error_argument;
    }
    return player->set_crop(to_rect(*value));
}

int evideo_player_get_video_size(system *sys, std::uint32_t, std::uint32_t handle, guest_span<vec2> size) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    // Tested before the size is looked up, so a bad address is reported as such even while the
    // size is still unknown.
    if (!size.accessible(1, true)) {
        return error_argument;
    }
    const vec2 known = player->driver() ? player->driver()->video_size() : vec2(0, 0);
    // Both sides must be positive: 640 by 0 counts as not known yet, and the guest's memory is
    // left unwritten.
    if (known.x <= 0 || known.y <= 0) {
        return error_not_ready;
    }
    return size.write(known) ? error_none : error_argument;
}

int evideo_player_set_display_window_rotation(system *sys, std::uint32_t, std::uint32_t handle, std::int32_t target,
    std::int32_t quarter_turns) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    return player->set_target_rotation(target, quarter_turns);
}

int evideo_player_get_surface_id(system *sys, std::uint32_t, std::uint32_t handle, guest_span<std::uint32_t> id) {
    const std::shared_ptr<epoc_video_player> player = find_player(sys, handle);
    if (!player) {
        return error_bad_handle;
    }
    epoc::surface_id surface_id{};
    // The whole identifier must fit in writable guest memory before the player is asked for it.
    if (!id.accessible(surface_id.size(), true)) {
        return error_argument;
    }
    const int result = player->get_surface_id(surface_id);
    // Written only on success; when the player answers an error, that error goes back and the
    // guest's memory stays as it was.
    if (result == error_none && !id.write(std::span<const std::uint32_t>(surface_id))) {
        return error_argument;
    }
    return result;
}

// The numbers are what guest code calls by, so a function must keep its own. They are not
// contiguous: 0x84 and 0x89 to 0x8b get no row here.
void register_video_rows(row_list &rows) {
    rows.add(0x80, evideo_player_create);
    rows.add(0x81, evideo_player_add_display_window);
    rows.add(0x82, evideo_player_set_display_rect);
    rows.add(0x83, evideo_player_open_file);
    rows.add(0x85, evideo_player_play);
    rows.add(0x86, evideo_player_pause);
    rows.add(0x87, evideo_player_stop);
    rows.add(0x88, evideo_player_destroy);
    rows.add(0x8c, evideo_player_notify_done);
    rows.add(0x8d, evideo_player_cancel_notify_done);
    rows.add(0x8e, evideo_player_close);
    rows.add(0x8f, evideo_player_set_position);
    rows.add(0x90, evideo_player_get_position);
    rows.add(0x91, evideo_player_get_duration);
    rows.add(0x92, evideo_player_max_volume);
    rows.add(0x93, evideo_player_get_volume);
    rows.add(0x94, evideo_player_set_volume);
    rows.add(0x95, evideo_player_set_rotation);
    rows.add(0x96, evideo_player_remove_display_window);
    rows.add(0x97, evideo_player_set_display_window_geometry);
    rows.add(0x98, evideo_player_create_ex);
    rows.add(0x99, evideo_player_set_crop_region);
    rows.add(0x9a, evideo_player_get_video_size);
    rows.add(0x9b, evideo_player_set_display_window_rotation);
    rows.add(0x9c, evideo_player_get_surface_id);
}

}  // namespace ulmaro::dispatch
