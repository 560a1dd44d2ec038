// What a package may make the installer do, whatever it declares: write no more than the drives
// and the installation's bound hold (refused before anything is written, and stopped when the
// disk fills meanwhile), show no more of a text than a dialog takes, install no more than a
// bounded number of packages however they nest or fan out, keep no registry entry it could not
// read back, and cost one listing of a folder however many files go into it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/cvt.h"
#include "common/host_fs.h"
#include "install_fixture.h"
#include "loader/sis_fields.h"
#include "package/sis_script_interpreter.h"
#include "sis_json.h"
#include "support/memory_bound.h"
#include "support/heap_in_use.h"

using namespace ulmaro;
using namespace ulmaro::test::sis_json;
namespace fs = std::filesystem;

namespace {

std::atomic<int> folders_listed{0};

} // namespace

// Every folder listing of this program starts here, and is the C library's.
extern "C" DIR *opendir(const char *name) {
    using open_function = DIR *(*)(const char *);
    static const auto library_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "opendir"));
    folders_listed++;
    return library_open(name);
}

namespace {

constexpr std::uint64_t mib = 1 << 20;

// Free space as a test decides it: each drive folder's device and bytes free.
manager::install_chain::free_space_query space_of(std::uint64_t c_device, std::uint64_t e_device,
    std::uint64_t available) {
    return [=](const common::host_path &path) -> std::optional<common::volume_space> {
        std::string folder = path.string();
        while (folder.ends_with("/")) {
            folder.pop_back();
        }
        return common::volume_space{folder.ends_with("/e") ? e_device : c_device, available};
    };
}

std::string hex_of(const fs::path &path) {
    const std::string bytes = test::read_file(path.string());
    return R"({"hex": ")" + test::to_hex(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()) + R"("})";
}

} // namespace

// What a package declares is checked against the installation's bound and the free space of the
// disks its drives lie on, before anything is written; drives on one disk share its space.
TEST(install_bounds, what_a_package_declares_must_fit_before_it_is_written) {
    const test::sis_builder built("install_bounds_declared");
    const auto zeros = [](std::uint64_t count) { return R"({"zeros": )" + std::to_string(count) + "}"; };
    const std::vector<fs::path> packages = built.build_all({
        {"huge.sisx", sisx(controller(0x20000401, "Huge", block({install_file("!:\\small.txt", text("s")),
                                                              install_file("!:\\huge.bin", text("h"))})))},
        {"forty.sisx", sisx(controller(0x20000402, "Forty", block({install_file("!:\\forty.bin", zeros(40 * mib))})))},
        {"split.sisx", sisx(controller(0x20000403, "Split", block({install_file("c:\\thirty.bin", zeros(30 * mib)),
                                                               install_file("e:\\thirty.bin", zeros(30 * mib))})))},
        {"other.sisx", sisx(controller(0x20000404, "Other", block({install_file("!:\\other.bin", zeros(40 * mib))})))},
    });
    // The second file claims to inflate to 4 GiB: past what an installation may write, whatever
    // the disk holds.
    test::sis_builder::patch(packages[0], "d = tree['data'][0][1]\n"
                                          "package.seek(d['offset'] - 8)\n"
                                          "package.write(struct.pack('<Q', 4 << 30))");
    struct space_case {
        const char *name;
        fs::path package;
        manager::install_chain::free_space_query space;
        std::int32_t result;
        const char *logged;
        // What the memory card (drive E) holds; 0 for the default.
        std::uint64_t card = 0;
    };
    const std::vector<space_case> cases = {
        {"four_gib_on_a_roomy_disk", packages[0], {}, manager::install_disk_full,
            "more than the 2147483648 an installation may write with the 0 written before it"},
        {"forty_mib_where_100_are_free", packages[1], space_of(1, 1, 100 * mib), manager::install_disk_full,
            "Not enough space to install Forty: it needs"},
        {"forty_mib_where_200_are_free", packages[1], space_of(1, 1, 200 * mib), 0, nullptr},
        {"sixty_mib_on_one_disk_of_120_free", packages[2], space_of(1, 1, 120 * mib), manager::install_disk_full,
            "Not enough space to install Split"},
        {"thirty_mib_on_each_of_two_disks", packages[2], space_of(1, 2, 120 * mib), 0, nullptr},
        {"forty_mib_on_a_card_of_32", packages[1], {}, manager::install_disk_full,
            "Not enough space to install Forty: it needs 41943040 bytes on drive E, which has", 32 * mib},
        {"thirty_mib_of_a_split_on_a_card_of_20", packages[2], {}, manager::install_disk_full,
            "Not enough space to install Split: it needs 31457280 bytes on drive E", 20 * mib},
    };
    for (const space_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::install_fixture t(std::string("install_bounds_") + c.name);
        if (c.space) {
            t.d.packages.installing.free_space = c.space;
        }
        t.d.io.set_memory_card_size(c.card);
        EXPECT_EQ(t.install(c.package), c.result);
        if (c.result == 0) {
            EXPECT_FALSE(t.files().empty());
            continue;
        }
        EXPECT_EQ(t.log.count(c.logged), 1) << t.log.text();
        if (c.package == packages[0]) {
            EXPECT_EQ(t.log.count("Huge would write 42949"), 1) << "the package is named";
        }
        EXPECT_TRUE(t.files().empty()) << "nothing is written";
        EXPECT_TRUE(t.d.packages.uids().empty());
    }
    // What one installation took is gone from the card's room when the next asks.
    test::install_fixture t("install_bounds_card_filled");
    t.d.io.set_memory_card_size(60 * mib);
    ASSERT_EQ(t.install(packages[1]), 0);
    const std::vector<std::string> first = t.files();
    EXPECT_EQ(t.install(packages[3]), manager::install_disk_full);
    EXPECT_EQ(t.log.count("Not enough space to install Other: it needs 41943040 bytes on drive E"), 1);
    EXPECT_EQ(t.files(), first);
}

// The disk filling while files are written stops the installation at the next ask, and a write
// the host refuses stops it too; either way no part of a file stays.
TEST(install_bounds, a_disk_that_fills_meanwhile_stops_the_installation) {
    test::install_fixture t("install_bounds_filling");
    const fs::path package = t.packages.build("filling.sisx", sisx(controller(0x20000410, "Filling",
        block({install_file("!:\\first.txt", text("first")), install_file("!:\\big.bin", R"({"zeros": 41943040})")}))));
    int asked_while_writing = 0;
    t.d.packages.installing.free_space = [&](const common::host_path &) -> std::optional<common::volume_space> {
        if (!t.writing_in("e")) {
            return common::volume_space{1, std::uint64_t{10} << 30};
        }
        asked_while_writing++;
        return common::volume_space{1, mib};
    };
    EXPECT_EQ(t.install(package), manager::install_disk_full);
    EXPECT_EQ(asked_while_writing, 1) << "asked after the first 16 MiB";
    EXPECT_EQ(t.log.count("Stopped installing: the disk of"), 1) << t.log.text();
    EXPECT_TRUE(t.files().empty());

    // A file size the host refuses past 1 MiB: the write fails, and the partial file goes.
    const test::bounded_run limited = test::run_bounded(std::uint64_t{1} << 30, [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit one_mib{mib, mib};
        setrlimit(RLIMIT_FSIZE, &one_mib);
        t.d.packages.installing.free_space = {};
        return t.install(package) == 1 && t.files().empty();
    });
    EXPECT_TRUE(limited.completed);
    EXPECT_TRUE(t.files().empty());
}

// A text shown at installation is read up to what a dialog takes, and its log line holds a
// part of it: a text of 16 MiB costs no more memory than a small one.
TEST(install_bounds, a_text_shown_at_installation_is_cut_for_its_dialog) {
    test::install_fixture t("install_bounds_text");
    std::string words;
    for (int i = 0; words.size() < 16 * mib; i++) {
        words += "line " + std::to_string(i) + " of a long licence. ";
    }
    const fs::path package = t.packages.build("licence.sisx", sisx(controller(0x20000420, "Licence",
        block({install_file("", text(words), R"("operation": 4)"), install_file("!:\\after.txt", text("after"))}))));
    words.clear();
    words.shrink_to_fit();
    const test::bounded_run run = test::run_bounded(std::uint64_t{1} << 30, [&] {
        std::size_t shown = 0;
        t.d.packages.show_text = [&](const char *text, bool) {
            shown = std::strlen(text);
            return true;
        };
        if (t.install(package) != 0 || shown != manager::sis_script_interpreter::max_text_bytes) {
            return false;
        }
        for (const std::string &line : t.log.messages()) {
            if (line.rfind("EOpText: line 0 of a long licence", 0) == 0 && line.size() > 512) {
                return false;
            }
        }
        return t.log.count("is longer than 32768 bytes; it is shown up to there") == 1 && t.exists("e/after.txt");
    });
    EXPECT_TRUE(run.completed);
    EXPECT_LT(run.peak_growth, 12 * mib + test::sanitizer_peak_allowance()) << "the text was held whole";
}

// Embedded controllers are read as views of the package's controller, not copied per level,
// and their count, and the names their records copy, are bounded before anything is written.
TEST(install_bounds, nested_packages_cost_what_the_package_holds) {
    const test::sis_builder built("install_bounds_nesting");
    // level[k] embeds level[k + 1]; the innermost has a name of 4 Mi characters.
    const auto nest = [](int levels, std::size_t inner_name) {
        std::string inner = controller(0x20000500 + levels, std::string(inner_name, 'n'),
            block({install_file("!:\\inner.txt", text("i"))}));
        for (int level = levels - 1; level >= 1; level--) {
            inner = controller(0x20000500 + level, "Level" + std::to_string(level),
                block({install_file("!:\\level" + std::to_string(level) + ".txt", text("l"))}, {}, {inner}));
        }
        return sisx(inner);
    };
    std::vector<std::string> flat;
    for (int i = 0; i < 70; i++) {
        flat.push_back(controller(0x20000600 + i, "Flat" + std::to_string(i), block({})));
    }
    const std::vector<fs::path> packages = built.build_all({{"deep.sisx", nest(48, std::size_t{4} << 20)},
        {"wide.sisx", sisx(controller(0x200005FF, "Wide", block({install_file("!:\\wide.txt", text("w"))}, {}, flat)))},
        {"fine.sisx", nest(12, 8)}});

    // Parsing: one copy of the controller, however deep it nests.
    const test::bounded_run parsed = test::run_bounded(std::uint64_t{1} << 30, [&] {
        return loader::parse_sis(common::host_path(packages[0].string()), false).has_value();
    });
    EXPECT_TRUE(parsed.completed);
    EXPECT_LT(parsed.peak_growth, 48 * mib) << "each level copied its body";

    test::install_fixture t("install_bounds_nested");
    EXPECT_EQ(t.install(packages[0]), manager::install_registry_too_large);
    EXPECT_EQ(t.log.count("embeds packages whose names take"), 1) << t.log.text();
    EXPECT_EQ(t.install(packages[1]), manager::install_too_many_packages);
    EXPECT_EQ(t.log.count("An installation installs at most 64 packages, not installing Flat63"), 1);
    EXPECT_TRUE(t.files().empty());
    EXPECT_TRUE(t.d.packages.uids().empty());

    // Twelve levels of small names install whole, each with its own controller file.
    ASSERT_EQ(t.install(packages[2]), 0) << t.log.text();
    EXPECT_EQ(t.d.packages.uids().size(), 12u);
    EXPECT_TRUE(t.exists("e/inner.txt"));
}

// Each package of a package file stores its controller once, as its own bytes: the controllers
// it embeds are stored with their own records. The registry then takes about what the package's
// controller is, however deep they nest, and each stored controller reads back whole.
TEST(install_bounds, each_controller_is_stored_once) {
    test::install_fixture t("install_bounds_controllers");
    constexpr int levels = 24;
    constexpr int files_per_level = 100;
    std::string inner;
    for (int level = levels; level >= 1; level--) {
        // Files that install nothing give each level's controller a size of its own.
        std::vector<std::string> files;
        for (int i = 0; i < files_per_level; i++) {
            files.push_back(install_file("!:\\l" + std::to_string(level) + "\\f" + std::to_string(i) + ".txt",
                R"({"text": ""})", R"("operation": 2)"));
        }
        inner = controller(0x20000a00 + level, "Level" + std::to_string(level),
            block(files, {}, inner.empty() ? std::vector<std::string>{} : std::vector<std::string>{inner}));
    }
    const fs::path package = t.packages.build("nested.sisx", sisx(inner));
    ASSERT_EQ(t.install(package), 0) << t.log.text();
    const std::optional<loader::sis_contents> contents = loader::parse_sis(common::host_path(package.string()), false);
    ASSERT_TRUE(contents);
    std::uint64_t stored = 0;
    for (const auto &entry : fs::recursive_directory_iterator(t.d.registry_folder(0).parent_path())) {
        if (entry.path().extension() == ".ctl") {
            stored += fs::file_size(entry.path());
        }
    }
    // The stored bodies have long lengths and no embedded controllers: a few bytes a level more.
    EXPECT_LT(stored, contents->controller.raw_data.size() + levels * 64)
        << "each level stored the levels it embeds: " << stored << " bytes for a controller of "
        << contents->controller.raw_data.size();
    for (int level = 1; level <= levels; level++) {
        SCOPED_TRACE(level);
        loader::sis_controller read;
        ASSERT_TRUE(t.d.packages.read_controller(0x20000a00 + level, 0, 0, read));
        EXPECT_EQ(read.info.uid.uid, static_cast<std::uint32_t>(0x20000a00 + level));
        EXPECT_TRUE(read.install_block.controllers.fields.empty());
        EXPECT_EQ(read.install_block.files.fields.size(), static_cast<std::size_t>(files_per_level));
    }
}

// What the package manager holds for the packages it registers does not grow with the files they
// describe: the descriptions stay in the registry files and are read when asked for. What it
// holds for the rest is bounded, and a registration past the bound is refused.
TEST(install_bounds, the_records_held_do_not_grow_with_their_files) {
    test::install_fixture t("install_bounds_held");
    constexpr int packages = 4;
    constexpr int files = 20000;
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (int p = 0; p < packages; p++) {
        std::vector<std::string> nothing = {install_file("!:\\run\\r0.exe", R"({"text": ""})", R"("operation": 2)")};
        for (int i = 1; i < files; i++) {
            nothing.push_back(install_file("!:\\run\\p" + std::to_string(p) + "_" + std::to_string(i) + ".exe",
                R"({"text": ""})", R"("operation": 2, "data_index": 0)"));
        }
        descriptions.emplace_back("idle" + std::to_string(p) + ".sisx",
            sisx(controller(0x20000d00 + p, "Idle" + std::to_string(p), block(nothing))));
    }
    const std::vector<fs::path> built = t.packages.build_all(descriptions);
    for (const fs::path &package : built) {
        ASSERT_EQ(t.install(package), 0) << t.log.text();
    }
    // The heap the manager's records take once loaded, against the heap with none.
    t.d.packages.packages_by_uid.clear();
    const std::size_t empty = test::heap_in_use();
    t.d.packages.load_registries();
    const std::size_t loaded = test::heap_in_use();
    EXPECT_EQ(t.d.packages.uids().size(), static_cast<std::size_t>(packages));
    EXPECT_LT(loaded - empty, 64 * 1024) << "the records of " << packages * files << " file descriptions";
    EXPECT_EQ(t.d.stored(0x20000d00).files.size(), static_cast<std::size_t>(files)) << "read when asked for";

    // Records that hold much besides their files, until one is refused.
    test::package_drives d("install_bounds_held_bound");
    const std::size_t before = test::heap_in_use();
    int registered = 0;
    for (std::uint32_t uid = 0x20000e00; uid < 0x20000e40; uid++) {
        manager::package_record big = test::make_package(uid, u"Big");
        big.vendor_names.assign(100000, u"vendor");
        if (!d.packages.add_package(big, std::nullopt)) {
            break;
        }
        registered++;
    }
    const std::size_t held = test::heap_in_use() - before;
    EXPECT_GT(registered, 0);
    EXPECT_LT(registered, 0x40) << "no registration was refused";
    EXPECT_LE(d.packages.held_bytes(), manager::max_held_bytes);
    EXPECT_LT(held, d.packages.held_bytes() + d.packages.held_bytes() / 4) << "what the bound counts falls short";
    EXPECT_EQ(t.log.count("past the 33554432 it holds"), 1) << t.log.text();
}

// The look-ups of an installation's files go folder by folder: a package whose files alternate
// among 20 folders that hold 1,000 names each, more than the folder cache holds, lists each of
// them a few times in all, not once per file.
TEST(install_bounds, files_spread_over_many_folders_list_each_a_few_times) {
    test::install_fixture t("install_bounds_folders");
    constexpr int folders = 20;
    for (int f = 0; f < folders; f++) {
        const fs::path folder = t.d.root / "e" / "many" / ("d" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 1000; i++) {
            std::ofstream(folder / ("old" + std::to_string(i) + ".txt"));
        }
    }
    std::vector<std::string> files = {install_file("!:\\many\\d0\\new0.txt", text("x"))};
    for (int i = 1; i < 2000; i++) {
        files.push_back(install_file("!:\\many\\d" + std::to_string(i % folders) + "\\new" + std::to_string(i) + ".txt",
            R"({"text": ""})", R"("data_index": 0)"));
    }
    const fs::path package = t.packages.build("spread.sisx", sisx(controller(0x20000f00, "Spread", block(files))));
    common::flush_dir_cache();
    folders_listed = 0;
    ASSERT_EQ(t.install(package), 0);
    EXPECT_LT(folders_listed.load(), 10 * folders) << "2000 files";
    EXPECT_EQ(t.content("e/many/d19/new1999.txt"), "x");
}

// The stop hook is asked at every step of an installation (the walk of its files, their
// look-ups, the checks, the extraction, the registration and the moves into place), whatever the
// package holds: one of 50,000 files that install nothing ends at the ask that answers true, and
// a stop at any ask leaves the drives as they were once the next start has finished what the
// stopped installation left for it (a commit stopped halfway, a removal cut short). A stop that
// the system keeps answering cuts the removal of the staged files short.
TEST(install_bounds, every_step_asks_the_stop_hook) {
    test::install_fixture t("install_bounds_every_step");
    std::vector<std::string> nothing = {install_file("!:\\run\\r0.exe", R"({"text": ""})", R"("operation": 2)")};
    for (int i = 1; i < 50000; i++) {
        nothing.push_back(install_file("!:\\run\\r" + std::to_string(i) + ".exe", R"({"text": ""})",
            R"("operation": 2, "data_index": 0)"));
    }
    const fs::path inner = t.packages.build("inner.sisx",
        sisx(controller(0x20000f11, "Inner", block({install_file("!:\\inner\\i.txt", text("i"))}))));
    // More files than the commit moves between asks, in two folders, and a package it installs next.
    std::vector<std::string> small = {install_file("c:\\b\\two.txt", text("2")),
        install_file("!:\\a\\setup.sisx", hex_of(inner)), install_file("!:\\a\\f0.txt", text("f"))};
    for (int i = 1; i < 600; i++) {
        small.push_back(install_file("!:\\a\\f" + std::to_string(i) + ".txt", R"({"text": ""})", R"("data_index": 2)"));
    }
    const std::vector<fs::path> built = t.packages.build_all({
        {"idle.sisx", sisx(controller(0x20000f10, "Idle", block(nothing)))},
        {"small.sisx", sisx(controller(0x20000f12, "Small", block(small)))},
    });
    int asked = 0;
    const manager::cancel_hook stop_at_100 = [&] { return ++asked >= 100; };
    EXPECT_EQ(t.install(built[0], drive_e, {}, stop_at_100), 1);
    EXPECT_EQ(asked, 101) << "the walk goes on after the hook answered true (the removal asks once whether to hurry)";
    EXPECT_TRUE(t.d.packages.uids().empty());

    const auto listing = [&] {
        std::vector<std::string> out;
        for (const auto &entry : fs::recursive_directory_iterator(t.d.root)) {
            out.push_back(entry.path().string() + (entry.is_regular_file() ? "=" + test::read_file(entry.path().string()) : "/"));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    int asks = 0;
    ASSERT_EQ(t.install(built[1], drive_e, {}, [&] { return ++asks < 0; }), 0);
    EXPECT_GT(asks, 2400) << "each step of both packages asks at each of their files";
    ASSERT_TRUE(t.d.packages.uninstall_package(*t.d.packages.package_by_uid(0x20000f12, 0)));
    ASSERT_TRUE(t.d.packages.uninstall_package(*t.d.packages.package_by_uid(0x20000f11, 0)));
    t.d.packages.load_registries();
    // The journals' folder, which a stopped installation's journal leaves once recovered.
    fs::create_directories(t.d.root / "data" / "journals");
    const std::vector<std::string> before = listing();
    // Every ask near the ends of the installation, and every 29th between.
    for (int stop = 1; stop <= asks; stop += (stop < 20 || stop > asks - 40) ? 1 : 29) {
        SCOPED_TRACE(stop);
        int calls = 0;
        EXPECT_EQ(t.install(built[1], drive_e, {}, [&] { return ++calls == stop; }), 1);
        EXPECT_TRUE(t.d.packages.uids().empty());
        t.d.packages.load_registries();
        EXPECT_EQ(listing(), before);
    }
    // A stop the system keeps answering, as it does once the content closes.
    bool closed = false;
    int remaining = asks - 10;
    EXPECT_EQ(t.install(built[1], drive_e, {}, [&] { return closed = closed || --remaining == 0; }), 1);
    t.d.packages.load_registries();
    EXPECT_EQ(listing(), before);
}

// Packages extracted by packages fan out: each holds eight more, all one data entry. The
// installation takes at most 64 packages in all, the rest refused unread, and a package it
// installs in turn that is refused refuses the whole installation: nothing of it stays.
TEST(install_bounds, packages_that_fan_out_stop_at_the_bound) {
    test::install_fixture t("install_bounds_fan_out");
    fs::path level = t.packages.build("level4.sisx",
        sisx(controller(0x20000704, "Level4", block({install_file("!:\\leaf.txt", text("leaf"))}))));
    for (int k = 3; k >= 1; k--) {
        const std::string name = "Level" + std::to_string(k);
        std::vector<std::string> copies = {install_file("!:\\l" + std::to_string(k) + "_0.sisx", hex_of(level))};
        for (int i = 1; i < 8; i++) {
            copies.push_back(install_file("!:\\l" + std::to_string(k) + "_" + std::to_string(i) + ".sisx",
                R"({"text": ""})", R"("data_index": 0)"));
        }
        level = t.packages.build("level" + std::to_string(k) + ".sisx",
            sisx(controller(0x20000700 + k, name, block(copies))));
    }
    EXPECT_EQ(t.install(level), manager::install_too_many_packages);
    EXPECT_EQ(t.log.count("registering with UID"), 64) << "1 + 8 + 64 + 512 without the bound";
    EXPECT_EQ(t.log.count("An installation installs at most 64 packages"), 1) << "the first refusal ends it";
    EXPECT_TRUE(t.d.packages.uids().empty());
    EXPECT_TRUE(t.files().empty());
    EXPECT_FALSE(fs::exists(t.d.root / "c" / "sys")) << "no registry entry either";
}

// Files made one after another in one folder cost one listing of it in all.
TEST(install_bounds, many_files_in_one_folder_list_it_once) {
    test::install_fixture t("install_bounds_folder");
    constexpr int count = 2000;
    std::vector<std::string> files = {install_file("!:\\many\\f0.txt", text("x"))};
    for (int i = 1; i < count; i++) {
        files.push_back(
            install_file("!:\\many\\f" + std::to_string(i) + ".txt", R"({"text": ""})", R"("data_index": 0)"));
    }
    const fs::path package = t.packages.build("many.sisx", sisx(controller(0x20000800, "Many", block(files))));
    folders_listed = 0;
    ASSERT_EQ(t.install(package), 0);
    EXPECT_LT(folders_listed.load(), 50) << count << " files";
    EXPECT_EQ(t.files("e").size(), static_cast<std::size_t>(count));
    EXPECT_EQ(t.content("e/many/f1999.txt"), "x");
}

// An installation through the system's port ends once the system's stop hook answers true, as it
// does when the frontend closes the content: what it extracted goes again.
TEST(install_bounds, the_system_stops_an_installation_under_way) {
    test::install_fixture t("install_bounds_stop");
    const fs::path inner = t.packages.build("inner.sisx",
        sisx(controller(0x20000901, "Inner", block({install_file("!:\\inner.txt", text("i"))}))));
    const fs::path outer = t.packages.build("outer.sisx", sisx(controller(0x20000900, "Outer",
        block({install_file("!:\\setup.sisx", hex_of(inner)), install_file("!:\\big.bin", R"({"zeros": 8388608})")}))));
    int asked = 0;
    t.d.packages.set_stop_hook([&] { return ++asked > 1 && t.writing_in("e"); });
    const common::host_path path(outer.string());
    EXPECT_EQ(t.d.packages.install_package(path, drive_e), 1);
    EXPECT_TRUE(t.files().empty());
    EXPECT_TRUE(t.d.packages.uids().empty());

    t.d.packages.set_stop_hook([] { return false; });
    EXPECT_EQ(t.d.packages.install_package(path, drive_e), 0);
    EXPECT_EQ(t.d.packages.uids(), (std::vector<std::uint32_t>{0x20000900, 0x20000901}));
}
