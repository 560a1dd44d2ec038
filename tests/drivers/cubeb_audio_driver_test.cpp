// The cubeb driver over a fake cubeb library: a library without a working back end gives a
// critical line and no streams; with one, latency, pause, position, stop and volume keep to
// what callers rely on.

#include <gtest/gtest.h>

#include <vector>

#include "drivers/audio/backend/cubeb/cubeb_audio_driver.h"
#include "support/captured_log.h"

using namespace ulmaro;

namespace {

// What the fake library was asked and answers.
struct fake_cubeb_state {
    bool init_works = true;
    // By default the latency query fills in 256 frames and yet reports an error, so a driver that
    // used the number without looking at the result would ask for the wrong latency.
    bool min_latency_works = false;
    std::uint32_t latency_asked = 0;
    int starts = 0;
    int stops = 0;
    std::vector<float> volumes;
    std::uint64_t position = 0;
    // The callback and its user pointer are kept from the stream's creation, so that a test can
    // play the audio thread by calling them itself.
    cubeb_data_callback data = nullptr;
    void *user = nullptr;
};
// The table's functions are lambdas without captures, as plain function pointers need, so they
// reach their state through this global.
fake_cubeb_state fake;
// Only the addresses of these two bytes matter: they serve as non-null handles, and the fake
// functions never read through them.
char fake_context_storage;
char fake_stream_storage;

// The table is filled by position, so the lambdas have to stay in the order of the members of
// cubeb_api. They read the state when called, which lets one static table serve tests with
// different settings.
const drivers::cubeb_api &fake_api() {
    static const drivers::cubeb_api api = {
        [](cubeb **context, const char *, const char *) -> int {
            *context = fake.init_works ? reinterpret_cast<cubeb *>(&fake_context_storage) : nullptr;
            return fake.init_works ? CUBEB_OK : CUBEB_ERROR;
        },
        [](cubeb *) {},
        [](cubeb *) { return "fake"; },
        [](cubeb *, std::uint32_t *rate) -> int {
            *rate = 48000;
            return CUBEB_OK;
        },
        [](cubeb *, cubeb_stream_params *, std::uint32_t *frames) -> int {
            *frames = 256;
            return fake.min_latency_works ? CUBEB_OK : CUBEB_ERROR;
        },
        [](cubeb_log_level, cubeb_log_callback) -> int { return CUBEB_OK; },
        [](cubeb *, cubeb_stream **stream, const char *, cubeb_devid, cubeb_stream_params *, cubeb_devid,
            cubeb_stream_params *, std::uint32_t latency, cubeb_data_callback data, cubeb_state_callback,
            void *user) -> int {
            fake.latency_asked = latency;
            fake.data = data;
            fake.user = user;
            *stream = reinterpret_cast<cubeb_stream *>(&fake_stream_storage);
            return CUBEB_OK;
        },
        [](cubeb_stream *) {},
        [](cubeb_stream *) -> int {
            fake.starts++;
            return CUBEB_OK;
        },
        [](cubeb_stream *) -> int {
            fake.stops++;
            return CUBEB_OK;
        },
        [](cubeb_stream *, float volume) -> int {
            fake.volumes.push_back(volume);
            return CUBEB_OK;
        },
        [](cubeb_stream *, std::uint64_t *position) -> int {
            *position = fake.position;
            return CUBEB_OK;
        },
    };
    return api;
}

struct cubeb_driver_test : ::testing::Test {
    // The state is shared by the whole program; without this reset a test that turns init_works
    // off would leave it off for the next one.
    void SetUp() override { fake = fake_cubeb_state(); }
};

}  // namespace

TEST_F(cubeb_driver_test, without_a_back_end_there_are_no_streams) {
    fake.init_works = false;
    test::captured_log log;
    drivers::cubeb_audio_driver driver(100, 3, fake_api());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Can't initialize Cubeb audio driver!"});
    EXPECT_FALSE(driver.is_initialized());
    EXPECT_EQ(driver.new_output_stream(44100, 2, {}), nullptr);
    EXPECT_EQ(driver.new_input_stream(8000, 1, {}), nullptr);
    EXPECT_EQ(driver.native_sample_rate(), 0u);
    EXPECT_EQ(drivers::create_audio_driver(1, 100, 3), nullptr);
}

TEST_F(cubeb_driver_test, latency_pause_position_stop_and_volume) {
    drivers::cubeb_audio_driver driver(50, 3, fake_api());
    ASSERT_TRUE(driver.is_initialized());
    EXPECT_EQ(driver.native_sample_rate(), 48000u);
    int pulled = 0;
    test::captured_log log;
    auto stream = driver.new_output_stream(44100, 2, [&](std::int16_t *, std::size_t frames) {
        pulled++;
        return frames;
    });
    ASSERT_NE(stream, nullptr);
    // 100 ms at 44,100 Hz is 4,410 frames; the 256 from the failed query is not used.
    EXPECT_EQ(fake.latency_asked, 4410u) << "100 ms when the minimum latency is not known";
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Error trying to get minimum latency. Use default"});

    EXPECT_TRUE(stream->stop());
    EXPECT_EQ(fake.stops, 0) << "a stream never started is not stopped in cubeb";

    EXPECT_TRUE(stream->start());
    EXPECT_EQ(fake.starts, 1);
    stream->pause();
    EXPECT_TRUE(stream->is_playing());
    EXPECT_TRUE(stream->is_paused());
    std::vector<std::int16_t> buffer(200, 7);
    // 100 stereo frames are 200 samples. The buffer starts out full of 7, so a zero in its last
    // place shows that silence was written to the end. The full 100 is still returned, because
    // cubeb takes a shorter count as the end of the stream.
    EXPECT_EQ(fake.data(nullptr, fake.user, nullptr, buffer.data(), 100), 100);
    EXPECT_EQ(pulled, 0);
    EXPECT_EQ(buffer[199], 0) << "silence while paused";
    fake.position = 1000;
    std::uint64_t position = 0;
    ASSERT_TRUE(stream->current_frame_position(&position));
    EXPECT_EQ(position, 900u) << "the silent frames are not counted";
    EXPECT_TRUE(stream->start());
    EXPECT_EQ(fake.starts, 1) << "a pause is lifted without cubeb";
    EXPECT_FALSE(stream->is_paused());
    EXPECT_EQ(fake.data(nullptr, fake.user, nullptr, buffer.data(), 100), 100);
    EXPECT_EQ(pulled, 1);

    driver.set_suspend_flags(2);
    fake.data(nullptr, fake.user, nullptr, buffer.data(), 100);
    EXPECT_EQ(pulled, 1) << "suspended output is silent";
    driver.clear_suspend_flags(2);

    // Volumes sent before this point are dropped, so the counts below see just the changes made
    // here.
    fake.volumes.clear();
    EXPECT_TRUE(stream->set_volume(1.0f));
    ASSERT_EQ(fake.volumes.size(), 1u);
    // The stream's 1.0 times the driver's master volume of 50 in 100 gives 0.5 for cubeb, while
    // get_volume keeps answering the stream's own 1.0.
    EXPECT_FLOAT_EQ(fake.volumes[0], 0.5f);
    EXPECT_FLOAT_EQ(stream->get_volume(), 1.0f);
    driver.set_master_volume(20);
    ASSERT_EQ(fake.volumes.size(), 2u) << "a master volume change reaches the stream once";
    EXPECT_FLOAT_EQ(fake.volumes[1], 0.2f);
    stream.reset();
    driver.set_master_volume(30);
    EXPECT_EQ(fake.volumes.size(), 2u) << "none after destruction";
}
