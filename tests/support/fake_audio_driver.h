#pragma once

// A deterministic audio driver for tests. Output streams are pulled by the test (`pull`) or by
// a thread of the driver (`start_thread`), input streams are fed by the test (`push`); nothing
// reaches a sound device. Pulls and stream destruction are serialised under one mutex, as a
// real driver serialises its audio thread with destruction.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/audio/audio_driver.h"

namespace ulmaro::test {

class fake_audio_driver;

class fake_output_stream final : public drivers::audio_output_stream {
public:
    fake_output_stream(fake_audio_driver *owner, std::uint32_t rate, std::uint8_t channels,
        drivers::audio_data_callback callback);
    ~fake_output_stream() override;

    bool start() override {
        if (paused) {
            paused = false;
        } else if (!playing) {
            playing = true;
            frames_consumed = 0;
        }
        return true;
    }
    bool stop() override {
        playing = false;
        paused = false;
        return true;
    }
    void pause() override { paused = true; }
    bool is_playing() override { return playing; }
    bool is_paused() override { return paused; }
    bool set_volume(float v) override {
        volume = v;
        volume_sets++;
        return true;
    }
    float get_volume() override { return volume; }
    bool current_frame_position(std::uint64_t *position) override {
        *position = frames_consumed;
        return true;
    }

    // Calls the data callback for `frames` frames when playing and not suspended; appends what
    // it produced to `out` (silence when not pulled).
    void pull(std::size_t frames, std::vector<std::int16_t> *out);

    std::atomic<bool> playing{false};
    std::atomic<bool> paused{false};
    std::atomic<float> volume{1.0f};
    std::atomic<int> volume_sets{0};
    std::atomic<std::uint64_t> frames_consumed{0};
    std::uint32_t callbacks = 0;

private:
    fake_audio_driver *owner;
    drivers::audio_data_callback callback;
    std::vector<std::int16_t> scratch;
};

class fake_input_stream final : public drivers::audio_input_stream {
public:
    fake_input_stream(fake_audio_driver *owner, std::uint32_t rate, std::uint8_t channels,
        drivers::audio_data_callback callback);
    ~fake_input_stream() override;

    bool start() override {
        recording = true;
        return true;
    }
    bool stop() override {
        recording = false;
        return true;
    }
    bool is_recording() override { return recording; }
    bool current_frame_position(std::uint64_t *position) override {
        *position = frames_captured;
        return true;
    }

    std::atomic<bool> recording{false};
    std::uint64_t frames_captured = 0;
    drivers::audio_data_callback callback;

private:
    fake_audio_driver *owner;
};

class fake_audio_driver final : public drivers::audio_driver {
public:
    explicit fake_audio_driver(std::uint32_t native_rate = 44100)
        : drivers::audio_driver(100, 3)
        , rate(native_rate) {}
    ~fake_audio_driver() override { stop_thread(); }

    std::unique_ptr<drivers::audio_output_stream> new_output_stream(std::uint32_t sample_rate, std::uint8_t channels,
        drivers::audio_data_callback callback) override {
        if (refuse_streams) {
            return nullptr;
        }
        return std::make_unique<fake_output_stream>(this, sample_rate, channels, std::move(callback));
    }
    std::unique_ptr<drivers::audio_input_stream> new_input_stream(std::uint32_t sample_rate, std::uint8_t channels,
        drivers::audio_data_callback callback) override {
        if (refuse_streams) {
            return nullptr;
        }
        return std::make_unique<fake_input_stream>(this, sample_rate, channels, std::move(callback));
    }
    std::uint32_t native_sample_rate() override { return rate; }

    // Pulls every playing output stream once for `frames` frames; what the first one made goes
    // to `out` when given.
    void pull(std::size_t frames, std::vector<std::int16_t> *out = nullptr) {
        const std::lock_guard guard(mutex);
        for (std::size_t i = 0; i < outputs.size(); i++) {
            outputs[i]->pull(frames, i == 0 ? out : nullptr);
        }
    }
    // Feeds the samples (frames x the stream's channels) to every recording input stream.
    void push(const std::int16_t *samples, std::size_t frames) {
        const std::lock_guard guard(mutex);
        for (fake_input_stream *in : inputs) {
            if (in->recording && in->callback && get_suspend_flags() == 0) {
                std::vector<std::int16_t> copy(samples, samples + frames * in->channels());
                in->callback(copy.data(), frames);
                in->frames_captured += frames;
            }
        }
    }

    // Pulls every stream `frames` frames at a time on a thread of its own until stopped.
    void start_thread(std::size_t frames) {
        running = true;
        worker = std::thread([this, frames] {
            while (running) {
                pull(frames);
                std::this_thread::yield();
            }
        });
    }
    void stop_thread() {
        running = false;
        if (worker.joinable()) {
            worker.join();
        }
    }

    std::size_t output_count() {
        const std::lock_guard guard(mutex);
        return outputs.size();
    }
    fake_output_stream *output(std::size_t i) {
        const std::lock_guard guard(mutex);
        return i < outputs.size() ? outputs[i] : nullptr;
    }
    fake_input_stream *input(std::size_t i) {
        const std::lock_guard guard(mutex);
        return i < inputs.size() ? inputs[i] : nullptr;
    }

    bool refuse_streams = false;
    std::recursive_mutex mutex;
    std::vector<fake_output_stream *> outputs;
    std::vector<fake_input_stream *> inputs;

private:
    std::uint32_t rate;
    std::atomic<bool> running{false};
    std::thread worker;
};

inline fake_output_stream::fake_output_stream(fake_audio_driver *owner, std::uint32_t rate, std::uint8_t channels,
    drivers::audio_data_callback callback)
    : drivers::audio_output_stream(owner, rate, channels)
    , owner(owner)
    , callback(std::move(callback)) {
    const std::lock_guard guard(owner->mutex);
    owner->outputs.push_back(this);
}

inline fake_output_stream::~fake_output_stream() {
    unregister_volume_callback();
    const std::lock_guard guard(owner->mutex);
    std::erase(owner->outputs, this);
}

inline void fake_output_stream::pull(std::size_t frames, std::vector<std::int16_t> *out) {
    const std::size_t count = frames * channels();
    scratch.assign(count, 0);
    bool ended = false;
    if (playing && !paused && owner->get_suspend_flags() == 0 && callback) {
        const std::size_t got = callback(scratch.data(), frames);
        frames_consumed += got;
        callbacks++;
        ended = got < frames;
    }
    if (out) {
        out->insert(out->end(), scratch.begin(), scratch.end());
    }
    // As a real stream does: a short fill ends the source, the stream stops and says so once.
    if (ended) {
        playing = false;
        if (std::function<void()> notify = stop_callback) {
            notify();
        }
    }
}

inline fake_input_stream::fake_input_stream(fake_audio_driver *owner, std::uint32_t rate, std::uint8_t channels,
    drivers::audio_data_callback callback)
    : drivers::audio_input_stream(owner, rate, channels)
    , callback(std::move(callback))
    , owner(owner) {
    const std::lock_guard guard(owner->mutex);
    owner->inputs.push_back(this);
}

inline fake_input_stream::~fake_input_stream() {
    const std::lock_guard guard(owner->mutex);
    std::erase(owner->inputs, this);
}

}  // namespace ulmaro::test
