// The emulator object's input queue and thread, its audio pull, and stop when nothing runs.

#include "libretro/emulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace ulmaro::libretro {
namespace {

struct recording_server : window_server_link {
    std::mutex mutex;
    std::vector<drivers::input_event> events;
    std::vector<presented_screen *> screen_list;
    int callbacks = 0;

    std::vector<presented_screen *> screens() override { return screen_list; }
    void add_redraw_callback(presented_screen &, std::function<void(presented_screen &)>) override { callbacks++; }
    void queue_input_from_driver(const drivers::input_event &event) override {
        // The emulator's input thread appends here while the test thread polls count(), so both
        // take the mutex.
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

TEST(emulator, stop_with_nothing_running_returns_at_once) {
    emulator emu;
    const auto start = std::chrono::steady_clock::now();
    emu.stop();
    emu.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_FALSE(emu.wait_for_frame()) << "no graphics driver";
    std::uint32_t w = 0, h = 0;
    EXPECT_FALSE(emu.get_frame_size(w, h));
}

TEST(emulator, input_reaches_the_window_server_in_order_once_attached) {
    emulator emu;
    // Nothing is attached yet: events are dropped.
    emu.queue_key_event(0x10, true);
    emu.queue_touch_event(5, 6, drivers::pointer_press, 0);

    recording_server server;
    emu.register_screen_callbacks(&server);
    for (std::uint32_t i = 0; i < 100; i++) {
        // Even codes are presses and odd ones releases, so code 4 must arrive with released 0 and
        // code 5 with released 1.
        emu.queue_key_event(i, i % 2 == 0);
    }
    emu.queue_touch_event(5, 6, drivers::pointer_release, 3);
    // The deadline turns a lost event into a failed count instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.count() < 101 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An assertion that ends the test, because the checks below index up to events[100].
    ASSERT_EQ(server.count(), 101u);
    for (std::uint32_t i = 0; i < 100; i++) {
        EXPECT_EQ(server.events[i].type, drivers::input_event_key_scan_code);
        EXPECT_EQ(server.events[i].key.code, i);
        EXPECT_EQ(server.events[i].key.released, i % 2 == 0 ? 0u : 1u);
    }
    const drivers::input_event &t = server.events[100];
    EXPECT_EQ(t.type, drivers::input_event_pointer);
    EXPECT_EQ(t.pointer.x, 5);
    EXPECT_EQ(t.pointer.y, 6);
    EXPECT_EQ(t.pointer.z, 0);
    EXPECT_EQ(t.pointer.button, 0);
    EXPECT_EQ(t.pointer.action, drivers::pointer_release);
    EXPECT_EQ(t.pointer.pointer_number, 3);
    EXPECT_EQ(t.pointer.raw, 0);

    // After stop, input is dropped and the thread is gone.
    emu.stop();
    emu.queue_input(drivers::make_key_event(1, true));
    // Leaves time for a wrongly delivered event to show up before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.count(), 101u);
}

TEST(emulator, no_window_server_means_nothing_drawn_and_no_input) {
    emulator emu;
    emu.register_screen_callbacks(nullptr);
    emu.queue_key_event(0x10, true);
    emu.stop();
}

TEST(emulator, the_audio_pull_is_silence_without_a_driver) {
    emulator emu;
    // Filled with 7 so that the zeros must have been written by the pull.
    std::vector<std::int16_t> out(735 * 2, 7);
    emu.pull_audio(out.data(), 735);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 735 * 2);

    auto driver = std::make_unique<audio_driver_libretro>(100, 3);
    std::vector<std::int16_t> tone(2000 * 2, 1234);
    std::size_t at = 0;
    auto stream = driver->new_output_stream(44100, 2, [&](std::int16_t *dst, std::size_t frames) {
        // The tone holds 2000 stereo frames: with 1500 already taken, a request for 735 gets the
        // remaining 500.
        const std::size_t n = std::min(frames, tone.size() / 2 - at);
        std::copy_n(tone.begin() + static_cast<std::ptrdiff_t>(at * 2), n * 2, dst);
        at += n;
        return n;
    });
    stream->start();
    emu.set_audio_driver(std::move(driver));
    emu.pull_audio(out.data(), 735);
    EXPECT_EQ(out[0], 1234);
    // The stream goes before its driver, which stop destroys.
    stream.reset();
    emu.stop();
    emu.pull_audio(out.data(), 735);
    // The buffer still held 1234 from the previous pull, so a zero shows that silence was written
    // over it.
    EXPECT_EQ(out[0], 0);
}

} // namespace
} // namespace ulmaro::libretro
