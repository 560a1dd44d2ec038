// The audio driver base: callback ids, master volume reaching live streams, bank paths and
// suspend flags.

#include "drivers/audio/audio_driver.h"

#include <gtest/gtest.h>

namespace ulmaro::drivers {
namespace {

// Checks the audio driver base through two doubles: a driver that hands out counting streams, and
// a stream that plays nothing and only records the volume it is given. A master volume change goes
// from the driver to set_volume of the live streams, and the counters show how often it arrived.
// The static counter outlives the streams and is shared by the whole program, so a test that reads
// it sets it to zero first.
struct counting_stream : audio_output_stream {
    using audio_output_stream::audio_output_stream;
    // Unregisters while this class's overrides are still in place: once this destructor has ended,
    // a virtual call to set_volume would no longer land here.
    ~counting_stream() override { unregister_volume_callback(); }
    bool start() override { return true; }
    bool stop() override { return true; }
    void pause() override {}
    bool is_playing() override { return false; }
    bool is_paused() override { return false; }
    bool set_volume(float v) override {
        volume = v;
        set_calls++;
        all_set_calls++;
        return true;
    }
    float get_volume() override { return volume; }
    bool current_frame_position(std::uint64_t *) override { return false; }
    // 0.5 has an exact binary form, so the tests may compare it with ==.
    float volume = 0.5f;
    int set_calls = 0;
    // Counts set_volume calls of every stream, destroyed ones too.
    static inline int all_set_calls = 0;
};

struct test_driver : audio_driver {
    test_driver()
        : audio_driver(100, 3) {}
    std::unique_ptr<audio_output_stream> new_output_stream(std::uint32_t rate, std::uint8_t channels,
        audio_data_callback) override {
        return std::make_unique<counting_stream>(this, rate, channels);
    }
    std::unique_ptr<audio_input_stream> new_input_stream(std::uint32_t, std::uint8_t, audio_data_callback) override {
        return nullptr;
    }
    std::uint32_t native_sample_rate() override { return 0; }
};

TEST(audio_driver, callback_ids_are_reused_and_checked) {
    test_driver driver;
    const auto none = [](midi_bank_type, const common::host_path &) {};
    EXPECT_EQ(driver.register_bank_change_callback(none), 1u);
    EXPECT_EQ(driver.register_bank_change_callback(none), 2u);
    EXPECT_EQ(driver.register_bank_change_callback(none), 3u);
    EXPECT_TRUE(driver.unregister_bank_change_callback(2));
    // Id 2 was given back and is the lowest free one, so it comes before 4.
    EXPECT_EQ(driver.register_bank_change_callback(none), 2u);
    EXPECT_FALSE(driver.unregister_bank_change_callback(0));
    // Ids 1 to 3 are in use at this point; 0 and 4 are the values just outside them.
    EXPECT_FALSE(driver.unregister_bank_change_callback(4));
}

TEST(audio_driver, master_volume_reaches_each_live_stream_once) {
    test_driver driver;
    counting_stream::all_set_calls = 0;
    auto a = driver.new_output_stream(8000, 1, {});
    auto b = driver.new_output_stream(8000, 1, {});
    auto &ca = static_cast<counting_stream &>(*a);
    driver.set_master_volume(100);
    EXPECT_EQ(ca.set_calls, 0) << "the same value calls nothing";
    driver.set_master_volume(40);
    EXPECT_EQ(driver.master_volume(), 40u);
    EXPECT_EQ(ca.set_calls, 1);
    // The stream gets 0.5 again, not 0.5 * 40 / 100 = 0.2; the master volume is not multiplied
    // into the value passed on.
    EXPECT_EQ(ca.volume, 0.5f) << "the stream applies its own volume again";
    EXPECT_EQ(counting_stream::all_set_calls, 2) << "one call for each of the two streams";
    // Destroyed before the next change, so the total rises from 2 to 3 and not to 4.
    b.reset();
    driver.set_master_volume(60);
    EXPECT_EQ(ca.set_calls, 2);
    EXPECT_EQ(counting_stream::all_set_calls, 3) << "none reaches the destroyed stream";
}

TEST(audio_driver, bank_paths_midi_player_and_suspend_flags) {
    test_driver driver;
    EXPECT_EQ(driver.get_bank_path(0), std::optional<std::string>(""));
    // An index without a bank gives nullopt, which differs from the empty path that index 0 holds.
    EXPECT_EQ(driver.get_bank_path(5), std::nullopt);
    std::vector<std::pair<int, std::string>> changes;
    driver.register_bank_change_callback(
        [&](midi_bank_type type, const common::host_path &path) { changes.emplace_back(type, path.string()); });
    driver.set_bank_path(1, common::host_path("/data/bank.sf2"));
    driver.set_bank_path(2, common::host_path("/data/other"));
    // Two paths were set but only type 1 is reported; setting type 2 calls no callback.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (std::pair<int, std::string>(1, "/data/bank.sf2")));
    EXPECT_EQ(driver.get_bank_path(1), std::optional<std::string>("/data/bank.sf2"));

    driver.set_preferred_midi_player(2);
    driver.set_preferred_midi_player(7);
    // 7 is not taken over, and the earlier choice of 2 stays.
    EXPECT_EQ(driver.preferred_midi_player(), 2);

    driver.set_suspend_flags(2);
    driver.clear_suspend_flags(4);
    // The flags are separate bits: clearing 4 leaves the 2 that was set.
    EXPECT_NE(driver.get_suspend_flags(), 0u);
    driver.clear_suspend_flags(2);
    EXPECT_EQ(driver.get_suspend_flags(), 0u);

    std::int32_t status = 0;
    driver.wait_for(&status); // not pending: returns at once
}

} // namespace
} // namespace ulmaro::drivers
