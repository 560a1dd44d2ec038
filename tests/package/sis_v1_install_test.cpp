// Older-format SIS packages written by the package generator, installed onto temporary drives:
// the language entries, drive substitution, conditions, embedded packages through the temporary
// folder, register-only installations, and the rollback of every failure.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "install_fixture.h"
#include "sis_json.h"

using namespace ulmaro;
using namespace ulmaro::test::sis_json;
namespace fs = std::filesystem;

namespace {

// Counts down the inflater starts of this program: the one that brings it from 1 to 0 fails as
// zlib fails when it has no memory for its state; 0 lets every start through.
int inflater_starts_before_failure = 0;

} // namespace

// Every inflater started in this program starts here, and is zlib's own unless a case asks for
// a failure.
extern "C" int inflateInit_(z_streamp stream, const char *version, int stream_size) {
    // The first test keeps a counter of 0 from being decremented, so it stays 0 and lets starts
    // through. A counter of 3 goes to 2, to 1 and then to 0, and that third start fails; later
    // ones pass again.
    if (inflater_starts_before_failure != 0 && --inflater_starts_before_failure == 0) {
        return Z_MEM_ERROR;
    }
    using start_function = int (*)(z_streamp, const char *, int);
    // RTLD_NEXT looks for the symbol in the libraries loaded after this program, which skips this
    // function and finds zlib's. Looking it up in the default order would find this function again
    // and recurse without end. The static keeps the result, so the lookup is done once.
    static const auto zlib_start = reinterpret_cast<start_function>(dlsym(RTLD_NEXT, "inflateInit_"));
    return zlib_start(stream, version, stream_size);
}

namespace {

// The older format's conditions name their operator as text and their operands by kind, so the
// number(), variable() and equal() nodes of sis_json.h do not fit here. 4096 is 0x1000, the
// language attribute of the SISX tests too.
std::string language_is(int code) {
    return R"({"op": "==", "left": {"attribute": 4096}, "right": {"number": )" + std::to_string(code) + "}}";
}

} // namespace

// The chosen language acts in two places: it picks one of the data entries of a file, and it is
// the value that conditions compare with.
TEST(sis_v1_install, the_language_picks_entries_and_conditions) {
    struct language_case {
        std::int32_t answer;
        const char *resource;
        const char *conditional;
    };
    // 2 is the second of the languages {1, 2, 3} and picks the second entry, "zwei". 9 is not
    // among them: the file falls back to its first entry, "eins", while the conditions still see 9
    // and write nine.txt.
    const std::vector<language_case> cases = {{2, "zwei", "c/two.txt"}, {9, "eins", "c/nine.txt"}};
    const test::sis_builder built("sis_v1_languages");
    const std::vector<fs::path> packages = built.build_all({{"languages.sis",
        old_package(0x20000301,
            list({old_file("!:\\game.rsc", R"([{"text": "eins"}, {"text": "zwei"}, {"text": "drei"}])"),
                old_if(language_is(2), {old_file("!:\\two.txt", text("2"))}), old_if(language_is(9), {old_file("!:\\nine.txt", text("9"))})}),
            R"("languages": [1, 2, 3], "names": ["Spiel", "Game", "Jeu"])")},
        {"one.sis", old_package(0x20000302, list({old_file("!:\\one.txt", text("1"))}), R"("languages": [7], "names": ["One"])")}});
    for (const language_case &c : cases) {
        SCOPED_TRACE(c.answer);
        test::install_fixture t("sis_v1_language_" + std::to_string(c.answer));
        std::vector<std::vector<std::int32_t>> offered;
        // Returns the case's code even when it was not offered, which is how 9 gets in.
        t.d.packages.choose_language_hook = [&](const std::int32_t *codes, std::int32_t count) {
            offered.emplace_back(codes, codes + count);
            return c.answer;
        };
        ASSERT_EQ(t.install(packages[0], drive_c), 0);
        // The second package goes into the same fixture with the hook still set. Having one
        // language, it must add nothing to offered.
        ASSERT_EQ(t.install(packages[1], drive_c), 0);
        EXPECT_EQ(offered, (std::vector<std::vector<std::int32_t>>{{1, 2, 3}})) << "one language is not asked about";
        EXPECT_EQ(t.content("c/game.rsc"), c.resource);
        std::vector<std::string> expected = {"c/game.rsc", c.conditional, "c/one.txt"};
        // The position of the conditional file depends on its name: nine.txt comes before one.txt
        // and two.txt after it. Sorting gives the order of the listing for both cases.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(t.files("c"), expected);
        const manager::package_record *r = t.d.packages.package_by_uid(0x20000301, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->package_name, u"Spiel") << "the first name, whatever the language";
        EXPECT_EQ(r->vendor_name, u"Unknown");
        EXPECT_EQ(r->languages, (std::vector<std::uint32_t>{1, 2, 3}));
        EXPECT_EQ(r->drives, 1u << drive_c);
        EXPECT_EQ(r->removable, 1u);
    }
}

// One outer package holds a file for each way a destination or a record can be treated, and
// carries a second package that is installed from a temporary copy. It goes to drive C, so
// whatever lands on E was put there by name.
TEST(sis_v1_install, destinations_conditions_and_embedded_packages) {
    test::install_fixture t("sis_v1_destinations");
    // Has to exist before the installation, because the first condition of the outer package tests
    // for it and picks flagged.txt over unflagged.txt.
    t.d.put("c/system/flag.txt", "set");
    // The inner package is built in a run of its own, since its finished bytes become data of the
    // outer one.
    const std::vector<fs::path> inner = t.packages.build_all(
        {{"inner.sis", old_package(0x20000312, list({old_file("!:\\inner.txt", text("inner"))}), R"("names": ["Inner"])")}});
    const std::string inner_bytes = test::read_file(inner[0].string());
    // File type 2 marks the data as a package to install. Its destination is empty, and the
    // temporary file takes the last part of the source path, inner.sis.
    const std::string embedded = R"({"file": {"source": "c:\\src\\inner.sis", "destination": "", "file_type": 2, "data": {"hex": ")"
        + test::to_hex(reinterpret_cast<const std::uint8_t *>(inner_bytes.data()), inner_bytes.size()) + R"("}}})";
    // The second "exists" has a number where a path belongs: it logs the expression type and
    // counts as false, so never.txt is not written. File type 1 is passed over and skipped.txt is
    // neither written nor recorded.
    const std::vector<fs::path> outer = t.packages.build_all({{"outer.sis",
        old_package(0x20000311,
            list({old_file("!:\\bang.txt", text("bang")), old_file("e:\\fixed.txt", text("fixed")), old_file("e:\\mid!dle.txt", text("mid")),
                old_if(R"({"op": "exists", "operand": {"string": "c:\\system\\flag.txt"}})", {old_file("!:\\flagged.txt", text("y"))},
                    {old_file("!:\\unflagged.txt", text("n"))}),
                old_if(R"({"op": "exists", "operand": {"number": 4}})", {old_file("!:\\never.txt", text("n"))}), embedded,
                old_file("!:\\after.txt", text("after")), old_file("!:\\skipped.txt", text("other type"), R"("file_type": 1)")}),
            R"("names": ["Outer"])")}});
    ASSERT_EQ(t.install(outer[0], drive_c), 0);
    EXPECT_EQ(t.files("c"),
        (std::vector<std::string>{"c/after.txt", "c/bang.txt", "c/flagged.txt", "c/inner.txt", "c/system/flag.txt"}));
    EXPECT_EQ(t.files("e"), (std::vector<std::string>{"e/fixed.txt", "e/mid!dle.txt"}))
        << "a \"!\" inside a destination is no drive; the temporary package is deleted";
    // The folder for temporary packages stays behind; the listing of E above shows that the
    // package in it is gone.
    EXPECT_TRUE(fs::is_directory(t.d.root / "e/system/install/temp"));
    const std::string log = t.log.text();
    EXPECT_LT(log.find("Installing file C:\\after.txt"), log.find("Installing file C:\\inner.txt"))
        << "the embedded package comes after every other file";
    EXPECT_EQ(t.log.count("but expression type is 14"), 1);

    // The record is filled by the embedded package last: its UID and name, every file of both.
    ASSERT_EQ(t.d.packages.uids(), (std::vector<std::uint32_t>{0x20000312}));
    const manager::package_record *r = t.d.packages.package_by_uid(0x20000312, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->package_name, u"Inner");
    std::vector<std::string> targets;
    for (const manager::file_description &f : t.d.stored(0x20000312).files) {
        targets.push_back(f.target.string());
    }
    // The temporary package is recorded where its record stands, before after.txt, although it is
    // installed later. A leading "!" becomes an upper-case C, while a destination that names its
    // drive keeps the letter as written.
    EXPECT_EQ(targets, (std::vector<std::string>{"C:\\bang.txt", "e:\\fixed.txt", "e:\\mid!dle.txt", "C:\\flagged.txt",
                           "E:\\system\\install\\temp\\inner.sis", "C:\\after.txt", "C:\\inner.txt"}));
}

// The last argument of install asks for registration alone. The package is recorded as one that is
// already in place: in_rom is 1 and removable 0, where an ordinary installation gives removable 1.
TEST(sis_v1_install, register_only_writes_nothing) {
    test::install_fixture t("sis_v1_register_only");
    const fs::path p = t.packages.build("lying.sis", old_package(0x20000321, list({old_file("!:\\system\\apps\\a.app", text("app"))}), R"("generation": 2)"));
    ASSERT_EQ(t.install(p, drive_e, {}, {}, false, true), 0);
    EXPECT_TRUE(t.files("e").empty());
    const manager::package_record *r = t.d.packages.package_by_uid(0x20000321, 0);
    ASSERT_NE(r, nullptr);
    const std::vector<manager::file_description> files = t.d.stored(0x20000321).files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].target.string(), "!:\\system\\apps\\a.app") << "recorded as the package gives it";
    EXPECT_EQ(files[0].length, 3u) << "the uncompressed length";
    EXPECT_EQ(r->in_rom, 1u);
    EXPECT_EQ(r->removable, 0u);
}

// Each case stops an installation at a different point after at least one file was written. All
// have to return 2 and leave neither files nor a registered package.
TEST(sis_v1_install, every_failure_removes_what_was_extracted) {
    struct failure_case {
        const char *name;
        std::string records;
        // Python run on the built package, or none.
        std::string patch;
        // The call of the cancel hook that answers true, or 0 for an installation without a hook.
        int cancel_at = 0;
        // The inflater start that fails, counted from the installation's first, or none.
        int failing_inflater_start = 0;
    };
    // The third file is 20000 bytes long, so that there is work inside it to interrupt. For the
    // cancel the calls run: file a, its chunk, file b, its chunk, file c, its chunk, which is the
    // sixth.
    const std::string three = old_file("!:\\a.txt", text("a")) + ", " + old_file("!:\\b.txt", text("b")) + ", "
        + old_file("!:\\c.txt", text(std::string(20000, 'c')), "");
    const std::vector<failure_case> cases = {
        // The hook is asked before each file and each chunk: the sixth call is inside the third file.
        {"cancelled_in_the_third_file", "[" + three + "]", "", 6},
        {"corrupt_third_file", "[" + three + "]",
            "e = tree['root']['then'][2]['entries'][0]\npackage.seek(e[1] + e[0] // 2)\npackage.write(b'\\xff\\x00\\xff\\x00')"},
        {"unopenable_destination", "[" + old_file("!:\\a.txt", text("a")) + ", " + old_file("!:\\folder", text("f")) + "]", ""},
        // The third file is opened, then its inflater cannot start.
        {"inflater_of_the_third_file_cannot_start", "[" + three + "]", "", 0, 3},
    };
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (const failure_case &c : cases) {
        descriptions.emplace_back(std::string(c.name) + ".sis", old_package(0x20000331, c.records));
    }
    const test::sis_builder built("sis_v1_failures");
    const std::vector<fs::path> packages = built.build_all(descriptions);
    for (std::size_t i = 0; i < cases.size(); i++) {
        const failure_case &c = cases[i];
        SCOPED_TRACE(c.name);
        test::install_fixture t(std::string("sis_v1_failure_") + c.name);
        // Stands in the way of the file !:\folder in the unopenable case. The other cases have it
        // too, and the listing of E is still expected to be empty, as it names files and not
        // folders.
        fs::create_directories(t.d.root / "e" / "folder");
        if (!c.patch.empty()) {
            test::sis_builder::patch(packages[i], c.patch);
        }
        int calls = 0;
        manager::cancel_hook cancel;
        if (c.cancel_at) {
            cancel = [&] { return ++calls == c.cancel_at; };
        }
        // Set right before the installation, so that the count begins with its first inflater.
        inflater_starts_before_failure = c.failing_inflater_start;
        // An EXPECT and not an ASSERT: returning here would skip the reset below and leave a
        // failing start waiting for a later test.
        EXPECT_EQ(t.install(packages[i], drive_e, {}, cancel), 2);
        // Read before the reset. A counter still above 0 means the planned failure never came
        // about; in cases without one it was 0 all along.
        const bool started_all = inflater_starts_before_failure == 0;
        inflater_starts_before_failure = 0;
        EXPECT_TRUE(started_all) << "the package asks for fewer inflaters than the case counts on";
        EXPECT_TRUE(t.files("e").empty());
        EXPECT_TRUE(t.d.packages.uids().empty());
    }
}

// Zeros deflate by up to about 1000 to 1, so these 4 MiB come from a few kilobytes of input. One
// piece of input yields far more than its own size, and the output has to be drained again and
// again before more is read.
TEST(sis_v1_install, large_runs_of_zeros_inflate_whole) {
    test::install_fixture t("sis_v1_zeros");
    const fs::path p = t.packages.build("zeros.sis", old_package(0x20000341, list({old_file("!:\\zeros.bin", R"({"zeros": 4194304})")})));
    ASSERT_EQ(t.install(p, drive_e), 0);
    EXPECT_EQ(t.content("e/zeros.bin"), std::string(4194304, '\0'));
}

// A file is written no longer than its record says once inflated: data that inflates past it
// fails the installation, which leaves nothing behind; shorter data is kept as it is.
TEST(sis_v1_install, files_inflate_to_no_more_than_their_records_say) {
    // zeros is the length the data really inflates to, and declared is the length the file's
    // record gives.
    struct length_case {
        const char *name;
        std::uint64_t zeros;
        std::uint64_t declared;
        int result;
    };
    // The limit is exact: 4097 bytes against 4096 fail by a single byte. The last case inflates to
    // 8388608 bytes against 16, so the excess is far larger than the record allows for.
    const length_case cases[] = {
        {"as_declared", 4194304, 4194304, 0},
        {"shorter_than_declared", 1000, 5000, 0},
        {"one_byte_past", 4097, 4096, 2},
        {"megabytes_past_sixteen", 8 << 20, 16, 2},
    };
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (const length_case &c : cases) {
        // A small file comes first in each package, so that a failure in the second one has
        // something to roll back.
        descriptions.emplace_back(std::string(c.name) + ".sis",
            old_package(0x20000351,
                list({old_file("!:\\first.txt", text("first")),
                    old_file("!:\\zeros.bin", R"({"zeros": )" + std::to_string(c.zeros) + "}",
                        R"("declared": )" + std::to_string(c.declared))}),
                R"("generation": 2)"));
    }
    const test::sis_builder built("sis_v1_declared");
    const std::vector<fs::path> packages = built.build_all(descriptions);
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const length_case &c = cases[i];
        SCOPED_TRACE(c.name);
        test::install_fixture t(std::string("sis_v1_declared_") + c.name);
        ASSERT_EQ(t.install(packages[i], drive_e), c.result);
        if (c.result != 0) {
            EXPECT_TRUE(t.files("e").empty()) << "the first file is rolled back";
            EXPECT_TRUE(t.d.packages.uids().empty());
            continue;
        }
        // Compared with the real length: the case of 1000 zeros declared as 5000 leaves 1000
        // bytes, not padded to 5000.
        EXPECT_EQ(t.content("e/zeros.bin"), std::string(c.zeros, '\0'));
    }
}
