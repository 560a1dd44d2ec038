// Package records in their stored form: both format versions round-trip, the layout's quirks
// give the bytes the format has, every text is the SCSU that ICU reads, and the target check.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/chunkyseri.h"
#include "package/package_record.h"

using namespace ulmaro;

namespace {

// Gives nearly every field, text and list a value of its own, so that a field lost or read at the
// wrong width shows in the stored bytes or the checks. The argument goes into format_minor alone:
// the language and name lists are filled for minor 3 too, and the round trip shows what becomes of
// them there.
manager::package_record rich_record(std::uint16_t minor) {
    manager::package_record r;
    r.uid = 0x20001234;
    r.package_name = u"Game";
    r.vendor_name = u"Vendor";
    r.index = 3;
    r.sids = {0x20001235, 0x20001236};
    r.drives = 1u << 2;
    // The first hash carries two bytes and the second none, so a filled and an empty byte string
    // are both stored.
    r.controllers = {{{2, 7, 300}, 0, {1, "\x01\x02"}}, {{2, 8, 1}, 1, {1, ""}}};
    r.version = {2, 7, 300};
    r.token_flag = 1;
    r.install_drive_mask = 4;
    r.vendor_text = u"Vendor Ltd";
    r.install_type = manager::install_type_augmentation;
    r.dependencies = {{0x101F7961, {3, 0, 0}, {5, 0, 9}}};
    r.embedded_packages = {{0x20005678, u"Lib", u"Inner", 0}};
    r.properties = {{1, -1}, {-7, 70}};
    manager::file_description f;
    f.target = common::guest_path(u"c:\\sys\\bin\\game.exe");
    f.mime_type = u"x-epoc/x-sisx-app";
    f.hash = {1, "abc"};
    f.operation = 1;
    // Needs more than 32 bits: a length cut to its low half would come back as 0x23456789.
    f.length = 0x123456789;
    f.index = 4;
    f.sid = 0x20001235;
    r.files = {f};
    r.in_rom = 1;
    r.status_flag_1 = 1;
    r.status_flag_2 = 2;
    r.status_flag_3 = 3;
    r.format_minor = minor;
    r.status_level = 400;
    r.status_word = 9;
    r.install_time = 63'800'000'000'000'000;
    r.status_block = {40, 50, 1, 2, 3, 0, 4};
    r.index_list = {5, 6};
    r.languages = {1, 2};
    r.name_list = {u"Spiel"};
    r.vendor_names = {u"Anbieter", u"Vendeur"};
    r.removable = 0;
    return r;
}

// Reads a record through absorb. The byte buffer is this function's own and goes away with the
// call, so the returned record must own everything it read.
manager::package_record read_back(std::vector<std::uint8_t> bytes) {
    manager::package_record r;
    common::chunkyseri seri(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    r.absorb(seri);
    return r;
}

std::string hex(const std::vector<std::uint8_t> &bytes) {
    return test::to_hex(bytes.data(), bytes.size());
}

} // namespace

TEST(package_record, round_trips_in_both_formats) {
    for (const std::uint16_t minor : {3, 4}) {
        SCOPED_TRACE(minor);
        manager::package_record original = rich_record(minor);
        const std::vector<std::uint8_t> bytes = manager::serialize_record(original);
        manager::package_record again = read_back(bytes);
        // Comparing the bytes covers the fields that are stored, but a field that writing and
        // reading both left out would still give equal bytes. The checks below compare some values
        // with the original for that reason.
        EXPECT_EQ(manager::serialize_record(again), bytes);
        EXPECT_EQ(again.uid, original.uid);
        EXPECT_EQ(again.files.at(0).target, original.files[0].target);
        EXPECT_EQ(again.files.at(0).length, 0x123456789u);
        EXPECT_EQ(again.controllers.at(0).version.build, 300);
        EXPECT_EQ(again.embedded_packages.at(0).package_name, u"Lib");
        // Format 3 does not store these lists, so the values rich_record gave them are gone after
        // reading. That is the format's rule and not a failed round trip.
        if (minor == 3) {
            EXPECT_TRUE(again.languages.empty());
            EXPECT_TRUE(again.vendor_names.empty());
        } else {
            EXPECT_EQ(again.languages, original.languages);
            EXPECT_EQ(again.name_list, original.name_list);
            EXPECT_EQ(again.vendor_names, original.vendor_names);
        }
    }
    // The 5.4 record stores three more counts, each 0 when its list is empty.
    manager::package_record plain53;
    manager::package_record plain54;
    plain54.format_minor = 4;
    // Three counts of four bytes make the 12. The other record leaves format_minor at its default,
    // which is 3, as the 0300 in the golden bytes shows.
    EXPECT_EQ(manager::serialize_record(plain54).size(), manager::serialize_record(plain53).size() + 12);
    EXPECT_EQ(manager::package_record{}.files_size(), 0u);
    // The total is 64 bits wide: a single file of 0x123456789 bytes already passes what 32 bits
    // hold.
    EXPECT_EQ(rich_record(4).files_size(), 0x123456789u);
}

// Holds the layout to bytes written out by hand. A round trip cannot do this, since a change made
// to writing and reading alike would pass it.
TEST(package_record, golden_bytes) {
    manager::package_record r;
    // Numbers are stored with the low byte first, so this one appears as 44332211.
    r.uid = 0x11223344;
    r.version = {1, 0, 0};
    // A controller's version takes four bytes, one each for 1 and 2 and two for the build: 0x0304
    // gives 01 02 04 03, and the format holds it three times over. The record's own version takes
    // twelve bytes, four for each part. Algorithm 5 is stored as 1.
    r.controllers = {{{1, 2, 0x0304}, 0, {5, ""}}};
    // A value other than 0 or 1 is written as it stands, but reads back as 0, so this field does
    // not survive a round trip.
    r.in_rom = 2;
    r.files.resize(1);
    // Four characters give the count byte 0x10, which is 4 times 4, followed by one byte for each
    // ASCII character.
    r.files[0].target = common::guest_path(u"c:\\a");
    r.files[0].hash.algorithm = 5;
    const std::string expected = std::string("44332211") + "00" + "00" + "00000000"  // uid, two empty texts, index
        + "00000000" + "00000000" + "00000000"                                     // drives, drive state, no SIDs
        + "01000000" + "01020403" "01020403" "01020403" + "00000000" + "01000000" + "02"  // one controller
        + "01000000" "00000000" "00000000"                                         // version 1.0.0
        + "00000000" "00000000" "00000000" "00000000"                              // token words
        + "0500" "0300" + "00" + "00000000"                                        // format, vendor text, type
        + "02000000" + "00000000" "00000000" "00000000" "00000000"                 // in ROM 2, flags, level, word
        + "0000000000000000" + "00000000" "00000000" "00000000"                    // time, no lists
        + "01000000" + "10" "633a5c61" + "00" + "00000000" "00000000" + "01000000" "02"  // file, algorithm 1
        + "0000000000000000" "00000000" "00000000"
        + std::string(72, '0') + "00000000" + "00000000" "00000000";               // status block, rest
    manager::package_record copy = r;
    const std::vector<std::uint8_t> bytes = manager::serialize_record(copy);
    EXPECT_EQ(hex(bytes), expected);
    const manager::package_record again = read_back(bytes);
    EXPECT_EQ(again.in_rom, 0u) << "a stored 2 is not in ROM";
    EXPECT_EQ(again.controllers.at(0).hash.algorithm, 1u);
    EXPECT_EQ(again.version.major, 1);
}

TEST(package_record, texts_are_the_scsu_icu_reads) {
    // The reference decoder is an outside program, and without it the test fails here instead of
    // passing unchecked.
    ASSERT_TRUE(test::have_tool("uconv"));
    // Accented Latin, Chinese and plain ASCII, of 8, 6 and 5 units. Their count bytes are 32, 24
    // and 20.
    const std::u16string texts[] = {u"\u00e9t\u00e9 caf\u00e9", u"\u6e38\u620f\u4e2d\u6587\u540d\u79f0", u"plain"};
    // Each text in turn into each text of the record: the bytes it adds over an empty text are
    // its count and its SCSU form.
    const std::vector<void (*)(manager::package_record &, const std::u16string &)> places = {
        [](manager::package_record &r, const std::u16string &t) { r.package_name = t; },
        [](manager::package_record &r, const std::u16string &t) { r.vendor_name = t; },
        [](manager::package_record &r, const std::u16string &t) { r.vendor_text = t; },
        [](manager::package_record &r, const std::u16string &t) { r.embedded_packages.back().vendor_name = t; },
        [](manager::package_record &r, const std::u16string &t) { r.files.back().target = common::guest_path(t); },
        [](manager::package_record &r, const std::u16string &t) { r.files.back().mime_type = t; },
        [](manager::package_record &r, const std::u16string &t) { r.vendor_names.back() = t; },
    };
    for (const std::u16string &text : texts) {
        for (std::size_t place = 0; place < places.size(); place++) {
            manager::package_record empty;
            // The vendor name list is stored from format 4 on; in format 3 the last place would
            // add no bytes.
            empty.format_minor = 4;
            // One element in each list makes back() valid for the places above. As both records
            // have the same elements, the text is the one difference between them.
            empty.embedded_packages.resize(1);
            empty.files.resize(1);
            empty.vendor_names.resize(1);
            manager::package_record with = empty;
            places[place](with, text);
            const std::vector<std::uint8_t> a = manager::serialize_record(empty);
            const std::vector<std::uint8_t> b = manager::serialize_record(with);
            ASSERT_GT(b.size(), a.size());
            std::size_t at = 0;
            // The loop needs a differing byte to stop at. There is one, because the text's count
            // byte is 0 in the empty record and at least 20 in the other.
            while (a[at] == b[at]) {
                at++;
            }
            // One count byte (twice twice the length, below 128 units) replaced the empty one.
            EXPECT_EQ(b[at], text.size() * 4) << place;
            // Both counts take one byte, so the difference in size is the length of the encoded
            // text. For "plain" that is 5 bytes, starting just after the count 20.
            const std::vector<std::uint8_t> scsu(b.begin() + at + 1, b.begin() + at + 1 + (b.size() - a.size()));
            EXPECT_EQ(test::uconv("SCSU", "UTF-16LE", scsu), test::utf16le(text)) << "place " << place;
            manager::package_record again = read_back(b);
            EXPECT_EQ(manager::serialize_record(again), b);
        }
    }
}

TEST(package_record, valid_targets) {
    struct row {
        std::u16string target;
        bool valid;
    };
    // A target needs a letter, a colon and a separator, of either kind. Empty and ".." components
    // are refused, while a name that merely starts with a dot passes. Characters outside ASCII are
    // refused below sys\bin, in whatever case it is spelled, but not below data. The longest
    // target is 256 characters: 3 for the drive and 253 more pass, 254 do not.
    const row rows[] = {
        {u"C:\\", true},
        {u"C:", false},
        {u"1:\\x", false},
        {u"C:x\\y", false},
        {u"C:\\\\x", false},
        {u"C:\\..\\x", false},
        {u"C:\\a\\..\\b", false},
        {u"C:\\a\\.b", true},
        {u"C:/a/b.txt", true},
        {u"c:\\sys\\bin\\\u00e9.exe", false},
        {u"c:\\SYS\\BIN\\game.exe", true},
        {u"c:\\data\\\u00e9.txt", true},
        {u"c:\\" + std::u16string(253, u'a'), true},
        {u"c:\\" + std::u16string(254, u'a'), false},
    };
    for (const row &r : rows) {
        manager::file_description f;
        f.target = common::guest_path(r.target);
        EXPECT_EQ(f.has_valid_target(), r.valid) << common::guest_path(r.target).string();
    }
}

TEST(package_record, hostile_counts_do_not_size_lists) {
    // A record whose SID count claims four billion entries after a few bytes.
    std::vector<std::uint8_t> bytes = {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0};
    // The ten bytes above are the UID, two empty texts and the index. These eight zeros are the
    // drives and the drive state, which puts the next four bytes where the SID count belongs.
    bytes.resize(bytes.size() + 8, 0);
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4});
    const manager::package_record r = read_back(bytes);
    // The four bytes left could have held one SID, yet none is kept. What was read before the
    // count stays, as the UID shows.
    EXPECT_TRUE(r.sids.empty());
    EXPECT_EQ(r.uid, 0x11223344u);
    // A target holding NUL reads as no path.
    manager::package_record named;
    named.files.resize(1);
    named.files[0].target = common::guest_path(u"c:\\ab");
    std::vector<std::uint8_t> stored = manager::serialize_record(named);
    const std::string pattern = "c:\\ab";
    const auto at = std::search(stored.begin(), stored.end(), pattern.begin(), pattern.end());
    ASSERT_NE(at, stored.end());
    // Overwrites the "a" and leaves the count as it was, so the NUL lies inside the text. The
    // whole target is dropped, not cut back to the part before it.
    at[3] = 0;
    EXPECT_TRUE(read_back(stored).files.at(0).target.empty());
}
