#pragma once

// A guest video player: a host video player driver decodes the file and copies every picture
// into the player's window surface, which the player attaches to each window the guest
// registered (a posting target), with that window's placement. The window server draws the
// surface as part of the window. All calls run on the emulator thread under the kernel lock;
// the driver's decode thread only fills the surface and reports the end, taking the kernel
// lock for that, so every call that stops the decode thread lets the kernel lock go meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/vecx.h"
#include "drivers/video/video_player.h"
#include "kernel/request_status.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/window_surface.h"

namespace ulmaro {
class file;
class kernel_system;
class window_server;
namespace common {
class ro_stream;
}
namespace drivers {
class audio_driver;
}
}  // namespace ulmaro

namespace ulmaro::dispatch {

class dispatcher;

// A window the player's pictures are shown in; a free slot has no window.
struct epoc_video_posting_target {
    epoc::canvas_base *window = nullptr;
    epoc::surface_placement placement;
    // The window's background surface and its placement, when attaching the player as the
    // background replaced one and the player restores backgrounds.
    std::weak_ptr<epoc::window_surface> saved_background;
    epoc::surface_placement saved_placement;
};

class epoc_video_player final : public epoc::canvas_observer {
public:
    // The owner completes the done notification when given; the window server resolves the
    // windows the guest registers.
    epoc_video_player(kernel_system *kern, dispatcher *owner, window_server *winserv, drivers::audio_driver *audio,
        bool restore_background, drivers::video_clock clock = drivers::system_video_clock());
    // Closes, leaves the observers of every window still registered, then drops the driver.
    // The decode thread must have been stopped without the kernel lock held (stop_driver).
    ~epoc_video_player();
    epoc_video_player(const epoc_video_player &) = delete;
    epoc_video_player &operator=(const epoc_video_player &) = delete;

    void on_window_size_changed(epoc::canvas_base *canvas) override;
    void on_window_destroyed(epoc::canvas_base *canvas) override;

    // Driver callbacks, on the decode thread.
    void on_frame(const std::uint8_t *pixels, std::size_t byte_count);
    void on_play_done(std::int32_t status);

    // The kernel lock is not held for these two: they join the decode thread.
    void stop_driver();
    void pause();

    // The rest run under the kernel lock. Play lets it go while it stops the driver.
    void play(const std::uint64_t *range);
    void set_position(std::uint64_t position);
    void close();
    // 0, -5 when the driver refuses; the player keeps the stream and its file when it accepts.
    int open_stream(std::unique_ptr<file> stream_file, std::unique_ptr<common::ro_stream> stream);
    // 0 or -14.
    int set_done_notify(std::uint32_t status_address, kernel::thread *requester);
    void cancel_done_notify();

    // Posting targets. Ids are slot index + 1; failures are logged.
    int add_posting_target(std::uint32_t session_handle, std::uint32_t window_handle);
    void remove_posting_target(std::int32_t id);
    int set_target_geometry(std::int32_t id, const rect &display, const rect &clip);
    void set_rotation(std::int32_t quarter_turns);
    int set_target_rotation(std::int32_t id, std::int32_t quarter_turns);
    int set_crop(const rect &crop);
    // 0, -18 without a window server or a picture size.
    int get_surface_id(epoc::surface_id &out);

    drivers::video_player *driver() const { return driver_.get(); }
    const std::vector<epoc_video_posting_target> &targets() const { return posting_targets; }
    const std::shared_ptr<epoc::window_surface> &get_surface() const { return surface; }
    std::int32_t rotation() const { return rotation_; }

    // The guest's request to hear when playback ends; empty (status address 0) when none.
    epoc::notify_info done_notify;

private:
    void attach_target(epoc_video_posting_target &target);
    void detach_target(epoc_video_posting_target &target);
    // Applies the target's placement to its window, under the window's screen mutex.
    void update_placement(epoc_video_posting_target &target);
    epoc_video_posting_target *target_of(std::int32_t id);

    std::shared_ptr<epoc::window_surface> surface;
    bool attached = false;
    bool finished = false;
    bool restore_background;
    std::optional<rect> crop_region;
    std::unique_ptr<drivers::video_player> driver_;
    std::vector<epoc_video_posting_target> posting_targets;
    std::unique_ptr<file> stream_file;
    std::unique_ptr<common::ro_stream> stream;
    std::int32_t rotation_ = 0;
    kernel_system *kern;
    dispatcher *owner;
    window_server *winserv;
};

}  // namespace ulmaro::dispatch
