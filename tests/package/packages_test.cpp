// The package manager on temporary drives: registry files written and loaded back, index
// choice, partial upgrades merged into their base, removal, the old-style folder scan with its
// marker, and writes that fail leaving the previous registration whole.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "../common/test_support.h"
#include "loader/sis_fields.h"
#include "support/captured_log.h"
#include "support/package_drives.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path &path) {
    return test::read_file(path.string());
}

} // namespace

TEST(packages, registry_files_load_back) {
    test::captured_log log;
    test::package_drives d("packages_load");
    manager::package_record base = test::make_package(0x20000001, u"Base");
    // A SID unlike the package's UID, so that package_sids cannot pass by returning the UID.
    base.sids = {0x20000002};
    manager::package_record extra = test::make_package(0x20000001, u"Extra", manager::install_type_augmentation);
    manager::package_record other = test::make_package(0x10000001, u"Other");
    ASSERT_TRUE(d.packages.add_package(base, std::nullopt));
    ASSERT_TRUE(d.packages.add_package(extra, std::nullopt));
    ASSERT_TRUE(d.packages.add_package(other, std::nullopt));
    EXPECT_TRUE(fs::exists(d.registry_folder(0x20000001) / "00000000.reg"));
    EXPECT_TRUE(fs::exists(d.registry_folder(0x20000001) / "00000001.reg"));
    // The name with .new belongs to a file still being written; after a successful add it is gone.
    EXPECT_FALSE(fs::exists(d.registry_folder(0x20000001) / "00000000.reg.new"));

    // Beside them: a file where folders belong, a file that is not a registry file, an empty
    // registry file, one of exactly 2 MiB and one a byte longer.
    d.put("c/sys/install/sisregistry/stray.reg", "");
    d.put("c/sys/install/sisregistry/20000001/notes.txt", "x");
    d.put("c/sys/install/sisregistry/30000000/00000000.reg", "");
    // Starts from a valid registry file and pads it with zeros, so the size is what decides
    // between the next two files. The bytes after the record do not stop it from loading.
    std::string big = file_text(d.registry_folder(0x10000001) / "00000000.reg");
    big.resize(manager::max_registry_file_size, '\0');
    d.put("c/sys/install/sisregistry/40000000/00000000.reg", big);
    big.push_back('\0');
    d.put("c/sys/install/sisregistry/50000000/00000000.reg", big);

    d.packages.load_registries();
    // The UIDs come in ascending order without repeats. They are taken from the records, not from
    // the folder names: the file below 40000000 counts as 0x10000001, and the empty one below
    // 30000000 as 0.
    EXPECT_EQ(d.packages.uids(), (std::vector<std::uint32_t>{0, 0x10000001, 0x20000001}));
    // One record with UID 0, two with 0x10000001 and two with 0x20000001.
    EXPECT_EQ(d.packages.packages_by_uid.size(), 5u);
    ASSERT_TRUE(d.packages.package_by_uid(0x20000001, 1));
    EXPECT_EQ(d.packages.package_by_uid(0x20000001, 1)->package_name, u"Extra");
    EXPECT_EQ(d.packages.package_sids(0x20000001), (std::vector<std::uint32_t>{0x20000002}));
    // The empty file is a fresh record; the 2 MiB one is the copy of the other package.
    EXPECT_EQ(d.packages.packages_by_uid.count(0), 1u);
    EXPECT_EQ(d.packages.packages_by_uid.count(0x10000001), 2u);
    EXPECT_EQ(log.count("Registry file is too large (path: C:\\sys\\install\\sisregistry\\50000000\\00000000.reg)!"), 1)
        << log.text();
    EXPECT_EQ(d.packages.package_by_uid_and_names(0x20000001, u"Extra", u"")->index, 1);
    // This lookup tells upper from lower case, while augmentation_by_names below finds the same
    // package from "EXTRA".
    EXPECT_EQ(d.packages.package_by_uid_and_names(0x20000001, u"extra", u""), nullptr);
    EXPECT_EQ(d.packages.augmentation_by_names(0x20000001, u"EXTRA", u"vendor")->index, 1);
}

TEST(packages, indexes_and_partial_upgrades) {
    test::package_drives d("packages_index");
    const std::vector<std::uint8_t> controller = test::stub_controller_body("stub_plain.stub");
    // With no controller bytes the later checks on what was stored would have nothing to compare.
    ASSERT_FALSE(controller.empty());
    manager::package_record base = test::make_package(0x20000010, u"Base");
    // Two files in the base and two in the upgrade make the numbering after the merge visible.
    base.files.resize(2);
    ASSERT_TRUE(d.packages.add_package(base, controller));
    manager::package_record again = test::make_package(0x20000010, u"Again");
    EXPECT_FALSE(d.packages.add_package(again, controller)) << "a second base installation";

    manager::package_record first = test::make_package(0x20000010, u"A1", manager::install_type_augmentation);
    manager::package_record second = test::make_package(0x20000010, u"A2", manager::install_type_augmentation);
    ASSERT_TRUE(d.packages.add_package(first, std::nullopt));
    ASSERT_TRUE(d.packages.add_package(second, std::nullopt));
    // add_package writes the index it chose into the caller's record. The base has 0, so the
    // augmentations follow with 1 and 2.
    EXPECT_EQ(first.index, 1);
    EXPECT_EQ(second.index, 2);
    manager::package_record lone = test::make_package(0x20000020, u"Lone", manager::install_type_augmentation);
    ASSERT_TRUE(d.packages.add_package(lone, std::nullopt));
    // Without a base under its UID, an augmentation gets the first index, 0.
    EXPECT_EQ(lone.index, 0);

    // A partial upgrade when controllers 0 and 1 of the base are on the drive: stored as 2.
    d.put("c/sys/install/sisregistry/20000010/00000000_0001.ctl", "");
    manager::package_record upgrade = test::make_package(0x20000010, u"Patch", manager::install_type_partial_upgrade);
    upgrade.drives = 1u << 4;
    upgrade.files.resize(2);
    upgrade.properties = {{5, 6}};
    const std::vector<std::uint32_t> uids = d.packages.uids();
    const std::size_t records = d.packages.packages_by_uid.size();
    ASSERT_TRUE(d.packages.add_package(upgrade, controller));
    // A partial upgrade gets no record of its own. It goes into the base at index 0, so neither
    // the UIDs nor the number of records change.
    EXPECT_EQ(d.packages.uids(), uids);
    EXPECT_EQ(d.packages.packages_by_uid.size(), records);
    EXPECT_TRUE(fs::exists(d.registry_folder(0x20000010) / "00000000_0002.ctl"));
    const manager::package_record *merged = d.packages.package_by_uid(0x20000010, 0);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->embedded_packages.size(), 1u);
    // The upgrade is remembered as an embedded package, and -1 stands where a registered package
    // would have its index.
    EXPECT_EQ(merged->embedded_packages[0].index, -1);
    EXPECT_EQ(merged->embedded_packages[0].package_name, u"Patch");
    EXPECT_EQ(merged->drives, (1u << 4));
    EXPECT_EQ(merged->controllers.size(), 2u);
    // The position in the list and the controller's number differ: the second entry is number 2,
    // because number 1 was taken on the drive. Files are named by the number.
    EXPECT_EQ(merged->controllers[1].number, 2u);
    // File descriptions have to be read from the registry file, since the record in memory does
    // not keep them. Code that changes a record and writes it back must fetch them first.
    const manager::package_record whole = d.stored(0x20000010);
    ASSERT_EQ(whole.files.size(), 4u);
    // The upgrade's files come after the base's two and are numbered on from there, as 2 and 3.
    EXPECT_EQ(whole.files[2].index, 2u);
    EXPECT_EQ(whole.files[3].index, 3u);
    EXPECT_TRUE(merged->files.empty()) << "the record in memory holds no file descriptions";

    // What was stored reads back: the merge, and the controller from its file.
    d.packages.load_registries();
    ASSERT_TRUE(d.packages.package_by_uid(0x20000010, 0));
    EXPECT_EQ(d.stored(0x20000010).files.size(), 4u);
    loader::sis_controller read;
    // The arguments are the UID, the package's index and the controller's number, here those of
    // 00000000_0002.ctl.
    ASSERT_TRUE(d.packages.read_controller(0x20000010, 0, 2, read));
    EXPECT_EQ(read.info.uid.uid, 0xE0000001u);
    // The parsed controller keeps its raw bytes, which must be exactly those handed to
    // add_package.
    EXPECT_EQ(std::vector<std::uint8_t>(read.raw_data.begin(), read.raw_data.end()), controller);
    EXPECT_FALSE(d.packages.read_controller(0x20000010, 0, 1, read)) << "an empty controller file";
    EXPECT_FALSE(d.packages.read_controller(0x20000010, 0, 7, read)) << "a missing one";
}

TEST(packages, removal) {
    test::captured_log log;
    test::package_drives d("packages_remove");
    manager::package_record base = test::make_package(0x20000030, u"Base");
    manager::package_record extra = test::make_package(0x20000030, u"Extra", manager::install_type_augmentation);
    ASSERT_TRUE(d.packages.add_package(base, test::stub_controller_body("stub_plain.stub")));
    ASSERT_TRUE(d.packages.add_package(extra, std::nullopt));
    const fs::path folder = d.registry_folder(0x20000030);

    // Takes away the registry file and the controller file of index 0 and leaves index 1 and the
    // folder alone.
    EXPECT_TRUE(d.packages.remove_registration(*d.packages.package_by_uid(0x20000030, 0)));
    EXPECT_FALSE(fs::exists(folder / "00000000.reg"));
    EXPECT_FALSE(fs::exists(folder / "00000000_0000.ctl"));
    EXPECT_TRUE(fs::exists(folder)) << "the augmentation is still registered";
    // The local copy still describes the package, but removal goes by what is registered.
    EXPECT_FALSE(d.packages.remove_registration(base)) << "no longer in the map";

    // A registry file that cannot be deleted keeps its record.
    fs::remove(folder / "00000001.reg");
    // A folder with something in it cannot be deleted the way a file is. This makes the deletion
    // fail whatever rights the test runs with, which a write-protected file would not do for root.
    d.put("c/sys/install/sisregistry/20000030/00000001.reg/keep", "x");
    EXPECT_FALSE(d.packages.remove_registration(*d.packages.package_by_uid(0x20000030, 1)));
    // Keeping the record lets the removal be tried again once the obstacle is gone, as happens
    // below.
    EXPECT_TRUE(d.packages.package_by_uid(0x20000030, 1));
    fs::remove_all(folder / "00000001.reg");
    // The registry file no longer exists at this point, and the removal still succeeds: a missing
    // file does not count as a failed deletion.
    EXPECT_TRUE(d.packages.remove_registration(*d.packages.package_by_uid(0x20000030, 1)));
    EXPECT_FALSE(fs::exists(folder)) << "the last removal deletes the UID's folder";
}

TEST(packages, stub_scan_runs_until_the_marker_exists) {
    test::package_drives d("packages_stubs");
    const auto copy_fixture = [&](const char *fixture, const char *to) {
        fs::create_directories((d.root / to).parent_path());
        fs::copy_file(fs::path(ULMARO_TEST_SIS_DIR) / fixture, d.root / to, fs::copy_options::overwrite_existing);
    };
    // A stub on the ROM drive and an older-format package on C:, both only registered.
    copy_fixture("sis_controller/stub_plain.stub", "z/system/install/rom.stub");
    copy_fixture("sis_old/gen2_stored.sis", "c/system/install/phone.sis");
    // Lies in an install folder like the two packages, and must be passed over without adding a
    // UID.
    d.put("e/system/install/notes.txt", "not a package");
    d.packages.load_registries();
    EXPECT_EQ(d.packages.uids(), (std::vector<std::uint32_t>{0x10205000, 0xE0000001}));
    for (const std::uint32_t uid : d.packages.uids()) {
        const manager::package_record *r = d.packages.package_by_uid(uid, 0);
        ASSERT_NE(r, nullptr);
        // Both count as in ROM, the package found on C: as well as the stub on Z:.
        EXPECT_EQ(r->in_rom, 1u) << std::hex << uid;
        EXPECT_EQ(r->removable, 0u) << std::hex << uid;
    }
    EXPECT_FALSE(fs::exists(d.root / "c" / "a.txt")) << "registering writes no file";
    // The scan leaves its marker on the ROM drive, apart from the registry on C:, so that deleting
    // one does not delete the other.
    EXPECT_TRUE(fs::exists(d.root / "z" / "stubcached"));

    // Deletes the registry but neither the marker nor the two packages, which lie below system and
    // not sys. An empty result can then come only from the scan not running.
    fs::remove_all(d.root / "c" / "sys");
    d.packages.load_registries();
    EXPECT_TRUE(d.packages.uids().empty()) << "the marker stops the scan";
    // With the marker gone the next load scans again and registers the same two packages.
    fs::remove(d.root / "z" / "stubcached");
    d.packages.load_registries();
    EXPECT_EQ(d.packages.uids(), (std::vector<std::uint32_t>{0x10205000, 0xE0000001}));
}

TEST(packages, a_short_write_keeps_the_previous_registration) {
    test::captured_log log;
    test::package_drives d("packages_short");
    manager::package_record base = test::make_package(0x20000040, u"Base");
    ASSERT_TRUE(d.packages.add_package(base, std::nullopt));
    const fs::path folder = d.registry_folder(0x20000040);
    const std::string before = file_text(folder / "00000000.reg");

    // A partial upgrade whose merge with the base is more than the process may write, and an
    // augmentation as large.
    manager::package_record upgrade = test::make_package(0x20000040, u"Patch", manager::install_type_partial_upgrade);
    // Each target is 48 characters, 8 for the folder and 40 for the name. 4000 of them take
    // 192,000 bytes, about three times the 65,536 allowed below.
    upgrade.files.resize(4000);
    for (manager::file_description &f : upgrade.files) {
        f.target = common::guest_path(u"c:\\data\\" + std::u16string(40, u'x'));
    }
    manager::package_record augmentation = upgrade;
    augmentation.install_type = manager::install_type_augmentation;
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code under test can handle.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers the soft limit and keeps the hard one, since a process without privileges could not
    // raise the hard limit again.
    const rlimit tight{64 * 1024, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tight);
    // The results are kept and checked after the limit is lifted, so that it does not also apply
    // to what the test framework writes.
    const bool merged = d.packages.add_package(upgrade, test::stub_controller_body("stub_plain.stub"));
    const bool added = d.packages.add_package(augmentation, std::nullopt);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(merged);
    EXPECT_FALSE(added);
    // One message for the upgrade and one for the augmentation.
    EXPECT_EQ(log.count("Unable to fully write registry data to file!"), 2);
    EXPECT_EQ(file_text(folder / "00000000.reg"), before);
    EXPECT_TRUE(d.stored(0x20000040).files.empty()) << "the base is unchanged";
    // The refused augmentation must not stay in the map either, or memory and drive would disagree
    // until the next load.
    EXPECT_EQ(d.packages.packages_by_uid.size(), 1u);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Listing the whole folder also rules out the controller handed over with the upgrade: no .ctl
    // file may remain for a merge that was not registered.
    EXPECT_EQ(names, std::vector<std::string>{"00000000.reg"}) << "nothing half written is left";
}

// The bytes of a registry file that the host takes only when the file is flushed may still fail:
// the file replaces the registered one only once they are all on the disk.
TEST(packages, a_registry_file_replaces_the_old_one_only_once_written_out) {
    test::captured_log log;
    test::package_drives d("packages_flush");
    manager::package_record base = test::make_package(0x20000042, u"Base");
    ASSERT_TRUE(d.packages.add_package(base, std::nullopt));
    const fs::path registry = d.registry_folder(0x20000042) / "00000000.reg";
    const std::string before = file_text(registry);

    // Some 2 KiB, within what the C library buffers before it writes.
    manager::package_record grown = *d.packages.package_by_uid(0x20000042, 0);
    // 30 targets of 16 characters are 480 bytes by themselves, far more than the 16 bytes of
    // growth allowed below.
    grown.files.resize(30);
    for (manager::file_description &f : grown.files) {
        f.target = common::guest_path(u"c:\\data\\file.txt");
    }
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // The limit lies just above the size of the present file, so it is the added files that pass
    // it. Because the C library buffers the data, the error appears when the file is flushed and
    // not at the writes before.
    const rlimit tight{before.size() + 16, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tight);
    const bool written = d.packages.write_registry(grown);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    // This is a different message from the one for a short write in the test above, and shows that
    // the failure came at the finishing step.
    EXPECT_EQ(log.count("Unable to finish writing"), 1) << log.text();
    EXPECT_EQ(file_text(registry), before);
    // The unfinished file is deleted and never takes the registered one's name.
    EXPECT_FALSE(fs::exists(registry.string() + ".new"));
}
