// Kernel snapshots: refusals, restoring object state and chunk memory, the volatile objects that
// may come and go in between, and a restore that is refused leaving the kernel as it was.

#include <cstring>

#include <gtest/gtest.h>

#include "kernel/chunk.h"
#include "kernel/semaphore.h"
#include "kernel/snapshot.h"
#include "mem/mem_model_chunk.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

constexpr std::uint32_t page = 0x1000;

struct snapshot_fixture {
    snapshot_fixture() {
        pr = machine.make_process("snap");
        thr = machine.make_thread(pr, "main");
        // Four pages reserved, the first two committed.
        data = machine.kern->create<chunk>(machine.memory.get(), pr, "data", 0, 2 * page, 4 * page, 3,
            chunk_type::disconnected, chunk_access::local, chunk_named);
        sema = machine.kern->create<semaphore>(pr, "sema", 2, local_access);
        machine.timing.set_paused(true);
    }

    std::shared_ptr<snapshot> take() {
        snapshot_status status = snapshot_status::unsupported;
        std::shared_ptr<snapshot> snap = capture(*machine.kern, status);
        EXPECT_EQ(status, snapshot_status::none);
        return snap;
    }

    // Everything a capture records, as bytes: equal fingerprints are equal kernel states.
    std::vector<std::uint8_t> fingerprint() {
        std::shared_ptr<snapshot> snap = take();
        std::vector<std::uint8_t> out = snap->archive.bytes;
        for (const auto &block : snap->memory) {
            out.insert(out.end(), block.page_states.begin(), block.page_states.end());
            out.insert(out.end(), block.page_data.begin(), block.page_data.end());
        }
        for (const auto &uid : snap->volatile_uids) {
            out.push_back(static_cast<std::uint8_t>(uid));
        }
        return out;
    }

    std::uint8_t *bytes(std::uint32_t offset) { return data->host_base() + offset; }
    bool committed(std::uint32_t index) { return data->memory_model_chunk()->is_page_committed(index); }

    test::kernel_machine machine;
    process *pr;
    thread *thr;
    chunk *data;
    semaphore *sema;
};

}  // namespace

TEST(snapshot, status_names) {
    const char *names[] = {"none", "not paused", "busy", "stale", "objects changed", "unsupported", "unknown"};
    for (std::int32_t i = 0; i < 7; i++) {
        EXPECT_STREQ(snapshot_status_name(static_cast<snapshot_status>(i)), names[i]);
    }
}

TEST(snapshot, refused_while_the_time_base_runs_and_after_a_reset) {
    snapshot_fixture f;
    f.machine.timing.set_paused(false);
    snapshot_status status = snapshot_status::none;
    EXPECT_EQ(capture(*f.machine.kern, status), nullptr);
    EXPECT_EQ(status, snapshot_status::not_paused);
    f.machine.timing.set_paused(true);
    std::shared_ptr<snapshot> snap = f.take();
    ASSERT_NE(snap, nullptr);
    f.machine.timing.set_paused(false);
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::not_paused);
    f.machine.timing.set_paused(true);
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);

    f.machine.kern->reset();
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::stale);
    // The reset emptied it.
    EXPECT_TRUE(snap->archive.bytes.empty());
    EXPECT_TRUE(snap->memory.empty());
}

TEST(snapshot, restore_brings_object_state_and_memory_back_twice_alike) {
    snapshot_fixture f;
    std::memset(f.bytes(0), 0x11, 16);
    const std::vector<std::uint8_t> before = f.fingerprint();
    std::shared_ptr<snapshot> snap = f.take();

    // Object state, written data, a zero page written, a page committed after the capture.
    f.sema->signal(3);
    f.thr->set_priority(-1);
    std::memset(f.bytes(0), 0x22, 16);
    std::memset(f.bytes(page + 8), 0x33, 4);
    ASSERT_TRUE(f.data->commit_range(3 * page, page));
    std::memset(f.bytes(3 * page), 0x44, 4);
    ASSERT_NE(f.fingerprint(), before);

    ASSERT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);
    EXPECT_EQ(f.sema->count(), 2);
    EXPECT_EQ(f.bytes(0)[15], 0x11);
    EXPECT_EQ(f.bytes(page + 8)[0], 0);
    EXPECT_TRUE(f.committed(1));
    EXPECT_FALSE(f.committed(3));
    EXPECT_EQ(f.fingerprint(), before);

    // Again, from other changes: the same state.
    f.sema->signal(1);
    std::memset(f.bytes(4), 0x55, 4);
    f.data->decommit(page, page);
    ASSERT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);
    EXPECT_TRUE(f.committed(1));
    EXPECT_EQ(f.fingerprint(), before);
}

TEST(snapshot, a_new_thread_changes_the_objects) {
    snapshot_fixture f;
    thread *other = f.machine.make_thread(f.pr, "before");
    std::shared_ptr<snapshot> snap = f.take();
    f.machine.make_thread(f.pr, "late");
    test::captured_log log;
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::objects_changed);
    // The new thread comes last among the threads; the saved list goes on with the first chunk.
    const std::string first_chunk = f.machine.kern->objects_of(object_type::chunk).front()->name();
    EXPECT_EQ(log.count("Snapshot refused, objects differ from " + f.machine.kern->objects_of(object_type::thread).back()->name() +
                  " (saved " + first_chunk + ")"),
        1);
    EXPECT_EQ(f.machine.kern->objects_of(object_type::thread).size(), 3u);
    (void)other;
}

TEST(snapshot, semaphores_may_come_and_go_in_between) {
    snapshot_fixture f;
    const std::uint64_t kept_uid = f.sema->unique_id();
    std::shared_ptr<snapshot> snap = f.take();
    auto *late = f.machine.kern->create<semaphore>(f.pr, "late", 0, local_access);
    const std::uint64_t late_uid = late->unique_id();
    f.sema->signal(4);
    ASSERT_TRUE(f.machine.kern->destroy(f.sema));
    EXPECT_EQ(f.machine.kern->get_by_uid<semaphore>(kept_uid), nullptr);
    // A semaphore no snapshot names goes at once.
    auto *passing = f.machine.kern->create<semaphore>(f.pr, "passing", 0, local_access);
    ASSERT_TRUE(f.machine.kern->destroy(passing));
    EXPECT_TRUE(f.machine.kern->get_snapshot_keeper().deferred.size() == 1);

    ASSERT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);
    auto *back = f.machine.kern->get_by_uid<semaphore>(kept_uid);
    ASSERT_EQ(back, f.sema);
    EXPECT_EQ(back->count(), 2);
    EXPECT_EQ(f.machine.kern->get_by_uid<semaphore>(late_uid), nullptr);
    EXPECT_TRUE(f.machine.kern->get_snapshot_keeper().deferred.empty());
    EXPECT_EQ(f.machine.kern->get_by_name<semaphore>(back->full_name()), back);

    // Once the snapshot is gone, a retired semaphore is not kept.
    snap.reset();
    ASSERT_TRUE(f.machine.kern->destroy(back));
    EXPECT_TRUE(f.machine.kern->get_snapshot_keeper().deferred.empty());
}

TEST(snapshot, size_of_zero_pages) {
    test::kernel_machine machine;
    process *pr = machine.make_process("quiet");
    machine.kern->create<chunk>(machine.memory.get(), pr, "zeros", 0, 3 * page, 8 * page, 3, chunk_type::normal,
        chunk_access::local, chunk_named);
    machine.timing.set_paused(true);
    snapshot_status status = snapshot_status::unsupported;
    std::shared_ptr<snapshot> snap = capture(*machine.kern, status);
    ASSERT_NE(snap, nullptr);
    std::uint64_t pages = 0;
    for (const auto &object : machine.kern->objects_of(object_type::chunk)) {
        auto *ch = static_cast<chunk *>(object.get());
        if (ch->memory_model_chunk() && !ch->memory_model_chunk()->is_host_memory_external()) {
            pages += ch->memory_model_chunk()->max_size() / page;
        }
    }
    ASSERT_GT(pages, 0u);
    EXPECT_EQ(total_size(*snap), snap->archive.bytes.size() + pages);
}

TEST(snapshot, a_refused_restore_changes_nothing) {
    snapshot_fixture f;
    std::shared_ptr<snapshot> snap = f.take();
    // The same snapshot with one stored container of another type than its owner reads back.
    snapshot tampered = *snap;
    ASSERT_FALSE(tampered.archive.values.empty());
    tampered.archive.values.back() = std::string("not a map");

    f.sema->signal(3);
    auto *late = f.machine.kern->create<semaphore>(f.pr, "late", 0, local_access);
    std::memset(f.bytes(0), 0x66, 8);
    ASSERT_TRUE(f.data->commit_range(3 * page, page));
    const std::vector<std::uint8_t> changed = f.fingerprint();

    test::captured_log log;
    EXPECT_EQ(restore(*f.machine.kern, tampered), snapshot_status::objects_changed);
    EXPECT_EQ(log.count("Snapshot refused"), 1);
    EXPECT_EQ(f.fingerprint(), changed);
    EXPECT_EQ(f.sema->count(), 5);
    EXPECT_EQ(f.machine.kern->get_by_uid<semaphore>(late->unique_id()), late);
    EXPECT_EQ(f.bytes(0)[0], 0x66);
    EXPECT_TRUE(f.committed(3));

    // A snapshot that names a semaphore gone for good is refused the same way.
    snapshot missing = *snap;
    missing.volatile_uids.push_back(late->unique_id() + 1000);
    EXPECT_EQ(restore(*f.machine.kern, missing), snapshot_status::objects_changed);
    EXPECT_EQ(f.fingerprint(), changed);

    // The genuine one still restores.
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);
    EXPECT_EQ(f.sema->count(), 2);
}
