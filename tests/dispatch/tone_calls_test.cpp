// The guest tone player on the real dispatcher with a deterministic audio driver: what a tone
// sounds like (length, ramps, peak, frequency by zero crossings; DTMF pairs by a Goertzel
// filter), and when the done event completes the guest's request on a clock stepped by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "dispatch/audio/dsp_epoc_tone.h"
#include "dispatch/audio/tone_generator.h"
#include "dispatch_fixture.h"
#include "mem/ntimer.h"
#include "support/fake_audio_driver.h"
#include "vfs/io_system.h"

using namespace ulmaro;
using dispatch::tone_step;

namespace {

constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);

// The generator's whole output for a list, pulled in blocks of an odd size.
std::vector<std::int16_t> render(std::vector<tone_step> steps, std::uint32_t rate, std::int32_t repeats = 0,
    std::uint64_t silence = 0) {
    dispatch::tone_generator gen(std::move(steps), rate, repeats, silence);
    std::vector<std::int16_t> out;
    std::int16_t block[997];
    for (std::size_t got; (got = gen.fill(block, 997)) > 0;) {
        out.insert(out.end(), block, block + got);
        if (got < 997) {
            break;
        }
    }
    return out;
}

int zero_crossings(const std::vector<std::int16_t> &s, std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t i = from + 1; i < to; i++) {
        n += (s[i - 1] < 0) != (s[i] < 0);
    }
    return n;
}

// The power of one frequency over a stretch of samples.
double goertzel(const std::vector<std::int16_t> &s, std::size_t from, std::size_t to, double hz, double rate) {
    const double w = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double a = 0;
    double b = 0;
    for (std::size_t i = from; i < to; i++) {
        const double c = s[i] + w * a - b;
        b = a;
        a = c;
    }
    return (a * a + b * b - w * a * b) / static_cast<double>(to - from);
}

struct tone_calls_test : ::testing::Test {
    tone_calls_test()
        : driver(48000)
        , m("tone_calls") {
        m.sys()->set_audio_driver(&driver);
        timing().stop_thread();
    }
    ~tone_calls_test() override {
        const std::lock_guard guard(m.d->get_media().mutex);
        m.d->get_media().media.clear();
    }

    mem::ntimer &timing() { return *m.sys()->get_ntimer(); }

    std::int32_t call(std::uint32_t number, std::initializer_list<std::uint32_t> args) {
        std::vector<std::uint32_t> all(args);
        const std::uint32_t stack = m.data + 0x3F00;
        if (all.size() > 3) {
            EXPECT_TRUE(m.pr->get_memory().write(stack, all.data() + 3, static_cast<std::uint32_t>((all.size() - 3) * 4)));
            all.resize(3);
        }
        m.cpu()->set_reg(13, stack);
        m.cpu()->set_reg(0, number);
        for (std::size_t i = 0; i < all.size(); i++) {
            m.cpu()->set_reg(static_cast<int>(i + 1), all[i]);
        }
        m.call(number);
        return static_cast<std::int32_t>(m.cpu()->get_reg(0));
    }
    std::uint32_t create() { return static_cast<std::uint32_t>(call(0xd0, {})); }
    // A constant 16-bit descriptor over the text, in guest memory.
    std::uint32_t text16(const std::u16string &units) {
        EXPECT_TRUE(m.pr->get_memory().write(m.data + 0x1000, units.data(), static_cast<std::uint32_t>(units.size() * 2)));
        const std::uint32_t des[2] = {0x10000000u | static_cast<std::uint32_t>(units.size()), m.data + 0x1000};
        EXPECT_TRUE(m.pr->get_memory().write(m.data + 0x180, des, sizeof(des)));
        return m.data + 0x180;
    }
    std::uint32_t bytes8(const std::vector<std::uint8_t> &bytes) {
        EXPECT_TRUE(m.pr->get_memory().write(m.data + 0x1000, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        const std::uint32_t des[2] = {0x10000000u | static_cast<std::uint32_t>(bytes.size()), m.data + 0x1000};
        EXPECT_TRUE(m.pr->get_memory().write(m.data + 0x180, des, sizeof(des)));
        return m.data + 0x180;
    }
    // Plays with a request waiting at a status word; its address.
    std::uint32_t play_waiting(std::uint32_t h) {
        const std::uint32_t sts = m.pending_status(0x40);
        EXPECT_EQ(call(0xd1, {h, sts}), 0);
        EXPECT_EQ(call(0xdb, {h}), 0);
        return sts;
    }
    std::vector<std::int16_t> pull(std::size_t frames) {
        std::vector<std::int16_t> out;
        driver.pull(frames, &out);
        return out;
    }

    test::fake_audio_driver driver;
    test::dispatch_machine m;
};

}  // namespace

TEST(tone_generator_test, one_kilohertz_for_a_second) {
    const std::vector<std::int16_t> s = render({tone_step{0, 1000, 0, 1000000, 0}}, 48000);
    ASSERT_EQ(s.size(), 48000u);
    int peak = 0;
    for (std::size_t i = 0; i < s.size(); i++) {
        peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        // A linear rise over 192 samples and a fall over the last 192.
        const double envelope = std::min({1.0, static_cast<double>(i) / 192.0, static_cast<double>(48000 - i) / 192.0});
        const double expected = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0) *
                                envelope * 16384.0;
        ASSERT_NEAR(s[i], expected, 1.5) << i;
    }
    EXPECT_GE(peak, 16383);
    EXPECT_LE(peak, 16384);
    EXPECT_EQ(zero_crossings(s, 1, s.size()), 1999);
    EXPECT_EQ(s[0], 0);

    // Each half of a dual tone peaks at 8,192.
    const std::vector<std::int16_t> dual = render({tone_step{0, 1000, 3000, 100000, 0}}, 48000);
    ASSERT_EQ(dual.size(), 4800u);
    for (std::size_t i = 192; i < 4608; i++) {
        const double t = static_cast<double>(i) / 48000.0;
        const double expected = (std::sin(2.0 * std::numbers::pi * 1000.0 * t) +
                                    std::sin(2.0 * std::numbers::pi * 3000.0 * t)) * 8192.0;
        ASSERT_NEAR(dual[i], expected, 1.5) << i;
    }
}

TEST(tone_generator_test, ramps_short_steps_loops_repeats_and_silence) {
    // At 499 Hz the ramp is one sample: the second sample is already full.
    const std::vector<std::int16_t> slow = render({tone_step{0, 100, 0, 1000000, 0}}, 499);
    ASSERT_EQ(slow.size(), 499u);
    EXPECT_NEAR(slow[1], std::sin(2.0 * std::numbers::pi * 100.0 / 499.0) * 16384.0, 1.0);
    // 20 us at 8 kHz is shorter than a sample and skipped.
    EXPECT_TRUE(render({tone_step{0, 440, 0, 20, 0}}, 8000).empty());
    // A loop of three, two repeats, 10 ms of silence after each pass.
    const std::vector<tone_step> looped = {{1, 0, 0, 0, 3}, {0, 440, 0, 10000, 0}, {2, 0, 0, 0, 0}};
    const std::vector<std::int16_t> s = render(looped, 8000, 2, 10000);
    ASSERT_EQ(s.size(), 3u * (3 * 80 + 80));
    for (std::size_t pass = 0; pass < 3; pass++) {
        const std::size_t quiet = pass * 320 + 240;
        for (std::size_t i = quiet; i < quiet + 80; i++) {
            ASSERT_EQ(s[i], 0) << i;
        }
        EXPECT_GT(zero_crossings(s, pass * 320, quiet), 0);
    }
    // A list of loop markers only ends instead of spinning.
    EXPECT_TRUE(render({{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}}, 8000, -2).empty());
}

TEST(tone_generator_test, total_durations) {
    struct duration_case {
        const char *name;
        std::vector<tone_step> steps;
        std::int32_t repeats;
        std::uint64_t silence;
        bool finite;
        std::uint64_t total;
    };
    const duration_case cases[] = {
        {"repeats and silence", {{0, 1000, 0, 1000000, 0}}, 2, 100000, true, 3300000},
        {"repeat without end", {{0, 1000, 0, 1000000, 0}}, -2, 0, false, 0},
        {"negative repeats count as none", {{0, 1000, 0, 1000, 0}}, -5, 0, true, 1000},
        {"endless step", {{0, 1000, 0, dispatch::tone_endless, 0}}, 0, 0, false, 0},
        {"empty list", {}, -2, 0, true, 0},
        {"counted loop", {{0, 0, 0, 5, 0}, {1, 0, 0, 0, 3}, {0, 1, 0, 10, 0}, {2, 0, 0, 0, 0}}, 0, 0, true, 35},
        {"endless loop", {{1, 0, 0, 0, 0}, {0, 1, 0, 10, 0}, {2, 0, 0, 0, 0}}, 0, 0, false, 0},
        {"empty endless loop", {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {0, 1, 0, 10, 0}}, 0, 0, true, 10},
        {"restart after sound", {{0, 1, 0, 10, 0}, {3, 0, 0, 0, 0}}, 0, 0, false, 0},
        {"unclosed loop", {{0, 1, 0, 10, 0}, {1, 0, 0, 0, 2}, {0, 1, 0, 7, 0}}, 1, 0, true, 34},
    };
    for (const duration_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t total = 0;
        EXPECT_EQ(dispatch::tone_total_duration(c.steps, c.repeats, c.silence, total), c.finite);
        if (c.finite) {
            EXPECT_EQ(total, c.total);
        }
    }
}

TEST_F(tone_calls_test, dtmf_digits_sound_their_pairs_in_order) {
    const std::uint32_t h = create();
    ASSERT_EQ(h, 1u);
    EXPECT_EQ(call(0xe3, {h, 100000, 20000, 0}), 0);
    EXPECT_EQ(call(0xe2, {h, text16(u"159#")}), 0);
    EXPECT_EQ(call(0xdb, {h}), 0);
    ASSERT_EQ(driver.output_count(), 1u);
    EXPECT_EQ(driver.output(0)->channels(), 1);
    const std::vector<std::int16_t> s = pull(48000);
    const std::pair<double, double> pairs[] = {{697, 1209}, {770, 1336}, {852, 1477}, {941, 1477}};
    const double all[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
    for (std::size_t d = 0; d < 4; d++) {
        SCOPED_TRACE(d);
        const std::size_t from = d * 5760 + 400;
        const std::size_t to = d * 5760 + 4400;
        double weakest_on = 1e300;
        double strongest_off = 0;
        for (const double hz : all) {
            const double power = goertzel(s, from, to, hz, 48000);
            if (hz == pairs[d].first || hz == pairs[d].second) {
                weakest_on = std::min(weakest_on, power);
            } else {
                strongest_off = std::max(strongest_off, power);
            }
        }
        EXPECT_GT(weakest_on, 20 * strongest_off);
        EXPECT_GT(weakest_on, 1e9);
        // The gap after each digit is silent.
        for (std::size_t i = d * 5760 + 4800; i < (d + 1) * 5760; i++) {
            ASSERT_EQ(s[i], 0) << i;
        }
    }
    EXPECT_EQ(call(0xe2, {h, text16(u"1x")}), -20);
    EXPECT_EQ(call(0xe2, {h, 0}), -6);
    EXPECT_EQ(call(0xdf, {}), -5);
    EXPECT_EQ(call(0xd2, {h + 1}), -8);
}

TEST_F(tone_calls_test, the_done_event_fires_after_the_computed_duration) {
    const std::uint32_t h = create();
    // 1 kHz for 1 s, two repeats, 100 ms of silence (the halves of 0x0000000000030d40).
    EXPECT_EQ(call(0xda, {h, 1000, 1000000, 0}), 0);
    EXPECT_EQ(call(0xd6, {h, 2, 100000, 0}), 0);
    const std::uint64_t start = timing().now();
    const std::uint32_t sts = play_waiting(h);
    timing().advance_manually(start + 3299999);
    EXPECT_EQ(m.word(sts), pending);
    timing().advance_manually(start + 3300000);
    EXPECT_EQ(m.word(sts), 0);

    // Repeating without end, and an endless step, schedule nothing; stop completes with -3.
    EXPECT_EQ(call(0xd6, {h, static_cast<std::uint32_t>(-2), 0, 0}), 0);
    std::uint32_t waiting = play_waiting(h);
    EXPECT_TRUE(timing().scheduled_events().empty());
    EXPECT_EQ(call(0xd6, {h, 0, 0, 0}), 0);
    EXPECT_EQ(call(0xe3, {h, static_cast<std::uint32_t>(-1), 0, 0}), 0);
    EXPECT_EQ(call(0xe2, {h, text16(u"5")}), 0);
    waiting = play_waiting(h);
    EXPECT_TRUE(timing().scheduled_events().empty());
    EXPECT_EQ(call(0xdc, {h}), 0);
    EXPECT_EQ(m.word(waiting), -3);
    EXPECT_EQ(driver.output_count(), 0u);

    // An empty list is done at once and sounds nothing.
    EXPECT_EQ(call(0xd9, {h, 0}), 0);
    waiting = play_waiting(h);
    timing().advance_manually(timing().now());
    EXPECT_EQ(m.word(waiting), 0);
    EXPECT_TRUE(pull(100) == std::vector<std::int16_t>(100, 0));

    // The event of an earlier play finds another serial: a stop and a new play in between.
    EXPECT_EQ(call(0xda, {h, 440, 50000, 0}), 0);
    waiting = play_waiting(h);
    const std::vector<mem::ntimer::event> scheduled = timing().scheduled_events();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(call(0xda, {h, 440, 500000, 0}), 0);
    waiting = play_waiting(h);
    timing().add_event_at(scheduled[0].time, scheduled[0].type_id, scheduled[0].userdata);
    timing().advance_manually(timing().now() + 60000);
    EXPECT_EQ(m.word(waiting), pending);
    timing().advance_manually(timing().now() + 500000);
    EXPECT_EQ(m.word(waiting), 0);

    // Destroy frees the handle and its event.
    waiting = play_waiting(h);
    EXPECT_EQ(call(0xe0, {h}), 0);
    EXPECT_TRUE(timing().scheduled_events().empty());
    EXPECT_EQ(m.word(waiting), pending);
    EXPECT_EQ(call(0xd4, {h}), -8);
}

TEST_F(tone_calls_test, volume_sequences_and_files) {
    const std::uint32_t h = create();
    EXPECT_EQ(call(0xd5, {h}), 10);
    EXPECT_EQ(call(0xd4, {h}), 10);
    EXPECT_EQ(call(0xd3, {h, 25}), 0);
    EXPECT_EQ(call(0xd4, {h}), 10);
    EXPECT_EQ(call(0xd3, {h, static_cast<std::uint32_t>(-3)}), 0);
    EXPECT_EQ(call(0xd4, {h}), 0);
    EXPECT_EQ(call(0xd3, {h, 5}), 0);
    EXPECT_EQ(call(0xd7, {h, bytes8({0x00, 0x11, 0x05, 0x62, 0x64, 0x0B})}), 0);
    EXPECT_EQ(call(0xdb, {h}), 0);
    ASSERT_EQ(driver.output_count(), 1u);
    EXPECT_FLOAT_EQ(driver.output(0)->get_volume(), 0.5f);
    const std::vector<std::int16_t> s = pull(24000 + 10);
    EXPECT_NEAR(zero_crossings(s, 1, 24000), 440, 2);
    EXPECT_TRUE(std::all_of(s.begin() + 24000, s.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_EQ(call(0xd7, {h, 0}), -6);

    // A sequence file through the emulated drives; a missing one is -1.
    const std::filesystem::path folder = std::filesystem::path(ULMARO_BINARY_DIR) / "test_tone_calls";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(m.sys()->get_io_system()->mount_host_dir(drive_c, drive_media::physical, 0, folder.string() + "/"));
    {
        std::ofstream out(folder / "tune.seq", std::ios::binary);
        out.write("\x00\x62\x03\x0b", 4);
    }
    EXPECT_EQ(call(0xd8, {h, text16(u"C:\\tune.seq")}), 0);
    {
        const std::lock_guard guard(m.d->get_media().mutex);
        const auto tone = std::static_pointer_cast<dispatch::dsp_epoc_tone>(m.d->get_media().find(h));
        EXPECT_EQ(tone->steps, (std::vector<tone_step>{tone_step{0, 440, 0, 30000, 0}}));
    }
    EXPECT_EQ(call(0xd8, {h, text16(u"C:\\no\\such.seq")}), -1);
    EXPECT_EQ(call(0xd8, {h, 0}), -6);
    // A file above 1 MiB is not read: -20, and the list stays.
    {
        std::ofstream out(folder / "huge.seq", std::ios::binary);
        const std::string bytes((1u << 20) + 1, '\x01');
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(call(0xd8, {h, text16(u"C:\\huge.seq")}), -20);
    {
        const std::lock_guard guard(m.d->get_media().mutex);
        const auto tone = std::static_pointer_cast<dispatch::dsp_epoc_tone>(m.d->get_media().find(h));
        EXPECT_EQ(tone->steps, (std::vector<tone_step>{tone_step{0, 440, 0, 30000, 0}}));
    }
}
