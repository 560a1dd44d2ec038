// The file server object and its sessions: the request numbering of each OS version, the
// dispatch, the system folders, connection, host-side sessions, held requests and snapshots.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fs_machine.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/snapshot.h"
#include "services/bootstrap/server_bootstrap.h"
#include "support/captured_log.h"
#include "vfs/journal.h"

using namespace ulmaro;
using test::fs_client;
using test::fs_machine;

namespace {

namespace fs = std::filesystem;

// Every folder and file under a drive folder, relative to it, folders ending in '/'.
std::set<std::string> tree(const std::string &folder) {
    // A set, because directory iteration has no fixed order. Comparing whole sets makes an
    // unexpected entry fail a test as surely as a missing one; an empty drive folder gives an
    // empty set.
    std::set<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        // generic_string writes '/' on every host, so the expected names need no variants.
        std::string name = fs::relative(entry.path(), folder).generic_string();
        found.insert(entry.is_directory() ? name + "/" : name);
    }
    return found;
}

}  // namespace

TEST(fs_request_numbers, each_version_maps_its_numbers) {
    struct row {
        epocver version;
        std::int32_t sent;
        std::int32_t handled;
    };
    // Two numbers can end at one handler, so the mapping cannot be turned back: on epoc6 both 66 +
    // 3 and 67 + 2 give 69, and on epoc81a both 104 and 105 give 149.
    const row rows[] = {
        // EKA1: 27 to 66 move up by 3, 67 to 82 by 2; past 82 epoc81a has a table of its own.
        {epoc6, 26, 26},
        {epoc6, 27, 30},
        {epoc6, 66, 69},
        {epoc6, 67, 69},
        {epoc6, 68, 70},
        {epoc6, 80, 82},
        {epoc6, 83, 85},
        {epoc81a, 83, 98},
        {epoc81a, 90, 56},
        {epoc81a, 98, 99},
        {epoc81a, 104, 149},
        {epoc81a, 105, 149},
        {epoc81b, 129, 129},
        // epoc93fp2 inserted a request at 129; epoc91 and epoc93fp1 lack seven from 123 on.
        {epoc93fp2, 128, 128},
        {epoc93fp2, 129, 130},
        {epoc91, 122, 122},
        {epoc91, 123, 130},
        {epoc93fp1, 127, 134},
        {epoc93fp1, 141, 148},
        {epoc94, 146, 146},
        {epoc94, 256 + 22, 256 + 22},
        {epoc100, 147, 147},
        // The packed-argument flags above the request stay and do not move it.
        {epoc93fp2, 0x40000 | 34, 0x40000 | 34},
        {epoc91, 0x10000 | 38, 0x10000 | 38},
        {epoc93fp2, 0x40000 | 129, 0x40000 | 130},
    };
    for (const row &r : rows) {
        EXPECT_EQ(normalise_fs_request(r.version, r.sent), r.handled) << r.version << " " << r.sent;
    }
}

TEST(fs_server, name_identity_and_system_drive_property) {
    EXPECT_EQ(epoc::get_fs_server_name_by_epocver(epoc81a), "FileServer");
    EXPECT_EQ(epoc::get_fs_server_name_by_epocver(epoc81b), "!FileServer");
    // One EKA1 and one EKA2 version, as the name differs between them while the ids and the
    // property do not.
    for (const epocver version : {epoc6, epoc94}) {
        fs_machine m(version);
        EXPECT_EQ(m.server->name(), epoc::get_fs_server_name_by_epocver(version));
        EXPECT_EQ(m.server->get_owner_secure_id(), fs_server_uid);
        EXPECT_EQ(m.server->get_owner_vendor_id(), fs_server_uid);
        // The property is there as soon as the machine is made, with no client connected. Its
        // value 2 is C: when drives are counted from A: as 0.
        service::property *prop = m.kern().properties().find(0x100039E3, 0x10283049);
        ASSERT_NE(prop, nullptr);
        EXPECT_EQ(prop->get_int(), 2);
        // Nothing is prepared before the first client.
        EXPECT_FALSE(fs::exists(m.host(drive_c, "System")));
        EXPECT_FALSE(fs::exists(m.host(drive_c, "Data")));
    }
}

TEST(fs_server, the_bootstrap_makes_it) {
    fs_machine m;
    const service::server_factories factories = service::default_server_factories();
    ASSERT_TRUE(factories[service::server_kind::fs]);
    // Only the kernel is filled in, so this factory has to manage with the other pointers null.
    service::server_args args{nullptr, &m.kern(), nullptr, nullptr, {}};
    const std::unique_ptr<service::server> made = factories[service::server_kind::fs](args);
    // The factory returns the base type; the cast shows that the object behind it is the file
    // server and not another kind.
    ASSERT_NE(dynamic_cast<fs_server *>(made.get()), nullptr);
    EXPECT_EQ(made->name(), "!FileServer");
}

TEST(fs_server, eka1_prepares_the_system_folders_of_every_drive_but_z) {
    fs_machine m(epoc6);
    // Left from an earlier run: a file goes, a folder with its contents stays.
    fs::create_directories(m.host(drive_c, "System/Temp/keep"));
    test::write_file(m.host(drive_c, "System/Temp/old.tmp"), "old");
    test::write_file(m.host(drive_c, "System/Temp/keep/inner.tmp"), "inner");
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);

    // old.tmp is gone while keep/ and its inner.tmp remain: System/Temp is cleared of its own
    // files, not of its folders.
    EXPECT_EQ(tree(m.host(drive_c)), (std::set<std::string>{"Nokia/", "Nokia/Sounds/", "Nokia/Sounds/Simple/",
                                         "System/", "System/Apps/", "System/SharedData/", "System/Temp/",
                                         "System/Temp/keep/", "System/Temp/keep/inner.tmp"}));
    // The Nokia folders belong to C: alone; the other three are made on E: too.
    EXPECT_EQ(tree(m.host(drive_e)),
        (std::set<std::string>{"System/", "System/Apps/", "System/SharedData/", "System/Temp/"}));
    EXPECT_EQ(tree(m.host(drive_z)), std::set<std::string>{});

    // Once per server: what arrives later survives later connects.
    test::write_file(m.host(drive_c, "System/Temp/new.tmp"), "new");
    fs_client other = m.make_client(0x20);
    ASSERT_NE(m.connect(other), nullptr);
    // The host-side way in shares the once-only preparation with connect. If either ran it again,
    // new.tmp would be deleted like old.tmp before.
    m.server->get_or_create_client(*m.kern().create<service::session>(m.server, 0));
    EXPECT_TRUE(fs::exists(m.host(drive_c, "System/Temp/new.tmp")));
}

TEST(fs_server, eka2_prepares_data_others_and_the_temporary_folders) {
    fs_machine m(epoc94);
    // A file in the drive's root lies outside System/Temp and has to survive the preparation.
    test::write_file(m.host(drive_e, "stray.txt"), "x");
    // The host-side session prepares them as a connect would.
    m.server->get_or_create_client(*m.kern().create<service::session>(m.server, 0));
    // Data/Others is made on C: only, System/Temp on both C: and E:.
    EXPECT_EQ(tree(m.host(drive_c)),
        (std::set<std::string>{"Data/", "Data/Others/", "System/", "System/Temp/"}));
    EXPECT_EQ(tree(m.host(drive_e)), (std::set<std::string>{"System/", "System/Temp/", "stray.txt"}));
    EXPECT_EQ(tree(m.host(drive_z)), std::set<std::string>{});
}

TEST(fs_server, sessions_start_at_the_private_folder_or_the_default_path) {
    fs_machine m(epoc94);
    fs_client c = m.make_client(0x10203040);
    // On EKA2 the version is passed as a plain number in the connect request, and 2 arrives as
    // major version 2.
    fs_server_client *session = m.connect(c, 0x00000002);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->current_path.text(), u"C:\\Private\\10203040\\");
    EXPECT_EQ(session->client_version.major, 2);
    // A second connect on the same kernel session keeps the first session.
    EXPECT_EQ(m.send(c, service::connect_function, kernel::ipc_arg(7, 0)), 0);
    // The same object is still found and its version is still 2, not the 7 just sent: a repeated
    // connect succeeds without replacing or changing anything.
    EXPECT_EQ(m.server->find_session(c.ss->unique_id()), session);
    EXPECT_EQ(session->client_version.major, 2);

    service::session *host_side = m.kern().create<service::session>(m.server, 0);
    fs_server_client &made = m.server->get_or_create_client(*host_side);
    // Asking again for the same kernel session returns the same object, shown by comparing
    // addresses.
    EXPECT_EQ(&m.server->get_or_create_client(*host_side), &made);
    // This session has no client process whose private folder it could start in, so it gets the
    // default path, and its version stays 0.
    EXPECT_EQ(made.current_path.text(), u"C:\\");
    EXPECT_EQ(made.client_version.major, 0);

    // EKA1 sessions start at the default path whoever connects.
    fs_machine eka1(epoc6);
    fs_client old = eka1.make_client();
    const std::uint32_t version_record = 0x00000003;
    // EKA1 passes the version through a descriptor in argument 1, so the four bytes are first put
    // into guest memory; the 3 in them comes back as the major version.
    const std::uint32_t d = eka1.des8(old, std::string(reinterpret_cast<const char *>(&version_record), 4), 4);
    ASSERT_EQ(eka1.send(old, service::connect_function, kernel::ipc_arg(0, d, 0)), 0);
    auto *eka1_session = static_cast<fs_server_client *>(eka1.server->find_session(old.ss->unique_id()));
    ASSERT_NE(eka1_session, nullptr);
    EXPECT_EQ(eka1_session->current_path.text(), u"C:\\");
    EXPECT_EQ(eka1_session->client_version.major, 3);
}

TEST(fs_server, a_connect_without_a_readable_version_still_makes_a_session) {
    test::captured_log log;
    fs_machine m(epoc6);
    fs_client c = m.make_client();
    // EKA1 reads the version from a descriptor in argument 1: here there is none.
    ASSERT_EQ(m.send(c, service::connect_function, kernel::ipc_arg(0, 0, 0)), 0);
    auto *session = static_cast<fs_server_client *>(m.server->find_session(c.ss->unique_id()));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->client_version.major, 0);
    // The session has to be usable, not merely present: request 14 answers with the default path.
    // No type flags are passed, as this is an EKA1 machine.
    const std::uint32_t out = m.des16(c, u"", 32);
    EXPECT_EQ(m.send(c, 14, kernel::ipc_arg(out, 0)), 0);
    EXPECT_EQ(m.read16(c, out), u"C:\\");
}

TEST(fs_server, dispatch_answers_and_refuses_by_the_low_byte) {
    test::captured_log log;
    fs_machine m(epoc94);
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    // These requests are answered with 0 and need no arguments.
    for (const std::int32_t quiet : {130, 135, 136, 137, 138, 139, 141}) {
        EXPECT_EQ(m.send(c, quiet), 0) << quiet;
    }
    EXPECT_EQ(m.send(c, 140), -5);
    EXPECT_EQ(log.count("Unknown FSServer client opcode 140!"), 1);
    // The bits above the low byte do not change the handler; the log shows the full number.
    const std::uint32_t out = m.des16(c, u"", 32);
    // The low byte of 270 is 14, so this reads the session path just as a plain 14 does.
    EXPECT_EQ(m.send(c, 256 + 14, kernel::ipc_arg(out, test::fs_flags(test::arg_des16))), 0);
    EXPECT_EQ(m.read16(c, out), u"C:\\Private\\10203040\\");
    EXPECT_EQ(m.send(c, 256 + 200), -5);
    EXPECT_EQ(log.count("Unknown FSServer client opcode 456!"), 1);
    // The generic close of EKA1 gets an answer on EKA2 all the same.
    EXPECT_EQ(m.send(c, 26, kernel::ipc_arg(0, 0, 0, 5, 0)), -5);

    fs_machine fp2(epoc93fp2);
    fs_client d = fp2.make_client();
    ASSERT_NE(fp2.connect(d), nullptr);
    // Numbers are translated before the dispatch: 129 becomes 130 here, one of the quiet requests
    // above, while 128 stays 128 and is refused.
    EXPECT_EQ(fp2.send(d, 129), 0);
    EXPECT_EQ(fp2.send(d, 128), -5);
    fs_machine v91(epoc91);
    fs_client e = v91.make_client();
    ASSERT_NE(v91.connect(e), nullptr);
    // On epoc91 the shift is 7 from 123 on: 123 becomes 130 and is answered, 127 becomes 134 and
    // is refused. 122 lies below the shift and is refused as itself.
    EXPECT_EQ(v91.send(e, 123), 0);
    EXPECT_EQ(v91.send(e, 122), -5);
    EXPECT_EQ(v91.send(e, 127), -5);
}

TEST(fs_server, a_parked_request_waits_until_the_next_park_or_its_cancel) {
    fs_machine m;
    fs_client c = m.make_client();
    fs_server_client *session = m.connect(c);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    EXPECT_EQ(m.send(c, 80, {}, &first), test::status_pending);
    // The session has room for one parked request. Parking a second completes the first with -3
    // and puts the new status address in its place.
    EXPECT_EQ(m.send(c, 80, {}, &second), test::status_pending);
    EXPECT_EQ(m.word(c, first), -3);
    EXPECT_EQ(session->parked_request.sts, second);
    // The cancel itself returns 0; the -3 goes to the status word of the request it ends.
    EXPECT_EQ(m.send(c, 81), 0);
    EXPECT_EQ(m.word(c, second), -3);
    EXPECT_TRUE(session->parked_request.empty());
}

TEST(fs_server, a_snapshot_brings_files_and_held_requests_back) {
    fs_machine m;
    fs_client c = m.make_client();
    fs_server_client *session = m.connect(c);
    test::write_file(m.host(drive_c, "keep.txt"), "kept bytes");
    std::uint32_t parked = 0;
    ASSERT_EQ(m.send(c, 80, {}, &parked), test::status_pending);

    // Timing is stopped before the capture and started again only after the restore, so the
    // machine does not move on in between.
    m.machine->timing.set_paused(true);
    kernel::snapshot_status result = kernel::snapshot_status::none;
    const std::shared_ptr<kernel::snapshot> snap = kernel::capture(m.kern(), result);
    ASSERT_NE(snap, nullptr) << kernel::snapshot_status_name(result);

    const common::guest_path kept(u"C:\\keep.txt");
    // The change is recorded before the removal, while the file is still there; the restore below
    // has to bring its bytes back.
    m.io.journal().record_change(kept);
    ASSERT_TRUE(m.io.remove_entry(kept));
    // The session path and the parked request are changed as well, so that each check after the
    // restore has something to undo.
    session->current_path = common::guest_path(u"C:\\elsewhere\\");
    ASSERT_EQ(m.send(c, 81), 0);
    ASSERT_EQ(m.word(c, parked), -3);

    ASSERT_EQ(kernel::restore(m.kern(), *snap), kernel::snapshot_status::none);
    m.machine->timing.set_paused(false);
    EXPECT_EQ(test::read_file(m.host(drive_c, "keep.txt")), "kept bytes");
    // The pointer from before the restore is still used: the session is put back in place, not
    // made anew.
    EXPECT_EQ(session->current_path.text(), u"C:\\Private\\10203040\\");
    EXPECT_EQ(session->parked_request.sts, parked);
    // Guest memory has gone back too: the status word held -3 a moment ago and is pending again.
    EXPECT_EQ(m.word(c, parked), test::status_pending);
    // The restored request is really held and not just recorded: it can be cancelled a second
    // time, with the same -3.
    EXPECT_EQ(m.send(c, 81), 0);
    EXPECT_EQ(m.word(c, parked), -3);
}
