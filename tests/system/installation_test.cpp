#include "system/device_manager.h"
#include "system/installation/firmware.h"
#include "system/installation/rpkg.h"

#include "support/big_inputs.h"
#include "support/captured_log.h"
#include "support/cut_short.h"
#include "support/memory_bound.h"
#include "system_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace ulmaro;
using namespace ulmaro::system_test;
namespace fs = std::filesystem;
using error = device_installation_error;

namespace {

const fs::path fixtures = ULMARO_TEST_FIRMWARE_DIR;

common::host_path host(const fs::path &path) {
    return common::host_path(path.string());
}

// diff -r between a tree the generator wrote and what was installed.
void expect_same_tree(const fs::path &expected, const fs::path &installed) {
    int status = -1;
    const std::string out =
        run_command("diff -r '" + expected.string() + "' '" + installed.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
}

struct installation : data_folder {
    device_manager devices;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;

    explicit installation(const std::string &name)
        : data_folder(name)
        , devices(&conf) {}

    fs::path z_root() const { return path / "drives/z"; }
    fs::path rom_root() const { return path / "roms"; }
    loader::extract_progress progress() {
        return [this](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
    }
    error rpkg(const std::string &archive, const std::string &rom = "eka2.rom", const loader::extract_cancel &cancel = {}) {
        return loader::install_rom_with_optional_rpkg(devices, host(fixtures / rom),
            archive.empty() ? common::host_path() : host(fixtures / archive), host(rom_root()), host(z_root()), false,
            progress(), cancel);
    }
    // Nothing of an installation may stay behind after it failed.
    void expect_nothing_installed() {
        EXPECT_TRUE(devices.devices.empty());
        EXPECT_FALSE(fs::exists(z_root() / "temp"));
        EXPECT_FALSE(fs::exists(path / "drives/temp_c"));
        if (fs::exists(z_root())) {
            EXPECT_TRUE(fs::is_empty(z_root()));
        }
    }
};

TEST(rpkg_installation, both_versions_install_the_archive_tree) {
    struct row {
        const char *archive;
        std::uint32_t machine_uid;
    };
    for (const row &r : std::vector<row>{{"v2.rpkg", 0x12345678}, {"v1.rpkg", 0}, {"zero_magic.rpkg", 0},
             {"v1_count_plus_one.rpkg", 0}}) {
        SCOPED_TRACE(r.archive);
        installation in("rpkg_install");
        // A stale file of an interrupted installation must not end up in the device.
        put_file(in.z_root() / "temp/stale.txt", "stale");
        ASSERT_EQ(in.rpkg(r.archive), error::none);
        expect_same_tree(fixtures / "rpkg.tree", in.z_root() / "rm-505");
        EXPECT_FALSE(fs::exists(in.z_root() / "temp"));
        EXPECT_EQ(file_text(in.rom_root() / "rm-505/SYM.ROM"), file_text(fixtures / "eka2.rom"));
        ASSERT_EQ(in.devices.devices.size(), 1u);
        const device &d = in.devices.devices[0];
        EXPECT_EQ(d.firmware_code, "RM-505");
        EXPECT_EQ(d.model, "Nokia 5800 XpressMusic");
        EXPECT_EQ(d.manufacturer, "Nokia");
        EXPECT_EQ(d.platform_version, epoc94);
        EXPECT_EQ(d.machine_uid, r.machine_uid);
        EXPECT_EQ(d.languages, std::vector<std::int32_t>({1, 2, 3}));
        ASSERT_FALSE(in.reports.empty());
        EXPECT_EQ(in.reports.back(), std::make_pair(std::uint64_t{10}, std::uint64_t{10}));
        for (const auto &[done, total] : in.reports) {
            EXPECT_LE(done, total);
        }

        // The same firmware a second time is refused and leaves the first untouched.
        EXPECT_EQ(in.rpkg(r.archive), error::already_installed);
        expect_same_tree(fixtures / "rpkg.tree", in.z_root() / "rm-505");
        EXPECT_EQ(in.devices.devices.size(), 1u);
    }
}

TEST(rpkg_installation, damaged_and_hostile_archives_install_nothing) {
    struct row {
        const char *archive;
        error expected;
    };
    const std::vector<row> rows = {
        {"short.rpkg", error::archive_too_short},
        {"inside_header.rpkg", error::archive_corrupted},
        {"v2_header_size_40.rpkg", error::archive_corrupted},
        {"unknown_version.rpkg", error::archive_corrupted},
        {"v2_count_plus_one.rpkg", error::archive_corrupted},
        {"truncated_entry.rpkg", error::archive_corrupted},
        {"path_past_end.rpkg", error::archive_corrupted},
        {"short_path.rpkg", error::archive_corrupted},
        {"hostile_path.rpkg", error::archive_corrupted},
        {"hostile_drive.rpkg", error::archive_corrupted},
        {"hostile_code.rpkg", error::product_undetermined},
        {"empty_v2.rpkg", error::product_undetermined},
        {"missing.rpkg", error::rpkg_missing},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.archive);
        installation in("rpkg_damaged");
        put_file(in.path / "drives/keep.txt", "keep");
        EXPECT_EQ(in.rpkg(r.archive), r.expected);
        in.expect_nothing_installed();
        EXPECT_FALSE(fs::exists(in.rom_root()));
        EXPECT_FALSE(fs::exists(in.scratch.path / "escape.txt"));
        EXPECT_FALSE(fs::exists(in.path / "escape.txt"));
        EXPECT_TRUE(fs::exists(in.path / "drives/keep.txt"));
    }
    installation in("rpkg_missing");
    std::string code = "unchanged";
    EXPECT_EQ(loader::install_rpkg(in.devices, host(fixtures / "missing.rpkg"), host(in.z_root()), code, false, {}, {}),
        error::file_not_found);
    EXPECT_EQ(code, "unchanged");
}

TEST(rpkg_installation, cancel_and_registry_refusal) {
    {
        installation in("rpkg_cancel");
        EXPECT_EQ(in.rpkg("v2.rpkg", "eka2.rom", [] { return true; }), error::general_failure);
        in.expect_nothing_installed();
    }
    {
        installation in("rpkg_other");
        ASSERT_EQ(in.rpkg("v2.rpkg"), error::none);
        // Another archive of the same firmware code, in another letter case, is one device folder.
        ASSERT_EQ(in.rpkg("other_product.rpkg"), error::none);
        EXPECT_EQ(in.devices.devices.size(), 2u);
        EXPECT_TRUE(fs::exists(in.z_root() / "rm-1/resource/versions/product.txt"));
        EXPECT_TRUE(fs::exists(in.rom_root() / "rm-1/SYM.ROM"));
    }
}

TEST(rom_installation, rom_images_alone) {
    {
        installation in("rom_eka1");
        ASSERT_EQ(in.rpkg("", "eka1.rom"), error::none);
        expect_same_tree(fixtures / "eka1.tree", in.z_root() / "nhl-12");
        EXPECT_EQ(file_text(in.rom_root() / "nhl-12/SYM.ROM"), file_text(fixtures / "eka1.rom"));
        ASSERT_EQ(in.devices.devices.size(), 1u);
        const device &d = in.devices.devices[0];
        EXPECT_EQ(d.firmware_code, "NHL-12");
        EXPECT_EQ(d.model, "V 5.0");
        EXPECT_EQ(d.manufacturer, "(c) Nokia");
        EXPECT_EQ(d.platform_version, epoc6);
        EXPECT_EQ(d.machine_uid, 0x101F3EE3u);
        EXPECT_EQ(d.languages, std::vector<std::int32_t>({1, 3}));
        EXPECT_EQ(d.default_language_code, 3);
        const std::vector<std::pair<std::uint64_t, std::uint64_t>> last(in.reports.end() - 3, in.reports.end());
        EXPECT_EQ(last, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 3}, {2, 3}, {3, 3}}));
        EXPECT_EQ(in.rpkg("", "eka1.rom"), error::already_installed);
    }
    struct row {
        const char *rom;
        error expected;
    };
    for (const row &r : std::vector<row>{{"eka2.rom", error::rpkg_missing}, {"eka1_bare.rom", error::rpkg_missing},
             {"missing.rom", error::file_not_found}}) {
        installation in("rom_refused");
        EXPECT_EQ(in.rpkg("", r.rom), r.expected) << r.rom;
        in.expect_nothing_installed();
    }
    {
        installation in("rom_cancel");
        EXPECT_EQ(in.rpkg("", "eka1.rom", [] { return true; }), error::rom_dump_failed);
        in.expect_nothing_installed();
    }
}

TEST(rom_installation, failed_rom_copy_is_reported) {
    for (const char *archive : {"", "v2.rpkg"}) {
        installation in("rom_copy");
        // A file where the ROM folder should go.
        put_file(in.rom_root(), "not a folder");
        EXPECT_EQ(in.rpkg(archive, archive[0] ? "eka2.rom" : "eka1.rom"), error::rom_copy_failed) << archive;
        // A device without its ROM image cannot start, and its code could not be installed again:
        // its registration and its Z: drive go with the failure.
        in.expect_nothing_installed();
        EXPECT_EQ(file_text(in.rom_root()), "not a folder");
    }
}

struct firmware_installation : installation {
    test::scratch_dir packages;
    explicit firmware_installation(const std::string &name)
        : installation(name)
        , packages(name + "_packages") {
        // Beside the packages' folder lies a file that a name leaving the folder would reach.
        put_file(packages.path / "make_firmware_outside.fpsx", "\xb2");
        for (const auto &entry : fs::directory_iterator(fixtures)) {
            const auto extension = entry.path().extension();
            if (extension == ".vpl" || extension == ".fpsx") {
                fs::create_directories(packages.path / "vpl");
                fs::copy_file(entry.path(), packages.path / "vpl" / entry.path().filename());
            }
        }
    }
    error install(const std::string &vpl, bool isolated = false, const variant_chooser &choose = {},
        const loader::extract_cancel &cancel = {}) {
        return install_firmware(devices, host(packages.path / "vpl" / vpl), host(path), host(rom_root()), isolated,
            choose, progress(), cancel);
    }
};

TEST(firmware_installation, variant_list_with_every_kind_of_image) {
    for (const bool isolated : {false, true}) {
        SCOPED_TRACE(isolated);
        firmware_installation in("firmware_full");
        put_file(in.z_root() / "temp/stale.txt", "stale");
        put_file(in.path / "drives/temp_c/stale.txt", "stale");
        std::vector<std::string> offered;
        const auto result = in.install("full.vpl", isolated, [&](const std::vector<std::string> &names) {
            offered = names;
            return 0;
        });
        ASSERT_EQ(result, error::none);
        EXPECT_EQ(offered, (std::vector<std::string>{"Nokia 5800 d (RM-356 EURO)", "Only missing files"}));
        expect_same_tree(fixtures / "full_z.tree", in.z_root() / "rm-356");
        expect_same_tree(fixtures / "fat.tree", in.path / (isolated ? "drives/rm-356/c" : "drives/c"));
        EXPECT_EQ(file_text(in.rom_root() / "rm-356/SYM.ROM"), file_text(fixtures / "core.rom"));
        for (const char *working : {"SYM.ROM", "SYM_TEMP.ROM", "TEMP.IMG"}) {
            EXPECT_FALSE(fs::exists(in.rom_root() / working)) << working;
        }
        EXPECT_FALSE(fs::exists(in.z_root() / "temp"));
        EXPECT_FALSE(fs::exists(in.path / "drives/temp_c"));
        ASSERT_EQ(in.devices.devices.size(), 1u);
        const device &d = in.devices.devices[0];
        EXPECT_EQ(d.firmware_code, "RM-356");
        EXPECT_EQ(d.model, "Nokia 5800 d");
        EXPECT_EQ(d.platform_version, epoc94);
        EXPECT_EQ(d.machine_uid, 0x20014DDDu);
        EXPECT_EQ(d.isolated_drives, isolated);
        EXPECT_EQ(in.reports.back(), std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
        EXPECT_EQ(in.install("full.vpl"), error::already_installed);
        EXPECT_EQ(in.devices.devices.size(), 1u);
    }
}

TEST(firmware_installation, variant_list_reading) {
    std::vector<vpl_variant> variants;
    ASSERT_EQ(parse_vpl(file_text(fixtures / "full.vpl"), variants), error::none);
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants[0].files, (std::vector<std::string>{"core.fpsx", "rofs.fpsx", "rofx.fpsx", "fat.fpsx",
                                     "unknown.fpsx", "missing.fpsx", "../make_firmware_outside.fpsx"}));
    EXPECT_EQ(variants[0].weights, (std::vector<std::int32_t>{2, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(variants[1].name, "Only missing files");
    ASSERT_EQ(parse_vpl(file_text(fixtures / "two.vpl"), variants), error::none);
    EXPECT_EQ(variants[0].name, "Nokia 5800 d ()");
    test::captured_log log;
    EXPECT_EQ(parse_vpl("<VariantPackingList/>", variants), error::none);
    EXPECT_TRUE(variants.empty());
    EXPECT_EQ(parse_vpl("<a>", variants), error::vpl_unusable);
    EXPECT_EQ(log.count("VPL file parse failed, description: "), 1);
}

TEST(firmware_installation, progress_steps_by_file) {
    firmware_installation in("firmware_progress");
    ASSERT_EQ(in.install("two.vpl"), error::none);
    ASSERT_GE(in.reports.size(), 3u);
    EXPECT_EQ(in.reports.back(), std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
    std::uint64_t highest = 0;
    for (std::size_t i = 0; i + 1 < in.reports.size(); i++) {
        EXPECT_EQ(in.reports[i].second, 100u);
        highest = std::max(highest, in.reports[i].first);
    }
    // Weights 2 and 1 make steps of 33: the first file reports up to 33, the second up to 66.
    EXPECT_EQ(highest, 66u);
    EXPECT_NE(std::find(in.reports.begin(), in.reports.end(), std::make_pair(std::uint64_t{33}, std::uint64_t{100})),
        in.reports.end());
}

TEST(firmware_installation, paged_core_and_images_without_a_second_part) {
    {
        firmware_installation in("firmware_paged");
        ASSERT_EQ(in.install("paged.vpl"), error::none);
        EXPECT_EQ(file_text(in.rom_root() / "rm-356/SYM.ROM"), file_text(fixtures / "core_paged.plain"));
        EXPECT_TRUE(fs::exists(in.z_root() / "rm-356/readme.txt"));
        EXPECT_TRUE(fs::exists(in.z_root() / "rm-356/sys/bin/euser.dll"));
    }
    {
        firmware_installation in("firmware_core_only");
        ASSERT_EQ(in.install("no_second_image.vpl"), error::none);
        EXPECT_TRUE(fs::exists(in.z_root() / "rm-356/sys/bin/ekern.exe"));
        EXPECT_FALSE(fs::exists(in.z_root() / "rm-356/resource/apps/shell.rsc"));
    }
}

TEST(firmware_installation, failures_install_nothing) {
    struct row {
        const char *vpl;
        error expected;
        std::int32_t choice;
    };
    const std::vector<row> rows = {
        {"nothing.vpl", error::vpl_unusable, 0},
        {"empty.vpl", error::general_failure, 0},
        {"bad.vpl", error::vpl_unusable, 0},
        {"no_list.vpl", error::vpl_unusable, 0},
        {"no_identification.vpl", error::vpl_unusable, 0},
        {"no_description.vpl", error::vpl_unusable, 0},
        {"no_file_list.vpl", error::vpl_unusable, 0},
        {"missing.vpl", error::vpl_unusable, 0},
        {"corrupt.vpl", error::fpsx_corrupted, 0},
        {"no_product.vpl", error::product_undetermined, 0},
        // Without a CORE image the device would have no ROM to boot.
        {"no_core.vpl", error::rom_dump_failed, 0},
        {"full.vpl", error::vpl_unusable, 1},
        {"full.vpl", error::general_failure, 2},
        {"full.vpl", error::general_failure, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.vpl) + " variant " + std::to_string(r.choice));
        firmware_installation in("firmware_failures");
        EXPECT_EQ(in.install(r.vpl, false, [&](const std::vector<std::string> &) { return r.choice; }), r.expected);
        in.expect_nothing_installed();
        EXPECT_FALSE(fs::exists(in.path / "drives/c"));
        EXPECT_FALSE(fs::exists(in.rom_root() / "SYM.ROM"));
    }
    firmware_installation in("firmware_cancel");
    EXPECT_EQ(in.install("full.vpl", false, {}, [] { return true; }), error::general_failure);
    in.expect_nothing_installed();
}

// The ROM image and the firmware's user data go in with the device or not at all: a file where
// the device's ROM folder goes, or where a folder of its user data goes, fails the installation,
// and the device, its drives and the shared drive C are as they were.
TEST(firmware_installation, files_that_cannot_be_placed_install_nothing) {
    // Every file and folder of the data folder with its size and bytes' hash, but the device list (rewritten
    // when a device goes) and the folders of the Z: drive and of the ROM images themselves, where
    // the installation works (expect_nothing_installed checks the Z: drive).
    const auto listing = [](const fs::path &root) {
        std::map<std::string, std::string> out;
        for (const auto &entry : fs::recursive_directory_iterator(root)) {
            const std::string name = fs::relative(entry.path(), root).string();
            if (name != "devices.yml" && name != "drives/z" && name != "roms") {
                const std::string bytes = entry.is_regular_file() ? file_text(entry.path()) : std::string();
                out[name] = entry.is_regular_file()
                    ? std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes))
                    : "/";
            }
        }
        return out;
    };
    for (const char *blocked : {"roms/rm-356", "drives/c/Data"}) {
        SCOPED_TRACE(blocked);
        firmware_installation in("firmware_placing");
        put_file(in.path / "drives/c/user.txt", "the user's");
        put_file(in.path / blocked, "in the way");
        const auto before = listing(in.path);
        EXPECT_EQ(in.install("full.vpl"),
            std::string(blocked).starts_with("roms") ? error::rom_copy_failed : error::general_failure);
        in.expect_nothing_installed();
        EXPECT_EQ(listing(in.path), before);
    }
}

// A host process that ends anywhere in an installation, at any rename, leaves no device listed,
// and the next installation undoes what it had put in place and installs whole, leaving none of
// its working names behind.
TEST(firmware_installation, an_installation_cut_short_installs_whole_next_time) {
    bool completed = false;
    int died = 0;
    for (int at = 1; at <= 200 && !completed; at++) {
        SCOPED_TRACE(at);
        firmware_installation in("firmware_cut_short");
        put_file(in.path / "drives/c/user.txt", "the user's");
        const auto install = [&](device_manager &devices) {
            return install_firmware(devices, host(in.packages.path / "vpl" / "full.vpl"), host(in.path),
                host(in.rom_root()), false, {}, {}, {});
        };
        const pid_t child = fork();
        if (child == 0) {
            test::renames_before_death = at;
            // The list is written after the installation, as the frontend does.
            device_manager devices(&in.conf);
            const error result = install(devices);
            devices.save_devices();
            _exit(10 + static_cast<int>(result));
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // The child ends with 0 where it died, else with 10 and the installation's result.
        completed = WEXITSTATUS(status) != 0;
        device_manager devices(&in.conf);
        if (completed) {
            ASSERT_EQ(WEXITSTATUS(status), 10 + static_cast<int>(error::none));
            ASSERT_EQ(devices.devices.size(), 1u);
            continue;
        }
        died++;
        EXPECT_TRUE(devices.devices.empty()) << "a device is listed only whole";
        ASSERT_EQ(install(devices), error::none);
        expect_same_tree(fixtures / "full_z.tree", in.z_root() / "rm-356");
        EXPECT_EQ(file_text(in.rom_root() / "rm-356/SYM.ROM"), file_text(fixtures / "core.rom"));
        EXPECT_EQ(file_text(in.path / "drives/c/user.txt"), "the user's");
        fs::remove(in.path / "drives/c/user.txt");
        expect_same_tree(fixtures / "fat.tree", in.path / "drives/c");
        for (const auto &entry : fs::recursive_directory_iterator(in.path)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".~ulm")) << entry.path();
        }
        EXPECT_FALSE(fs::exists(in.path / "journals/firmware"));
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(died, 3);
}

// Firmware files are regular files read within their kind's size: a variant list of 8 TiB
// (sparse) is refused unread, one that is a FIFO is refused without blocking, and an image the
// list names that is a FIFO counts as missing. (A blocking open ends the test program by the
// alarm.)
TEST(firmware_installation, variant_lists_and_images_must_be_regular_files_of_their_size) {
    firmware_installation in("firmware_special");
    const fs::path folder = in.packages.path / "vpl";
    ASSERT_TRUE(test::make_sparse_file((folder / "huge.vpl").string(), std::uint64_t{8} << 40, "<VariantPackingList>"));
    ASSERT_EQ(mkfifo((folder / "fifo.vpl").c_str(), 0644), 0);
    fs::remove(folder / "core.fpsx");
    ASSERT_EQ(mkfifo((folder / "core.fpsx").c_str(), 0644), 0);
    alarm(60);
    test::captured_log log;
    EXPECT_EQ(in.install("huge.vpl"), error::vpl_too_large);
    EXPECT_EQ(log.count("is larger than the 1024 KiB a variant list takes"), 1);
    EXPECT_EQ(in.install("fifo.vpl"), error::vpl_unusable);
    EXPECT_EQ(log.count("it is not a regular file"), 1);
    EXPECT_EQ(in.install("full.vpl"), error::rom_dump_failed);
    alarm(0);
    in.expect_nothing_installed();
}

// Damaged user-data and firmware images beside a good CORE and ROFS image (make_firmware.py).
// Each installation runs in a child whose memory is bounded: what the images claim cannot size
// anything, and nothing escapes the installation.
TEST(firmware_installation, damaged_images_install_what_they_can_within_bounds) {
    struct row {
        const char *vpl;
        error expected;
        bool user_data; // the C: drive is the FAT image's tree
        const char *logged;
    };
    const std::vector<row> rows = {
        // A FAT32 image keeps its root directory in a cluster chain.
        {"fat32.vpl", error::none, true, nullptr},
        // The file whose name holds a NUL is left out; the rest of the drive installs.
        {"nul_name.vpl", error::none, true, "Refusing the entry name NULNAME.T?? with a NUL in it"},
        // A code block claiming 4 GiB of a 1.6 KB file ends the block reading: nothing to install.
        {"long_block.vpl", error::none, false, "claims 4294967295 bytes of content"},
        // TLV arrays nested 16,000 deep, 12 times over.
        {"deep_tlv.vpl", error::fpsx_corrupted, false, "FPSX TLV arrays nest deeper than 8 levels"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.vpl);
        firmware_installation in(std::string("firmware_damaged_") + r.vpl);
        const test::bounded_run run = test::run_bounded(512 << 20, [&] {
            test::captured_log log;
            const error result = in.install(r.vpl);
            const bool registered = in.devices.devices.size() == (result == error::none ? 1u : 0u);
            if (result != r.expected || !registered || (r.logged && log.count(r.logged) == 0)) {
                std::fprintf(stderr, "result %d, %zu devices\n%s", static_cast<int>(result), in.devices.devices.size(),
                    log.text().c_str());
                return false;
            }
            return true;
        });
        EXPECT_TRUE(run.completed);
        EXPECT_LT(run.peak_growth, 64u << 20);
        if (r.user_data) {
            expect_same_tree(fixtures / "fat.tree", in.path / "drives/c");
        } else {
            EXPECT_FALSE(fs::exists(in.path / "drives/c"));
        }
        EXPECT_FALSE(fs::exists(in.path / "drives/temp_c"));
    }
}

} // namespace

// Whatever escapes the readers during an installation (here from the progress function they
// call) fails that installation with a log line and leaves nothing of it, instead of ending
// the program.
TEST(firmware_installation, what_escapes_a_reader_fails_the_installation) {
    const auto throwing = [](std::uint64_t, std::uint64_t) { throw std::runtime_error("a reader gave up"); };
    {
        firmware_installation in("firmware_escape");
        test::captured_log log;
        EXPECT_EQ(install_firmware(in.devices, host(in.packages.path / "vpl/two.vpl"), host(in.path),
                      host(in.rom_root()), false, {}, throwing, {}),
            error::fpsx_corrupted);
        EXPECT_EQ(log.count("cannot be read (a reader gave up); it is not installed"), 1) << log.text();
        in.expect_nothing_installed();
    }
    installation in("rpkg_escape");
    test::captured_log log;
    EXPECT_EQ(loader::install_rom_with_optional_rpkg(in.devices, host(fixtures / "eka2.rom"), host(fixtures / "v2.rpkg"),
                  host(in.rom_root()), host(in.z_root()), false, throwing, {}),
        error::general_failure);
    EXPECT_EQ(log.count("cannot be read (a reader gave up); it is not installed"), 1) << log.text();
    in.expect_nothing_installed();
}
