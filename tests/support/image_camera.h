/*
 * The collection hands each camera it makes the same read-only settings and the same record, so a
 * test can steer and inspect cameras through the collection alone. A viewfinder start scales the
 * picture once, then its thread loops: wait for the period or a pulse, ask the receiver, deliver.
 * Two locks divide the state: the record's mutex covers what was asked, pulse_mutex the pulse
 * counters shared with the frame thread. Stills run on a second thread that takes neither lock. A
 * test drives exact frame counts by starting the viewfinder, pulsing, then settling.
 */
#pragma once

// A camera back end for tests and the exe runner: every camera delivers one RGBA image, scaled
// to the asked size by nearest neighbour and packed in the asked format, from a thread of its
// own. Viewfinder frames come every `period` while the receiver is ready; with a period of zero
// they come only when `pulse` is called. Stopping the viewfinder joins the thread, as a real
// back end may.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/camera/camera.h"

namespace ulmaro::test {

struct camera_picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Must hold width * height * 4 bytes, since camera_frame indexes it unchecked.
    std::vector<std::uint8_t> rgba;   // rows top first, four bytes a pixel
};

// Bytes per row of a frame of the format: a guest bitmap's scan line (4-byte multiples for 12
// and 16 bits, 12-byte multiples for 24), four bytes a pixel for 32 bits.
inline std::uint32_t camera_frame_stride(std::uint32_t format, std::int32_t width) {
    const auto w = static_cast<std::uint32_t>(width);
    switch (format) {
    case drivers::camera::format_12bpp:
    case drivers::camera::format_16bpp:
        // Rounds up to whole words: width 3 is 6 bytes of pixels and gives a stride of 8.
        return (w * 2 + 3) / 4 * 4;
    case drivers::camera::format_24bpp:
        // Width 4 is exactly 12 bytes and stays 12; width 5 is 15 and becomes 24.
        return (w * 3 + 11) / 12 * 12;
    default:
        return w * 4;
    }
}

// The picture scaled to the size and packed: 12 bits as 0x0RGB words, 16 bits as RGB565 words,
// 24 bits as blue, green, red bytes, 32 bits as blue, green, red, 0xFF.
inline std::vector<std::uint8_t> camera_frame(const camera_picture &picture, std::uint32_t format, std::int32_t width,
    std::int32_t height) {
    const std::uint32_t stride = camera_frame_stride(format, width);
    // Zero filling gives the padding at the end of each row a fixed value.
    std::vector<std::uint8_t> out(std::size_t{stride} * static_cast<std::uint32_t>(height), 0);
    for (std::int32_t y = 0; y < height; y++) {
        // The product is taken in 64 bits so large sizes cannot overflow. As y stays below height,
        // the row stays inside the picture: 2 rows scaled to 4 read rows 0, 0, 1, 1.
        const std::int32_t sy = static_cast<std::int32_t>(std::int64_t{picture.height} * y / height);
        for (std::int32_t x = 0; x < width; x++) {
            const std::int32_t sx = static_cast<std::int32_t>(std::int64_t{picture.width} * x / width);
            const std::uint8_t *p = &picture.rgba[(std::size_t(sy) * picture.width + sx) * 4];
            std::uint8_t *o = &out[std::size_t(y) * stride];
            switch (format) {
            case drivers::camera::format_12bpp: {
                // Keeps the top four bits of each channel: FF, 80, 10 (hex) becomes 0xF81, stored
                // low byte first as 81, 0F.
                const std::uint16_t v = static_cast<std::uint16_t>(((p[0] >> 4) << 8) | ((p[1] >> 4) << 4) | (p[2] >> 4));
                o[x * 2] = static_cast<std::uint8_t>(v);
                o[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
                break;
            }
            case drivers::camera::format_16bpp: {
                // The same pixel FF, 80, 10 packs to 0xFC02; green keeps six bits, red and blue
                // five.
                const std::uint16_t v = static_cast<std::uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
                o[x * 2] = static_cast<std::uint8_t>(v);
                o[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
                break;
            }
            case drivers::camera::format_24bpp:
                o[x * 3] = p[2];
                o[x * 3 + 1] = p[1];
                o[x * 3 + 2] = p[0];
                break;
            default:
                o[x * 4] = p[2];
                o[x * 4 + 1] = p[1];
                o[x * 4 + 2] = p[0];
                o[x * 4 + 3] = 0xFF;
                break;
            }
        }
    }
    return out;
}

struct image_camera_settings {
    camera_picture picture;
    std::chrono::milliseconds period{0};
    std::vector<std::uint32_t> viewfinder_formats = {drivers::camera::format_12bpp, drivers::camera::format_16bpp,
        drivers::camera::format_24bpp, drivers::camera::format_32bpp};
    // One mask of format bits, unlike the list above, because get_info reports it as a single
    // word.
    std::uint32_t still_formats = drivers::camera::format_24bpp | drivers::camera::format_32bpp;
    // The size_index of capture_image selects from this list.
    std::vector<vec2> still_sizes = {{640, 480}, {160, 120}};
};

// What the cameras were asked; shared by the collection and its cameras.
struct image_camera_record {
    // Cameras and the collection hold this around each access to the fields below.
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> parameters;
    int opened = 0;
    int reserves = 0;
    int releases = 0;
    int viewfinder_starts = 0;
    int viewfinder_stops = 0;
    vec2 viewfinder_size;
    std::uint32_t viewfinder_format = 0;
    // Makes a start report -2 through its callback and run no thread; the start is still counted.
    bool fail_viewfinder = false;
    bool refuse_reserve = false;
};

class image_camera final : public drivers::camera::instance {
public:
    image_camera(std::shared_ptr<const image_camera_settings> settings, std::shared_ptr<image_camera_record> record)
        : settings(std::move(settings))
        , record(std::move(record)) {}
    // Both threads use this object through their captured pointer, and destroying a joinable
    // std::thread terminates the program, so both are joined first. A callback may therefore still
    // run during destruction.
    ~image_camera() override {
        stop_viewfinder();
        if (still_thread.joinable()) {
            still_thread.join();
        }
    }

    bool set_parameter(std::uint32_t key, std::uint32_t value) override {
        const std::lock_guard guard(record->mutex);
        record->parameters.emplace_back(key, value);
        // Every pair is recorded, but only key 5 is reported as accepted.
        return key == 5;
    }
    std::vector<std::uint32_t> supported_viewfinder_formats() override { return settings->viewfinder_formats; }
    std::vector<vec2> get_still_image_sizes(std::uint32_t) override { return settings->still_sizes; }
    bool reserve() override {
        const std::lock_guard guard(record->mutex);
        record->reserves++;
        return !record->refuse_reserve;
    }
    void release() override {
        const std::lock_guard guard(record->mutex);
        record->releases++;
    }
    drivers::camera::info get_info() override {
        drivers::camera::info result;
        result.still_image_formats = settings->still_formats;
        return result;
    }
    void capture_image(std::int32_t size_index, std::uint32_t format, drivers::camera::frame_callback callback) override {
        // A second capture blocks until the first one's callback has returned, so a still callback
        // must not start another capture itself.
        if (still_thread.joinable()) {
            still_thread.join();
        }
        still_thread = std::thread([this, size_index, format, callback = std::move(callback)]() {
            // Checked on the thread so a bad index is also answered through the callback: with the
            // two default sizes, index 2 yields -6 and no data.
            if (size_index < 0 || static_cast<std::size_t>(size_index) >= settings->still_sizes.size()) {
                callback(nullptr, 0, -6);
                return;
            }
            const vec2 size = settings->still_sizes[static_cast<std::size_t>(size_index)];
            const std::vector<std::uint8_t> frame = camera_frame(settings->picture, format, size.x, size.y);
            // The pixels belong to this thread's local vector, so the receiver must copy what it
            // wants to keep.
            callback(frame.data(), frame.size(), 0);
        });
    }
    void start_viewfinder(const vec2 &size, std::uint32_t format, drivers::camera::ready_predicate ready,
        drivers::camera::frame_callback callback) override {
        // A running thread has to be joined before frame_thread is assigned again.
        stop_viewfinder();
        bool fail = false;
        {
            const std::lock_guard guard(record->mutex);
            record->viewfinder_starts++;
            record->viewfinder_size = size;
            record->viewfinder_format = format;
            fail = record->fail_viewfinder;
        }
        if (fail) {
            // Called on the caller's own thread, after the record's lock is released, so the
            // callback may itself use the record.
            callback(nullptr, 0, -2);
            return;
        }
        // A previous stop leaves this true, which would end the new thread's loop at once.
        stopping = false;
        frame_thread = std::thread([this, size, format, ready = std::move(ready), callback = std::move(callback)]() {
            const std::vector<std::uint8_t> frame = camera_frame(settings->picture, format, size.x, size.y);
            std::unique_lock lock(pulse_mutex);
            while (!stopping) {
                if (settings->period.count() > 0) {
                    pulse_cv.wait_for(lock, settings->period, [this] { return stopping || pulses > 0; });
                } else {
                    pulse_cv.wait(lock, [this] { return stopping || pulses > 0; });
                }
                if (stopping) {
                    break;
                }
                // A wait that ended by timeout has no pulse to consume.
                if (pulses > 0) {
                    pulses--;
                }
                // Unlocked so that pulse and the stop request are not held up while the receiver
                // runs.
                lock.unlock();
                if (ready()) {
                    callback(frame.data(), frame.size(), 0);
                    delivered++;
                }
                lock.lock();
                // Counted even when the receiver was not ready, and only after the callback
                // returned, so settle neither hangs on a refused frame nor returns in the middle
                // of a pulsed one.
                offered++;
                pulse_cv.notify_all();
            }
        });
    }
    void stop_viewfinder() override {
        // Stopping an idle viewfinder is a no-op and is not recorded, so a first start adds no
        // stop.
        if (!frame_thread.joinable()) {
            return;
        }
        {
            // Setting the flag under the lock keeps the thread from missing the wake-up between
            // its check and its sleep. The scope ends before the join, because the thread needs
            // this lock to finish.
            const std::lock_guard guard(pulse_mutex);
            stopping = true;
        }
        pulse_cv.notify_all();
        // Must not be reached from the frame callback, which would be joining its own thread.
        frame_thread.join();
        const std::lock_guard guard(record->mutex);
        record->viewfinder_stops++;
    }

    // Lets the viewfinder thread offer one frame (period zero).
    void pulse() {
        const std::lock_guard guard(pulse_mutex);
        // Pulses queue up: three given in a row lead to three separate offers.
        pulses++;
        given++;
        // The frame thread and settle wait on the same condition variable, so all waiters are
        // woken.
        pulse_cv.notify_all();
    }
    // Waits until the thread has offered every pulse given so far.
    void settle() {
        std::unique_lock lock(pulse_mutex);
        // A stop also ends the wait, since pulses still queued would no longer be offered.
        pulse_cv.wait(lock, [this] { return offered >= given || stopping; });
    }
    // Frames the receiver accepted; atomic because the thread raises it without holding
    // pulse_mutex.
    std::atomic<int> delivered{0};

private:
    std::shared_ptr<const image_camera_settings> settings;
    std::shared_ptr<image_camera_record> record;
    std::thread frame_thread;
    std::thread still_thread;
    std::mutex pulse_mutex;
    std::condition_variable pulse_cv;
    bool stopping = false;
    int pulses = 0;
    // This and offered are running totals that a restart does not reset.
    int given = 0;
    int offered = 0;
};

class image_camera_collection final : public drivers::camera::collection {
public:
    image_camera_collection(std::shared_ptr<const image_camera_settings> settings, std::int32_t count = 1)
        : settings(std::move(settings))
        , count(count) {}

    std::int32_t number_of_cameras() override { return count; }
    std::unique_ptr<drivers::camera::instance> make_camera(std::int32_t index) override {
        // An index out of range gives no camera and is not counted as opened.
        if (index < 0 || index >= count) {
            return nullptr;
        }
        auto made = std::make_unique<image_camera>(settings, record);
        {
            const std::lock_guard guard(record->mutex);
            record->opened++;
            last = made.get();
        }
        return made;
    }

    std::shared_ptr<const image_camera_settings> settings;
    // Shared ownership keeps the counts readable after a camera or the collection is gone.
    std::shared_ptr<image_camera_record> record = std::make_shared<image_camera_record>();
    // The camera made last; owned by whoever opened it.
    image_camera *last = nullptr;

private:
    std::int32_t count;
};

}  // namespace ulmaro::test
