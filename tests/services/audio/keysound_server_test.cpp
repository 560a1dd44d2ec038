// The key sound server on a client of its own with the deterministic audio driver: the note
// sequence generator checked sample by sample against the sine it should be, tones, the
// initialise flag, the key table stack, and records and tables cut short by their descriptors,
// whose bytes past the length are never taken.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/session.h"
#include "services/audio/keysound/keysound_server.h"
#include "support/captured_log.h"
#include "support/fake_audio_driver.h"
#include "support/ipc_client.h"

namespace ulmaro::test {
namespace {

// Little-endian records as a client builds them.
struct bytes {
    std::string data;
    bytes &u8(std::uint8_t v) {
        data += static_cast<char>(v);
        return *this;
    }
    bytes &u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    bytes &u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    bytes &raw(const std::string &s) {
        data += s;
        return *this;
    }
};

bytes sequence_record(std::int32_t id, const std::string &seq) {
    bytes b;
    b.u32(static_cast<std::uint32_t>(id)).u16(0x1234).u32(0xCAFE).u8(2).u16(static_cast<std::uint16_t>(seq.size()));
    return b.raw(seq).u8(100);
}

bytes tone_record(std::int32_t id, std::uint16_t hz, std::int32_t us) {
    bytes b;
    return b.u32(static_cast<std::uint32_t>(id)).u16(0).u32(0).u8(1).u16(hz).u32(static_cast<std::uint32_t>(us)).u8(9);
}

struct keysound_test : ::testing::Test {
    explicit keysound_test(std::uint32_t rate = 44100)
        : driver(rate) {
        server = client.machine.kern->create<service::keysound_server>(nullptr);
        server->set_audio_driver(&driver);
        ss = open_session();
    }

    service::session *open_session() {
        service::session *made = client.machine.kern->create<service::session>(server, 0);
        EXPECT_EQ(client.send(made, service::connect_function, ipc_args(0x00010001u)), 0);
        return made;
    }
    service::keysound_session *session(service::session *s = nullptr) {
        return static_cast<service::keysound_session *>(server->find_session((s ? s : ss)->unique_id()));
    }
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) { return client.send(ss, function, args); }
    // Adds the records behind their count; `extra` lies in the buffer past the descriptor's length.
    std::int32_t add(const std::vector<bytes> &records, std::uint32_t length_arg = 0, const std::string &extra = "") {
        bytes all;
        all.u16(static_cast<std::uint16_t>(records.size()));
        for (const bytes &r : records) {
            all.raw(r.data);
        }
        const std::uint32_t d = client.buffer8(all.data + extra, static_cast<std::uint32_t>(all.data.size() + extra.size()));
        // The descriptor holds only the records; the extra bytes follow it in memory.
        std::uint32_t header = static_cast<std::uint32_t>(all.data.size()) | (2u << 28);
        client.pr->get_memory().write(d, &header, 4);
        const std::uint32_t length = length_arg ? length_arg : static_cast<std::uint32_t>(all.data.size());
        return send(3, ipc_args(0, length, d, 0, des8_arg(2)));
    }
    std::vector<std::int16_t> pull(std::size_t frames) {
        std::vector<std::int16_t> out;
        driver.pull(frames, &out);
        return out;
    }

    fake_audio_driver driver;
    ipc_client client;
    service::keysound_server *server = nullptr;
    service::session *ss = nullptr;
};

}  // namespace

TEST_F(keysound_test, a_sequence_plays_its_notes_then_silence) {
    ASSERT_NE(session(), nullptr);
    ASSERT_EQ(driver.output_count(), 1u);
    EXPECT_EQ(driver.output(0)->channels(), 2);
    EXPECT_FALSE(driver.output(0)->is_playing());
    EXPECT_EQ(add({sequence_record(5, std::string("\x11\x0a\x62\x32\x0b", 5))}), 0);
    // An id never added sounds nothing.
    EXPECT_EQ(send(2, ipc_args(6)), 0);
    EXPECT_FALSE(driver.output(0)->is_playing());
    EXPECT_EQ(send(2, ipc_args(5)), 0);
    EXPECT_TRUE(driver.output(0)->is_playing());
    const std::vector<std::int16_t> s = pull(22050 + 3000);
    for (std::size_t f = 0; f < 22050; f++) {
        const double expected = std::sin(440.0 / 44100.0 * 6.28 * static_cast<double>(f + 1)) * 0.8 * 32767.0;
        ASSERT_NEAR(s[f * 2], expected, 1.01) << f;
        ASSERT_EQ(s[f * 2], s[f * 2 + 1]) << f;
    }
    for (std::size_t f = 22050; f < 25050; f++) {
        ASSERT_EQ(s[f * 2], 0) << f;
    }
    EXPECT_EQ(pull(100), std::vector<std::int16_t>(200, 0));
}

TEST_F(keysound_test, sequences_without_a_unit_and_notes_without_a_frequency) {
    // No unit: every note lasts one frame; 107 has no frequency and sounds silence.
    EXPECT_EQ(add({sequence_record(1, std::string("\x62\x05\x62\x05\x0b", 5)),
                  sequence_record(2, std::string("\x11\x01\x6b\x0a\x62\x01", 6)),
                  sequence_record(3, std::string("\x11\x01\x62\x01\x62", 5))}), 0);
    EXPECT_EQ(send(2, ipc_args(1)), 0);
    std::vector<std::int16_t> s = pull(4);
    EXPECT_NE(s[0], 0);
    EXPECT_NE(s[2], 0);
    EXPECT_EQ(s[4], 0);
    EXPECT_EQ(send(2, ipc_args(2)), 0);
    s = pull(500);
    for (std::size_t f = 0; f < 441; f++) {
        ASSERT_EQ(s[f * 2], 0) << f;
    }
    EXPECT_NE(s[442 * 2], 0);
    // A note byte that is the last byte ends the sequence after the notes before it.
    EXPECT_EQ(send(2, ipc_args(3)), 0);
    s = pull(100);
    EXPECT_NE(s[20 * 2], 0);
    EXPECT_EQ(s[60 * 2], 0);
}

TEST_F(keysound_test, a_tone_sound_plays_its_frequency_for_its_duration) {
    EXPECT_EQ(add({tone_record(9, 1000, 250000)}), 0);
    EXPECT_EQ(send(2, ipc_args(9)), 0);
    const std::vector<std::int16_t> s = pull(11025 + 100);
    int crossings = 0;
    for (std::size_t f = 0; f < 11025; f++) {
        const double expected = std::sin(1000.0 / 44100.0 * 6.28 * static_cast<double>(f + 1)) * 0.8 * 32767.0;
        ASSERT_NEAR(s[f * 2], expected, 1.01) << f;
        crossings += f > 0 && (s[f * 2] < 0) != (s[(f - 1) * 2] < 0);
    }
    EXPECT_NEAR(crossings, 500, 2);
    for (std::size_t f = 11025; f < 11125; f++) {
        ASSERT_EQ(s[f * 2], 0) << f;
    }
}

TEST_F(keysound_test, requests_and_their_answers) {
    const std::uint32_t flag = client.buffer8("", 4);
    EXPECT_EQ(send(0, ipc_args(flag, 77, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(client.contents<char>(flag), std::string(4, '\0'));
    EXPECT_EQ(session()->client_value, 77u);
    service::session *other = open_session();
    const std::uint32_t second = client.buffer8("", 4);
    EXPECT_EQ(client.send(other, 0, ipc_args(second, 1, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(client.contents<char>(second), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(driver.output_count(), 2u);

    for (const int function : {1, 7, 9, 10}) {
        EXPECT_EQ(send(function), 0) << function;
    }
    captured_log log;
    for (const int function : {4, 8, 11}) {
        EXPECT_EQ(send(function), -5) << function;
    }
    EXPECT_EQ(log.count("Unimplemented keysound server opcode: 8"), 1);
    // A missing descriptor is an argument error.
    EXPECT_EQ(send(3, ipc_args(0, 10, 0, 0, 0)), -6);
    EXPECT_EQ(send(5, ipc_args(1, 0, 0, 0, 0)), -6);

    // File sounds are stored and skipped when played.
    bytes file;
    file.u32(4).u16(0).u32(0).u8(0).u8(1);
    EXPECT_EQ(add({file}), 0);
    EXPECT_EQ(send(2, ipc_args(4)), 0);
    EXPECT_EQ(log.count("Sound type file unsupported, skip. Please revisit"), 1);
    ASSERT_EQ(server->sounds.size(), 1u);
    EXPECT_EQ(server->sounds[0].kind, service::keysound_server::sound_file);
}

TEST_F(keysound_test, key_tables_push_sorted_and_pop) {
    bytes entries;
    entries.u16(1).u16(9).u8(10).u16(2).u16(3).u8(20).u16(3).u16(5).u8(30);
    const std::uint32_t d = client.buffer8(entries.data, 15);
    EXPECT_EQ(send(5, ipc_args(3, d, 0xAB, static_cast<std::uint32_t>(-4), des8_arg(1))), 0);
    ASSERT_EQ(session()->table_stack.size(), 1u);
    const epoc::keysound_table &table = session()->table_stack[0];
    ASSERT_EQ(table.entries.size(), 3u);
    EXPECT_EQ(table.entries[0].key, 3);
    EXPECT_EQ(table.entries[0].first, 2);
    EXPECT_EQ(table.entries[0].last, 20);
    EXPECT_EQ(table.entries[1].key, 5);
    EXPECT_EQ(table.entries[2].key, 9);
    EXPECT_EQ(table.value_2, 0xABu);
    EXPECT_EQ(table.value_3, -4);

    // A count beyond the descriptor takes the whole entries it holds (two of 12 bytes).
    const std::uint32_t shorter = client.buffer8(entries.data.substr(0, 12), 12);
    EXPECT_EQ(send(5, ipc_args(50, shorter, 0, 0, des8_arg(1))), 0);
    ASSERT_EQ(session()->table_stack.size(), 2u);
    EXPECT_EQ(session()->table_stack[1].entries.size(), 2u);

    EXPECT_EQ(send(6), 0);
    EXPECT_EQ(send(6), 0);
    EXPECT_TRUE(session()->table_stack.empty());
    // Popping an empty stack does nothing.
    EXPECT_EQ(send(6), 0);
    EXPECT_TRUE(session()->table_stack.empty());
}

TEST_F(keysound_test, records_cut_short_end_the_read_and_bytes_past_the_descriptor_stay_unread) {
    // The length argument claims more than the descriptor holds; behind it lies a whole record
    // that must not be taken. The third record is cut inside its sequence.
    const bytes first = tone_record(1, 440, 1000);
    const bytes second = sequence_record(2, "\x11\x0a\x62\x01");
    bytes cut = sequence_record(3, "\x11\x0a\x62\x01\x0b");
    cut.data.resize(cut.data.size() - 3);
    bytes all;
    all.u16(4).raw(first.data).raw(second.data).raw(cut.data);
    const std::string hidden = tone_record(4, 880, 1000).data;
    const std::uint32_t d = client.buffer8(all.data + hidden, static_cast<std::uint32_t>(all.data.size() + hidden.size()));
    const std::uint32_t header = static_cast<std::uint32_t>(all.data.size()) | (2u << 28);
    client.pr->get_memory().write(d, &header, 4);
    EXPECT_EQ(send(3, ipc_args(0, 4096, d, 0, des8_arg(2))), 0);
    ASSERT_EQ(server->sounds.size(), 2u);
    EXPECT_EQ(server->sounds[0].id, 1);
    EXPECT_EQ(server->sounds[0].kind, service::keysound_server::sound_tone);
    EXPECT_EQ(server->sounds[0].tone_frequency, 440);
    EXPECT_EQ(server->sounds[0].volume, 9);
    EXPECT_EQ(server->sounds[1].id, 2);
    EXPECT_EQ(server->sounds[1].sequence, (std::vector<std::uint8_t>{0x11, 0x0a, 0x62, 0x01}));
    EXPECT_EQ(server->sounds[1].value_16, 0x1234);
    EXPECT_EQ(server->sounds[1].value_32, 0xCAFEu);

    // A length argument shorter than the descriptor is what is read: the count alone.
    EXPECT_EQ(add({tone_record(5, 440, 1000)}, 2), 0);
    EXPECT_EQ(server->sounds.size(), 2u);
    // The same id again is appended; play finds the first.
    EXPECT_EQ(add({tone_record(1, 880, 1000)}), 0);
    EXPECT_EQ(server->sounds.size(), 3u);
}

TEST(keysound_note_table, equal_tempered_notes_with_their_exceptions) {
    EXPECT_EQ(service::keysound_note_frequency(98), 440u);
    EXPECT_EQ(service::keysound_note_frequency(97), 416u);
    EXPECT_EQ(service::keysound_note_frequency(78), 425u);
    EXPECT_EQ(service::keysound_note_frequency(107), 0u);
    EXPECT_EQ(service::keysound_note_frequency(108), 0u);
    EXPECT_EQ(service::keysound_note_frequency(85), 0u);
    EXPECT_EQ(service::keysound_note_frequency(123), 0u);
    // Every other note of 86 to 122 is the tempered semitone rounded to whole hertz, but 97.
    for (int note = 86; note <= 122; note++) {
        if (note == 97 || note == 107 || note == 108) {
            continue;
        }
        const double tempered = 440.0 * std::pow(2.0, (note - 98) / 12.0);
        EXPECT_EQ(service::keysound_note_frequency(static_cast<std::uint8_t>(note)),
            static_cast<std::uint32_t>(std::lround(tempered))) << note;
    }
}

}  // namespace ulmaro::test
