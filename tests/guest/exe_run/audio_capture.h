#pragma once

// The runner's sound: the frontend's audio driver, pulled 735 frames at a time (one frame of
// video at 60 Hz) on a thread of its own, paced by the host clock as a frontend would. What it
// mixes can be kept and written as a 44,100 Hz stereo 16-bit WAV file; input streams are fed
// from a 16-bit PCM WAV file at the same pace.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ulmaro::drivers {
class audio_driver;
}

namespace ulmaro::guest {

class file_audio_driver;

class audio_capture {
public:
    static constexpr std::size_t frames_per_pull = 735;

    audio_capture();
    ~audio_capture();
    audio_capture(const audio_capture &) = delete;
    audio_capture &operator=(const audio_capture &) = delete;

    // Reads the WAV file that input streams hear; false with the reason when it is not 16-bit PCM.
    bool load_input(const std::string &path, std::string &error);
    drivers::audio_driver *driver();
    void start();
    // Ends the pulls; what was mixed stays.
    void stop();
    bool write_wav(const std::string &path, std::string &error) const;

private:
    std::unique_ptr<file_audio_driver> audio;
    std::vector<std::int16_t> mixed;
    std::thread puller;
    std::atomic<bool> running{false};
};

}  // namespace ulmaro::guest
