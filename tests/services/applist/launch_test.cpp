// Launching from registrations and from command lines on a kernel with real E32 images on host
// folders: the command line and startup data by OS version, the UID of EKA1 processes, the
// exit handed on to a child, OPL programs inside the OPL runtime, and host-launch names.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../../common/test_support.h"
#include "common/chunkyseri.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/applist/applist_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "utils/command_line.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using service::applist_server;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t game_uid = 0xE0000A01;

// One kernel with host-backed c and z drives, an applist server made directly in it and one
// connected session. The kernel keeps a lambda that captures this, so an object of this type must
// stay where it was built; the tests each hold it as a local.
struct launch_fixture {
    explicit launch_fixture(epocver version)
        : dir("applist-launch") {
        io.init();
        io.add_file_system(create_physical_file_system(version, ""));
        // The drive number comes from the letter: 'c' - 'a' is 2 and 'z' - 'a' is 25. The folder
        // is made before it is mounted, so both drives exist even if a test places nothing on c.
        for (const char *drive : {"c", "z"}) {
            fs::create_directories(dir.path / drive);
            io.mount_host_dir(static_cast<drive_number>(drive[0] - 'a'), drive_media::physical, 0,
                (dir.path / drive).string() + "/");
        }
        client = std::make_unique<test::ipc_client>(version, &io);
        kernel_system &kern = *client->machine.kern;
        // The lambda looks up the memory through client when it is called, not when it is set, so
        // client must be assigned before the kernel can ask for a library manager.
        kern.set_lib_manager_factory([this](kernel_system &k) {
            return std::make_unique<hle::lib_manager>(&k, &io, client->machine.memory.get());
        });
        kern.set_epoc_version(version);
        // EKA1 ends at epoc81a, so epoc6 and epoc81a take the _eka1 images while epoc81b, epoc91
        // and epoc94 take the others. The guest file names are the same in both cases, which lets
        // every test use one path.
        const bool eka1 = version <= epoc81a;
        place(eka1 ? "ks_report_eka1.exe" : "ks_report.exe", "z/sys/bin", "game.exe");
        place(eka1 ? "ks_calc_eka1.dll" : "ks_calc.dll", "z/sys/bin", "ks_calc.dll");
        server = kern.create<applist_server>(nullptr, 1);
        server->loaded_flags = 1;
        session = kern.create<service::session>(server, 0);
        kernel::ipc_arg connect = test::ipc_args(1);
        if (version <= epoc70) {
            // Up to epoc70 the version goes in as a 4-byte descriptor in argument 1; later
            // versions pass it as the plain integer 1 in argument 0. The explicit length 4 is
            // needed because the literal holds NULs and would otherwise end after its first byte.
            connect = test::ipc_args(0, client->buffer8(std::string("\1\0\0\0", 4), 4), 0, 0, test::des8_arg(1));
        }
        EXPECT_EQ(client->send(session, service::connect_function, connect), 0);
    }

    // The folder is relative to the scratch directory and starts with the drive letter, so
    // "z/sys/bin" appears to the guest as Z:\sys\bin. An existing target is overwritten; a missing
    // image makes copy_file throw, which fails the test.
    void place(const std::string &image, const std::string &where, const std::string &as) {
        const fs::path target = dir.path / where / as;
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path(ULMARO_E32_DIR) / image, target, fs::copy_options::overwrite_existing);
    }
    void write(const std::string &where, const std::string &bytes) {
        const fs::path target = dir.path / where;
        fs::create_directories(target.parent_path());
        // Binary mode keeps the host from translating line ends, and writing a std::string keeps
        // NUL bytes in the data.
        std::ofstream(target, std::ios::binary) << bytes;
    }
    apa_app_registry &add(std::uint32_t uid, const std::u16string &app_path, std::uint8_t screen = 0) {
        apa_app_registry reg;
        reg.info.uid = uid;
        reg.info.app_path.assign(app_path);
        // The resource path gets one letter from the UID: game_uid % 26 is 3, so its path ends in
        // d_reg.rsc. Two UIDs with the same remainder would get the same path, which matters if a
        // test comes to rely on distinct ones.
        reg.rsc_path = common::guest_path(u"z:\\private\\10003a3f\\apps\\" + std::u16string(1, char16_t(u'a' + uid % 26)) +
                                          u"_reg.rsc");
        reg.default_screen_number = screen;
        server->add_registration(reg);
        server->sort_registrations();
        // The entry is looked up again after sorting, so the caller gets the server's own entry
        // and not the local one, which ends with this call. A later add may move the entries, so
        // the reference should not be kept across one.
        return *server->get_registration(uid);
    }
    // The newest process whose image is at the path.
    kernel::process *process_of(const std::u16string &path) {
        // The loop runs to the end without stopping at a match, so the last match wins. Tests that
        // start the same image twice depend on this to get the second process. The result is null
        // when no process has the path.
        kernel::process *found = nullptr;
        for (const auto &object : client->machine.kern->objects_of(kernel::object_type::process)) {
            auto *pr = static_cast<kernel::process *>(object.get());
            if (pr->get_exe_path() == common::guest_path(path)) {
                found = pr;
            }
        }
        return found;
    }
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) { return client->send(session, function, args); }

    // Members are destroyed in reverse order: client, whose machine uses io, goes first, then io,
    // and the scratch folder last, once nothing has it mounted. Reordering them would pull the
    // files away from a running kernel. The server and session pointers are not deleted here, as
    // the kernel creates both objects.
    test::scratch_dir dir;
    io_system io;
    std::unique_ptr<test::ipc_client> client;
    applist_server *server = nullptr;
    service::session *session = nullptr;
};

// Turns the bytes in startup slot 1 back into a command line. The ASSERT macros cannot be used in
// a function that returns a value, so an empty slot records a failure and gives back a default
// command line, which the caller's comparisons then run on.
epoc::apa::command_line record_of(const kernel::process &pr) {
    epoc::apa::command_line cmd;
    const std::optional<kernel::pass_arg> slot = pr.startup_arg(1);
    if (!slot || !slot->used) {
        ADD_FAILURE() << "startup slot 1 is empty";
        return cmd;
    }
    std::vector<std::uint8_t> data = slot->data;
    common::chunkyseri read(data.data(), data.size(), common::chunkyseri_mode::reading);
    cmd.absorb(read);
    EXPECT_FALSE(read.failed);
    return cmd;
}

} // namespace

TEST(applist_launch, registered_app_by_os_version) {
    struct row {
        epocver version;
        bool startup_record;
    };
    // Only epoc91 expects a startup record. epoc81b and epoc94 stand on either side of it and
    // expect none, so the rule is not simply "EKA2" or "from epoc91 on".
    for (const row r : {row{epoc91, true}, row{epoc81b, false}, row{epoc94, false}}) {
        SCOPED_TRACE(static_cast<int>(r.version));
        launch_fixture f(r.version);
        f.add(game_uid, u"Z:\\sys\\bin\\game.exe", 2);
        epoc::apa::command_line cmd;
        cmd.launch_command = epoc::apa::launch_create;
        service::app_registry_port &port = *f.server;
        // An unregistered UID is refused first, and the same cmd then goes into the real launch,
        // so the refusal must leave it fit for use.
        EXPECT_FALSE(port.launch_app(0x12345678, cmd));
        ASSERT_TRUE(port.launch_app(game_uid, cmd));
        // The launch fields of the command line.
        EXPECT_EQ(cmd.document_name, u"game");
        EXPECT_EQ(cmd.executable_path, common::guest_path(u"Z:\\sys\\bin\\game.exe"));
        EXPECT_EQ(cmd.carried[1], 2);

        kernel::process *pr = f.process_of(u"Z:\\sys\\bin\\game.exe");
        ASSERT_NE(pr, nullptr);
        EXPECT_TRUE(pr->get_cmd_line().empty());
        const std::optional<kernel::pass_arg> slot = pr->startup_arg(1);
        if (r.startup_record) {
            const epoc::apa::command_line stored = record_of(*pr);
            // The stored record differs from the caller's cmd: the command is launch_run although
            // launch_create was passed in, and the document name is empty although cmd now says
            // "game".
            EXPECT_EQ(stored.launch_command, epoc::apa::launch_run);
            EXPECT_TRUE(stored.document_name.empty());
            EXPECT_EQ(stored.executable_path, common::guest_path(u"Z:\\sys\\bin\\game.exe"));
            EXPECT_EQ(stored.carried[1], 2);
        } else {
            // A missing slot, an unused slot and a slot without data all count as no record.
            EXPECT_TRUE(!slot || !slot->used || slot->data.empty());
        }
        // The UIDs stay the image's on EKA2.
        EXPECT_EQ(std::get<2>(pr->uids()), 0x10203042u);
    }
}

TEST(applist_launch, eka1_command_line_and_application_uid) {
    for (const epocver version : {epoc6, epoc81a}) {
        SCOPED_TRACE(static_cast<int>(version));
        launch_fixture f(version);
        f.add(game_uid, u"Z:\\sys\\bin\\game.exe");
        epoc::apa::command_line cmd;
        ASSERT_TRUE(f.server->launch_app(game_uid, cmd));
        kernel::process *pr = f.process_of(u"Z:\\sys\\bin\\game.exe");
        ASSERT_NE(pr, nullptr);
        // The text is the quoted path, the letter R, the quoted document name and a closing space.
        // The comparison is exact, so the last space counts too.
        EXPECT_EQ(pr->get_cmd_line(), u"\"Z:\\sys\\bin\\game.exe\" R\"game\" ");
        // The registration's UID takes the place of the image's third UID. The two values differ,
        // so the test can tell which one was used; the launch with UID 0 below shows 0x10203042
        // coming through.
        EXPECT_EQ(std::get<2>(pr->uids()), game_uid);
        // UID 0 leaves the image's UIDs.
        std::uint64_t thread_id = 0;
        ASSERT_TRUE(f.server->launch_app(common::guest_path(u"Z:\\sys\\bin\\game.exe"), u"x", &thread_id, nullptr, 0,
            {}, nullptr));
        // Both processes have the same path by now, and process_of gives the second. The thread id
        // returned by the launch is compared with that process's main thread, which confirms that
        // it is the right one.
        kernel::process *plain = f.process_of(u"Z:\\sys\\bin\\game.exe");
        EXPECT_EQ(std::get<2>(plain->uids()), 0x10203042u);
        EXPECT_EQ(thread_id, plain->primary_thread()->unique_id());
    }
}

TEST(applist_launch, exit_handed_on_to_a_rendezvoused_child) {
    launch_fixture f(epoc6);
    f.add(game_uid, u"Z:\\sys\\bin\\game.exe");
    f.place("ks_report_eka1.exe", "z/sys/bin", "helper.exe");
    f.place("ks_report_eka1.exe", "c/other", "far.exe");
    std::vector<kernel::process *> ended;
    // The callback keeps every process it is called with, so the size of the list shows a double
    // report as well as a missing one.
    const auto on_exit = [&ended](kernel::process *pr) { ended.push_back(pr); };
    kernel_system &kern = *f.client->machine.kern;

    // No children: the application itself is reported.
    epoc::apa::command_line cmd;
    ASSERT_TRUE(f.server->launch_app_from_registry(*f.server->get_registration(game_uid), cmd, nullptr, on_exit));
    kernel::process *alone = f.process_of(u"Z:\\sys\\bin\\game.exe");
    alone->kill(kernel::entity_exit_type::kill, u"Kill", 0);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], alone);

    // A rendezvoused child beside it takes the report over; one elsewhere, unregistered, and
    // one that has not rendezvoused do not.
    ended.clear();
    ASSERT_TRUE(f.server->launch_app_from_registry(*f.server->get_registration(game_uid), cmd, nullptr, on_exit));
    // The first process is already dead but may still be listed, so this again depends on
    // process_of returning the newest.
    kernel::process *launcher = f.process_of(u"Z:\\sys\\bin\\game.exe");
    kernel::process *beside = kern.spawn_new_process(common::guest_path(u"Z:\\sys\\bin\\helper.exe"), u"");
    kernel::process *far = kern.spawn_new_process(common::guest_path(u"C:\\other\\far.exe"), u"");
    kernel::process *waiting = kern.spawn_new_process(common::guest_path(u"Z:\\sys\\bin\\helper.exe"), u"");
    ASSERT_TRUE(beside && far && waiting);
    // Each child differs from the one that qualifies: far has rendezvoused but lies in another
    // folder, and waiting runs the same image as beside but has not rendezvoused. All must be
    // adopted, and the rendezvous made, before the launcher dies, as its exit is when the heir is
    // chosen.
    for (kernel::process *child : {beside, far, waiting}) {
        launcher->adopt_child(child);
    }
    beside->rendezvous(0);
    far->rendezvous(0);
    launcher->kill(kernel::entity_exit_type::kill, u"Kill", 0);
    // The launcher's death alone reports nothing, as the report now waits for beside. The two
    // other children are killed first to show that their exits are not reported either.
    EXPECT_TRUE(ended.empty());
    far->kill(kernel::entity_exit_type::kill, u"Kill", 0);
    waiting->kill(kernel::entity_exit_type::kill, u"Kill", 0);
    EXPECT_TRUE(ended.empty());
    beside->kill(kernel::entity_exit_type::kill, u"Kill", 0);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], beside);
}

TEST(applist_launch, opl_program_inside_the_runtime) {
    launch_fixture f(epoc91);
    // The length 8 keeps the NULs inside the literal; with the 8 zero bytes after it the file is
    // 16 bytes long.
    const std::string opl_file = std::string("\x37\0\0\x10\xC1\x55\0\x10", 8) + std::string(8, '\0');
    f.write("c/My Apps/Game.app", opl_file);
    f.add(game_uid, u"C:\\My Apps\\Game.app");
    epoc::apa::command_line cmd;
    {
        // No runtime is registered yet, so the launch must fail and log its message once. The
        // inner scope ends the capture before the launch that succeeds.
        test::captured_log log;
        EXPECT_FALSE(f.server->launch_app(game_uid, cmd));
        EXPECT_EQ(log.count("OPL is not installed! Please install it!"), 1) << log.text();
    }
    // The ordinary report image plays the runtime, registered under the runtime's UID. Only the
    // path and the startup record matter here, and record_of needs epoc91 for the latter.
    f.add(service::opl_runtime_uid, u"Z:\\sys\\bin\\game.exe");
    ASSERT_TRUE(f.server->launch_app(game_uid, cmd));
    kernel::process *runtime = f.process_of(u"Z:\\sys\\bin\\game.exe");
    ASSERT_NE(runtime, nullptr);
    const epoc::apa::command_line stored = record_of(*runtime);
    // The expected tail is built byte by byte: the bytes 0x00 and 0x52, then the quoted path with
    // the low byte of each unit first. The 21 units of the path with its quotes give 42 bytes, so
    // the tail has 44. The length 2 is needed because the first byte is NUL.
    std::string tail("\x00\x52", 2);
    for (const char16_t unit : std::u16string(u"\"C:\\My Apps\\Game.app\"")) {
        tail.push_back(static_cast<char>(unit & 0xFF));
        tail.push_back(static_cast<char>(unit >> 8));
    }
    EXPECT_EQ(stored.tail, tail);

    // A runtime whose own file is an OPL program starts natively, once, instead of inside itself.
    launch_fixture g(epoc91);
    g.write("c/runtime.app", opl_file);
    g.add(service::opl_runtime_uid, u"C:\\runtime.app");
    epoc::apa::command_line again;
    // The file holds no native image, so this start fails. The point is that the call comes back
    // at all: sending the program to its own runtime would repeat without end.
    EXPECT_FALSE(g.server->launch_app(service::opl_runtime_uid, again));
}

TEST(applist_launch, command_line_requests) {
    {
        // Level -3: the thread id in argument 1.
        launch_fixture f(epoc6);
        const std::u16string line = u"Z:\\sys\\bin\\game.exe -x";
        // An empty guest buffer with room for 4 bytes, into which the server writes the thread id.
        const std::uint32_t out = f.client->buffer8(std::string(), 4);
        ASSERT_EQ(f.send(7, test::ipc_args(f.client->buffer16(line, 64), out, 0, 0,
                                test::des16_arg(0) | test::des8_arg(1))),
            0);
        kernel::process *pr = f.process_of(u"Z:\\sys\\bin\\game.exe");
        ASSERT_NE(pr, nullptr);
        EXPECT_EQ(pr->get_cmd_line(), line);
        EXPECT_EQ(pr->get_parent(), f.client->pr);
        std::uint32_t thread_id = 0;
        std::memcpy(&thread_id, f.client->contents<char>(out).data(), 4);
        // The kernel's id is wider than the 4 bytes handed out, so only its low 32 bits are
        // compared.
        EXPECT_EQ(thread_id, static_cast<std::uint32_t>(pr->primary_thread()->unique_id()));
        // Argument 0 without a descriptor and a line of nothing but spaces give the same error,
        // since neither names a program. A path that does not exist gets a different one and a log
        // line that repeats the whole command line.
        EXPECT_EQ(f.send(7, test::ipc_args(0)), -6);
        EXPECT_EQ(f.send(7, test::ipc_args(f.client->buffer16(u"   ", 8), 0, 0, 0, test::des16_arg(0))), -6);
        test::captured_log log;
        EXPECT_EQ(f.send(7, test::ipc_args(f.client->buffer16(u"Z:\\nothing.exe -x", 32), 0, 0, 0, test::des16_arg(0))),
            -4);
        EXPECT_EQ(log.count("Failed to create new app process (command line: Z:\\nothing.exe -x)"), 1) << log.text();
        // A library runs inside apprun.exe, which this device lacks.
        EXPECT_EQ(f.send(7, test::ipc_args(f.client->buffer16(u"Z:\\sys\\bin\\ks_calc.dll", 32), 0, 0, 0,
                                test::des16_arg(0))),
            -4);
    }
    {
        // Level -1: nothing is written into argument 1.
        launch_fixture f(epoc81a);
        const std::uint32_t out = f.client->buffer8(std::string(), 4);
        // The same layout of arguments as for request 7, with a writable descriptor in argument 1.
        // The launch succeeds, yet the buffer must stay empty.
        ASSERT_EQ(f.send(8, test::ipc_args(f.client->buffer16(u"Z:\\sys\\bin\\game.exe", 32), out, 0, 0,
                                test::des16_arg(0) | test::des8_arg(1))),
            0);
        EXPECT_TRUE(f.client->contents<char>(out).empty());
    }
}

TEST(applist_launch, host_launch_names) {
    launch_fixture f(epoc94);
    f.add(service::browser_app_uid, u"Z:\\sys\\bin\\game.exe");
    f.server->add_host_launch_mapping(service::browser_app_uid, u"browser");
    // One answer buffer serves all the requests below, so what an earlier reply left in it can be
    // told from a new answer.
    const std::uint32_t exe = f.client->buffer16(u"", 64);
    // The two names differ in letter case and in ending, and "x" is not a mapped name, yet both
    // give the same host-launch executable.
    for (const char16_t *mapped : {u"mappedexecutable_browser.MAPPER", u"MappedExecutable_x.mapper.exe"}) {
        ASSERT_EQ(f.send(24, test::ipc_args(exe, f.client->buffer16(mapped, 40), 0, 0,
                                 test::des16_arg(0) | test::des16_arg(1))),
            0);
        EXPECT_EQ(f.client->contents<char16_t>(exe), u"native://Ulmaro_HostLaunch.exe");
    }
    // Any other path: an empty answer.
    ASSERT_EQ(f.send(24, test::ipc_args(exe, f.client->buffer16(u"Z:\\sys\\bin\\game.exe", 40), 0, 0,
                             test::des16_arg(0) | test::des16_arg(1))),
        0);
    // The loop left the host-launch name in this buffer, so an empty result shows that the reply
    // cleared it and did not just leave it alone.
    EXPECT_TRUE(f.client->contents<char16_t>(exe).empty());
    EXPECT_EQ(f.send(24, test::ipc_args(exe, 0, 0, 0, test::des16_arg(0))), -6);
    // A name that does not fit: the bad-descriptor error.
    const std::uint32_t small = f.client->buffer16(u"", 8);
    EXPECT_EQ(f.send(22, test::ipc_args(small, exe, service::browser_app_uid, 0,
                             test::des16_arg(0) | test::des16_arg(1))),
        -38);
}
