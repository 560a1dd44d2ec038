#pragma once

// "CameraServer": a client session opens the camera, sets two modes and asks for one viewfinder
// frame at a time painted into a bitmap of the font and bitmap server. The frames come from the
// camera's viewfinder, which the session starts on the first capture and keeps running between
// captures of the same size and format. Requests run under the kernel lock; frames arrive on
// the camera back end's thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/vecx.h"
#include "drivers/camera/camera.h"
#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro {
class fbs_server;
struct fbsbitmap;
}  // namespace ulmaro

namespace ulmaro::service {

class camera_server;

class camera_session final : public typical_session {
public:
    // One capture request; done is set once, by whoever completes it.
    struct capture_state {
        system *sys = nullptr;
        kernel_system *kern = nullptr;
        epoc::notify_info request;
        fbs_server *fbs = nullptr;
        std::uint32_t bitmap_handle = 0;
        bool created_by_server = false;
        vec2 source_size;
        vec2 destination_size;
        std::int32_t display_mode = 0;
        std::uint32_t source_stride = 0;
        std::uint32_t destination_stride = 0;
        std::uint32_t bytes_per_pixel = 0;
        std::atomic<bool> cancelled{false};
        std::atomic<bool> done{false};
    };

    // Shared with the feed's callbacks.
    struct feed_state {
        system *sys = nullptr;
        kernel_system *kern = nullptr;
        std::shared_ptr<capture_state> capture;
        std::atomic<bool> running{false};
        std::atomic<bool> stopping{false};
        std::atomic<bool> failed{false};
    };

    camera_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~camera_session() override;

    void fetch(ipc_context *ctx) override;

    bool low_quality_mode = false;
    bool night_mode = false;
    std::unique_ptr<drivers::camera::instance> camera;
    std::shared_ptr<capture_state> capture;
    std::shared_ptr<feed_state> feed;
    vec2 feed_size;
    std::uint32_t feed_format = 0;

private:
    void open(ipc_context *ctx);
    // Stops the feed, cancels the capture and lets the camera go.
    void close();
    // Night mode (told to an open camera) or low quality mode (taken at the next capture).
    void set_mode(ipc_context *ctx, bool &mode, bool night);
    void capture_frame(ipc_context *ctx);
    bool start_feed(vec2 size, std::uint32_t format, std::shared_ptr<capture_state> first);
    void stop_feed();
};

class camera_server final : public typical_server {
public:
    camera_server(kernel_system *kern, system *sys);
    ~camera_server() override;

    void connect(ipc_context &ctx) override;
};

// Paints the frame into the capture's bitmap and completes it, unless it was cancelled or done
// already. Under the kernel lock.
void camera_deliver_frame(camera_session::capture_state &capture, const std::uint8_t *data, std::size_t size,
    int status);

}  // namespace ulmaro::service
