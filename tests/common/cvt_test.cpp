#include "common/cvt.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ulmaro::common;

namespace {

std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string utf16le_bytes(const std::u16string &text) {
    std::string out;
    for (const char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::u16string utf16_from_le(const std::string &bytes) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return out;
}

// Python's strict incremental decoder (not final, so a cut-short sequence at the end is held
// back, not refused) answers each input line with "ok <hex of the re-encoded text>" or "error".
// With mode "replace", Python's final decode with the "replace" error handler answers instead;
// with "final", its final strict decode, which refuses a sequence cut short at the end too.
std::vector<std::string> python_decode(const std::vector<std::string> &inputs, const char *from, const char *to,
    const std::string &mode = "strict") {
    // A folder of its own per process, removed on return.
    const ulmaro::test::scratch_dir dir("cvt");
    const std::string in_path = dir / "in.txt";
    const std::string out_path = dir / "out.txt";
    {
        std::ofstream in(in_path);
        for (const auto &s : inputs) {
            in << hex_of(s) << '\n';
        }
    }
    const std::string script =
        "import codecs,sys\n"
        "for line in open(sys.argv[1]):\n"
        "    data = bytes.fromhex(line.strip())\n"
        "    try:\n"
        "        if sys.argv[4] == 'replace':\n"
        "            text = data.decode(sys.argv[2], 'replace')\n"
        "        elif sys.argv[4] == 'final':\n"
        "            text = data.decode(sys.argv[2], 'strict')\n"
        "        else:\n"
        "            text = codecs.getincrementaldecoder(sys.argv[2])('strict').decode(data, False)\n"
        "        print('ok ' + text.encode(sys.argv[3], 'surrogatepass').hex())\n"
        "    except UnicodeDecodeError:\n"
        "        print('error')\n";
    const std::string script_path = dir / "decode.py";
    std::ofstream(script_path) << script;
    const std::string command =
        "python3 " + script_path + " " + in_path + " " + from + " " + to + " " + mode + " > " + out_path;
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::vector<std::string> answers;
    std::ifstream out(out_path);
    std::string line;
    while (std::getline(out, line)) {
        answers.push_back(line);
    }
    return answers;
}

std::vector<std::string> corpus(bool utf16) {
    std::vector<std::string> inputs;
    if (utf16) {
        const std::vector<std::u16string> fixed = {u"ABC", {0xD800}, {u'a', 0xD83D}, {u'a', 0xDC00, u'b'},
            {0xD800, u'x'}, {0xD800, 0xD800, 0xDC00}, {0xFEFF, u'a'}, {0xD83D, 0xDE00}, {0xDBFF, 0xDFFF}, {0xFFFF}};
        for (const auto &s : fixed) {
            inputs.push_back(utf16le_bytes(s));
        }
    } else {
        inputs = {"ABC", "\xC0\x80", "\xC1\xBF", "\xFF", "\xF5\x80\x80\x80", "a\xE2\x82", "\xE0\x80\x80", "\xE0\x9F",
            "\xED\xA0\x80", "\xED\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF4\x8F\xBF\xBF",
            "\xF0\x9F\x98\x80", "\x80", "\xC2", "\xC2\x41", "\xEF\xBB\xBF" "x", "\xE1\x80\xC0", "\xF0\x90\x80"};
    }
    // Random short strings, weighted towards the bytes and units that make sequences.
    std::mt19937 rng(20260101);
    for (int i = 0; i < 3000; i++) {
        std::string s;
        const int length = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < length; k++) {
            if (utf16) {
                static const std::uint16_t picks[] = {0x41, 0xE9, 0x4E00, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFD, 0xFEFF};
                const std::uint16_t unit = rng() % 3 ? picks[rng() % 9] : static_cast<std::uint16_t>(rng());
                s += utf16le_bytes(std::u16string(1, unit));
            } else {
                static const unsigned char picks[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                    0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
                s.push_back(static_cast<char>(rng() % 3 ? picks[rng() % 17] : rng() % 256));
            }
        }
        inputs.push_back(s);
    }
    return inputs;
}

TEST(cvt, utf8_errors_exactly_where_a_strict_decoder_errors) {
    const auto inputs = corpus(false);
    const auto answers = python_decode(inputs, "utf-8", "utf-16-le");
    ASSERT_EQ(answers.size(), inputs.size()) << "python3 did not answer";
    for (std::size_t i = 0; i < inputs.size(); i++) {
        SCOPED_TRACE(hex_of(inputs[i]));
        if (answers[i] == "error") {
            try {
                utf8_to_utf16(inputs[i]);
                ADD_FAILURE() << "accepted";
            } catch (const std::range_error &e) {
                EXPECT_STREQ(e.what(), "wstring_convert::from_bytes");
            }
            EXPECT_THROW(utf8_to_wstr(inputs[i]), std::range_error);
        } else {
            const std::u16string text = utf8_to_utf16(inputs[i]);
            EXPECT_EQ("ok " + hex_of(utf16le_bytes(text)), answers[i]);
            // The wide form decodes the same code points.
            EXPECT_EQ(utf16_to_wstr(text), utf8_to_wstr(inputs[i]));
        }
    }
}

TEST(cvt, utf16_errors_exactly_where_a_strict_decoder_errors) {
    const auto inputs = corpus(true);
    const auto answers = python_decode(inputs, "utf-16-le", "utf-8");
    ASSERT_EQ(answers.size(), inputs.size()) << "python3 did not answer";
    for (std::size_t i = 0; i < inputs.size(); i++) {
        SCOPED_TRACE(hex_of(inputs[i]));
        const std::u16string text = utf16_from_le(inputs[i]);
        if (answers[i] == "error") {
            EXPECT_FALSE(is_well_formed_utf16(text));
            try {
                utf16_to_utf8(text);
                ADD_FAILURE() << "accepted";
            } catch (const std::range_error &e) {
                EXPECT_STREQ(e.what(), "wstring_convert::to_bytes");
            }
            try {
                utf16_to_wstr(text);
                ADD_FAILURE() << "accepted";
            } catch (const std::range_error &e) {
                EXPECT_STREQ(e.what(), "wstring_convert::from_bytes");
            }
        } else {
            // Accepted, unless only because a final high surrogate waits for its pair.
            EXPECT_EQ(is_well_formed_utf16(text), text.empty() || text.back() < 0xD800 || text.back() > 0xDBFF);
            const std::string utf8 = utf16_to_utf8(text);
            EXPECT_EQ("ok " + hex_of(utf8), answers[i]);
            EXPECT_EQ(ucs2_to_utf8(text), utf8);
            EXPECT_EQ(wstr_to_utf8(utf16_to_wstr(text)), utf8);
        }
    }
}

// The conversion for host names keeps every unit or refuses: a final high surrogate too, which
// the strict conversion drops.
TEST(cvt, lossless_utf16_refuses_what_a_final_strict_decoder_refuses) {
    const auto inputs = corpus(true);
    const auto answers = python_decode(inputs, "utf-16-le", "utf-8", "final");
    ASSERT_EQ(answers.size(), inputs.size()) << "python3 did not answer";
    for (std::size_t i = 0; i < inputs.size(); i++) {
        SCOPED_TRACE(hex_of(inputs[i]));
        const std::optional<std::string> got = utf16_to_utf8_lossless(utf16_from_le(inputs[i]));
        if (answers[i] == "error") {
            EXPECT_FALSE(got);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ("ok " + hex_of(*got), answers[i]);
        }
    }
}

TEST(cvt, replacing_conversions_match_the_replace_error_handler) {
    for (const bool utf16 : {false, true}) {
        const auto inputs = corpus(utf16);
        const auto answers = utf16 ? python_decode(inputs, "utf-16-le", "utf-8", "replace")
                                   : python_decode(inputs, "utf-8", "utf-16-le", "replace");
        ASSERT_EQ(answers.size(), inputs.size()) << "python3 did not answer";
        for (std::size_t i = 0; i < inputs.size(); i++) {
            SCOPED_TRACE(hex_of(inputs[i]));
            const std::string got = utf16 ? utf16_to_utf8_replacing(utf16_from_le(inputs[i]))
                                          : utf16le_bytes(utf8_to_utf16_replacing(inputs[i]));
            EXPECT_EQ("ok " + hex_of(got), answers[i]);
        }
    }
}

TEST(cvt, round_trips_and_wide_limits) {
    EXPECT_EQ(utf8_to_utf16(""), u"");
    EXPECT_EQ(utf16_to_utf8(u""), "");
    EXPECT_EQ(wstr_to_utf8(L""), "");
    EXPECT_EQ(utf16_to_utf8(utf8_to_ucs2("ABC")), "ABC");
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_to_utf8(u"\uFEFFa"), "\xEF\xBB\xBF" "a");
    EXPECT_EQ(wstr_to_utf8(std::wstring(1, static_cast<wchar_t>(0x10FFFF))), "\xF4\x8F\xBF\xBF");
    for (const std::uint32_t bad : {0x110000u, 0xD800u, 0xDFFFu, 0xFFFFFFFFu}) {
        try {
            wstr_to_utf8(std::wstring(1, static_cast<wchar_t>(bad)));
            ADD_FAILURE() << std::hex << bad;
        } catch (const std::range_error &e) {
            EXPECT_STREQ(e.what(), "wstring_convert::to_bytes");
        }
    }
}

} // namespace
