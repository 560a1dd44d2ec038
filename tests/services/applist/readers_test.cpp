// The registration file readers over the fixtures of make_registrations.py: both .aif forms,
// caption files, EKA2 registration and localisable resources, their icons, and the lengths in
// them that must not become reads or allocations.

#include <gtest/gtest.h>

#include <functional>

#include "common/stream.h"
#include "services/applist/registration_readers.h"
#include "applist_fixture.h"
#include "support/memory_bound.h"

using namespace ulmaro;
namespace apa = ulmaro::epoc::apa;

namespace {

enum class reader { aif, caption, registration, localisable };

// One row of the table: a fixture file, the reader to run on it and what must come out. read_case
// is the only place that turns a row into calls.
struct reader_case {
    const char *name;
    const char *file;
    reader kind;
    // The wanted language for .aif files. Registration rows use it as a flag instead, where
    // anything but 0 is passed on as true; caption and localisable rows ignore it.
    std::uint32_t language;
    bool result;
    // Null when the result says enough. It also runs after a failed read, so a row can check what
    // the reader had written before it gave up.
    std::function<void(const apa_app_registry &)> check;
};

std::u16string caption(const apa_buf_des16<256> &des) {
    return des.text();
}

// Seeds a registration with known old values, runs one reader over the file and compares. The
// seeds let a row tell a field that was overwritten from one that was left alone, which an empty
// registration could not show.
void read_case(const reader_case &c) {
    SCOPED_TRACE(c.name);
    // The stream is given a pointer into this vector, so the vector has to live as long as the
    // stream does.
    const std::vector<std::uint8_t> bytes = test::applist_fixture_bytes(std::string("readers/") + c.file);
    common::ro_buf_stream stream(bytes.data(), bytes.size());
    apa_app_registry reg;
    // A reader that sets an empty caption leaves "", while one that skips the field leaves
    // "Before". The rows for cut and NUL captions depend on that difference.
    reg.info.long_caption.assign(u"Before");
    reg.info.short_caption.assign(u"Before");
    // Tells appending from replacing: the store form keeps this entry and adds its own after it,
    // while the resource form and a registration with data types end up without it.
    reg.data_types.push_back({99, "old/type"});
    bool result = false;
    switch (c.kind) {
    case reader::aif:
        result = apa::read_app_registration(stream, reg, 2, c.language);
        break;
    case reader::caption:
        result = apa::read_caption_file(stream, reg);
        break;
    case reader::registration:
        // The 2 is the drive number of C, which is why the expected application paths start with
        // "C:". Only the reg_dll.bin row passes false for the last argument.
        result = apa::read_registration_info(stream, reg, 2, c.language != 0);
        break;
    case reader::localisable:
        result = apa::read_localisable_info(stream, reg, 2);
        break;
    }
    EXPECT_EQ(result, c.result);
    if (c.check) {
        c.check(reg);
    }
}

// Priorities are signed, and -2 checks that the sign survives the read. The order is that of the
// file.
const std::vector<std::pair<std::int32_t, std::string>> wav_and_text = {{-2, "audio/x-wav"}, {5, "text/plain"}};

// Plain pairs can be compared as a whole list, so one check covers the number of entries, their
// values and their order.
std::vector<std::pair<std::int32_t, std::string>> types_of(const apa_app_registry &reg) {
    std::vector<std::pair<std::int32_t, std::string>> out;
    for (const apa_data_type &type : reg.data_types) {
        out.emplace_back(type.priority, type.type);
    }
    return out;
}

// An .aif file gives one caption, which goes into both fields. The caption and localisable readers
// set the two separately, so their rows mostly compare them one at a time.
void both_captions(const apa_app_registry &reg, const std::u16string &text) {
    EXPECT_EQ(caption(reg.info.short_caption), text);
    EXPECT_EQ(caption(reg.info.long_caption), text);
}

} // namespace

// Each row gets a fresh registration, so their order does not matter. An ASSERT inside a row's
// lambda leaves only that lambda, and the rows after it still run.
TEST(applist_readers, cases) {
    const std::vector<reader_case> cases = {
        {"store caption in the wanted language", "store_languages.aif", reader::aif, 2, true,
            [](const apa_app_registry &r) {
                // Language 2 picks "Beta". The next row asks the same file for language 3, which
                // it does not have, and gets the first caption, "Alpha".
                both_captions(r, u"Beta");
                EXPECT_EQ(r.info.uid, 0x10001001u);
            }},
        {"store caption of another language: the first", "store_languages.aif", reader::aif, 3, true,
            [](const apa_app_registry &r) { both_captions(r, u"Alpha"); }},
        {"store caption: the first non-empty", "store_gamma.aif", reader::aif, 3, true,
            [](const apa_app_registry &r) { both_captions(r, u"Gamma"); }},
        {"store caption in SCSU windows", "store_greek.aif", reader::aif, 1, true,
            [](const apa_app_registry &r) { both_captions(r, u"Άλφα Ωμέγα"); }},
        {"store without a section count", "store_sections_missing.aif", reader::aif, 1, true,
            [](const apa_app_registry &r) {
                EXPECT_EQ(r.data_types.size(), 1u);  // the one set before
                // Without a section count the file is still accepted: the capabilities below are
                // read, and the lists stay as they were.
                EXPECT_TRUE(r.views.empty());
                EXPECT_EQ(r.caps.attributes, 1u);
                EXPECT_EQ(r.caps.embeddability, 2);
                EXPECT_EQ(r.caps.supports_new_file, 1);
                EXPECT_EQ(r.caps.launch_in_background, 1);
                EXPECT_EQ(r.caps.group_name.text(), u"Games");
            }},
        {"store with 0 sections", "store_sections_0.aif", reader::aif, 1, true,
            [](const apa_app_registry &r) { EXPECT_TRUE(r.views.empty() && r.owned_files.empty()); }},
        {"store with 1 section: data types", "store_sections_1.aif", reader::aif, 1, true,
            [](const apa_app_registry &r) {
                // The seeded entry comes first and the two from the file after it, three in all,
                // since the store form appends to the list.
                auto expected = wav_and_text;
                expected.insert(expected.begin(), {99, "old/type"});
                EXPECT_EQ(types_of(r), expected);
                EXPECT_TRUE(r.views.empty());
            }},
        {"store with 2 sections: views", "store_sections_2.aif", reader::aif, 2, true,
            [](const apa_app_registry &r) {
                // Stops here on an empty list, as indexing it below would be undefined behaviour.
                // With language 2 the view's caption is "Vue"; the row for 3 sections asks for
                // language 1 and gets "View".
                ASSERT_EQ(r.views.size(), 1u);
                EXPECT_EQ(r.views[0].uid, 0x1000AAAAu);
                EXPECT_EQ(r.views[0].screen_mode, 1);
                EXPECT_EQ(r.views[0].icon_count, 3);
                EXPECT_EQ(r.views[0].caption, u"Vue");
                EXPECT_TRUE(r.owned_files.empty());
            }},
        {"store with 3 sections: owned files", "store_sections_3.aif", reader::aif, 1, true,
            [](const apa_app_registry &r) {
                // at() throws on an empty list, so a missing view fails the test with an exception
                // and does not read outside the list.
                EXPECT_EQ(r.views.at(0).caption, u"View");
                EXPECT_EQ(r.owned_files, std::vector<std::u16string>{u"C:\\data\\saves.dat"});
            }},
        {"capability version 2", "store_caps_v2.aif", reader::aif, 1, true,
            [](const apa_app_registry &r) {
                EXPECT_EQ(r.caps.launch_in_background, 1);
                // The group name stays empty with this version, and the record is accepted all the
                // same.
                EXPECT_EQ(r.caps.group_name.length(), 0u);
                EXPECT_EQ(r.caps.attributes, 1u);
            }},
        {"capability version 4", "store_caps_v4.aif", reader::aif, 1, true,
            [](const apa_app_registry &r) { EXPECT_EQ(r.caps.attributes, 6u); }},
        {"store of the other second UID", "store_not_aif.aif", reader::aif, 1, false, nullptr},
        {"another first UID", "other_uid.aif", reader::aif, 1, false, nullptr},
        {"store cut short", "store_short.aif", reader::aif, 1, false, nullptr},
        {"resource form, wanted language", "resource_form.aif", reader::aif, 2, true,
            [](const apa_app_registry &r) {
                both_captions(r, u"Two");
                EXPECT_EQ(r.info.uid, 0x10002001u);
                EXPECT_EQ(r.icon_count, 2);
                EXPECT_EQ(r.caps.is_hidden, 1);
                // A negative value, so the sign must survive the read here too.
                EXPECT_EQ(r.caps.embeddability, -2);
                EXPECT_EQ(r.caps.supports_new_file, 1);
                // Only the lowest bit is compared; the other attribute bits are left open.
                EXPECT_EQ(r.caps.attributes & 1u, 1u);
                EXPECT_EQ(r.caps.group_name.text(), u"GGGGG");
                // The seeded "old/type" is gone: the resource form replaces the list of data types
                // where the store form adds to it.
                EXPECT_EQ(types_of(r), (std::vector<std::pair<std::int32_t, std::string>>{{-2, "image/png"}}));
                ASSERT_EQ(r.views.size(), 2u);
                EXPECT_EQ(r.views[0].caption, u"Solo");
                EXPECT_EQ(r.views[1].uid, 0x1000B002u);
                EXPECT_EQ(r.views[1].screen_mode, 2);
                // View captions follow the wanted language as well: "Deux" for language 2, and
                // "Un" in the next row, where language 4 falls back to the first.
                EXPECT_EQ(r.views[1].caption, u"Deux");
                EXPECT_EQ(r.owned_files, (std::vector<std::u16string>{u"Save.dat", u"Other.dat"}));
            }},
        {"resource form, another language", "resource_form.aif", reader::aif, 4, true,
            [](const apa_app_registry &r) {
                // Only a language that is absent falls back to the first caption. The row after
                // this one has the wanted language with an empty text, and there the empty text
                // wins and replaces "Before".
                both_captions(r, u"One");
                EXPECT_EQ(r.views.at(1).caption, u"Un");
            }},
        {"resource form, an empty caption in the wanted language", "resource_empty_two.aif", reader::aif, 2, true,
            [](const apa_app_registry &r) { both_captions(r, u""); }},
        {"resource form reads an LTEXT of 200", "resource_ltext200.aif", reader::aif, 1, true,
            [](const apa_app_registry &r) { EXPECT_EQ(r.caps.group_name.length(), 0u); }},
        {"resource form whose embedded length passes the file", "resource_cut.aif", reader::aif, 1, false, nullptr},
        {"caption file", "caption.rsc", reader::caption, 0, true,
            [](const apa_app_registry &r) {
                // The file holds the long caption first and the short one second; the rows with
                // cut texts show this order.
                EXPECT_EQ(caption(r.info.long_caption), u"Long name");
                EXPECT_EQ(caption(r.info.short_caption), u"Short");
            }},
        {"caption file whose first text is cut", "caption_first_cut.rsc", reader::caption, 0, false,
            [](const apa_app_registry &r) { both_captions(r, u"Before"); }},
        {"caption file whose second text is cut", "caption_second_cut.rsc", reader::caption, 0, false,
            [](const apa_app_registry &r) {
                // The long caption was stored before the second text turned out to be cut, and a
                // failed read does not undo it. A caller has to look at the result and not at the
                // fields.
                EXPECT_EQ(caption(r.info.long_caption), u"Long name");
                EXPECT_EQ(caption(r.info.short_caption), u"Before");
            }},
        {"caption file whose first text starts with NUL", "caption_nul.rsc", reader::caption, 0, true,
            [](const apa_app_registry &r) {
                // A text that starts with NUL leaves the old long caption in place, and the reader
                // still goes on to the second text.
                EXPECT_EQ(caption(r.info.long_caption), u"Before");
                EXPECT_EQ(caption(r.info.short_caption), u"Shown");
            }},
        {"registration in the programs folder", "reg_game.bin", reader::registration, 1, true,
            [](const apa_app_registry &r) {
                // The path is put together from the drive, the programs folder, the name and the
                // extension. The row for the non-native application gets a private folder instead
                // of the programs folder.
                EXPECT_EQ(r.info.app_path.text(), u"C:\\system\\programs\\Game.exe");
                EXPECT_EQ(types_of(r), (std::vector<std::pair<std::int32_t, std::string>>{{5, "audio/wav"}}));
                EXPECT_EQ(r.caps.group_name.text(), u"Games");
                EXPECT_EQ(r.caps.embeddability, 1);
                EXPECT_TRUE(r.localisable_resource_path.empty());
            }},
        {"registration of a library, last component only", "reg_dll.bin", reader::registration, 0, true,
            [](const apa_app_registry &r) {
                EXPECT_EQ(r.info.app_path.text(), u"C:\\Game.dll");
                // The list was read and is empty, so the seeded entry is gone. In the row that
                // ends after the attributes the list is not reached, and the seeded entry stays.
                EXPECT_TRUE(r.data_types.empty());
            }},
        {"registration of a non-native application", "reg_nonnative.bin", reader::registration, 1, true,
            [](const apa_app_registry &r) { EXPECT_EQ(r.info.app_path.text(), u"C:\\private\\102033e6\\Game.jar"); }},
        {"registration ending after the attributes", "reg_attributes_only.bin", reader::registration, 1, true,
            [](const apa_app_registry &r) {
                EXPECT_EQ(r.info.app_path.text(), u"C:\\system\\programs\\Game.exe");
                EXPECT_EQ(r.data_types.size(), 1u);
                EXPECT_EQ(r.caps.group_name.length(), 0u);
            }},
        // A NUL inside the name would make no path to launch: no application is read.
        {"registration whose app file holds a NUL", "reg_inner_nul.bin", reader::registration, 1, false, nullptr},
        {"non-native registration whose app file holds a NUL", "reg_nonnative_nul.bin", reader::registration, 1,
            false, nullptr},
        {"registration with -1 data types", "reg_minus_one.bin", reader::registration, 1, true,
            [](const apa_app_registry &r) { EXPECT_EQ(r.data_types.size(), 1u); }},
        {"registration whose app file has an LTEXT of 200", "reg_app_200.bin", reader::registration, 1, false,
            nullptr},
        {"registration whose group name has an LTEXT of 200", "reg_group_200.bin", reader::registration, 1, true,
            [](const apa_app_registry &r) {
                // A bad length in the group name costs only the group name, and the entry for the
                // old data type stays. The same length in the application file, one row earlier,
                // fails the whole read, since nothing could be launched without that name.
                EXPECT_EQ(r.caps.group_name.length(), 0u);
                EXPECT_EQ(r.data_types.size(), 1u);
            }},
        {"localisable information", "loc_game.bin", reader::localisable, 0, true,
            [](const apa_app_registry &r) {
                EXPECT_EQ(caption(r.info.short_caption), u"Game");
                EXPECT_EQ(caption(r.info.long_caption), u"Game long");
                EXPECT_EQ(r.icon_count, 2);
                // Icon paths stay without a drive letter, as in the file, although the reader is
                // given the drive. The same holds for the view's icon file below.
                EXPECT_EQ(r.icon_file_path.text(), u"\\resource\\apps\\game.mif");
                ASSERT_EQ(r.views.size(), 1u);
                EXPECT_EQ(r.views[0].uid, 0x1000C001u);
                EXPECT_EQ(r.views[0].caption, u"Map");
                EXPECT_EQ(r.views[0].icon_count, 1);
                EXPECT_EQ(r.views[0].icon_file.text(), u"\\resource\\apps\\map.mif");
            }},
        {"localisable short caption with an LTEXT of 200", "loc_200.bin", reader::localisable, 0, false, nullptr},
        {"localisable icon file holding NUL", "loc_nul.bin", reader::localisable, 0, false,
            [](const apa_app_registry &r) { EXPECT_TRUE(r.icon_file_path.empty()); }},
    };
    for (const reader_case &c : cases) {
        read_case(c);
    }
}

namespace {

struct icon_read {
    bool result;
    std::vector<apa_app_icon> icons;
};

// The file's bytes end with this call, so the bitmaps checked afterwards must hold their own copy
// of the pixels. The caller supplies the bitmap counter because it looks at what is still live
// after the read. A rom of 0 makes the reader create bitmaps; another value is the base address
// for icons used in place.
icon_read read_icons(const char *file, test::counting_bitmaps &fbs, std::uint32_t rom = 0) {
    const std::vector<std::uint8_t> bytes = test::applist_fixture_bytes(std::string("readers/") + file);
    common::ro_buf_stream stream(bytes.data(), bytes.size());
    icon_read out;
    out.result = apa::read_aif_icons(stream, &fbs, out.icons, rom);
    return out;
}

} // namespace

TEST(applist_readers, rom_icons_are_addresses_and_make_no_bitmap) {
    test::counting_bitmaps fbs;
    const std::uint32_t rom = 0x80400000;
    const icon_read read = read_icons("store_rom_icon.aif", fbs, rom);
    ASSERT_TRUE(read.result);
    ASSERT_EQ(read.icons.size(), 2u);
    // Offsets in the file are added to the base: 0x80400000 + 256 is 0x80400100, and the second
    // entry, 448 bytes further on, is at 0x804002C0.
    EXPECT_EQ(read.icons[0].rom_address, rom + 256);
    EXPECT_EQ(read.icons[1].rom_address, rom + 256 + 448);
    EXPECT_EQ(read.icons[0].size, 44);
    // Handle 0 means that there is no bitmap, and the empty live list confirms that none was
    // created on the way.
    EXPECT_EQ(read.icons[0].bitmap, 0u);
    EXPECT_TRUE(fbs.live.empty());
}

TEST(applist_readers, stored_icons_become_bitmaps_and_a_failed_read_frees_them) {
    test::counting_bitmaps fbs;
    const icon_read good = read_icons("store_icons.aif", fbs);
    ASSERT_TRUE(good.result);
    // Entries come in pairs, a bitmap and then its mask, so four entries are two icons: one of
    // size 24 and one of size 32.
    ASSERT_EQ(good.icons.size(), 4u);
    EXPECT_EQ(good.icons[0].size, 24);
    EXPECT_EQ(good.icons[3].size, 32);
    EXPECT_EQ(fbs.live.size(), 4u);
    // Looks up the header and the pixel bytes by handle; at() throws if the reader handed out a
    // handle that was not created or is already freed.
    const auto &first = fbs.live.at(good.icons[0].bitmap);
    EXPECT_EQ(first.first.width, 2);
    EXPECT_EQ(first.first.display_mode, 6u);  // 8 bits per pixel in colour
    EXPECT_EQ(first.second, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    // A mask whose header is larger than its bitmap, and one whose size passes the file's end:
    // neither becomes a read of nearly 4 GiB, and the bitmaps made before are given back.
    for (const char *file : {"store_icons_wrap.aif", "store_icons_cut.aif"}) {
        SCOPED_TRACE(file);
        test::counting_bitmaps other;
        const icon_read bad = read_icons(file, other);
        EXPECT_FALSE(bad.result);
        EXPECT_TRUE(bad.icons.empty());
        EXPECT_TRUE(other.live.empty());
        // Three bitmaps were made before the last mask failed. Together with the empty live list
        // this shows that each was given back once; zero here would mean that the file was refused
        // too early to test the clean-up.
        EXPECT_EQ(other.freed.size(), 3u);
    }
}

// Store-form entries are positions: two entries may share a record, thousands sharing one long
// record are refused before they cost more than a few times the file, and the whole read stays
// within a few megabytes of host memory.
TEST(applist_readers, store_entries_sharing_one_record_are_bounded_by_the_file) {
    const auto read_file = [](const std::string &file, apa_app_registry &reg, test::counting_bitmaps &fbs) {
        const std::vector<std::uint8_t> bytes = test::applist_fixture_bytes("readers/" + file);
        common::ro_buf_stream stream(bytes.data(), bytes.size());
        // The file name decides which reader runs: the icons go through the icon reader into
        // reg.icons, the other kinds through the registration reader, so both end up in one
        // registration.
        if (file.find("icons") != std::string::npos) {
            return apa::read_aif_icons(stream, &fbs, reg.icons, 0);
        }
        return apa::read_app_registration(stream, reg, 2, 1);
    };
    for (const std::string kind : {"types", "views", "owned", "icons"}) {
        SCOPED_TRACE(kind);
        apa_app_registry reg;
        test::counting_bitmaps fbs;
        ASSERT_TRUE(read_file("store_shared_" + kind + "_2.aif", reg, fbs));
        // Each file fills one of the four lists, so their sum is the number of entries. An icon
        // adds a bitmap and a mask, hence the division by 2: four bitmaps count as two entries.
        const std::size_t entries = reg.data_types.size() + reg.views.size() + reg.owned_files.size() + reg.icons.size() / 2;
        EXPECT_EQ(entries, 2u);
        if (kind == "owned") {
            // The second entry must get the whole name again, which shows that the first read did
            // not use up the shared record.
            EXPECT_EQ(reg.owned_files[1], std::u16string(4000, u'o'));
        }

        apa_app_registry flooded;
        test::counting_bitmaps other;
        EXPECT_FALSE(read_file("store_shared_" + kind + "_3000.aif", flooded, other));
        EXPECT_TRUE(other.live.empty()) << "the bitmaps made before the refusal are given back";
    }
    // The body answers with a bool because it runs in a child, where a failed EXPECT would not
    // reach this test's results. It covers all four kinds in one run, so the peak is that of the
    // worst of them, with loading the files included.
    const test::bounded_run run = test::run_bounded(256u << 20, [&] {
        for (const std::string kind : {"types", "views", "owned", "icons"}) {
            apa_app_registry reg;
            test::counting_bitmaps fbs;
            if (read_file("store_shared_" + kind + "_3000.aif", reg, fbs)) {
                return false;
            }
        }
        return true;
    });
    EXPECT_TRUE(run.completed);
    // The bound is 4 MiB. Storing 3000 names of 4000 two-byte characters would take 3000 x 4000 x
    // 2 = 24 million bytes, so a reader that expanded every entry before refusing the file would
    // go well past it.
    EXPECT_LT(run.peak_growth, 4u << 20);
}

// The embedded resource can end at any offset, and the bitmaps after it start at the next multiple
// of four: an offset of 1022 goes up to 1024, while 1024 stays. A reader that skipped the rounding
// would read every header two bytes early in the first case.
TEST(applist_readers, resource_form_bitmaps_start_on_a_multiple_of_four) {
    for (const char *file : {"resource_form.aif", "resource_1022.aif", "resource_1024.aif"}) {
        SCOPED_TRACE(file);
        test::counting_bitmaps fbs;
        const icon_read read = read_icons(file, fbs);
        ASSERT_TRUE(read.result);
        ASSERT_EQ(read.icons.size(), 4u);
        for (std::size_t i = 0; i < 4; i++) {
            // In this form the size field holds the index of the icon and not a size in pixels:
            // the four entries give 0, 0, 1, 1, a bitmap and its mask for each icon.
            EXPECT_EQ(read.icons[i].size, i / 2);
            // Bitmap i is filled with 8 bytes of value i, so a swapped order or a shifted start
            // shows up in the comparison.
            EXPECT_EQ(fbs.live.at(read.icons[i].bitmap).second, std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(i)));
        }
    }
    test::counting_bitmaps fbs;
    // The registration reader refuses these two files as well, and the icon reader has to agree
    // with it.
    EXPECT_FALSE(read_icons("store_not_aif.aif", fbs).result);
    EXPECT_FALSE(read_icons("resource_cut.aif", fbs).result);
}

// Counts of data types, views and owned files that the rest of the file cannot hold fail as
// their records would, before a list is sized by them: 65,535 views took 5 MB for 2 bytes.
TEST(applist_readers, counts_past_the_file_size_no_list) {
    // The smallest of these lists sized by its claim took 1.6 MB on top of what the child held;
    // a sound read grows the child by up to about 600 KiB of pages touched on the way, and the
    // sanitizers' runtimes take close to a megabyte more of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::uint64_t growth_bound = 2u << 20;
#else
    // The limit has to lie between a sound read and the smallest oversized list. Here 1 MiB is
    // above 600 KiB and below 1.6 MB. With a sanitizer close to a megabyte is added to both, and 2
    // MiB still lies between them. Anyone changing the fixtures must keep that gap.
    constexpr std::uint64_t growth_bound = 1u << 20;
#endif
    const struct {
        const char *file;
        reader kind;
        bool result;
    } cases[] = {
        {"resource_claims_types.aif", reader::aif, false},
        {"resource_claims_views.aif", reader::aif, false},
        {"resource_claims_owned.aif", reader::aif, false},
        // The registration keeps what it read before its data types.
        {"reg_types_32767.bin", reader::registration, true},
        {"loc_views_65535.bin", reader::localisable, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // The file is loaded before the measured run, so its own size does not count towards the
        // growth.
        const std::vector<std::uint8_t> bytes = test::applist_fixture_bytes(std::string("readers/") + c.file);
        const test::bounded_run run = test::run_bounded(256u << 20, [&] {
            common::ro_buf_stream stream(bytes.data(), bytes.size());
            // Nothing is seeded here, unlike in read_case, so the lists must be empty at the end
            // whether the read succeeds or not.
            apa_app_registry reg;
            bool result = false;
            switch (c.kind) {
            case reader::aif:
                result = apa::read_app_registration(stream, reg, 2, 1);
                break;
            case reader::registration:
                result = apa::read_registration_info(stream, reg, 2, true);
                break;
            // Takes the localisable rows. A row for yet another reader needs its own case, or it
            // would be run through this one.
            default:
                result = apa::read_localisable_info(stream, reg, 2);
                break;
            }
            // The result alone would not be enough: the registration row succeeds although its
            // count of data types is refused, so the lists are checked as well.
            return result == c.result && reg.data_types.empty() && reg.views.empty() && reg.owned_files.empty();
        });
        EXPECT_TRUE(run.completed);
        EXPECT_LT(run.peak_growth, growth_bound);
    }
}
