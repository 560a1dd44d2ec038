// The EKA1 character and text calls: classes and case maps against a table
// Python builds for the host's classic locale, locating with case folded,
// wildcard matching and finding, and the locale strings with their panics.

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/svc/text_calls.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// The bridge answers with the raw r0, so an error comes back as a large unsigned number: -38
// arrives as 0xFFFFFFDA. The cast makes it negative again, and the tables below can hold plain
// signed values.
std::int32_t as_int(std::uint32_t r0) {
    return static_cast<std::int32_t>(r0);
}

// "code category lower upper" per line for 0 to 0x2FF: in the classic locale
// only ASCII has classes and case; control is asked first, then punctuation,
// letters, space and digits.
constexpr const char *reference_table = R"(
import string
for c in range(0x300):
    ch = chr(c)
    if c >= 0x80:
        cat, low, up = 242, c, c
    else:
        if c < 32 or c == 127: cat = 128
        elif ch in string.punctuation: cat = 80
        elif ch in string.ascii_lowercase: cat = 1
        elif ch in string.ascii_uppercase: cat = 0
        elif ch in string.whitespace: cat = 112
        elif ch in string.digits: cat = 64
        else: cat = 242
        low = ord(ch.lower()) if ch in string.ascii_letters else c
        up = ord(ch.upper()) if ch in string.ascii_letters else c
    print(c, cat, low, up)
)";

// The program is passed to the shell between single quotes, so it must not contain a single quote
// itself. When the pipe cannot be opened the result is an empty string; the caller has to notice
// that, as nothing is reported here.
std::string run_python(const std::string &program) {
    const std::string command = std::string(ULMARO_SYSTEM_PYTHON) + " -c '" + program + "'";
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        // A read may return fewer bytes than the buffer holds, so n bytes are appended and not
        // 4096. A count of zero ends the loop.
        while (std::size_t n = fread(buffer, 1, sizeof(buffer), pipe)) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so memory, properties and threads made in one
// test are gone in the next.
struct text_calls_test : ::testing::Test {
    text_calls_test() : guest(epoc6) {}

    // Writes a 16-bit descriptor with its text inline and returns its guest address. The header
    // word has the length in its low bits and leaves the type, from bit 28 up, at zero. The length
    // counts units, not bytes: u"ab" gives a header of 2 and a record of 4 + 2 * 2 = 8 bytes.
    std::uint32_t desc16(const std::u16string &text) {
        std::vector<std::uint8_t> record(4 + text.size() * 2);
        const auto header = static_cast<std::uint32_t>(text.size());
        std::memcpy(record.data(), &header, 4);
        std::memcpy(record.data() + 4, text.data(), text.size() * 2);
        return guest.put(record.data(), static_cast<std::uint32_t>(record.size()));
    }

    test::svc_machine guest;
};

}  // namespace

TEST_F(text_calls_test, classes_and_case_maps_follow_the_classic_locale) {
    std::istringstream table(run_python(reference_table));
    int rows = 0;
    // Extraction stops at the first row that cannot be read in full, so missing or cut output ends
    // the loop early without a failure here.
    for (std::uint32_t c, category, lower, upper; table >> c >> category >> lower >> upper; rows++) {
        SCOPED_TRACE(c);
        EXPECT_EQ(guest.call(epoc::uchar_get_category, c), category);
        EXPECT_EQ(guest.call(epoc::uchar_lowercase, c), lower);
        EXPECT_EQ(guest.call(epoc::uchar_uppercase, c), upper);
        // Folding is expected to equal the upper case: 97 folds to 65, while 0xE9 stays 0xE9
        // because the table gives no case from 0x80 up.
        EXPECT_EQ(guest.call(epoc::uchar_fold, c), upper);
    }
    // Without this count the test would pass with no Python output at all, since the loop would
    // then check nothing.
    EXPECT_EQ(rows, 0x300);
}

// Each row runs through the 8-bit and the 16-bit call with one expected position. "xyzZ" searched
// for 'z' answers 2 and not 3, as the first match wins. 0xE9 is found by itself but not by 0xC9,
// because folding is limited to ASCII.
TEST_F(text_calls_test, locate_fold_finds_the_first_character_of_the_same_fold) {
    const struct {
        std::string text;
        std::uint32_t c;
        std::int32_t found;
    } cases[] = {
        {"xyzq", 'Z', 2}, {"xyzZ", 'z', 2}, {"abc", 'q', -1}, {"", 'a', -1}, {"ab\xE9", 0xE9, 2}, {"ab\xE9", 0xC9, -1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(as_int(guest.call(epoc::des8_locate_fold, guest.put_desc8(k.text), k.c)), k.found);
        std::u16string units;
        // The bytes are taken as unsigned: where plain char is signed, 0xE9 would widen to 0xFFE9
        // and the 16-bit row would search a different text.
        for (unsigned char b : k.text) {
            units.push_back(b);
        }
        EXPECT_EQ(as_int(guest.call(epoc::des16_locate_fold, desc16(units), k.c)), k.found);
    }
    // A pointer descriptor whose data is not mapped.
    const std::uint32_t bad[2] = {(1u << 28) | 4, 0x10};
    EXPECT_EQ(as_int(guest.call(epoc::des8_locate_fold, guest.put(bad, 8), 'a')), -38);
}

// Matching answers 0 or -1 and never a position in these rows; finding answers the position. Mode
// 1 ignores case and mode 0 does not. The row "a+b(c)" shows that characters special to regular
// expressions stand for themselves, and "a\nb" that a star does not cross a line end.
TEST_F(text_calls_test, wildcard_matching_covers_the_whole_text_and_finding_the_leftmost_run) {
    const struct {
        std::string text;
        std::string pattern;
        std::int32_t mode;
        std::int32_t matched;
    } matches[] = {
        {"photo.jpg", "*.JPG", 1, 0},
        {"photo.jpg", "*.JPG", 0, -1},
        {"photo.jpg", "ph?to.jpg", 0, 0},
        {"photo.jpg", "photo", 0, -1},
        {"a+b(c)", "a+b(c)", 0, 0},
        {"a\nb", "a*b", 0, -1},
        {"abc", "\xFF*", 0, -1},
    };
    for (const auto &k : matches) {
        SCOPED_TRACE(k.pattern);
        EXPECT_EQ(as_int(guest.call(epoc::des8_match, guest.put_desc8(k.text), guest.put_desc8(k.pattern),
            static_cast<std::uint32_t>(k.mode))), k.matched);
        // Widening here goes through plain char, so the pattern's 0xFF may become 0xFFFF instead
        // of 0x00FF. The row expects -1 either way, as "abc" holds neither.
        EXPECT_EQ(as_int(guest.call(epoc::des16_match, desc16(std::u16string(k.text.begin(), k.text.end())),
            desc16(std::u16string(k.pattern.begin(), k.pattern.end())), static_cast<std::uint32_t>(k.mode))),
            k.matched);
    }

    // A byte that is no UTF-8 is matched by no wildcard; the 16-bit text holds U+00FF instead.
    EXPECT_EQ(as_int(guest.call(epoc::des8_match, guest.put_desc8("\xFF"), guest.put_desc8("*"), 0)), -1);
    EXPECT_EQ(as_int(guest.call(epoc::des16_match, desc16(u"\u00ff"), desc16(u"*"), 0)), 0);

    // The two folding rows differ in the lowest mode bit alone: 0x101 finds "WORLD" at 6, 0x100
    // does not. "ba" occurs in "ababab" at 1 and 3, and 1 is the answer. An empty pattern is not
    // found, rather than found at 0, and a negative length is refused with -6.
    const struct {
        std::string text;
        std::string pattern;
        std::int32_t length;
        std::uint32_t mode;
        std::int32_t found;
    } finds[] = {
        {"hello world", "wor", 3, 0, 6},
        {"hello world", "w*d", 3, 0, 6},
        {"hello world", "xyz", 3, 0, -1},
        {"hello world", "WORLD", 5, 0x101, 6},
        {"hello world", "WORLD", 5, 0x100, -1},
        {"ababab", "ba", 2, 0, 1},
        {"hello", "", 0, 0, -1},
        {"hello", "l", -1, 0, -6},
    };
    for (const auto &k : finds) {
        SCOPED_TRACE(k.pattern);
        // These calls take the pattern as a bare address with a separate length, not as a
        // descriptor. The added terminator also means that the empty pattern still puts one byte
        // in guest memory and has an address of its own.
        const std::uint32_t pattern = guest.put(k.pattern.data(), static_cast<std::uint32_t>(k.pattern.size() + 1));
        EXPECT_EQ(as_int(guest.call(epoc::desc8_find, guest.put_desc8(k.text), pattern,
            static_cast<std::uint32_t>(k.length), k.mode)), k.found);
        const std::u16string wide_pattern(k.pattern.begin(), k.pattern.end());
        const std::uint32_t pattern16 = guest.put(wide_pattern.data(), static_cast<std::uint32_t>(wide_pattern.size() * 2 + 2));
        EXPECT_EQ(as_int(guest.call(epoc::desc16_find, desc16(std::u16string(k.text.begin(), k.text.end())),
            pattern16, static_cast<std::uint32_t>(k.length), k.mode)), k.found);
    }
    // Offsets count the text's own units, also past characters UTF-8 spells in several bytes.
    const std::u16string accented = u"\u00e9t\u00e9 d\u2019or";
    const std::u16string needle = u"d";
    // The d is unit 4 of the text; counted in UTF-8 bytes it would be 6, as each accented letter
    // takes two.
    EXPECT_EQ(as_int(guest.call(epoc::desc16_find, desc16(accented), guest.put(needle.data(), 2), 1, 0)), 4);
    // The descriptor is good here and the pattern address is not, which answers -6 instead of the
    // -38 of a bad descriptor.
    EXPECT_EQ(as_int(guest.call(epoc::desc8_find, guest.put_desc8("abc"), 0x10, 2, 0)), -6);
}

// The calls go through three levels: a published record holds table addresses, a table holds
// string addresses, and a string ends at its zero unit. The tables therefore have to be in guest
// memory before the record is built.
TEST_F(text_calls_test, locale_strings_come_from_the_language_record_and_bad_indexes_panic) {
    // The record's tables: one string per entry, each ended by a zero unit.
    const auto table = [&](const std::vector<std::u16string> &texts) {
        // The strings go in first because the table is made of their addresses.
        std::vector<std::uint32_t> addresses;
        for (const std::u16string &text : texts) {
            addresses.push_back(guest.put(text.c_str(), static_cast<std::uint32_t>(text.size() * 2 + 2)));
        }
        return guest.put(addresses.data(), static_cast<std::uint32_t>(addresses.size() * 4));
    };
    std::vector<std::u16string> suffixes;
    for (int day = 1; day <= 31; day++) {
        // Days 11 to 13 must be tested before the last digit, or 11 would get "st". Day 22 ends in
        // 2 and gets "nd". The list starts at day 1, so a day's entry is at index day - 1.
        const int last = day % 10;
        suffixes.push_back(day >= 11 && day <= 13 ? u"th" : last == 1 ? u"st" : last == 2 ? u"nd" : last == 3 ? u"rd" : u"th");
    }
    // Eight words make the 32 bytes given to the property below. The order of the six addresses is
    // part of the layout: suffixes, day names, short day names, month names, short month names,
    // then am and pm.
    const std::uint32_t record[8] = {1, table(suffixes),
        table({u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"}),
        table({u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"}),
        table({u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September",
            u"October", u"November", u"December"}),
        table({u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"}),
        table({u"am", u"pm"}), 0};

    using locale_call = void (*)(kernel_system *, std::uint32_t, ptr<epoc::des16>);
    // The buffer starts out as "-", so a call that writes nothing can be told from one that writes
    // an empty string. The maximum counts units.
    const auto text_of = [&](locale_call call, std::uint32_t index, std::uint32_t max = 32) {
        const std::uint32_t at = guest.put_buf<char16_t>(max, u"-");
        guest.call(call, index, at);
        return guest.buf_text<char16_t>(at);
    };
    EXPECT_EQ(text_of(epoc::locale_month_name_eka1, 1), u"-") << "no record published yet";

    auto *locale = guest.kern()->properties().create(epoc::locale_language_category, epoc::locale_language_key);
    locale->define(service::property_bin, 32);
    // Every check below reads this record, so the test stops here if it was not stored.
    ASSERT_TRUE(locale->set(reinterpret_cast<const std::uint8_t *>(record), 32));

    // Indexes count from zero: month 1 is February, day name 6 is Sunday, and suffix 21 belongs to
    // the 22nd.
    EXPECT_EQ(text_of(epoc::locale_month_name_eka1, 1), u"February");
    EXPECT_EQ(text_of(epoc::locale_month_name_abb_eka1, 11), u"Dec");
    EXPECT_EQ(text_of(epoc::locale_day_name_eka1, 6), u"Sunday");
    EXPECT_EQ(text_of(epoc::locale_day_name_abb_eka1, 0), u"Mon");
    EXPECT_EQ(text_of(epoc::locale_date_suffix_eka1, 0), u"st");
    EXPECT_EQ(text_of(epoc::locale_date_suffix_eka1, 21), u"nd");
    EXPECT_EQ(text_of(epoc::locale_date_suffix_eka1, 30), u"st");
    EXPECT_EQ(text_of(epoc::locale_am_pm_eka1, 1), u"pm");
    EXPECT_EQ(text_of(epoc::locale_am_pm_eka1, 1, 1), u"-") << "too long for the buffer: unchanged";

    // The small indexes are each the first one past the end of their table, such as 12 for twelve
    // months. 0xFFFFFFFF is -1 read as unsigned. Day and month names panic with 184, suffixes and
    // am/pm with 69.
    const struct {
        locale_call call;
        std::uint32_t index;
        std::int32_t reason;
    } panics[] = {
        {epoc::locale_month_name_eka1, 12, 184},
        {epoc::locale_month_name_eka1, 0xFFFFFFFF, 184},
        {epoc::locale_day_name_eka1, 7, 184},
        {epoc::locale_date_suffix_eka1, 31, 69},
        {epoc::locale_am_pm_eka1, 2, 69},
    };
    for (const auto &k : panics) {
        SCOPED_TRACE(k.index);
        // The panic ends the calling thread, so each row makes its own victim and becomes it
        // before the call. The added reference keeps the object alive until its exit details have
        // been read.
        thread *victim = guest.machine.make_thread(guest.pr, "victim");
        ASSERT_TRUE(guest.machine.become(victim));
        victim->add_ref();
        text_of(k.call, k.index);
        EXPECT_EQ(victim->get_exit_type(), entity_exit_type::panic);
        EXPECT_EQ(victim->get_exit_reason(), k.reason);
        EXPECT_EQ(victim->get_exit_category(), u"USER");
        victim->release_ref();
    }
}
