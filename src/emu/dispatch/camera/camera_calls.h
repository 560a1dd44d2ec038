#pragma once

// The guest camera calls (0x60-0x74): the replaced camera library reaches the host through
// them. One `epoc_camera` per camera the guest opens keeps its back end, buffers the frames
// and still images the back end delivers and completes the guest's two kinds of request.
// Every call runs on the emulator thread under the kernel lock; the back end delivers on a
// thread of its own, which takes the kernel lock and then the camera's mutex.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/vecx.h"
#include "drivers/camera/camera.h"
#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "utils/guest_span.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

class dispatcher;

class epoc_camera {
public:
    static constexpr std::int32_t max_frames = 5;

    epoc_camera(dispatcher *owner, std::unique_ptr<drivers::camera::instance> cam);
    // Destroys the back end first, which stops its deliveries; pending requests are not completed.
    ~epoc_camera();
    epoc_camera(const epoc_camera &) = delete;
    epoc_camera &operator=(const epoc_camera &) = delete;

    // Pending while their status address is non-zero.
    epoc::notify_info viewfinder_request;
    epoc::notify_info capture_request;
    drivers::camera::info info;
    std::array<std::vector<std::uint8_t>, max_frames> frames;
    // The newest held frame, -1 when none is held.
    std::atomic<std::int32_t> latest_frame{-1};
    std::vector<std::uint8_t> still_image;
    // True while no unread still image is held.
    bool still_image_taken = true;
    std::map<std::uint32_t, std::vector<vec2>> still_sizes;
    std::unique_ptr<drivers::camera::instance> camera;
    // Which viewfinder the back end delivers for: raised by every start and stop, so that a
    // frame of a stopped viewfinder finds itself stale.
    std::uint64_t viewfinder_generation = 0;
    bool viewfinder_running = false;
    std::mutex mutex;

    // Back-end callbacks: they take the kernel lock, then the camera mutex.
    void on_viewfinder_frame(std::uint64_t generation, const std::uint8_t *data, std::size_t size, int status);
    void on_capture(const std::uint8_t *data, std::size_t size, int status);

private:
    dispatcher *owner;
};

using camera_status = ptr<epoc::request_status>;

int ecam_number_of_cameras(system *sys, std::uint32_t number);
// A null info record is let through, with a warning; one that is not writable answers -6 before a
// camera is made.
int ecam_create(system *sys, std::uint32_t number, std::int32_t index, guest_span<drivers::camera::info> out);
int ecam_reserve(system *sys, std::uint32_t number, std::uint32_t handle);
void ecam_release(system *sys, std::uint32_t number, std::uint32_t handle);
int ecam_no_op_64(system *sys, std::uint32_t number, std::uint32_t handle);
int ecam_no_op_65(system *sys, std::uint32_t number, std::uint32_t handle);
int ecam_set_parameter(system *sys, std::uint32_t number, std::uint32_t handle, std::uint32_t key,
    std::uint32_t value);
int ecam_get_still_image_size(system *sys, std::uint32_t number, std::uint32_t handle, std::uint32_t format,
    std::int32_t size_index, guest_span<vec2> out);
// The capture area is not used.
int ecam_take_image(system *sys, std::uint32_t number, std::uint32_t handle, std::int32_t size_index,
    std::int32_t format, guest_span<rect> area, camera_status sts);
// The length word and the whole buffer it names must lie in the caller's memory, else -6.
int ecam_receive_image(system *sys, std::uint32_t number, std::uint32_t handle, guest_span<std::int32_t> length,
    guest_span<std::uint8_t> buffer, std::int32_t selector);
// A null info record is let through; one that is not writable answers -6.
int ecam_query_info(system *sys, std::uint32_t number, std::uint32_t handle, guest_span<drivers::camera::info> out);
int ecam_start_viewfinder(system *sys, std::uint32_t number, std::uint32_t handle, guest_span<vec2> size,
    std::int32_t display_mode, camera_status sts);
int ecam_request_frame(system *sys, std::uint32_t number, std::uint32_t handle, camera_status sts);
int ecam_stop_viewfinder(system *sys, std::uint32_t number, std::uint32_t handle);

}  // namespace ulmaro::dispatch
