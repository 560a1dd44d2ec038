// The installation entry: what it refuses, what a reinstallation replaces, packages that hold
// themselves, how deep packages nest, the packages an installation extracts and installs next,
// hostile targets, and registrations that fail.

#include <gtest/gtest.h>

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

// Runs packages written by the generator through the fixture's install() and checks the number it
// answers, the files left on the drives, the log lines and the registered packages. Each test
// makes its own entry_case under its own name, and within a test the installations build on one
// another, so their order matters. Inner packages are built before the outer ones, because an
// outer package carries the finished bytes of the inner. tree() is the snapshot that shows an
// installation left nothing behind: it is compared with an earlier snapshot or with a literal
// list.
struct entry_case : test::install_fixture {
    using install_fixture::install_fixture;

    // Every folder and file of the drives but the registry, files with their bytes.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        for (const auto &entry : fs::recursive_directory_iterator(d.root)) {
            const std::string path = fs::relative(entry.path(), d.root).string();
            // The two parent folders are matched exactly and the registry by prefix, so a stray
            // file such as c/sys/bin/x.dll, or one directly in c/sys/install, still shows up in
            // the snapshot.
            if (path == "c/sys" || path == "c/sys/install" || path.rfind("c/sys/install/sisregistry", 0) == 0) {
                continue;
            }
            // A folder becomes "e/game/" and a file "e/a.txt=a1", so one string comparison catches
            // a changed byte as well as an empty folder left behind.
            out.push_back(path + (entry.is_regular_file() ? "=" + test::read_file(entry.path().string()) : "/"));
        }
        // Directory iteration has no specified order; without the sort two snapshots of the same
        // drives could differ.
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST(install_package, what_no_reader_takes_answers_2) {
    entry_case t("install_refused");
    const fs::path whole = t.packages.build("whole.sisx", sisx(controller(0x20000201, "Whole", block({install_file("!:\\w.txt", text("w"))}))));
    const std::string bytes = test::read_file(whole.string());
    // Three ways to be unreadable: five bytes only, plain text under a package's extension, and a
    // genuine package cut at half its length, whose beginning is still valid.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"short.sisx", bytes.substr(0, 5)}, {"text.sisx", "not a package at all"}, {"cut.sisx", bytes.substr(0, bytes.size() / 2)}};
    for (const auto &[name, content] : files) {
        SCOPED_TRACE(name);
        const fs::path path = t.packages.folder / name;
        test::write_file(path.string(), content);
        EXPECT_EQ(t.install(path), 2);
    }
    // A path with no file behind it gets the same answer as a malformed package.
    EXPECT_EQ(t.install(t.packages.folder / "missing.sisx"), 2);
    EXPECT_TRUE(t.d.packages.uids().empty());
    EXPECT_FALSE(t.exists("e/w.txt"));
}

TEST(install_package, a_base_reinstallation_deletes_only_what_it_no_longer_lists) {
    entry_case t("install_reinstall");
    // Both versions share the UID and the name, so the second installation is an upgrade of the
    // first; only the file list and the version number vary.
    const auto version = [&](const std::vector<std::string> &files, const char *number) {
        return sisx(controller(0x20000210, "Game", block(files), std::string(R"("version": )") + number));
    };
    // Version 2 drops b.txt, keeps a.txt with new bytes and names c.txt in capitals, which gives
    // one file to delete, one to replace and one that a case-sensitive comparison would take for
    // dropped.
    const std::vector<fs::path> built = t.packages.build_all({{"v1.sisx",
                                                                 version({install_file("!:\\a.txt", text("a1")),
                                                                             install_file("!:\\b.txt", text("b1")),
                                                                             install_file("!:\\c.txt", text("c1")),
                                                                             install_file("z:\\rom.txt", text("never written"))},
                                                                     "[1, 0, 0]")},
        {"v2.sisx", version({install_file("!:\\a.txt", text("a2")), install_file("!:\\C.TXT", text("c2"))}, "[2, 0, 0]")}});
    const fs::path &first = built[0];
    const fs::path &second = built[1];
    // Put there before version 1 installs, so the last check on it covers both the write that
    // version 1 asks for and the removal of files that version 2 no longer lists.
    t.d.put("z/rom.txt", "rom");
    ASSERT_EQ(t.install(first), 0);
    EXPECT_EQ(t.log.count("SIS names an invalid install target, skipping it: z:\\rom.txt"), 1) << "no package writes Z:";
    ASSERT_EQ(t.install(second), 0);

    EXPECT_EQ(test::read_file((t.d.root / "e/a.txt").string()), "a2");
    // Had C.TXT been taken for a different file, removing the old c.txt would delete the bytes
    // version 2 has just written to the same place.
    EXPECT_EQ(test::read_file((t.d.root / "e/c.txt").string()), "c2") << "the same file in another case";
    EXPECT_FALSE(t.exists("e/b.txt"));
    EXPECT_EQ(test::read_file((t.d.root / "z/rom.txt").string()), "rom") << "Z: is never touched";
    // ASSERT rather than EXPECT, since the next line dereferences begin(), which an empty registry
    // would make invalid.
    ASSERT_EQ(t.d.packages.packages_by_uid.size(), 1u);
    const manager::package_record &r = t.d.packages.packages_by_uid.begin()->second;
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.version.major, 2);
    // The checks so far saw the records held in memory; reading them back from the drive would
    // bring up version 1 again if its registry file were still there.
    t.d.packages.load_registries();
    ASSERT_EQ(t.d.packages.packages_by_uid.size(), 1u) << "the old registry file is gone";
    EXPECT_EQ(t.d.packages.packages_by_uid.begin()->second.version.major, 2);
}

TEST(install_package, an_augmentation_replaces_the_one_of_its_names) {
    entry_case t("install_augmentation");
    // The packages share one UID and differ in name, vendor and install type, 0 for the base and 1
    // for the augmentations. Each file's content is its own target path.
    const auto package = [&](const char *name, const char *vendor, int type, const char *target) {
        return sisx(R"({"uid": )" + std::to_string(0x20000310) + R"(, "names": [)" + quoted(name) + R"(], "vendor": )"
            + quoted(vendor) + R"(, "install_type": )" + std::to_string(type) + R"(, "install": )"
            + block({install_file(target, text(target))}) + "}");
    };
    // Installed in this order: the base, an augmentation, then a second augmentation whose name
    // and vendor differ from the first's only in case. That counts as the same augmentation, so
    // extra2 replaces extra1 while the base stays.
    const std::vector<fs::path> built = t.packages.build_all({{"base.sisx", package("Base", "Vendor", 0, "!:\\base.txt")},
        {"extra1.sisx", package("Extra", "Vendor", 1, "!:\\extra1.txt")},
        {"extra2.sisx", package("EXTRA", "vendor", 1, "!:\\extra2.txt")}});
    for (const fs::path &p : built) {
        ASSERT_EQ(t.install(p), 0) << p;
    }
    EXPECT_FALSE(t.exists("e/extra1.txt"));
    EXPECT_TRUE(t.exists("e/extra2.txt"));
    EXPECT_TRUE(t.exists("e/base.txt"));
    EXPECT_EQ(t.d.packages.augmentations(0x20000310).size(), 1u);
    // Two records under a single UID: the base and the one augmentation left.
    EXPECT_EQ(t.d.packages.packages_by_uid.size(), 2u);
}

TEST(install_package, installations_extract_packages_and_install_them_next) {
    entry_case t("install_smart");
    // Built in a separate run first, because the outer package below embeds their finished bytes.
    const std::vector<fs::path> inner = t.packages.build_all(
        {{"setup.sisx", sisx(controller(0x20000221, "Setup", block({install_file("!:\\setup.txt", text("s"))})))},
            {"second.sis", old_package(0x20000222, list({old_file("!:\\second.txt", text("o"))}))}});
    const fs::path &setup = inner[0];
    const fs::path &second = inner[1];
    // Package bytes are binary, so they go into the JSON description as hex instead of text.
    const auto hex_of = [](const fs::path &path) {
        const std::string bytes = test::read_file(path.string());
        return R"({"hex": ")" + test::to_hex(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()) + R"("})";
    };
    // The capitals in setup.SISX do not keep it from being installed next, while notes.sis.txt,
    // with .sis only in the middle of its name, stays a plain file. second.sis is extracted to C:,
    // yet its own "!:" file is expected on E:, the drive of the outer installation.
    const fs::path outer = t.packages.build("outer.sisx",
        sisx(controller(0x20000220, "Outer",
            block({install_file("!:\\setup.SISX", hex_of(setup)), install_file("!:\\notes.sis.txt", text("just notes")),
                install_file("c:\\second.sis", hex_of(second))}))));
    ASSERT_EQ(t.install(outer), 0);
    EXPECT_EQ(t.d.packages.uids(), (std::vector<std::uint32_t>{0x20000220, 0x20000221, 0x20000222}));
    EXPECT_TRUE(t.exists("e/setup.txt")) << "on the same drive";
    EXPECT_TRUE(t.exists("e/second.txt"));
    const std::string log = t.log.text();
    const auto setup_at = log.find("Package Setup registering");
    // Needed before the comparison below: a missing line gives npos, the largest value, and the
    // comparison would then pass without proving any order.
    EXPECT_NE(setup_at, std::string::npos);
    EXPECT_LT(log.find("Package Outer registering"), setup_at);
    EXPECT_EQ(t.log.count("Detected an SmartInstaller SIS"), 2) << "the text file is no package";
}

TEST(install_package, packages_that_hold_themselves_stop) {
    entry_case t("install_self");
    // An older-format package whose embedded package is the whole package file itself.
    const std::vector<fs::path> built = t.packages.build_all({{"looping.sis",
                                                                 old_package(0x20000230,
                                                                     list({old_file("!:\\first.txt", text("first")),
                                                                         R"({"file": {"source": "looping.sis", "destination": "", "file_type": 2, "data": {"text": "x"}}})"}),
                                                                     R"("options": 8)")},
        {"same.sisx", sisx(controller(0x20000231, "Same", block({install_file("!:\\same.txt", text("s"))})))},
        {"over.sisx", sisx(controller(0x20000232, "Over", block({install_file("e:\\over.sisx", text("gone"))})))}});
    const fs::path &looping = built[0];
    // The package can only be made to hold itself once it is built and its size is known. The
    // script finds a file record through the position stored at offset 52, then overwrites two
    // 32-bit fields 28 bytes into it with the file's whole size and with 0, so the record's data
    // runs from the package's first byte to its last.
    test::sis_builder::patch(looping, "record = struct.unpack_from('<I', open(sys.argv[1], 'rb').read(), 52)[0]\n"
                                      "size = package.seek(0, 2)\n"
                                      "package.seek(record + 28)\n"
                                      "package.write(struct.pack('<II', size, 0))");
    // The embedded copy has the UID of the installation still under way, so it is refused at the
    // first repetition, and that refusal fails the outer installation too. The single log line
    // shows it goes no deeper.
    EXPECT_EQ(t.install(looping), 2);
    EXPECT_EQ(t.log.count("A package of UID 0x20000230 is being installed already"), 1);
    EXPECT_EQ(t.tree(), std::vector<std::string>({"c/", "data/", "e/", "z/"}))
        << "everything it extracted is removed, with the folders made for it";

    // A SISX package whose extracted package has its UID: the inner one is refused, and with it
    // the whole installation.
    const fs::path &same_uid = built[1];
    const std::string same_bytes = test::read_file(same_uid.string());
    const fs::path holder = t.packages.build("holder.sisx",
        sisx(controller(0x20000231, "Holder",
            block({install_file("!:\\inner.sisx",
                R"({"hex": ")" + test::to_hex(reinterpret_cast<const std::uint8_t *>(same_bytes.data()), same_bytes.size()) + R"("})")}))));
    EXPECT_EQ(t.install(holder), 2);
    EXPECT_EQ(t.log.count("A package of UID 0x20000231 is being installed already"), 1);
    // same.txt belongs to the inner package, which never gets to write it; inner.sisx was
    // extracted by the holder and has to be removed again when the holder fails.
    EXPECT_FALSE(t.exists("e/same.txt"));
    EXPECT_FALSE(t.exists("e/inner.sisx"));
    EXPECT_TRUE(t.d.packages.uids().empty());

    // A package on a drive that extracts a file over itself.
    const fs::path &over = built[2];
    // The copy is installed from the drive it writes to, and its one target, e:\over.sisx, is the
    // very file being read. The installation must fail with the package's bytes intact.
    fs::copy_file(over, t.d.root / "e" / "over.sisx");
    const std::string before = test::read_file((t.d.root / "e" / "over.sisx").string());
    EXPECT_EQ(t.install(t.d.root / "e" / "over.sisx"), 1);
    EXPECT_EQ(test::read_file((t.d.root / "e" / "over.sisx").string()), before);
}

TEST(install_package, packages_nest_at_most_eight_deep) {
    entry_case t("install_nesting");
    // levels[k] holds level k + 1's file and embeds levels[k + 1], each under its own name and UID.
    constexpr int deepest = 9;
    std::vector<fs::path> levels(deepest);
    // Runs from the innermost level outwards, since each level embeds the finished file of the
    // next. Level 8, for example, reads levels[8], which holds level 9; level 9 embeds nothing.
    for (int level = deepest; level >= 1; level--) {
        const std::string name = "level" + std::to_string(level);
        std::vector<std::string> records = {old_file("!:\\" + name + ".txt", text(name))};
        if (level < deepest) {
            const std::string inner = test::read_file(levels[level].string());
            records.push_back(R"({"file": {"source": "c:\\src\\level)" + std::to_string(level + 1)
                + R"(.sis", "destination": "", "file_type": 2, "data": {"hex": ")"
                + test::to_hex(reinterpret_cast<const std::uint8_t *>(inner.data()), inner.size()) + R"("}}})");
        }
        // Each level has its own UID, 0x20000271 to 0x20000279, so the refusal of a UID already
        // being installed cannot strike before the depth limit does.
        levels[level - 1] = t.packages.build(name + ".sis",
            old_package(0x20000270 + level, list(records), R"("names": [")" + name + R"("])"));
    }

    // Levels 2 to 9: eight installations under way at once.
    ASSERT_EQ(t.install(levels[1], drive_c), 0);
    std::vector<std::string> expected;
    for (int level = 2; level <= deepest; level++) {
        expected.push_back("c/level" + std::to_string(level) + ".txt");
    }
    EXPECT_EQ(t.files("c"), expected);
    // Eight packages put files on the drive, but a single UID is registered, that of level 9:
    // 0x20000270 + 9 = 0x20000279.
    EXPECT_EQ(t.d.packages.uids(), (std::vector<std::uint32_t>{0x20000270 + deepest}));

    // Levels 1 to 9: the ninth is refused, and the eight around it remove what they extracted.
    EXPECT_EQ(t.install(levels[0], drive_e), 2);
    EXPECT_EQ(t.log.count("Packages nest deeper than 8 levels, not installing"), 1);
    EXPECT_TRUE(t.files("e").empty());
    EXPECT_EQ(t.d.packages.uids(), (std::vector<std::uint32_t>{0x20000270 + deepest}));
}

TEST(install_package, hostile_targets_write_nothing) {
    entry_case t("install_hostile");
    // Covers climbing out with "..", drive Z: in either case, a name of 3 + 254 = 257 characters,
    // a network share, a host path, a drive letter without a backslash and a name outside ASCII.
    const std::vector<std::string> hostile = {"c:\\sys\\..\\..\\..\\escape.txt", "!:\\..\\escape.txt", "z:\\sys\\bin\\rom.dll",
        "Z:\\stubcached", "c:\\" + std::string(254, 'a'), "\\\\server\\share.txt", "/etc/escape.txt", "c:escape.txt",
        "c:\\sys\\bin\\\xc3\xa9vil.dll"};
    std::vector<std::string> sisx_files;
    std::vector<std::string> old_files;
    for (const std::string &target : hostile) {
        sisx_files.push_back(install_file(target, text("evil")));
        old_files.push_back(old_file(target, text("evil")));
    }
    // An embedded package with no destination, whose source name ".." would serve as its temporary
    // file name. It is skipped with a log line of its own, so it does not add to the count of
    // invalid targets.
    old_files.push_back(
        R"({"file": {"source": "..", "destination": "", "file_type": 2, "data": {"text": "not a package"}}})");
    const std::vector<std::string> before = t.tree();
    const std::vector<fs::path> built = t.packages.build_all({{"hostile.sisx", sisx(controller(0x20000240, "Hostile", block(sisx_files)))},
        {"hostile.sis", old_package(0x20000241, list(old_files))},
        {"nul.sisx", sisx(controller(0x20000242, "Nul",
                         block({install_file("!:\\ok.txt", text("ok")), install_file(std::string("!:\\a\0b", 6), text("nul"))})))},
        {"nul.sis", old_package(0x20000243, list({old_file(std::string("!:\\a\0b", 6), text("nul"))}))}});
    const fs::path &sisx_package = built[0];
    // From here on this name hides the generator function old_package, so every package that needs
    // it has to be built above.
    const fs::path &old_package = built[1];
    // Skipping every file is not a failure: the package still answers 0. Its registration does not
    // disturb the comparison, as tree() leaves the registry out.
    EXPECT_EQ(t.install(sisx_package), 0);
    EXPECT_EQ(t.install(old_package), 0);
    EXPECT_EQ(t.tree(), before);
    // Both packages carry the same nine targets, and each is reported once per package, 18 lines
    // in all.
    EXPECT_EQ(t.log.count("SIS names an invalid install target, skipping it"), 2 * hostile.size());
    EXPECT_EQ(t.log.count("SIS names an invalid temporary name for an embedded package, skipping it: .."), 1);

    // A NUL in a target: the SISX walk refuses the package before anything is written; the older
    // format skips the file.
    const fs::path &nul_sisx = built[2];
    const fs::path &nul_old = built[3];
    EXPECT_EQ(t.install(nul_sisx), 2);
    EXPECT_EQ(t.install(nul_old), 0);
    EXPECT_EQ(t.tree(), before);
}

TEST(install_package, a_failed_registration_answers_1) {
    entry_case t("install_unregistered");
    // A file where the package's registry folder would be.
    t.d.put("c/sys/install/sisregistry/20000250", "in the way");
    const fs::path package = t.packages.build("p.sisx", sisx(controller(0x20000250, "P", block({install_file("!:\\p.txt", text("p"))}))));
    EXPECT_EQ(t.install(package), 1);
    EXPECT_TRUE(t.d.packages.uids().empty());
    EXPECT_EQ(t.log.count("Package 0x20000250 could not be registered"), 1);
}

TEST(install_package, an_older_format_reinstallation_replaces_the_package) {
    entry_case t("install_old_again");
    // The second package has the same UID and leaves out drop.txt, so that file must go while
    // keep.txt takes the new bytes.
    const std::vector<fs::path> built = t.packages.build_all(
        {{"first.sis", old_package(0x20000260, list({old_file("!:\\keep.txt", text("1")), old_file("!:\\drop.txt", text("1"))}))},
            {"second.sis", old_package(0x20000260, list({old_file("!:\\keep.txt", text("2"))}))}});
    const fs::path &first = built[0];
    const fs::path &second = built[1];
    ASSERT_EQ(t.install(first), 0);
    ASSERT_EQ(t.install(second), 0);
    EXPECT_FALSE(t.exists("e/drop.txt")) << "no file is left unregistered";
    EXPECT_EQ(test::read_file((t.d.root / "e/keep.txt").string()), "2");
    ASSERT_EQ(t.d.packages.packages_by_uid.size(), 1u);
    // The record lists only what the second package installed; the two file lists are not merged.
    EXPECT_EQ(t.d.stored(0x20000260).files.size(), 1u);
}
