#include "services/camera/camera_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/window/fbs_bitmap_port.h"

namespace ulmaro::service {

namespace {

constexpr std::uint32_t night_mode_key = 5;

struct capture_settings {
    std::uint32_t format;
    std::uint32_t bits_per_pixel;
    std::uint32_t bytes_per_pixel;
    std::int32_t display_mode;
    vec2 size;
};

constexpr capture_settings normal_quality{drivers::camera::format_24bpp, 24, 3, 8, {640, 480}};
constexpr capture_settings low_quality{drivers::camera::format_12bpp, 12, 2, 10, {160, 120}};

// Bytes per scan line of a guest bitmap row.
std::uint32_t byte_width(std::int32_t width, std::uint32_t bits_per_pixel) {
    const auto w = static_cast<std::uint32_t>(width);
    if (bits_per_pixel == 24) {
        return (w * 3 + 11) / 12 * 12;
    }
    return (w * 2 + 3) / 4 * 4;
}

// Removes a bitmap the server made for the capture when no client holds it. It is looked up by
// its id: a client may have taken and closed it meanwhile.
void release_created_bitmap(camera_session::capture_state &capture) {
    if (!capture.created_by_server) {
        return;
    }
    fbsbitmap *made = capture.fbs->obj_container.get<fbsbitmap>(capture.bitmap_handle);
    if (made && made->count == 0) {
        capture.fbs->obj_container.remove(made);
    }
    capture.created_by_server = false;
}

fbs_server *find_fbs(kernel_system &kern) {
    return dynamic_cast<fbs_server *>(find_server_by_name(kern, epoc::get_fbs_server_name_by_epocver(kern.get_epoc_version())));
}

// Takes the kernel lock for a feed callback; gives up once the feed stops, so that a stop that
// waits for the back end's thread never waits for a callback that waits for the lock.
bool lock_for_feed(camera_session::feed_state &feed) {
    while (!feed.kern->lock().try_lock()) {
        if (feed.stopping.load()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void on_feed_frame(const std::shared_ptr<camera_session::feed_state> &feed, const std::uint8_t *data,
    std::size_t size, int status) {
    if (!feed->running.load() || feed->stopping.load()) {
        return;
    }
    if (!lock_for_feed(*feed)) {
        return;
    }
    const std::lock_guard guard(feed->kern->lock(), std::adopt_lock);
    if (feed->stopping.load() || feed->kern->is_shutting_down()) {
        return;
    }
    if (status < 0) {
        feed->failed.store(true);
    }
    std::shared_ptr<camera_session::capture_state> capture = std::move(feed->capture);
    feed->running.store(false);
    if (capture) {
        camera_deliver_frame(*capture, data, size, status);
    }
}

}  // namespace

void camera_deliver_frame(camera_session::capture_state &capture, const std::uint8_t *data, std::size_t size,
    int status) {
    if (capture.cancelled.load() || capture.done.exchange(true)) {
        return;
    }
    kernel_system &kern = *capture.kern;
    if (!capture.request.live_requester(kern)) {
        release_created_bitmap(capture);
        return;
    }
    std::int32_t result = epoc::error_none;
    fbsbitmap *target = capture.fbs->obj_container.get<fbsbitmap>(capture.bitmap_handle);
    if (!data || status < 0) {
        result = epoc::error_general;
    } else if (!target || !target->bitmap) {
        result = epoc::error_bad_handle;
    } else {
        // The frame goes where, and as, the server laid the bitmap's rows out: the guest can
        // rewrite the record in the shared chunk.
        const epoc::fbs_bitmap_layout &layout = target->layout;
        std::uint8_t *pixels = layout.rows();
        if (!pixels || static_cast<std::int32_t>(layout.width) != capture.destination_size.x ||
            static_cast<std::int32_t>(layout.height) != capture.destination_size.y ||
            layout.display_mode != capture.display_mode || layout.byte_width != capture.destination_stride ||
            size < std::uint64_t{capture.source_stride} * capture.source_size.y) {
            result = epoc::error_underflow;
        } else {
            const std::uint64_t dest_bytes = std::uint64_t{capture.destination_stride} * capture.destination_size.y;
            if (capture.source_size.x == capture.destination_size.x &&
                capture.source_size.y == capture.destination_size.y &&
                capture.source_stride == capture.destination_stride) {
                std::memcpy(pixels, data, dest_bytes);
            } else {
                std::memset(pixels, 0, dest_bytes);
                const std::uint32_t bpp = capture.bytes_per_pixel;
                for (std::int32_t y = 0; y < capture.destination_size.y; y++) {
                    const std::int64_t sy = std::int64_t{capture.source_size.y} * y / capture.destination_size.y;
                    for (std::int32_t x = 0; x < capture.destination_size.x; x++) {
                        const std::int64_t sx = std::int64_t{capture.source_size.x} * x / capture.destination_size.x;
                        std::memcpy(pixels + std::size_t(y) * capture.destination_stride + std::size_t(x) * bpp,
                            data + std::size_t(sy) * capture.source_stride + std::size_t(sx) * bpp, bpp);
                    }
                }
            }
        }
    }
    if (result != epoc::error_none) {
        release_created_bitmap(capture);
    }
    capture.request.complete(result);
}

camera_session::camera_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

camera_session::~camera_session() {
    close();
}

void camera_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 0:
        open(ctx);
        break;
    case 1:
        close();
        ctx->complete(epoc::error_none);
        break;
    case 2:
        set_mode(ctx, night_mode, true);
        break;
    case 3:
        set_mode(ctx, low_quality_mode, false);
        break;
    case 4:
        capture_frame(ctx);
        break;
    default:
        ctx->complete(epoc::error_not_supported);
        break;
    }
}

void camera_session::open(ipc_context *ctx) {
    if (camera) {
        ctx->complete(epoc::error_none);
        return;
    }
    drivers::camera::collection &cameras = drivers::camera::get_collection();
    if (cameras.number_of_cameras() == 0) {
        ctx->complete(epoc::error_not_supported);
        return;
    }
    std::unique_ptr<drivers::camera::instance> made;
    ctx->kern->lock().unlock();
    made = cameras.make_camera(0);
    ctx->kern->lock().lock();
    if (!made) {
        ctx->complete(epoc::error_general);
        return;
    }
    if (!made->reserve()) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    made->set_parameter(night_mode_key, night_mode ? 1 : 0);
    camera = std::move(made);
    ctx->complete(epoc::error_none);
}

void camera_session::close() {
    stop_feed();
    if (capture) {
        capture->cancelled.store(true);
        kernel_system *kern = capture->kern;
        if (!capture->done.exchange(true) && !kern->is_shutting_down()) {
            release_created_bitmap(*capture);
            if (capture->request.live_requester(*kern)) {
                capture->request.complete(epoc::error_cancel);
            }
        }
        capture.reset();
    }
    if (camera) {
        camera->release();
        camera.reset();
    }
}

void camera_session::set_mode(ipc_context *ctx, bool &mode, bool night) {
    const std::optional<std::int32_t> value = ctx->get_argument_value<std::int32_t>(0);
    if (!value || static_cast<std::uint32_t>(*value) > 1) {
        ctx->complete(epoc::error_argument);
        return;
    }
    mode = *value != 0;
    if (night) {
        LOG_TRACE(hle_camera, "Camera night mode set to {}", *value);
    } else {
        LOG_TRACE(hle_camera, "Camera low quality mode set to {}", *value);
    }
    if (night && camera) {
        camera->set_parameter(night_mode_key, static_cast<std::uint32_t>(*value));
    }
    ctx->complete(epoc::error_none);
}

void camera_session::capture_frame(ipc_context *ctx) {
    if (!camera) {
        ctx->complete(epoc::error_not_ready);
        return;
    }
    if (capture && !capture->done.load()) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    capture.reset();
    kernel_system *kern = ctx->kern;
    fbs_server *fbs = find_fbs(*kern);
    if (!fbs) {
        ctx->complete(epoc::error_not_ready);
        return;
    }
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    const std::int32_t second = ctx->get_argument_value<std::int32_t>(1).value_or(0);
    fbsbitmap *target = fbs->obj_container.get<fbsbitmap>(handle);
    if (!target) {
        if (handle == 0 && second < 0) {
            ctx->complete(second);
            return;
        }
        if (ctx->get_argument_max_data_size(0) < 4) {
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
    }
    const capture_settings &settings = low_quality_mode ? low_quality : normal_quality;
    const std::vector<std::uint32_t> formats = camera->supported_viewfinder_formats();
    if (std::find(formats.begin(), formats.end(), settings.format) == formats.end()) {
        ctx->complete(epoc::error_not_supported);
        return;
    }
    auto state = std::make_shared<capture_state>();
    state->sys = ctx->sys;
    state->kern = kern;
    state->request = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    state->fbs = fbs;
    if (!target) {
        fbsbitmap_create_info info;
        info.width = settings.size.x;
        info.height = settings.size.y;
        info.display_mode = static_cast<std::uint32_t>(settings.display_mode);
        bool current = true;
        bool dirty = true;
        fbs->bitmap_layout_flags(current, dirty);
        target = fbs->create_bitmap(info, true, current, dirty);
        if (!target) {
            ctx->complete(epoc::error_no_memory);
            return;
        }
        const std::uint32_t id = target->id;
        if (!ctx->write_data_to_descriptor_argument(0, &id, sizeof(id))) {
            fbs->obj_container.remove(target);
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
        state->created_by_server = true;
    }
    state->bitmap_handle = target->id;
    const epoc::fbs_bitmap_layout &layout = target->layout;
    if (!target->bitmap || static_cast<std::int32_t>(layout.width) != settings.size.x ||
        static_cast<std::int32_t>(layout.height) != settings.size.y || layout.display_mode != settings.display_mode) {
        release_created_bitmap(*state);
        ctx->complete(epoc::error_argument);
        return;
    }
    if (!layout.rows()) {
        release_created_bitmap(*state);
        ctx->complete(epoc::error_underflow);
        return;
    }
    state->source_size = settings.size;
    state->destination_size = settings.size;
    state->display_mode = settings.display_mode;
    state->source_stride = byte_width(settings.size.x, settings.bits_per_pixel);
    state->destination_stride = layout.byte_width;
    state->bytes_per_pixel = settings.bytes_per_pixel;
    capture = state;

    if (feed && (feed->failed.load() || feed_size.x != settings.size.x || feed_size.y != settings.size.y ||
                    feed_format != settings.format)) {
        stop_feed();
    }
    if (feed) {
        feed->capture = state;
        feed->running.store(true);
    } else {
        start_feed(settings.size, settings.format, state);
    }
}

bool camera_session::start_feed(vec2 size, std::uint32_t format, std::shared_ptr<capture_state> first) {
    kernel_system *kern = first->kern;
    auto state = std::make_shared<feed_state>();
    state->sys = first->sys;
    state->kern = kern;
    state->capture = std::move(first);
    state->running.store(true);
    feed = state;
    feed_size = size;
    feed_format = format;
    kern->lock().unlock();
    camera->start_viewfinder(size, format,
        [state]() { return state->running.load() && !state->stopping.load(); },
        [state](const std::uint8_t *data, std::size_t bytes, int status) { on_feed_frame(state, data, bytes, status); });
    kern->lock().lock();
    if (state->failed.load()) {
        LOG_ERROR(hle_camera, "Unable to start the camera frame feed!");
        // The failure report had no lock; the capture waiting on it is completed here.
        if (state->capture) {
            camera_deliver_frame(*state->capture, nullptr, 0, epoc::error_general);
            state->capture.reset();
        }
        stop_feed();
        return false;
    }
    LOG_TRACE(hle_camera, "Camera frame feed started at {}x{}, format 0x{:X}", size.x, size.y, format);
    return true;
}

void camera_session::stop_feed() {
    if (!feed) {
        return;
    }
    feed->stopping.store(true);
    feed->running.store(false);
    feed->capture.reset();
    feed.reset();
    feed_size = vec2{};
    feed_format = 0;
    // A callback waiting for the kernel lock sees the feed stopping and returns, so a back end
    // that joins its thread here does not wait for us.
    if (camera) {
        camera->stop_viewfinder();
    }
    LOG_TRACE(hle_camera, "Camera frame feed stopped");
}

camera_server::camera_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, "CameraServer") {}

camera_server::~camera_server() {
    clear_sessions();
}

void camera_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<camera_session>(this, key, *version));
    }
    server::connect(ctx);
}

}  // namespace ulmaro::service
