#pragma once

// The host video player: it plays one video file for one guest video player. A decode thread
// of its own hands every decoded picture to the owner as packed RGBA bytes (frame callback)
// and plays the audio track through an output stream of the audio driver; the done callback
// reports the end of playback (0) or a failure (-1). Both callbacks run on the decode thread,
// so an owner whose callback waits for a lock must not hold that lock while it stops, pauses,
// plays, closes or seeks the player (all of them join the thread).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/vecx.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::drivers {

class audio_driver;

// The clock that paces pictures: now in microseconds, and a sleep of so many microseconds.
// The default is the system clock and a real sleep; tests inject a clock of their own.
struct video_clock {
    std::function<std::uint64_t()> now;
    std::function<void(std::uint64_t)> sleep;
};
video_clock system_video_clock();

class video_player {
public:
    using done_function = void (*)(void *user_data, std::int32_t status);
    using frame_function = void (*)(void *user_data, const std::uint8_t *pixels, std::size_t byte_count);

    struct done_callback_type {
        done_function function = nullptr;
        void *user_data = nullptr;
    };
    struct frame_callback_type {
        frame_function function = nullptr;
        void *user_data = nullptr;
    };

    virtual ~video_player() = default;

    // False while a media is open, and when the file cannot be demultiplexed or has neither a
    // usable picture nor a usable sound track. Playback does not start.
    virtual bool open_file(const std::string &host_path_utf8) = 0;
    // The stream stays the caller's. This driver reads only host files and refuses.
    virtual bool open_stream(common::ro_stream *stream) = 0;
    // Stops and forgets the media; the volume stays.
    virtual void close() = 0;
    // Plays [start, end) in microseconds when a range is given, else from the position to the
    // end. Without media nothing starts.
    virtual void play(const std::uint64_t *range) = 0;
    // Stops the thread; the position stays where the last picture left it.
    virtual void pause() = 0;
    // Stops the thread without calling the done callback.
    virtual void stop() = 0;
    virtual int max_volume() const = 0;
    virtual int volume() const = 0;
    // Values above 10, compared as unsigned (so also negative ones), become 10.
    virtual bool set_volume(int volume) = 0;
    virtual std::uint64_t duration() const = 0;
    virtual std::uint64_t position() const = 0;
    // Stops, then sets the position, limited to the duration (0 without one).
    virtual void set_position(std::uint64_t position) = 0;
    // The size of the pictures the frame callback gets; (0, 0) without a picture track.
    virtual vec2 video_size() const = 0;
    virtual void set_fps(float fps) = 0;
    virtual float fps() const = 0;
    // Two operations without a defined meaning; they return 0.
    virtual int reserved_1() { return 0; }
    virtual int reserved_2() { return 0; }

    done_callback_type done_callback;
    frame_callback_type frame_callback;
};

// Null when the driver cannot be made. The audio driver may be null: the sound track is then
// not played.
std::unique_ptr<video_player> new_video_player(audio_driver *audio, video_clock clock = system_video_clock());

}  // namespace ulmaro::drivers
