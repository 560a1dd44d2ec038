// The tone list parsers: DTMF text and byte-code sequences by a table of cases, and ringing
// tones that a Python writer assembles bit by bit from the format, with the steps it expects.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dispatch/audio/tone_parsers.h"
#include "support/command_output.h"
#include "support/captured_log.h"

using namespace ulmaro;
using dispatch::tone_step;

namespace {

constexpr std::uint64_t endless = dispatch::tone_endless;

tone_step tone(std::uint32_t f1, std::uint32_t f2, std::uint64_t us) {
    return tone_step{0, f1, f2, us, 0};
}
tone_step loop_start(std::uint32_t count) {
    return tone_step{1, 0, 0, 0, count};
}
tone_step loop_end() {
    return tone_step{2, 0, 0, 0, 0};
}

// A list no parser makes, to see that a failure leaves the list as it was.
const std::vector<tone_step> before = {tone(1, 2, 3)};

struct dtmf_case {
    const char *name;
    std::u16string text;
    std::int64_t digit;
    bool ok;
    std::vector<tone_step> steps;
};

}  // namespace

TEST(tone_parsers_test, dtmf_text) {
    const dtmf_case cases[] = {
        {"two digits", u"12", 250000, true,
            {tone(697, 1209, 250000), tone(0, 0, 50000), tone(697, 1336, 250000), tone(0, 0, 50000)}},
        {"comma pauses", u"1,2", 250000, true,
            {tone(697, 1209, 250000), tone(0, 0, 50000), tone(0, 0, 300000), tone(697, 1336, 250000),
                tone(0, 0, 50000)}},
        {"letters fold and white space is skipped", u" e\tF#*d\n", 10, true,
            {tone(941, 1209, 10), tone(0, 0, 50000), tone(941, 1477, 10), tone(0, 0, 50000), tone(941, 1477, 10),
                tone(0, 0, 50000), tone(941, 1209, 10), tone(0, 0, 50000), tone(941, 1633, 10), tone(0, 0, 50000)}},
        {"every row", u"4B9C0", 1, true,
            {tone(770, 1209, 1), tone(0, 0, 50000), tone(770, 1633, 1), tone(0, 0, 50000), tone(852, 1477, 1),
                tone(0, 0, 50000), tone(852, 1633, 1), tone(0, 0, 50000), tone(941, 1336, 1), tone(0, 0, 50000)}},
        {"negative length plays the first digit without end", u",x123", -1, false, before},
        {"negative length at the first digit", u",123x", -1, true, {tone(697, 1209, endless)}},
        {"empty text", u"", 250000, true, {}},
        {"a character outside the alphabet", u"1x", 250000, false, before},
        {"G is no digit", u"G", 250000, false, before},
    };
    for (const dtmf_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<tone_step> out = before;
        EXPECT_EQ(dispatch::parse_dtmf(c.text, c.digit, 50000, 300000, out), c.ok);
        EXPECT_EQ(out, c.steps);
    }
}

TEST(tone_parsers_test, byte_code_sequences) {
    struct sequence_case {
        const char *name;
        std::vector<std::uint8_t> data;
        bool ok;
        std::vector<tone_step> steps;
    };
    const sequence_case cases[] = {
        {"unit then note", {0x00, 0x11, 0x05, 0x62, 0x64, 0x0B}, true, {tone(440, 0, 500000)}},
        {"loop of three", {0x00, 0x05, 0x03, 0x62, 0x0A, 0x06, 0x0B}, true,
            {loop_start(3), tone(440, 0, 100000), loop_end()}},
        {"endless special tone", {0x00, 0x4E, 0x00}, true, {tone(425, 0, endless)}},
        {"specials and silence", {0x00, 0x4F, 0x01, 0x50, 0x01, 0x51, 0x01, 0x40, 0x01, 0x7F, 0x01}, true,
            {tone(950, 0, 10000), tone(1400, 0, 10000), tone(1800, 0, 10000), tone(0, 0, 10000),
                tone(2349, 0, 10000)}},
        {"skipped commands and restart", {0x00, 0x02, 0x99, 0x0A, 0x01, 0x63, 0x02, 0x07, 0x0B, 0x05}, true,
            {tone(466, 0, 20000), tone_step{3, 0, 0, 0, 0}}},
        {"end ignores the rest", {0x00, 0x0B, 0xFF}, true, {}},
        {"running off the end", {0x00, 0x62, 0x01, 0x06}, true, {tone(440, 0, 10000), loop_end()}},
        {"one byte", {0x00}, true, {}},
        {"no bytes", {}, false, before},
        {"first byte not 0", {0x01, 0x62, 0x01}, false, before},
        {"unknown command", {0x00, 0x03}, false, before},
        {"note without its length", {0x00, 0x62}, false, before},
        {"unit without its value", {0x00, 0x11}, false, before},
        {"loop without its count", {0x00, 0x05}, false, before},
        {"byte 0x80 is no note", {0x00, 0x80, 0x01}, false, before},
    };
    for (const sequence_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<tone_step> out = before;
        EXPECT_EQ(dispatch::parse_tone_sequence(c.data, out), c.ok);
        EXPECT_EQ(out, c.steps);
    }
}

TEST(tone_parsers_test, ringing_tones_from_the_writer) {
    const std::string lines = test::command_output(test::shell_quoted(ULMARO_PYTHON) + " " +
                                                   test::shell_quoted(ULMARO_RINGING_TONE_WRITER));
    std::istringstream in(lines);
    std::string name, hex, verdict, steps_text;
    int seen = 0;
    while (in >> name >> hex >> verdict >> steps_text) {
        SCOPED_TRACE(name);
        seen++;
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            data.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        std::vector<tone_step> expected = before;
        if (verdict == "ok") {
            expected.clear();
            std::istringstream list(steps_text == "-" ? "" : steps_text);
            for (std::string item; std::getline(list, item, ';');) {
                tone_step s;
                unsigned kind = 0;
                unsigned long long duration = 0;
                ASSERT_EQ(std::sscanf(item.c_str(), "%u,%u,%u,%llu,%u", &kind, &s.frequency_1, &s.frequency_2,
                              &duration, &s.count), 5);
                s.kind = static_cast<std::uint8_t>(kind);
                s.duration = duration;
                expected.push_back(s);
            }
        }
        std::vector<tone_step> out = before;
        EXPECT_EQ(dispatch::parse_ringing_tone(data, out), verdict == "ok");
        EXPECT_EQ(out, expected);
    }
    EXPECT_GT(seen, 0) << "the writer printed nothing";
}

TEST(tone_parsers_test, sequence_entry_tries_both_and_else_plays_silence) {
    // Byte code first; a ringing tone when that fails (its count byte 0x02 is no byte code).
    std::vector<tone_step> out = before;
    dispatch::parse_sequence_data(std::vector<std::uint8_t>{0x00, 0x62, 0x01}, out);
    EXPECT_EQ(out, std::vector<tone_step>{tone(440, 0, 10000)});
    const std::vector<std::uint8_t> ringing = {0x01, 0x4a, 0x01, 0x3a, 0x40, 0x04, 0x00, 0x02, 0x69, 0x00};
    dispatch::parse_sequence_data(ringing, out);
    EXPECT_EQ(out, (std::vector<tone_step>{tone(880, 0, 328125), tone(0, 0, 46875)}));

    test::captured_log log;
    dispatch::parse_sequence_data(std::vector<std::uint8_t>{0x02, 0x3a}, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(log.count("Tone sequence format not supported (2 bytes), it will play as silence"), 1);
}

TEST(tone_parsers_test, lists_stop_at_their_step_limit) {
    constexpr std::size_t limit = dispatch::max_tone_steps;
    // A ringing tone whose first pattern is 128 notes (256 steps in the default style), played
    // again by 254 patterns of no instructions, 17 bits each; a second sound part adds
    // `notes_after` notes: 128 of them reach the limit exactly.
    const auto ringing = [](unsigned notes_after) {
        std::vector<bool> bits;
        const auto put = [&bits](unsigned value, int width) {
            for (int i = width - 1; i >= 0; i--) {
                bits.push_back((value >> i) & 1);
            }
        };
        const auto align = [&bits] {
            while (bits.size() % 8) {
                bits.push_back(false);
            }
        };
        const auto pattern = [&](unsigned notes) {
            put(0, 3);  // pattern header
            put(0, 2);  // slot 0
            put(0, 4);  // no loop
            put(notes, 8);
            for (unsigned n = 0; n < notes; n++) {
                put(1, 3);   // note
                put(10, 4);  // A
                put(2, 3);   // a quarter
                put(0, 2);
            }
        };
        put(3, 8);  // three command parts
        put(0x25, 7);
        align();
        put(0x1D, 7);
        put(2, 3);  // a temporary song, no title
        put(255, 8);
        pattern(128);
        for (int i = 0; i < 254; i++) {
            pattern(0);
        }
        align();
        put(0x1D, 7);
        put(2, 3);
        put(1, 8);
        pattern(notes_after);
        align();
        std::vector<std::uint8_t> data(bits.size() / 8);
        for (std::size_t i = 0; i < bits.size(); i++) {
            data[i / 8] = static_cast<std::uint8_t>(data[i / 8] | (bits[i] << (7 - i % 8)));
        }
        return data;
    };
    std::vector<tone_step> out = before;
    const std::vector<std::uint8_t> at_limit = ringing(128);
    EXPECT_LT(at_limit.size(), 1024u);
    ASSERT_TRUE(dispatch::parse_ringing_tone(at_limit, out));
    EXPECT_EQ(out.size(), limit);
    out = before;
    EXPECT_FALSE(dispatch::parse_ringing_tone(ringing(129), out));
    EXPECT_EQ(out, before);
    {
        const test::captured_log log;
        dispatch::parse_sequence_data(ringing(129), out);
        EXPECT_TRUE(out.empty());
    }

    // DTMF digits are two steps each; byte-code notes one each.
    const std::u16string digits(limit / 2, u'5');
    out = before;
    EXPECT_TRUE(dispatch::parse_dtmf(digits, 1000, 100, 100, out));
    EXPECT_EQ(out.size(), limit);
    out = before;
    EXPECT_FALSE(dispatch::parse_dtmf(digits + u"5", 1000, 100, 100, out));
    EXPECT_EQ(out, before);
    std::vector<std::uint8_t> notes = {0x00};
    for (std::size_t i = 0; i < limit; i++) {
        notes.insert(notes.end(), {0x62, 0x01});
    }
    notes.push_back(0x0B);
    out = before;
    EXPECT_TRUE(dispatch::parse_tone_sequence(notes, out));
    EXPECT_EQ(out.size(), limit);
    notes.insert(notes.end() - 1, {0x06});
    out = before;
    EXPECT_FALSE(dispatch::parse_tone_sequence(notes, out));
    EXPECT_EQ(out, before);
}
