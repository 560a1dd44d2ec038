// The application list's registry: the merge rule, the order, the host-launch table and the
// snapshot; then discovery over host-folder drives: one registry whatever the number of
// workers, rescans, drive mounts and unmounts, and a bad file that spares the others.

#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <thread>

#include "applist_fixture.h"
#include "common/cvt.h"
#include "kernel/kernel.h"
#include "services/applist/applist_server.h"
#include "support/bytes_read.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using service::applist_server;

namespace {

// Checks the registry in two ways: hand-made records are fed straight into a server that has no
// drives, and later tests let the server scan host folders mounted as guest drives. Records are
// turned into text by describe, so that whole registries compare as vectors of strings, order
// included. The first scan is not called by name; a get_registration call on a registry not yet
// loaded starts it, so some tests look up a UID and drop the result. Drives are numbered from A:
// as 0, which makes 2, 4 and 25 stand for C:, E: and Z:.
apa_app_registry record(std::uint32_t uid, std::int32_t drive, const char16_t *path, std::uint64_t modified = 1) {
    apa_app_registry reg;
    reg.info.uid = uid;
    reg.drive = drive;
    reg.rsc_path = common::guest_path(path);
    reg.last_modified = modified;
    return reg;
}

// A readable account of one record: uid, drive, file, captions, icon file.
std::string describe(const apa_app_registry &reg) {
    // The modification time, the attributes and the application path are left out, so two equal
    // accounts say nothing about those fields.
    return fmt::format("{:08X} {} {} [{}|{}] {}", reg.info.uid, reg.drive, reg.rsc_path.string(),
        common::utf16_to_utf8(reg.info.short_caption.text()), common::utf16_to_utf8(reg.info.long_caption.text()),
        reg.icon_file_path.string());
}

std::vector<std::string> describe_all(const std::vector<apa_app_registry> &regs) {
    std::vector<std::string> out;
    for (const apa_app_registry &reg : regs) {
        out.push_back(describe(reg));
    }
    return out;
}

// A kernel with one application list server on it. Without an io_system the tests add their
// records by hand; workers is the number handed to the server for its scan.
struct server_machine {
    explicit server_machine(epocver version = epoc94, io_system *io = nullptr, std::size_t workers = 2)
        : machine(version, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, io) {
        server = machine.kern->create<applist_server>(nullptr, workers);
    }
    test::kernel_machine machine;
    applist_server *server = nullptr;
};

} // namespace

TEST(applist_registry, names_by_version) {
    EXPECT_EQ(service::get_app_list_server_name_by_epocver(epoc80), "AppListServer");
    EXPECT_EQ(service::get_app_list_server_name_by_epocver(epoc81a), "!AppListServer");
    // The level falls as the system gets older, from 0 for epoc94 to -3 for epoc6. The session
    // tests use the same four versions to reach the different opcode tables.
    EXPECT_EQ(service::applist_legacy_level(epoc94), 0);
    EXPECT_EQ(service::applist_legacy_level(epoc81a), -1);
    EXPECT_EQ(service::applist_legacy_level(epoc80), -2);
    EXPECT_EQ(service::applist_legacy_level(epoc6), -3);
}

TEST(applist_registry, merge_rule) {
    struct step {
        apa_app_registry reg;
        // What add_registration must return: true when the record was taken, as a new entry or in
        // place of an old one, false when the registry stayed as it was.
        bool changed;
    };
    struct merge_case {
        const char *name;
        std::vector<step> steps;
        std::vector<std::string> files;  // what stays, in the order of the vector
    };
    // For one UID a record on C: displaces one from Z: or E:, and neither of those displaces C:.
    // Within a drive the first record stays, unless the same file comes with another time.
    // C:/A.RSC is the same file as c:\a.rsc despite case and slash: with time 1 again it returns
    // false, with time 2 it returns true and leaves its own spelling.
    const std::vector<merge_case> cases = {
        {"C: over Z:, Z: first", {{record(1, 25, u"z:\\a.rsc"), true}, {record(1, 2, u"c:\\a.rsc"), true}}, {"c:\\a.rsc"}},
        {"C: over Z:, C: first", {{record(1, 2, u"c:\\a.rsc"), true}, {record(1, 25, u"z:\\a.rsc"), false}}, {"c:\\a.rsc"}},
        {"C: over E:", {{record(1, 4, u"e:\\a.rsc"), true}, {record(1, 2, u"c:\\a.rsc"), true}}, {"c:\\a.rsc"}},
        {"E: not over C:", {{record(1, 2, u"c:\\a.rsc"), true}, {record(1, 4, u"e:\\a.rsc"), false}}, {"c:\\a.rsc"}},
        {"first of one drive stays", {{record(1, 2, u"c:\\a.rsc"), true}, {record(1, 2, u"c:\\b.rsc"), false}},
            {"c:\\a.rsc"}},
        {"same file, same time", {{record(1, 2, u"c:\\a.rsc"), true}, {record(1, 2, u"C:/A.RSC"), false}}, {"c:\\a.rsc"}},
        {"same file, new time", {{record(1, 2, u"c:\\a.rsc"), true}, {record(1, 2, u"C:/A.RSC", 2), true}},
            {"C:/A.RSC"}},
        {"UID 0 never merged", {{record(0, 2, u"c:\\a.rsc"), true}, {record(0, 2, u"c:\\b.rsc"), true}},
            {"c:\\a.rsc", "c:\\b.rsc"}},
    };
    for (const merge_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, because the cases share UID 1 and a record left over from
        // the case before would change the result.
        server_machine m;
        for (const step &s : c.steps) {
            EXPECT_EQ(m.server->add_registration(s.reg), s.changed);
        }
        std::vector<std::string> files;
        for (const apa_app_registry &reg : m.server->registrations) {
            files.push_back(reg.rsc_path.string());
        }
        // Compared as plain strings, not as guest paths, so the spelling shows which of two
        // records for the same file was kept.
        EXPECT_EQ(files, c.files);
    }
}

TEST(applist_registry, unsigned_order_host_launch_and_snapshot) {
    server_machine m;
    // The larger UID goes in first, so the sort has to move it. Compared as signed numbers
    // 0xE0000001 would be negative and stay in front; the check on front() needs the unsigned
    // order.
    m.server->add_registration(record(0xE0000001, 2, u"c:\\e.rsc"));
    m.server->add_registration(record(0x10000001, 2, u"c:\\one.rsc", 77));
    m.server->sort_registrations();
    // Marks the registry as loaded, so the lookups below answer from these two records and start
    // no scan.
    m.server->loaded_flags = 1;
    EXPECT_EQ(m.server->registrations.front().info.uid, 0x10000001u);
    ASSERT_NE(m.server->get_registration(0xE0000001), nullptr);
    EXPECT_EQ(m.server->get_registration(0x12345678), nullptr);

    m.server->add_host_launch_mapping(0x10008D39, u"browser");
    m.server->add_host_launch_mapping(0x10008D39, u"other");
    // A second mapping for the same UID does not replace the first.
    EXPECT_EQ(*m.server->host_launch_name(0x10008D39), u"browser");

    std::vector<std::uint64_t> values;
    m.server->collect_snapshot_values(values);
    // Two values per record in registry order, the UID and then the modification time: 77 was
    // given to 0x10000001, and 1 is the default of record for the other.
    EXPECT_EQ(values, (std::vector<std::uint64_t>{0x10000001, 77, 0xE0000001, 1}));

    kernel::state_archive saved;
    m.server->do_state(saved);
    const std::vector<std::string> before = describe_all(m.server->registrations);
    const auto map_before = m.server->host_launch_map;
    // Emptied before the load, so that equal results can only come from the archive. The same
    // do_state saves and loads; the archive's loading flag picks the direction.
    m.server->registrations.clear();
    m.server->host_launch_map.clear();
    m.server->loaded_flags = 0;
    saved.loading = true;
    m.server->do_state(saved);
    EXPECT_EQ(describe_all(m.server->registrations), before);
    EXPECT_EQ(m.server->host_launch_map, map_before);
    EXPECT_EQ(m.server->loaded_flags, 1u);

    // An archive holding something else where the registry belongs fails as a bad cast.
    kernel::state_archive wrong;
    // The qualified call runs the base class's do_state alone, so the archive begins with a valid
    // base part and the int 42 stands where the registry is read.
    m.server->typical_server::do_state(wrong);
    wrong.values.emplace_back(42);
    wrong.loading = true;
    EXPECT_THROW(m.server->do_state(wrong), std::bad_any_cast);
}

namespace {

// The EKA2 tree: C:, E: and Z: mounted, D: empty.
struct eka2_machine {
    // The drives are mounted before the server machine is built, so its first scan finds them.
    // With with_e false, E: is left for the test to mount later.
    explicit eka2_machine(const std::string &name, std::size_t workers = 2, bool with_e = true)
        : drives("eka2", name) {
        drives.mount(drive_c, "c");
        drives.mount(drive_d, "d");
        if (with_e) {
            drives.mount(drive_e, "e");
        }
        drives.mount(drive_z, "z");
        m = std::make_unique<server_machine>(epoc94, &drives.io, workers);
        // Must come before load(), because captions are chosen when a file is read: the
        // registration on E: reads "Extra" under language 2 and "Extra en" under language 1.
        m->machine.kern->set_system_language(2);
    }
    std::vector<std::string> load() {
        m->server->get_registration(0);
        return describe_all(m->server->registrations);
    }
    applist_server &server() { return *m->server; }

    // Declared before m and so destroyed after it, since the machine was given a pointer to
    // drives.io.
    test::applist_drives drives;
    std::unique_ptr<server_machine> m;
};

} // namespace

TEST(applist_discovery, one_registry_whatever_the_workers) {
    test::captured_log log;
    std::vector<std::string> first;
    for (const std::size_t workers : {1u, 2u, 8u}) {
        SCOPED_TRACE(workers);
        eka2_machine e("workers" + std::to_string(workers), workers);
        const std::vector<std::string> loaded = e.load();
        // The run with one worker gives the reference. The runs with 2 and 8 must match it, order
        // included, however the files were shared out.
        if (first.empty()) {
            first = loaded;
        }
        EXPECT_EQ(loaded, first);
    }
    const std::vector<std::string> expected = {
        "10005901 2 C:\\Private\\10003a3f\\import\\apps\\calc_reg.rsc [Calc C|Calc C long] ",
        "10005902 25 Z:\\Private\\10003a3f\\apps\\notes_reg.rsc [Notes|Notes long] Z:\\resource\\apps\\notes.mif",
        "10005903 25 Z:\\Private\\10003a3f\\apps\\bare_reg.rsc [|] ",
        "10005904 4 E:\\Private\\10003a3f\\import\\apps\\extra_reg.rsc [Extra|Extra long] ",
        // Its icon file's name holds NUL: the captions read before it stay, the name does not.
        "10005905 2 C:\\Private\\10003a3f\\apps\\broken_reg.rsc [B|B] ",
        "10005906 2 C:\\Private\\10003a3f\\apps\\viewer_reg.rsc [Viewer|Viewer long] ",
        "E0001234 2 C:\\Private\\10003a3f\\import\\apps\\game_reg.rsc [Game|Game long] C:\\resource\\apps\\game.mif",
    };
    // Listing names keep the case of the host folders; compare without it.
    ASSERT_EQ(first.size(), expected.size());
    // guest_path serves here as a comparison that ignores case, applied to whole descriptions and
    // not just to paths.
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(common::guest_path(first[i]), common::guest_path(expected[i])) << first[i];
    }
    // The log spans all three runs. The bad icon name loses one value and does not count as an
    // unreadable file.
    EXPECT_EQ(log.count("could not be read"), 0);
}

TEST(applist_discovery, rescans_follow_the_files) {
    test::captured_log log;
    eka2_machine e("rescan");
    const std::vector<std::string> loaded = e.load();
    // This log line stands for one parse of the notes file, so the count must still be 1 after the
    // rescan.
    ASSERT_EQ(log.count("Found app: Notes long"), 1);
    // Nothing touched: no registered file is parsed again and nothing changes.
    EXPECT_FALSE(e.server().rescan_registries(&e.drives.io));
    EXPECT_EQ(log.count("Found app: Notes long"), 1);
    EXPECT_EQ(describe_all(e.server().registrations), loaded);

    std::filesystem::remove(e.drives.root / "c/private/10003a3f/import/apps/game_reg.rsc");
    // A missing file counts as a change. Its record alone is dropped, which the size check below
    // confirms.
    EXPECT_TRUE(e.server().rescan_registries(&e.drives.io));
    EXPECT_EQ(e.server().get_registration(0xE0001234), nullptr);
    EXPECT_EQ(e.server().registrations.size(), loaded.size() - 1);
}

TEST(applist_discovery, mount_and_unmount_of_a_drive) {
    eka2_machine e("mount", 2, false);
    e.load();
    EXPECT_EQ(e.server().get_registration(0x10005904), nullptr);

    // The registry is loaded by now and the test calls no rescan, so the new drive's registration
    // has to be picked up without one.
    e.drives.mount(drive_e, "e");
    const apa_app_registry *extra = e.server().get_registration(0x10005904);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->drive, 4);
    // Read with language 1, whatever the system's language.
    EXPECT_EQ(extra->info.short_caption.text(), u"Extra en");
    // Records that come with a mount must keep the UID order: 0x10005904 belongs between
    // 0x10005903 and 0x10005905, not at the end.
    EXPECT_TRUE(std::is_sorted(e.server().registrations.begin(), e.server().registrations.end(),
        [](const apa_app_registry &a, const apa_app_registry &b) { return a.info.uid < b.info.uid; }));

    // From here on extra must not be used, as the record it points to is dropped with the drive.
    ASSERT_TRUE(e.drives.io.unmount(drive_e));
    EXPECT_EQ(e.server().get_registration(0x10005904), nullptr);
    for (const apa_app_registry &reg : e.server().registrations) {
        EXPECT_NE(reg.drive, 4);
    }
}

// 200 registrations that name one localisable file of 60 KB: the scan reads the file's
// resource once for all of them (once each read 13 MB), on one worker or eight, and each has
// its captions.
TEST(applist_discovery, a_localisable_file_named_by_many_registrations_is_read_once) {
    for (const std::size_t workers : {1u, 8u}) {
        SCOPED_TRACE(workers);
        test::applist_drives drives("shared", "shared-" + std::to_string(workers));
        drives.mount(drive_c, "c");
        server_machine m(epoc94, &drives.io, workers);
        // Taken after the server is built and just before the lookup that starts the scan, so the
        // difference covers the scan.
        const std::uint64_t before = test::process_bytes_read();
        ASSERT_NE(m.server->get_registration(0xE1000000), nullptr);
        // The limit is 4 MiB, 4 << 20 = 4194304 bytes. Reading 60 KB for each of 200 registrations
        // would take about 12 MB and fail; a single read leaves room for the registration files
        // themselves.
        EXPECT_LT(test::process_bytes_read() - before, std::uint64_t{4} << 20);
        // Asserted before the loop, which would check nothing on an empty registry.
        ASSERT_EQ(m.server->registrations.size(), 200u);
        for (const apa_app_registry &reg : m.server->registrations) {
            EXPECT_EQ(reg.info.short_caption.text(), u"Shared");
        }
    }
}

TEST(applist_discovery, eka1_folders) {
    test::applist_drives drives("eka1", "eka1");
    drives.mount(drive_c, "c");
    drives.mount(drive_z, "z");
    server_machine m(epoc6, &drives.io, 2);
    m.machine.kern->set_system_language(1);
    m.server->get_registration(0);
    std::vector<std::string> seen = describe_all(m.server->registrations);
    // On epoc6 the records come from .aif files under System\Apps, one folder per application,
    // instead of the _reg.rsc files of the later systems.
    const std::vector<std::string> expected = {
        "10003001 2 C:\\System\\Apps\\Game\\Game.aif [GameCap|Game Caption] ",
        "10003002 2 C:\\System\\Apps\\Res\\Res.aif [Res|Res] ",
        "10003003 25 Z:\\System\\Apps\\Named\\Named.aif [Named|Named] ",
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(common::guest_path(seen[i]), common::guest_path(expected[i])) << seen[i];
    }
    const apa_app_registry *game = m.server->get_registration(0x10003001);
    // Compares the last 8 characters, the length of "Game.app". On a shorter path size() - 8 would
    // wrap around and substr would throw std::out_of_range.
    EXPECT_EQ(game->info.app_path.text().substr(game->info.app_path.text().size() - 8), u"Game.app");
    EXPECT_EQ(m.server->get_registration(0x10003003)->caps.is_hidden, 0);
}
