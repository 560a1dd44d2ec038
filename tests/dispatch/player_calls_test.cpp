// The guest clip player calls on the real dispatcher with a deterministic audio driver: the
// volume and stop answers, names that are no file of the emulated drives (host paths, FFmpeg
// URLs) refused before anything opens them, and recording: the destination's settings and
// lists, the bit rate locked while recording, and a second recording into the same clip whose
// positions continue from the first.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dispatch/audio/dsp_epoc_player.h"
#include "dispatch_fixture.h"
#include "support/fake_audio_driver.h"
#include "vfs/io_system.h"

using namespace ulmaro;

namespace {

// The encoding the tests record with: list kind 3 answers it and call 0x36 accepts it.
constexpr std::uint32_t code_p16 = 0x36315020;

// A 16-bit mono WAV clip of `frames` frames at 8 kHz.
std::vector<std::uint8_t> wav_clip(std::uint32_t frames) {
    // A 44-byte header and two bytes per frame, so 800 frames make 1644 bytes. Zero filling also
    // supplies the upper bytes of the 16-bit header fields, of which only the low byte is set
    // below.
    std::vector<std::uint8_t> bytes(44 + frames * 2, 0);
    // Stores the value low byte first, as WAV wants it whatever the host's byte order: 8000
    // (0x1F40) becomes 40 1F 00 00.
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    std::memcpy(bytes.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 + 2 * frames - 8. For 4000 frames that is
    // 8036.
    put32(4, frames * 2 + 36);
    std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    bytes[20] = 1;
    bytes[22] = 1;
    put32(24, 8000);
    // Bytes per second: 8000 frames of 2 bytes each.
    put32(28, 16000);
    bytes[32] = 2;
    bytes[34] = 16;
    std::memcpy(bytes.data() + 36, "data", 4);
    put32(40, frames * 2);
    // A changing pattern in place of silence, the same on each run: frame 300 gets the low byte 44
    // and the high byte 37.
    for (std::uint32_t i = 0; i < frames; i++) {
        bytes[44 + i * 2] = static_cast<std::uint8_t>(i);
        bytes[45 + i * 2] = static_cast<std::uint8_t>(i >> 3);
    }
    return bytes;
}

struct player_calls_test : ::testing::Test {
    explicit player_calls_test(epocver version = epoc94)
        : m("player_calls", version) {
        m.sys()->set_audio_driver(&driver);
        // The folder carries the running test's name, so tests do not share files. It is emptied
        // first because a recording left from an earlier run would change the file sizes and
        // positions.
        folder = std::filesystem::path(ULMARO_BINARY_DIR) / "test_player_calls" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The folder becomes drive C, so clip.wav in it is C:\clip.wav to the guest.
        m.sys()->get_io_system()->mount_host_dir(drive_c, drive_media::physical, 0, folder.string() + "/");
    }
    // The body runs before the members are destroyed, so the players go while the machine and the
    // driver they may still use exist.
    ~player_calls_test() override {
        const std::lock_guard guard(m.d->get_media().mutex);
        m.d->get_media().media.clear();
    }

    // Arguments past r3 go on the stack, which lies at the end of the process's data.
    std::int32_t call(std::uint32_t number, std::initializer_list<std::uint32_t> args) {
        // The call number goes in r0 and the first three arguments in r1 to r3. A fourth, such as
        // the address for the duration in open_file, becomes the first word at the stack pointer,
        // r13. The answer is read from r0 as signed, since errors are negative.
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
    // Guest text at the offset of the process's data; its address.
    std::uint32_t text(std::uint32_t offset, const std::u16string &units) {
        // No terminator is written; the guest calls take the length separately, in 16-bit units
        // and not bytes.
        EXPECT_TRUE(m.pr->get_memory().write(m.data + offset, units.data(), static_cast<std::uint32_t>(units.size() * 2)));
        return m.data + offset;
    }
    std::int32_t open_file(std::uint32_t handle, const std::u16string &name) {
        return call(0x22, {handle, text(0x200, name), static_cast<std::uint32_t>(name.size()), m.data + 0x100});
    }
    // A descriptor (constant, pointing at its bytes) over the clip, in guest memory.
    std::int32_t open_clip(std::uint32_t handle, const std::vector<std::uint8_t> &clip) {
        // The clip must end below the stack at 0x3F00, which leaves 0x2F00 bytes, or 5994 frames.
        // The largest here, 4000 frames, ends at 0x2F6C.
        EXPECT_TRUE(m.pr->get_memory().write(m.data + 0x1000, clip.data(), static_cast<std::uint32_t>(clip.size())));
        // The top four bits hold the descriptor's type and the other 28 its length, so a clip of
        // 4000 frames (8044 bytes) gives 0x10001F6C.
        const std::uint32_t des[2] = {0x10000000u | static_cast<std::uint32_t>(clip.size()), m.data + 0x1000};
        EXPECT_TRUE(m.pr->get_memory().write(m.data + 0x180, des, sizeof(des)));
        return call(0x23, {handle, m.data + 0x180, m.data + 0x100});
    }
    // The call answers only success or an error in r0; the 64-bit position, in microseconds, comes
    // through guest memory.
    std::uint64_t position(std::uint32_t handle) {
        EXPECT_EQ(call(0x2b, {handle, m.data + 0x110}), 0);
        std::uint64_t value = 0;
        EXPECT_TRUE(m.pr->get_memory().read_value(m.data + 0x110, value));
        return value;
    }
    std::int32_t record(std::uint32_t handle, const std::u16string &name) {
        return call(0x39, {handle, text(0x200, name), static_cast<std::uint32_t>(name.size())});
    }

    // Declared before the machine and so destroyed after it, because the machine is given a
    // pointer to the driver.
    test::fake_audio_driver driver;
    test::dispatch_machine m;
    std::filesystem::path folder;
};

// GoogleTest builds fixtures without arguments, so the other system version needs a class of its
// own.
struct player_calls_eka1_test : player_calls_test {
    player_calls_eka1_test()
        : player_calls_test(epoc6) {}
};

}  // namespace

TEST_F(player_calls_test, volume_follows_the_host_player) {
    const std::uint32_t h = static_cast<std::uint32_t>(call(0x20, {0}));
    ASSERT_EQ(h, 1u);
    struct volume_case {
        std::int32_t volume;
        std::int32_t before_open;
        std::int32_t after_open;
    };
    // Before a clip is open the highest volume is 0, so 0 alone is accepted; afterwards it is 10.
    // The values 11 and -1 lie just outside that range and stay refused.
    const volume_case cases[] = {{5, -6, 0}, {0, 0, 0}, {10, -6, 0}, {11, -6, -6}, {-1, -6, -6}};
    for (const volume_case &c : cases) {
        EXPECT_EQ(call(0x24, {h, static_cast<std::uint32_t>(c.volume)}), c.before_open) << c.volume;
    }
    EXPECT_EQ(call(0x26, {h}), 0);
    EXPECT_EQ(call(0x27, {h}), -18);
    ASSERT_EQ(open_clip(h, wav_clip(4000)), 0);
    std::uint64_t duration = 0;
    ASSERT_TRUE(m.pr->get_memory().read_value(m.data + 0x100, duration));
    // 4000 frames at 8000 a second are half a second, in microseconds.
    EXPECT_EQ(duration, 500000u);
    EXPECT_EQ(call(0x26, {h}), 10);
    for (const volume_case &c : cases) {
        EXPECT_EQ(call(0x24, {h, static_cast<std::uint32_t>(c.volume)}), c.after_open) << c.volume;
    }
    // The last accepted case was 10; the refused 11 and -1 after it left the volume alone.
    EXPECT_EQ(call(0x25, {h}), 10);
    EXPECT_EQ(call(0x24, {99, 0}), -8);

    // A clip nothing plays: -5, and the descriptor is the source all the same.
    EXPECT_EQ(open_clip(h, std::vector<std::uint8_t>(64, 0x55)), -5);
    EXPECT_EQ(call(0x27, {h}), -2) << "the host player stays, but its failed open left it no source";
}

TEST_F(player_calls_test, stop_answers_zero_from_version_8_on) {
    const std::uint32_t h = static_cast<std::uint32_t>(call(0x20, {0}));
    // Stopping a player that has no clip yet is no error either.
    EXPECT_EQ(call(0x28, {h}), 0);
    ASSERT_EQ(open_clip(h, wav_clip(800)), 0);
    ASSERT_EQ(call(0x27, {h}), 0);
    EXPECT_EQ(call(0x28, {h}), 0);
}

TEST_F(player_calls_eka1_test, stop_answers_one_up_to_version_7) {
    const std::uint32_t h = static_cast<std::uint32_t>(call(0x20, {0}));
    ASSERT_EQ(open_clip(h, wav_clip(800)), 0);
    ASSERT_EQ(call(0x27, {h}), 0);
    EXPECT_EQ(call(0x28, {h}), 1);
}

TEST_F(player_calls_test, names_outside_the_emulated_drives_are_refused) {
    const std::vector<std::uint8_t> clip = wav_clip(800);
    {
        // The clip really exists in the folder, so a refused host path is refused for its form and
        // not because nothing is there.
        std::ofstream out(folder / "clip.wav", std::ios::binary);
        out.write(reinterpret_cast<const char *>(clip.data()), static_cast<std::streamsize>(clip.size()));
    }
    // A listener that must hear nothing.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one. getsockname reads it back for the
    // URL.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/clip.wav";

    const std::uint32_t h = static_cast<std::uint32_t>(call(0x20, {0}));
    const std::string host_clip = (folder / "clip.wav").string();
    for (const std::string &name : {std::string("/etc/passwd"), host_clip, "concat:" + host_clip + "|" + host_clip,
             url, std::string("C:\\missing.wav")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_file(h, std::u16string(name.begin(), name.end())), -1);
    }
    // The length is given because the name holds a zero unit, at which the string would otherwise
    // end. All 11 units reach the call.
    EXPECT_EQ(open_file(h, std::u16string(u"C:\\cl\0p.wav", 11)), -1);
    EXPECT_EQ(call(0x22, {h, text(0x200, u"C:\\clip.wav"), 0x7FFFFFFF, m.data + 0x100}), -1) << "no name is that long";
    // The data ends at 0x4000, and 256 units from 0x3FFC need 512 bytes. This is a bad address and
    // not a bad name, hence the other error.
    EXPECT_EQ(call(0x22, {h, text(0x3FFC, u"C:"), 256, m.data + 0x100}), -6) << "a name running past the data's end";
    EXPECT_EQ(open_file(99, u"C:\\missing.wav"), -1) << "the name is checked before the handle";
    // The handle is just as wrong as in the line before, but this file exists, so the check gets
    // as far as the handle.
    EXPECT_EQ(open_file(99, u"C:\\clip.wav"), -8);
    EXPECT_EQ(open_file(h, u"C:\\clip.wav"), 0);

    // Without this, accept would wait forever when nobody has connected. A connection made earlier
    // would still be found, as it waits in the listener's queue.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "nobody connected";
    close(listener);
}

TEST_F(player_calls_test, recording_settings_lists_and_continued_positions) {
    const std::uint32_t h = static_cast<std::uint32_t>(call(0x20, {0}));
    // Without a destination there are no recording settings to read, nor lists to ask for.
    EXPECT_EQ(call(0x32, {h}), -18);
    EXPECT_EQ(call(0x3d, {h, 0, 0, 0}), -18);
    const std::u16string name = u"C:\\rec.wav";
    ASSERT_EQ(call(0x3a, {h, text(0x200, name), static_cast<std::uint32_t>(name.size())}), 0);
    // A null address with a length of 4 is refused, and the destination set just before stays in
    // use for the rest of the test.
    EXPECT_EQ(call(0x3a, {h, 0, 4}), -6);

    struct list_case {
        std::int32_t kind;
        std::int32_t capacity;
        std::int32_t result;
        std::vector<std::uint32_t> written;
        // Most cases share this offset; the last one moves to the end of the data.
        std::uint32_t at = 0x300;
    };
    // The last: a capacity of 1000 over the last 16 bytes of the process's data, where the nine
    // rates do not fit: refused, and none written.
    const list_case lists[] = {
        {0, 2, 9, {8000, 11025}},
        {1, 5, 2, {1, 2}},
        {2, 1, 1, {128000}},
        {3, 0, 1, {}},
        {3, 1, 1, {code_p16}},
        {4, 1, -6, {}},
        {0, -1, -6, {}},
        {0, 1000, -6, {}, 0x3FF0},
    };
    for (const list_case &c : lists) {
        SCOPED_TRACE(c.kind);
        // The marker shows which of the four words the call left alone. In the last case the nine
        // rates need 36 bytes where 16 remain, and all four words must keep it.
        std::vector<std::uint32_t> fill(4, 0xDEADBEEF);
        ASSERT_TRUE(m.pr->get_memory().write(m.data + c.at, fill.data(), 16));
        EXPECT_EQ(call(0x3d, {h, static_cast<std::uint32_t>(c.kind), m.data + c.at,
                                  static_cast<std::uint32_t>(c.capacity)}),
            c.result);
        std::vector<std::uint32_t> got(4);
        ASSERT_TRUE(m.pr->get_memory().read(m.data + c.at, got.data(), 16));
        std::vector<std::uint32_t> expected = c.written;
        expected.resize(4, 0xDEADBEEF);
        EXPECT_EQ(got, expected) << "nothing past the capacity";
    }
    EXPECT_EQ(call(0x36, {h, code_p16}), 0);
    EXPECT_EQ(call(0x36, {h, 0x524D4120}), -5);
    EXPECT_EQ(call(0x33, {h, 16000}), 0);
    EXPECT_EQ(call(0x33, {h, 12345}), -5);
    // The refused 12345 did not disturb the rate set before it.
    EXPECT_EQ(call(0x32, {h}), 16000);

    // First recording: half a second.
    ASSERT_EQ(record(h, name), 0);
    EXPECT_EQ(record(h, name), -14);
    // 16000 samples a second of 16 bits in one channel make 256000.
    EXPECT_EQ(call(0x3c, {h, 256000}), -14) << "even the current bit rate";
    // 1600 samples at 16000 a second last a tenth of a second, so five blocks give 500000
    // microseconds and 8000 samples in the file.
    const std::vector<std::int16_t> block(1600, 100);
    for (int i = 0; i < 5; i++) {
        driver.push(block.data(), block.size());
    }
    EXPECT_EQ(position(h), 500000u);
    EXPECT_EQ(call(0x28, {h}), 0);
    EXPECT_EQ(std::filesystem::file_size(folder / "rec.wav"), 44u + 8000 * 2);

    // The second starts where the first ended.
    ASSERT_EQ(record(h, name), 0);
    // Nothing has been pushed yet, so the half second comes from the clip already in the file.
    EXPECT_EQ(position(h), 500000u);
    driver.push(block.data(), block.size());
    EXPECT_EQ(position(h), 600000u);
    EXPECT_EQ(call(0x28, {h}), 0);
    // The new block is added behind the old samples under a single header: 8000 + 1600 = 9600.
    EXPECT_EQ(std::filesystem::file_size(folder / "rec.wav"), 44u + 9600 * 2);
    EXPECT_EQ(call(0x27, {h}), -18) << "recording dropped the host player";
    // 8000 is one of the rates listed earlier, so it is refused here because the clip already
    // holds samples at 16000.
    EXPECT_EQ(call(0x33, {h, 8000}), -5) << "the clip's rate is fixed now";
}
