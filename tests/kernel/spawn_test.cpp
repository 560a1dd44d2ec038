// Process spawning from E32 images on host folders mounted as drives, the host-launch pseudo
// path, and the start-up sequencer that holds later spawns and starts back.

#include <filesystem>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/guomen_process.h"
#include "kernel/lib_manager.h"
#include "kernel/snapshot.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

namespace fs = std::filesystem;

// ks_report.exe: third UID 0x10203042, stack 0x2000, imports ks_calc.dll.
constexpr std::uint32_t report_uid3 = 0x10203042;

// Gives a test a kernel machine whose c and z drives are two folders of a scratch directory. The
// constructor mounts the drives, installs the library manager factory and puts ks_report.exe with
// the DLL it imports into z/sys/bin, so a test can spawn right away.
struct spawn_fixture {
    explicit spawn_fixture(epocver version = epoc94) : machine(version), dir("spawn") {
        io.init();
        io.add_file_system(create_physical_file_system(version, ""));
        // A drive's number is its letter's distance from 'a', so c mounts as 2 and z as 25. The
        // folder is created before it is mounted.
        for (const char *drive : {"c", "z"}) {
            fs::create_directories(dir.path / drive);
            io.mount_host_dir(static_cast<drive_number>(drive[0] - 'a'), drive_media::physical, 0,
                (dir.path / drive).string() + "/");
        }
        // The lambda keeps the fixture's address and hands out pointers to io and to the machine's
        // memory, so a fixture must not be copied or moved while its kernel is in use.
        machine.kern->set_lib_manager_factory([this](kernel_system &kern) {
            return std::make_unique<hle::lib_manager>(&kern, &io, machine.memory.get());
        });
        machine.kern->set_epoc_version(version);
        place("ks_calc.dll", "z/sys/bin");
        place("ks_report.exe", "z/sys/bin");
    }

    // Copies a built image into the scratch directory, keeping its name unless another is given.
    // The folder starts with the drive letter: "c/sys/bin" with the name "app.exe" becomes
    // C:\sys\bin\app.exe in the guest. A missing source image throws from copy_file and so fails
    // the test.
    void place(const std::string &image, const std::string &where, const std::string &as = {}) {
        const fs::path target = dir.path / where / (as.empty() ? image : as);
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path(ULMARO_E32_DIR) / image, target, fs::copy_options::overwrite_existing);
    }

    // Comparing two of these lists shows more than comparing counts: an object that went and was
    // replaced by another leaves the count the same but changes the ids.
    std::vector<std::uint64_t> ids_of(object_type kind) {
        std::vector<std::uint64_t> ids;
        for (const auto &object : machine.kern->objects_of(kind)) {
            ids.push_back(object->unique_id());
        }
        return ids;
    }

    // Success is told by the pointer, not by the error member, which the tests expect to be -1
    // both after a good spawn and after a UID mismatch. A uid of 0 accepts ks_report.exe whatever
    // its third UID.
    process *spawn(const char16_t *path, std::uint32_t uid = 0, std::uint32_t min_stack = 0) {
        return machine.kern->spawn_new_process(common::guest_path(path), u"", uid, min_stack, &error);
    }

    // A spawned thread is first in state created and turns ready when its process is started. A
    // null process or one without a primary thread counts as not started, so a failed spawn gives
    // a failed expectation instead of a crash.
    static bool started(process *pr) {
        return pr && pr->primary_thread() && pr->primary_thread()->current_state() == thread_state::ready;
    }

    test::kernel_machine machine;
    test::scratch_dir dir;
    io_system io;
    // Starts at 0, so the -1 expected after a spawn must have been written by that spawn.
    std::int32_t error = 0;
};

}  // namespace

TEST(spawn, process_from_an_image_with_its_stack) {
    spawn_fixture f;
    process *pr = f.spawn(u"Z:\\sys\\bin\\ks_report.exe", report_uid3, 0x10000);
    ASSERT_NE(pr, nullptr);
    EXPECT_EQ(f.error, -1);
    EXPECT_EQ(pr->process_name(), "ks_report");
    EXPECT_EQ(std::get<2>(pr->uids()), report_uid3);
    ASSERT_NE(pr->get_codeseg(), nullptr);
    EXPECT_EQ(pr->get_codeseg()->get_full_path(), common::guest_path(u"Z:\\sys\\bin\\ks_report.exe"));
    ASSERT_NE(pr->primary_thread(), nullptr);
    // Created, not started.
    EXPECT_EQ(pr->primary_thread()->current_state(), thread_state::created);
    // The larger of the caller's minimum and the image's own stack wins: 0x10000 against 0x2000
    // gives 0x10000 here, while 0x1000 against 0x2000 gives 0x2000 below.
    EXPECT_EQ(pr->primary_thread()->stack_chunk()->top_offset(), 0x10000u);

    // A smaller minimum leaves the image's own stack.
    process *second = f.spawn(u"ks_report.exe", 0, 0x1000);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->primary_thread()->stack_chunk()->top_offset(), 0x2000u);
    // The bare file name led to the same image as the full path, and the two processes share one
    // code segment instead of loading it twice.
    EXPECT_EQ(second->get_codeseg(), pr->get_codeseg());
}

TEST(spawn, an_image_runs_again_after_its_process_ended) {
    // The ended process's code segment waits in the unload queue, which holds it alone; the
    // next spawn takes it from there.
    spawn_fixture f;
    // The second pass takes the segment back from the queue, and the third shows that a segment
    // which has been through this once can go through it again.
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        process *pr = f.spawn(u"Z:\\sys\\bin\\ks_report.exe");
        ASSERT_NE(pr, nullptr);
        codeseg *seg = pr->get_codeseg();
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(seg->get_full_path(), common::guest_path(u"Z:\\sys\\bin\\ks_report.exe"));
        // Ending the process releases its code segment for the next pass. Neither pr nor seg is
        // used after this, since the kill may destroy what they point to.
        pr->kill(entity_exit_type::kill, u"Kill", 0);
    }
}

TEST(spawn, a_uid_that_does_not_match_changes_nothing) {
    spawn_fixture f;
    // Taken after the fixture is built and before the spawn. The image has to be read to learn its
    // UID, so code segments are compared as well: one made on the way must not stay behind.
    const auto processes = f.ids_of(object_type::process);
    const auto threads = f.ids_of(object_type::thread);
    const auto codesegs = f.ids_of(object_type::codeseg);
    EXPECT_EQ(f.spawn(u"Z:\\sys\\bin\\ks_report.exe", report_uid3 + 1), nullptr);
    EXPECT_EQ(f.error, -1);
    EXPECT_EQ(f.ids_of(object_type::process), processes);
    EXPECT_EQ(f.ids_of(object_type::thread), threads);
    EXPECT_EQ(f.ids_of(object_type::codeseg), codesegs);
    // Nor does a name that finds no image.
    EXPECT_EQ(f.spawn(u"Z:\\sys\\bin\\missing.exe"), nullptr);
    EXPECT_EQ(f.ids_of(object_type::process), processes);
}

TEST(spawn, host_launch_path_makes_the_door_crossing_process_without_an_image) {
    // No library manager at all: nothing is searched or loaded.
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    // A plain machine has no factory installed. If a manager did exist, the null result for the
    // other path at the end would prove nothing about running without one.
    ASSERT_EQ(kern.get_lib_manager(), nullptr);
    process *pr = kern.spawn_new_process(common::guest_path(u"NATIVE://ULMARO_HOSTLAUNCH.EXE"), u"-launch 1234",
        0x999, 0x100000);
    ASSERT_NE(pr, nullptr);
    // A static_cast would accept any process, so the dynamic_cast is what proves the kind. The UID
    // 0x999 passed above has no image to be compared with and does not stop the creation.
    auto *door = dynamic_cast<guomen_process *>(pr);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->process_name(), "Door crossing process");
    EXPECT_EQ(door->get_cmd_line(), u"-launch 1234");
    EXPECT_EQ(door->get_codeseg(), nullptr);
    EXPECT_TRUE(kern.objects_of(object_type::codeseg).empty());
    // Any other path finds nothing without a library manager.
    EXPECT_EQ(kern.spawn_new_process(common::guest_path(u"native://other.exe"), u""), nullptr);
}

TEST(spawn, an_image_in_a_drive_root_is_looked_up_drive_relative_on_the_latest_versions) {
    for (epocver version : {epoc94, epoc100}) {
        SCOPED_TRACE(version);
        spawn_fixture f(version);
        // The image lies in sys/bin alone, not in the drive root, so C:\app.exe can succeed only
        // where the lookup goes on to the drive's system folder.
        f.place("ks_report.exe", "c/sys/bin", "app.exe");
        process *in_root = f.spawn(u"C:\\app.exe");
        if (version == epoc100) {
            ASSERT_NE(in_root, nullptr);
            // The name comes from the file name without its extension, here the renamed copy, and
            // not from the name the image was built under.
            EXPECT_EQ(in_root->process_name(), "app");
            // The caller's path names the process and its code.
            EXPECT_EQ(in_root->get_exe_path(), common::guest_path(u"C:\\app.exe"));
        } else {
            EXPECT_EQ(in_root, nullptr);
        }
        // The full path works on both versions, which shows that the null result on epoc94 comes
        // from the lookup and not from a badly placed file.
        EXPECT_NE(f.spawn(u"C:\\sys\\bin\\app.exe"), nullptr);
    }
}

TEST(spawn_sequencer, later_spawns_wait_for_each_rendezvous_in_order) {
    spawn_fixture f;
    kernel_system &kern = *f.machine.kern;
    const common::guest_path report(u"Z:\\sys\\bin\\ks_report.exe");
    // With nothing pending the spawn happens inside this call. The true flag makes later requests
    // wait until this process has rendezvoused or ended.
    ASSERT_TRUE(kern.queue_spawn_request(report, true));
    // The call returns a bool and no process, so the tests rely on the newest process being last
    // in the list.
    process *a = static_cast<process *>(kern.objects_of(object_type::process).back().get());
    EXPECT_TRUE(spawn_fixture::started(a));
    EXPECT_EQ(kern.get_pending_startup_uid(), a->unique_id());

    // B waits for its own rendezvous, C comes after it; neither starts yet.
    EXPECT_TRUE(kern.queue_spawn_request(report, true));
    EXPECT_TRUE(kern.queue_spawn_request(report, false));
    // A true result means the request was accepted, not that a process exists: A is still alone.
    EXPECT_EQ(kern.objects_of(object_type::process).size(), 1u);
    // A start asked meanwhile is held back too.
    process *held = f.spawn(u"Z:\\sys\\bin\\ks_report.exe");
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(kern.resume_or_queue_process(held));
    EXPECT_FALSE(spawn_fixture::started(held));

    // Another process's rendezvous changes nothing.
    held->rendezvous(0);
    // The two are A and the held process; B and C remain requests.
    EXPECT_EQ(kern.objects_of(object_type::process).size(), 2u);

    // A's rendezvous lets the queue move on as far as B, which becomes the next one waited for.
    // The three processes are then A, held and B, with C still queued.
    a->rendezvous(0);
    ASSERT_EQ(kern.objects_of(object_type::process).size(), 3u);
    process *b = static_cast<process *>(kern.objects_of(object_type::process).back().get());
    EXPECT_TRUE(spawn_fixture::started(b));
    EXPECT_EQ(kern.get_pending_startup_uid(), b->unique_id());
    EXPECT_FALSE(spawn_fixture::started(held));

    // B ends instead of rendezvousing (and goes, no handle naming it): C starts, then the held start.
    const std::uint64_t b_id = b->unique_id();
    // The pointer b must not be used after this, which is why its id was copied first.
    b->kill(entity_exit_type::kill, u"Kill", 0);
    process *c = static_cast<process *>(kern.objects_of(object_type::process).back().get());
    // The held process was created before B, so an id above B's proves that the last entry is the
    // new process C.
    EXPECT_GT(c->unique_id(), b_id);
    EXPECT_TRUE(spawn_fixture::started(c));
    EXPECT_TRUE(spawn_fixture::started(held));
    EXPECT_EQ(kern.get_pending_startup_uid(), 0u);

    // With nothing to wait for, starts are immediate.
    process *direct = f.spawn(u"Z:\\sys\\bin\\ks_report.exe");
    // This also returned true when the start was held back, so the thread state has to be checked
    // separately.
    EXPECT_TRUE(kern.resume_or_queue_process(direct));
    EXPECT_TRUE(spawn_fixture::started(direct));
}

TEST(spawn_sequencer, a_queued_spawn_that_fails_is_dropped) {
    spawn_fixture f;
    kernel_system &kern = *f.machine.kern;
    // Nothing is pending, so the spawn is tried at once and its failure reaches the caller.
    // Although waiting was asked for, no wait is left behind that could block later requests.
    EXPECT_FALSE(kern.queue_spawn_request(common::guest_path(u"Z:\\sys\\bin\\missing.exe"), true));
    EXPECT_EQ(kern.get_pending_startup_uid(), 0u);

    ASSERT_TRUE(kern.queue_spawn_request(common::guest_path(u"Z:\\sys\\bin\\ks_report.exe"), true));
    process *a = static_cast<process *>(kern.objects_of(object_type::process).back().get());
    kern.queue_spawn_request(common::guest_path(u"Z:\\sys\\bin\\missing.exe"), true);
    kern.queue_spawn_request(common::guest_path(u"Z:\\sys\\bin\\ks_report.exe"), false);
    // The missing image is tried first and fails. The queue must pass over it to the last request,
    // or its wait flag would hold that one forever; two processes remain, A and the last one.
    a->rendezvous(0);
    EXPECT_EQ(kern.objects_of(object_type::process).size(), 2u);
    EXPECT_TRUE(spawn_fixture::started(static_cast<process *>(kern.objects_of(object_type::process).back().get())));
    EXPECT_EQ(kern.get_pending_startup_uid(), 0u);

    // A reset forgets what waited.
    ASSERT_TRUE(kern.queue_spawn_request(common::guest_path(u"Z:\\sys\\bin\\ks_report.exe"), true));
    kern.queue_spawn_request(common::guest_path(u"Z:\\sys\\bin\\ks_report.exe"), false);
    // At this point one process is being waited for and one request is queued, so the reset has
    // both to clear.
    kern.reset();
    EXPECT_EQ(kern.get_pending_startup_uid(), 0u);
    EXPECT_TRUE(kern.objects_of(object_type::process).empty());
}

TEST(spawn_sequencer, snapshots_wait_for_the_sequencer) {
    spawn_fixture f;
    kernel_system &kern = *f.machine.kern;
    f.machine.timing.set_paused(true);
    kernel::snapshot_status status = kernel::snapshot_status::none;
    // Capturing works while the sequencer is idle. This makes the later refusal attributable to
    // the pending spawn and provides a real snapshot for the restore.
    std::shared_ptr<kernel::snapshot> snap = kernel::capture(kern, status);
    ASSERT_NE(snap, nullptr);
    ASSERT_TRUE(kern.queue_spawn_request(common::guest_path(u"Z:\\sys\\bin\\ks_report.exe"), true));
    EXPECT_EQ(kernel::capture(kern, status), nullptr);
    EXPECT_EQ(status, kernel::snapshot_status::busy);
    // The snapshot itself was captured successfully, so busy here speaks of the kernel's present
    // state and not of the snapshot.
    EXPECT_EQ(kernel::restore(kern, *snap), kernel::snapshot_status::busy);
}
