/*
 * Serves the guest's camera calls on top of the host's camera back end. ecam_create makes a camera
 * and returns its handle, by which the calls that act on a camera find it. Pictures arrive through
 * callbacks: on_capture and on_viewfinder_frame copy the bytes into the camera and complete the
 * guest's request, after which ecam_receive_image hands them over. The camera's mutex guards what
 * both sides share, and where both locks are needed the kernel lock comes first, since the calls
 * arrive with it held.
 */
#include "dispatch/camera/camera_calls.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "dispatch/dispatcher.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/guest_memory.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

// The errors are negative, so that ecam_create and ecam_query_info can return a handle in the same
// integer.
constexpr int error_none = 0;
constexpr int error_general = -2;
constexpr int error_no_memory = -4;
constexpr int error_cancel = -3;
constexpr int error_not_supported = -5;
constexpr int error_argument = -6;
constexpr int error_bad_handle = -8;
constexpr int error_in_use = -14;

// The camera of the handle, or null for a bad handle; the list mutex is held for the lookup only.
std::shared_ptr<epoc_camera> find_camera(system *sys, std::uint32_t handle) {
    dispatcher *disp = dispatcher_of(sys);
    // The shared pointer keeps the camera alive through the call even if its handle goes away
    // meanwhile; without a dispatcher the handle counts as bad.
    return disp ? find_numbered(disp->cameras_mutex, disp->cameras, handle) : nullptr;
}

// Lets the kernel lock go for the scope: the caller holds it, as every dispatch call does.
class kernel_unlocked {
public:
    // The destructor takes the lock back on any way out of the scope. No camera mutex may be held
    // at that point: the callbacks take the kernel lock first, and the reverse order could
    // deadlock.
    explicit kernel_unlocked(kernel_system &kern) : kern(kern) { kern.lock().unlock(); }
    ~kernel_unlocked() { kern.lock().lock(); }
    kernel_unlocked(const kernel_unlocked &) = delete;
    kernel_unlocked &operator=(const kernel_unlocked &) = delete;

private:
    kernel_system &kern;
};

bool format_supported(const drivers::camera::info &info, std::uint32_t format) {
    return (info.still_image_formats & format) != 0;
}

}  // namespace

epoc_camera::epoc_camera(dispatcher *owner, std::unique_ptr<drivers::camera::instance> cam)
    : camera(std::move(cam))
    , owner(owner) {}

epoc_camera::~epoc_camera() {
    // Drops the back end while the frames, requests and mutex still exist, because its callbacks
    // hold a plain pointer to this object.
    camera.reset();
}

// Frames pile up with latest_frame at the newest and -1 for none. generation is the number given
// by the start call that asked for them; a stop or a later start raises the current one, so frames
// from an old run are dropped.
void epoc_camera::on_viewfinder_frame(std::uint64_t generation, const std::uint8_t *data, std::size_t size,
    int status) {
    {
        const std::lock_guard guard(mutex);
        // A first look without the kernel lock, so that a full pile or an old run costs the back
        // end no wait on the emulated system.
        if (latest_frame >= max_frames - 1 || generation != viewfinder_generation) {
            return;
        }
    }
    kernel_system *kern = owner->get_kernel();
    const std::lock_guard kernel_guard(kern->lock());
    const std::lock_guard guard(mutex);
    // Checked again: another frame or a stop may have come while no lock was held.
    if (generation != viewfinder_generation || !viewfinder_running || kern->is_shutting_down()) {
        return;
    }
    if (status < 0) {
        owner->complete_if_alive(viewfinder_request, error_general);
        return;
    }
    if (latest_frame >= max_frames - 1) {
        return;
    }
    // The bytes are copied before the request completes, so a guest thread woken by it finds the
    // frame.
    latest_frame++;
    frames[static_cast<std::size_t>(latest_frame.load())].assign(data, data + size);
    owner->complete_if_alive(viewfinder_request, error_none);
}

// A failed capture completes the request and leaves the earlier image and its read mark untouched.
void epoc_camera::on_capture(const std::uint8_t *data, std::size_t size, int status) {
    kernel_system *kern = owner->get_kernel();
    const std::lock_guard kernel_guard(kern->lock());
    const std::lock_guard guard(mutex);
    if (kern->is_shutting_down()) {
        return;
    }
    if (status < 0) {
        owner->complete_if_alive(capture_request, error_general);
        return;
    }
    still_image.assign(data, data + size);
    still_image_taken = false;
    owner->complete_if_alive(capture_request, error_none);
}

int ecam_number_of_cameras(system *, std::uint32_t) {
    return drivers::camera::get_collection().number_of_cameras();
}

int ecam_create(system *sys, std::uint32_t, std::int32_t index, guest_span<drivers::camera::info> out) {
    if (index < 0) {
        LOG_ERROR(hle_dispatcher, "Camera index requested for creation is negative!");
        return error_argument;
    }
    dispatcher *disp = dispatcher_of(sys);
    if (!disp) {
        return error_general;
    }
    // A null pointer only means that the caller wants no info; a bad one is refused before a
    // camera is made.
    if (out.is_null()) {
        LOG_WARN(hle_dispatcher, "Camera info pointer is null, no info will be filled");
    } else if (!out.accessible(1, true)) {
        return error_argument;
    }
    std::unique_ptr<drivers::camera::instance> cam;
    {
        // The camera is made without the kernel lock, so that threads waiting for that lock can go
        // on; the inner scope takes it back before guest memory is written.
        const kernel_unlocked unlocked(*disp->get_kernel());
        cam = drivers::camera::get_collection().make_camera(index);
    }
    if (!cam) {
        LOG_ERROR(hle_dispatcher, "Instantiate new camera access instance failed!");
        return error_general;
    }
    auto object = std::make_shared<epoc_camera>(disp, std::move(cam));
    object->info = object->camera->get_info();
    // The kernel was let go while the camera was made: the info is written only if it still can be.
    if (!out.is_null() && !out.write(object->info)) {
        return error_argument;
    }
    const std::lock_guard guard(disp->cameras_mutex);
    const std::uint32_t handle = put_numbered(disp->cameras, object, dispatcher::max_cameras);
    // 0 is no handle: the list was full, and the new camera goes with its last pointer on return.
    if (handle == 0) {
        if (const common::log_turn turn = disp->cameras_full_log.note()) {
            LOG_WARN(hle_dispatcher, "{} camera instances are live already: another is not made{}",
                dispatcher::max_cameras, turn.end());
        }
        return error_no_memory;
    }
    return static_cast<int>(handle);
}

int ecam_reserve(system *sys, std::uint32_t, std::uint32_t handle) {
    const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle);
    if (!cam) {
        return error_bad_handle;
    }
    return cam->camera->reserve() ? error_none : error_in_use;
}

void ecam_release(system *sys, std::uint32_t, std::uint32_t handle) {
    if (const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle)) {
        cam->camera->release();
    }
}

// Succeeds without looking the handle up, so even a bad one gets error_none; ecam_no_op_65 does
// the same.
int ecam_no_op_64(system *, std::uint32_t, std::uint32_t) {
    return error_none;
}

int ecam_no_op_65(system *, std::uint32_t, std::uint32_t) {
    return error_none;
}

int ecam_set_parameter(system *sys, std::uint32_t, std::uint32_t handle, std::uint32_t key, std::uint32_t value) {
    const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle);
    if (!cam) {
        return error_bad_handle;
    }
    const std::lock_guard guard(cam->mutex);
    return cam->camera->set_parameter(key, value) ? error_none : error_not_supported;
}

int ecam_get_still_image_size(system *sys, std::uint32_t, std::uint32_t handle, std::uint32_t format,
    std::int32_t size_index, guest_span<vec2> out) {
    const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle);
    if (!cam) {
        return error_bad_handle;
    }
    if (!out.accessible(1, true)) {
        return error_argument;
    }
    if (size_index < 0) {
        LOG_TRACE(hle_dispatcher, "Negative size index asked in get still image size!");
        return error_argument;
    }
    if (!format_supported(cam->info, format)) {
        LOG_TRACE(hle_dispatcher, "Camera format is not supported (format={}). Query failed", format);
        return error_not_supported;
    }
    // The back end is asked once per format; later calls take the sizes from still_sizes, an empty
    // list included.
    auto found = cam->still_sizes.find(format);
    if (found == cam->still_sizes.end()) {
        found = cam->still_sizes.emplace(format, cam->camera->get_still_image_sizes(format)).first;
    }
    const std::vector<vec2> &sizes = found->second;
    if (static_cast<std::size_t>(size_index) >= sizes.size()) {
        LOG_TRACE(hle_dispatcher, "Camera size index is out of range ([0..{}], value asked={})", sizes.size(),
            size_index);
        return error_argument;
    }
    return out.write(sizes[static_cast<std::size_t>(size_index)]) ? error_none : error_argument;
}

int ecam_take_image(system *sys, std::uint32_t, std::uint32_t handle, std::int32_t size_index, std::int32_t format,
    guest_span<rect>, camera_status sts) {
    const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle);
    if (!cam) {
        return error_bad_handle;
    }
    if (size_index < 0) {
        LOG_TRACE(hle_dispatcher, "Negative size index asked in get still image size!");
        return error_argument;
    }
    const auto code = static_cast<std::uint32_t>(format);
    if (!format_supported(cam->info, code)) {
        LOG_TRACE(hle_dispatcher, "Camera format is not supported (format={}). Query failed", format);
        return error_not_supported;
    }
    const std::lock_guard guard(cam->mutex);
    if (!cam->capture_request.empty()) {
        LOG_TRACE(hle_dispatcher, "Another camera operation is pending on the same instance!");
        return error_in_use;
    }
    // Stored before the capture starts, so that on_capture finds a request to complete.
    cam->capture_request = epoc::notify_info(sts.address, sys->get_kernel_system()->current_thread());
    // A shared pointer in the callback would keep the camera alive as long as its own back end
    // holds the callback; the plain one adds no such tie.
    epoc_camera *raw = cam.get();
    cam->camera->capture_image(size_index, code,
        [raw](const std::uint8_t *data, std::size_t size, int status) { raw->on_capture(data, size, status); });
    return error_none;
}

int ecam_receive_image(system *sys, std::uint32_t, std::uint32_t handle, guest_span<std::int32_t> length,
    guest_span<std::uint8_t> buffer, std::int32_t selector) {
    const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle);
    if (!cam) {
        return error_bad_handle;
    }
    // length works both ways: the guest passes its room in it and gets back the bytes written, or
    // the full size when buffer is null. That size query marks nothing as read.
    const std::optional<std::int32_t> read_room = length.accessible(1, true) ? length.read() : std::nullopt;
    if (!read_room) {
        return error_argument;
    }
    const std::int32_t room = *read_room;
    if (!buffer.is_null() && room <= 0) {
        return error_argument;
    }
    if (!buffer.is_null() && !buffer.accessible(static_cast<std::uint32_t>(room), true)) {
        return error_argument;
    }
    const std::lock_guard guard(cam->mutex);
    // The held bytes, or null when there are none; `consume` marks them read.
    std::vector<std::uint8_t> *held = nullptr;
    if (selector != 0) {
        if (cam->latest_frame >= 0) {
            held = &cam->frames[static_cast<std::size_t>(cam->latest_frame.load())];
        }
    } else if (!cam->still_image_taken) {
        held = &cam->still_image;
    }
    // With nothing held the call still succeeds and reports 0 bytes.
    std::int32_t result = 0;
    if (held && buffer.is_null()) {
        result = static_cast<std::int32_t>(held->size());
    } else if (held) {
        // Room for 600 bytes takes the first 600 of a 1,000-byte frame, and the frame still counts
        // as read.
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(room), held->size());
        // The frame is marked read only once the guest holds it.
        if (!buffer.write(std::span<const std::uint8_t>(held->data(), count))) {
            return error_argument;
        }
        result = static_cast<std::int32_t>(count);
        if (selector != 0) {
            // Uncovers the frame before it: with two held, latest_frame goes from 1 to 0, and the
            // freed place can take a new frame.
            cam->latest_frame--;
        } else {
            cam->still_image_taken = true;
        }
    }
    return length.write(result) ? error_none : error_argument;
}

int ecam_query_info(system *sys, std::uint32_t, std::uint32_t handle, guest_span<drivers::camera::info> out) {
    const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle);
    if (!cam) {
        return error_bad_handle;
    }
    if (!out.is_null() && !out.write(cam->info)) {
        return error_argument;
    }
    // The handle itself is the success value, so a call with a null out just tests whether the
    // camera exists.
    return static_cast<int>(handle);
}

int ecam_start_viewfinder(system *sys, std::uint32_t, std::uint32_t handle, guest_span<vec2> size_at,
    std::int32_t display_mode, camera_status sts) {
    const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle);
    if (!cam) {
        return error_bad_handle;
    }
    const std::optional<vec2> size = size_at.read();
    if (!size || size->x <= 0 || size->y <= 0) {
        return error_argument;
    }
    const std::lock_guard guard(cam->mutex);
    if (!cam->viewfinder_request.empty()) {
        LOG_TRACE(hle_dispatcher, "Another camera operation is pending on the same instance!");
        return error_in_use;
    }
    // The mode is settled before any state changes, so a refused one leaves no request pending and
    // the generation as it was.
    std::uint32_t format = 0;
    switch (display_mode) {
    case 7:
        format = drivers::camera::format_16bpp;
        break;
    case 8:
    case 11:
    case 12:
    case 13:
        format = drivers::camera::format_32bpp;
        break;
    default:
        LOG_TRACE(hle_dispatcher, "Format 0x{:X} is not supported for frame receving!", display_mode);
        return error_not_supported;
    }
    cam->viewfinder_request = epoc::notify_info(sts.address, sys->get_kernel_system()->current_thread());
    // The callback below keeps this number by value; raised before the start, it already matches
    // when the first frame comes.
    const std::uint64_t generation = ++cam->viewfinder_generation;
    cam->viewfinder_running = true;
    epoc_camera *raw = cam.get();
    // The predicate reads the frame count without the mutex: the back end asks it on its own
    // thread, and the answer is only a hint that the callback checks again.
    cam->camera->start_viewfinder(*size, format,
        [raw]() { return raw->latest_frame.load() < epoc_camera::max_frames - 1; },
        [raw, generation](const std::uint8_t *data, std::size_t bytes, int status) {
            raw->on_viewfinder_frame(generation, data, bytes, status);
        });
    return error_none;
}

int ecam_request_frame(system *sys, std::uint32_t, std::uint32_t handle, camera_status sts) {
    const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle);
    if (!cam) {
        return error_bad_handle;
    }
    const std::lock_guard guard(cam->mutex);
    epoc::notify_info request(sts.address, sys->get_kernel_system()->current_thread());
    // With no frame held, the request waits for on_viewfinder_frame to complete it; a held frame
    // completes it at once and stays to be read.
    if (cam->latest_frame < 0) {
        cam->viewfinder_request = request;
    } else {
        dispatcher_of(sys)->complete_if_alive(request, error_none);
    }
    return error_none;
}

int ecam_stop_viewfinder(system *sys, std::uint32_t, std::uint32_t handle) {
    const std::shared_ptr<epoc_camera> cam = find_camera(sys, handle);
    if (!cam) {
        return error_bad_handle;
    }
    {
        // Raising the generation makes late frames drop out, and -1 forgets those held unread. The
        // request ends with error_cancel so that a guest waiting on it is not left waiting for a
        // frame.
        const std::lock_guard guard(cam->mutex);
        cam->viewfinder_generation++;
        cam->viewfinder_running = false;
        dispatcher_of(sys)->complete_if_alive(cam->viewfinder_request, error_cancel);
        cam->latest_frame = -1;
    }
    // A back end that joins its delivery thread waits for a callback that may be waiting for
    // the kernel lock or the camera mutex: neither is held while it stops.
    const kernel_unlocked unlocked(*sys->get_kernel_system());
    // A callback caught waiting can now take both locks, sees an old generation and returns, which
    // lets the stop finish. The kernel lock is held again when the function returns, as the caller
    // expects.
    cam->camera->stop_viewfinder();
    return error_none;
}

}  // namespace ulmaro::dispatch
