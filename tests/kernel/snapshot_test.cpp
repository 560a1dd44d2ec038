// Kernel snapshots: refusals, restoring object state and chunk memory, the volatile objects that
// may come and go in between, and a restore that is refused leaving the kernel as it was.

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kernel/chunk.h"
#include "kernel/semaphore.h"
#include "kernel/snapshot.h"
#include "mem/control_base.h"
#include "mem/mem_model_chunk.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

constexpr std::uint32_t page = 0x1000;

// A machine with the kinds of state the tests change: a thread, a semaphore at 2, and a chunk
// written through host pointers. The time base is paused at the end of the set-up, as capture()
// and restore() refuse to work while it runs.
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
        // Starts from a failure value, so the check proves that capture() reported success itself.
        snapshot_status status = snapshot_status::unsupported;
        std::shared_ptr<snapshot> snap = capture(*machine.kern, status);
        EXPECT_EQ(status, snapshot_status::none);
        return snap;
    }

    // Everything a capture records, as bytes: equal fingerprints are equal kernel states.
    std::vector<std::uint8_t> fingerprint() {
        // Takes a snapshot of its own and drops it on return, so comparing states leaves none
        // behind. Page states and page contents are kept outside the archive and have to be
        // appended.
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

    // A host pointer into the chunk. Pages 2 and 3 start out reserved only, so offsets from 2 *
    // page up need a commit before use.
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
    const char *names[] = {"none", "not paused", "busy", "stale", "objects changed", "unsupported", "no memory",
        "unknown"};
    // The names follow the enum's values 0 to 6; 7 lies past the last and must give "unknown".
    for (std::int32_t i = 0; i < 8; i++) {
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
    // The refusal depends on the time base at the moment of the call: the same snapshot restores
    // once it is paused again.
    f.machine.timing.set_paused(false);
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::not_paused);
    f.machine.timing.set_paused(true);
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);

    // A snapshot does not outlive a reset of its kernel. Nothing below touches the fixture's
    // object pointers, which may not outlive it either.
    f.machine.kern->reset();
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::stale);
    // The reset emptied it.
    EXPECT_TRUE(snap->archive.bytes.empty());
    EXPECT_TRUE(snap->memory.empty());
}

TEST(snapshot, restore_brings_object_state_and_memory_back_twice_alike) {
    snapshot_fixture f;
    std::memset(f.bytes(0), 0x11, 16);
    // Taken after the 0x11 bytes are written, so it describes the same state as the snapshot that
    // follows.
    const std::vector<std::uint8_t> before = f.fingerprint();
    std::shared_ptr<snapshot> snap = f.take();

    // Object state, written data, a zero page written, a page committed after the capture.
    f.sema->signal(3);
    f.thr->set_priority(-1);
    std::memset(f.bytes(0), 0x22, 16);
    // This page was zero at the capture, so the restore has to clear it although there was no
    // content to save.
    std::memset(f.bytes(page + 8), 0x33, 4);
    // Page 3 was reserved but not committed at the capture; the restore has to take it away.
    ASSERT_TRUE(f.data->commit_range(3 * page, page));
    std::memset(f.bytes(3 * page), 0x44, 4);
    // Guards the test itself: if the changes did not show in the fingerprint, equality after the
    // restore would prove nothing.
    ASSERT_NE(f.fingerprint(), before);

    ASSERT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);
    // 2 at the capture, 5 after signal(3), and 2 again.
    EXPECT_EQ(f.sema->count(), 2);
    EXPECT_EQ(f.bytes(0)[15], 0x11);
    EXPECT_EQ(f.bytes(page + 8)[0], 0);
    EXPECT_TRUE(f.committed(1));
    EXPECT_FALSE(f.committed(3));
    EXPECT_EQ(f.fingerprint(), before);

    // Again, from other changes: the same state.
    f.sema->signal(1);
    std::memset(f.bytes(4), 0x55, 4);
    // The reverse of the first round: a page committed at the capture is missing, and the restore
    // must commit it anew. The same snapshot is used, so the first restore must have left it
    // intact.
    f.data->decommit(page, page);
    ASSERT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);
    EXPECT_TRUE(f.committed(1));
    EXPECT_EQ(f.fingerprint(), before);
}

TEST(snapshot, a_new_thread_changes_the_objects) {
    snapshot_fixture f;
    // With main this makes two threads known to the snapshot; late is the third.
    thread *other = f.machine.make_thread(f.pr, "before");
    std::shared_ptr<snapshot> snap = f.take();
    f.machine.make_thread(f.pr, "late");
    test::captured_log log;
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::objects_changed);
    // The new thread comes last among the threads; the saved list goes on with the first chunk.
    const std::string first_chunk = f.machine.kern->objects_of(object_type::chunk).front()->name();
    // The message pairs the live object with the saved one at the first place where the two lists
    // part: late is there now, where the saved list has run out of threads and goes on with its
    // first chunk.
    EXPECT_EQ(log.count("Snapshot refused, objects differ from " + f.machine.kern->objects_of(object_type::thread).back()->name() +
                  " (saved " + first_chunk + ")"),
        1);
    // All three threads remain: the refusal did not remove late to make the lists fit.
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
    // The snapshot names this semaphore, so destroying it hides it from lookup by id but keeps the
    // object in the deferred list for a restore to bring back.
    ASSERT_TRUE(f.machine.kern->destroy(f.sema));
    EXPECT_EQ(f.machine.kern->get_by_uid<semaphore>(kept_uid), nullptr);
    // A semaphore no snapshot names goes at once.
    auto *passing = f.machine.kern->create<semaphore>(f.pr, "passing", 0, local_access);
    ASSERT_TRUE(f.machine.kern->destroy(passing));
    // The one entry is sema: late is still alive and passing was dropped at once.
    EXPECT_TRUE(f.machine.kern->get_snapshot_keeper().deferred.size() == 1);

    ASSERT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);
    auto *back = f.machine.kern->get_by_uid<semaphore>(kept_uid);
    // The very same object, not a new one with the old id, so a pointer taken before the
    // destruction is good again.
    ASSERT_EQ(back, f.sema);
    EXPECT_EQ(back->count(), 2);
    // late was made after the capture, so the restore destroys it; its pointer must not be used
    // from here on.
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
    // Three pages committed, eight reserved, nothing written.
    machine.kern->create<chunk>(machine.memory.get(), pr, "zeros", 0, 3 * page, 8 * page, 3, chunk_type::normal,
        chunk_access::local, chunk_named);
    machine.timing.set_paused(true);
    snapshot_status status = snapshot_status::unsupported;
    std::shared_ptr<snapshot> snap = capture(*machine.kern, status);
    ASSERT_NE(snap, nullptr);
    std::uint64_t pages = 0;
    for (const auto &object : machine.kern->objects_of(object_type::chunk)) {
        auto *ch = static_cast<chunk *>(object.get());
        // Chunks without a memory model, or with host memory from outside, are left out of the
        // count, as the snapshot's size has no page bytes for them.
        if (ch->memory_model_chunk() && !ch->memory_model_chunk()->is_host_memory_external()) {
            pages += ch->memory_model_chunk()->max_size() / page;
        }
    }
    ASSERT_GT(pages, 0u);
    // One byte of state for each reserved page, committed or not, and no contents: the chunk made
    // above adds 8 bytes, not 3 * 4096.
    EXPECT_EQ(total_size(*snap), snap->archive.bytes.size() + pages);
}

TEST(snapshot, a_refused_restore_changes_nothing) {
    snapshot_fixture f;
    std::shared_ptr<snapshot> snap = f.take();
    // The same snapshot with one stored container of another type than its owner reads back.
    snapshot tampered = *snap;
    ASSERT_FALSE(tampered.archive.values.empty());
    // The entry replaced is the last, so good values stand ahead of it. A restore that applied
    // values while reading them could have changed objects before it met the mismatch.
    tampered.archive.values.back() = std::string("not a map");

    f.sema->signal(3);
    auto *late = f.machine.kern->create<semaphore>(f.pr, "late", 0, local_access);
    std::memset(f.bytes(0), 0x66, 8);
    ASSERT_TRUE(f.data->commit_range(3 * page, page));
    // Recorded after the changes: this is the state both refusals must leave, with the count at 5,
    // late alive, 0x66 written and page 3 committed.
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
    // An id 1000 past that of late, which no object made here has. The restore cannot bring such a
    // semaphore back, so it must refuse before it touches anything.
    missing.volatile_uids.push_back(late->unique_id() + 1000);
    EXPECT_EQ(restore(*f.machine.kern, missing), snapshot_status::objects_changed);
    EXPECT_EQ(f.fingerprint(), changed);

    // The genuine one still restores.
    EXPECT_EQ(restore(*f.machine.kern, *snap), snapshot_status::none);
    // The two refusals must not have spoiled the kernel for a real restore: 5 goes back to 2.
    EXPECT_EQ(f.sema->count(), 2);
}

namespace {

// Chunks of one process under a RAM bound, and what each of their pages holds as this test
// counts it: whether it is committed, and the byte it holds at an offset of its own.
struct bounded_chunks {
    // Three chunks of 96 pages reserve 288, more than the bounds set in the tests, so a commit can
    // fail for want of RAM while address space is left.
    static constexpr std::uint32_t pages_each = 96;
    static constexpr std::uint32_t chunk_count = 3;

    explicit bounded_chunks(epocver version)
        : machine(version) {
        pr = machine.make_process("bounded");
        machine.make_thread(pr, "main");
        for (std::uint32_t i = 0; i < chunk_count; i++) {
            // Created with nothing committed, and with chunk_ram::guest, so that their commits
            // count against the RAM limit.
            chunks.push_back(machine.kern->create<chunk>(machine.memory.get(), pr, "c" + std::to_string(i), 0, 0,
                pages_each * page, 3, chunk_type::disconnected, chunk_access::local, chunk_named, 0, 0, nullptr,
                chunk_ram::guest));
            counted.emplace_back(pages_each, page_count{});
        }
        machine.timing.set_paused(true);
        // What the machine uses apart from these chunks, which hold nothing yet. From here on the
        // used RAM must be outside plus 0x1000 for each counted page.
        outside = ram().used();
    }

    struct page_count {
        bool committed = false;
        std::uint8_t value = 0;
    };
    using counts = std::vector<std::vector<page_count>>;

    mem::ram_account &ram() { return machine.memory->control->ram; }
    // Page p is tested at byte (p * 97) % 4096 of itself: page 43 at 4171 - 4096 = 75. 97 is odd,
    // so no two pages of a chunk use the same place, which helps to notice contents restored to
    // the wrong page.
    static std::uint32_t offset_of(std::uint32_t p) { return p * page + (p * 97) % page; }
    std::uint64_t committed_pages(const counts &c) const {
        std::uint64_t n = 0;
        for (const auto &pages : c) {
            n += static_cast<std::uint64_t>(std::count_if(pages.begin(), pages.end(), [](const page_count &p) {
                return p.committed;
            }));
        }
        return n;
    }
    // Reaching the limit exactly still fits. The second argument adds the pages a commit would
    // take on top of those in c.
    bool fits(const counts &c, std::uint64_t more = 0) {
        return outside + (committed_pages(c) + more) * page <= ram().limit();
    }

    // What the kernel holds agrees with the count, page by page.
    ::testing::AssertionResult agrees() {
        // The account is compared apart from the pages, since it could drift while the pages
        // themselves are right.
        if (ram().used() != outside + committed_pages(counted) * page) {
            return ::testing::AssertionFailure() << "RAM holds " << ram().used() << ", counted "
                                                 << outside + committed_pages(counted) * page;
        }
        for (std::uint32_t i = 0; i < chunk_count; i++) {
            mem::mem_model_chunk *mmc = chunks[i]->memory_model_chunk();
            for (std::uint32_t p = 0; p < pages_each; p++) {
                const page_count &want = counted[i][p];
                if (mmc->is_page_committed(p) != want.committed) {
                    // The two differ here, so !want.committed is the actual state.
                    return ::testing::AssertionFailure() << "chunk " << i << " page " << p << " committed "
                                                         << !want.committed;
                }
                // The byte is read only where the page is committed; a decommitted page may have
                // no readable host memory behind it.
                if (want.committed && chunks[i]->host_base()[offset_of(p)] != want.value) {
                    return ::testing::AssertionFailure() << "chunk " << i << " page " << p << " holds "
                                                         << int(chunks[i]->host_base()[offset_of(p)]) << ", not "
                                                         << int(want.value);
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    test::kernel_machine machine;
    process *pr;
    std::vector<chunk *> chunks;
    counts counted;
    std::uint64_t outside = 0;
};

class snapshot_ram : public ::testing::TestWithParam<epocver> {};

}  // namespace

TEST_P(snapshot_ram, a_restore_gives_pages_back_before_it_commits_and_refuses_what_does_not_fit) {
    bounded_chunks b(GetParam());
    // 100 pages cannot hold 64 of a and 64 of other together, 128 in all, so a restore that
    // committed before giving back would run out.
    b.ram().set_limit(b.outside + 100 * page);
    chunk *a = b.chunks[0];
    chunk *other = b.chunks[1];
    ASSERT_TRUE(a->commit_range(0, 64 * page));
    std::memset(a->host_base(), 0x5A, 64 * page);
    snapshot_status status = snapshot_status::unsupported;
    std::shared_ptr<snapshot> snap = capture(*b.machine.kern, status);
    ASSERT_NE(snap, nullptr);

    // The state holds 64 pages of a; now other holds them, and restoring must give them back
    // before a takes its own again.
    ASSERT_TRUE(a->decommit(0, 64 * page));
    ASSERT_TRUE(other->commit_range(0, 64 * page));
    std::memset(other->host_base(), 0x11, 64 * page);
    ASSERT_EQ(restore(*b.machine.kern, *snap), snapshot_status::none);
    EXPECT_EQ(a->committed(), 64u * page);
    EXPECT_EQ(other->committed(), 0u);
    EXPECT_EQ(a->host_base()[63 * page + 5], 0x5A);
    EXPECT_EQ(b.ram().used(), b.outside + 64 * page);

    // With the RAM held elsewhere the state no longer fits: refused, nothing changed.
    ASSERT_TRUE(a->decommit(0, 64 * page));
    ASSERT_TRUE(other->commit_range(0, 40 * page));
    // Even with the 40 pages of other given back, the state's 64 exceed a bound of 60. The restore
    // must find this out before it decommits a page, or other would not keep its 40.
    b.ram().set_limit(b.outside + 60 * page);
    test::captured_log log;
    EXPECT_EQ(restore(*b.machine.kern, *snap), snapshot_status::no_memory);
    EXPECT_EQ(log.count("Snapshot refused, its guest memory does not fit the device's RAM"), 1);
    EXPECT_EQ(a->committed(), 0u);
    EXPECT_EQ(other->committed(), 40u * page);
    EXPECT_EQ(b.ram().used(), b.outside + 40 * page);
}

// Seeded random commits, decommits, writes, captures, restores and changes of the bound, checked
// after every step against a page count kept here: a restore that fits brings back the counted
// state of its capture, one that does not is refused with nothing changed, and the RAM account
// always holds what the chunks hold.
TEST_P(snapshot_ram, random_captures_and_restores_match_a_page_count) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        bounded_chunks b(GetParam());
        const std::uint64_t widest = b.outside + 160 * page;
        b.ram().set_limit(widest);
        // This generator yields the same sequence for the same seed, so the seed and step in a
        // failure message are enough to repeat it.
        std::mt19937 random(seed);
        const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
        // Pairs a snapshot with a copy of the count at its capture, which is what a restore is
        // measured against.
        std::vector<std::pair<std::shared_ptr<snapshot>, bounded_chunks::counts>> states;
        std::uint32_t restored = 0;
        std::uint32_t refused = 0;
        for (int step = 0; step < 1500; step++) {
            // 0 to 2 commit, 3 decommits, 4 and 5 write, 6 captures, 7 and 8 restore, 9 moves the
            // bound.
            const std::uint32_t what = below(10);
            const std::uint32_t i = below(bounded_chunks::chunk_count);
            auto &pages = b.counted[i];
            const std::uint32_t first = below(bounded_chunks::pages_each);
            // A range of 1 to 40 pages that stays inside the chunk: from first = 90 the end lies
            // between 91 and 96. The argument of below() is at least 1 even at first = 95, so it
            // never divides by zero.
            const std::uint32_t end = first + 1 + below(std::min(bounded_chunks::pages_each - first, 40u));
            if (what <= 2) {
                // Pages already committed cost nothing more, so only the missing ones need room.
                std::uint64_t missing = 0;
                for (std::uint32_t p = first; p < end; p++) {
                    missing += pages[p].committed ? 0 : 1;
                }
                const bool room = b.fits(b.counted, missing);
                ASSERT_EQ(b.chunks[i]->commit_range(first * page, (end - first) * page), room || missing == 0)
                    << "seed " << seed << " step " << step;
                // Without room the count stays as it was, so agrees() catches a refused commit
                // that took part of its range.
                if (room) {
                    // A page given back and taken again may still hold what it held: the
                    // counted byte is cleared, as a guest clears what it commits.
                    for (std::uint32_t p = first; p < end; p++) {
                        if (!pages[p].committed) {
                            pages[p] = {true, 0};
                            b.chunks[i]->host_base()[bounded_chunks::offset_of(p)] = 0;
                        }
                    }
                }
            } else if (what == 3) {
                ASSERT_TRUE(b.chunks[i]->decommit(first * page, (end - first) * page));
                for (std::uint32_t p = first; p < end; p++) {
                    pages[p] = {};
                }
            } else if (what <= 5) {
                if (pages[first].committed) {
                    // Between 1 and 255, so a written byte always differs from a cleared one.
                    const auto value = static_cast<std::uint8_t>(1 + below(255));
                    b.chunks[i]->host_base()[bounded_chunks::offset_of(first)] = value;
                    pages[first].value = value;
                }
            } else if (what == 6) {
                snapshot_status status = snapshot_status::unsupported;
                states.emplace_back(capture(*b.machine.kern, status), b.counted);
                ASSERT_EQ(status, snapshot_status::none);
                // Keeps the newest three, so snapshots also go away while the kernel carries on.
                if (states.size() > 3) {
                    states.erase(states.begin());
                }
            } else if (what <= 8) {
                if (states.empty()) {
                    // Nothing changed in this step, so skipping the check at its end loses
                    // nothing.
                    continue;
                }
                const auto &[snap, saved] = states[below(static_cast<std::uint32_t>(states.size()))];
                // Room is judged by the saved state alone, not by what is held now, because a
                // restore gives current pages back before it commits.
                const bool room = b.fits(saved);
                ASSERT_EQ(restore(*b.machine.kern, *snap), room ? snapshot_status::none : snapshot_status::no_memory)
                    << "seed " << seed << " step " << step;
                if (room) {
                    // A copy, since the pair stays in states and may be restored again.
                    b.counted = saved;
                    restored++;
                } else {
                    refused++;
                }
            } else {
                // The bound moves between what is held and the widest bound.
                const std::uint64_t held = b.ram().used();
                // Integer division keeps the bound on whole pages. With 60 pages held and the
                // widest at 160, a draw of 55 adds 55 pages; with 150 held, it adds 5.5, cut to 5.
                // The bound never falls below what is held, and a draw of 0 leaves no room at all.
                b.ram().set_limit(held + (widest - held) / page * page * below(101) / 100 / page * page);
            }
            ASSERT_TRUE(b.agrees()) << "seed " << seed << " step " << step << " what " << what;
        }
        // Makes sure that both outcomes of a restore came up often enough for the run to mean
        // something; about a fifth of the 1500 steps try one.
        EXPECT_GT(restored, 20u) << "seed " << seed;
        EXPECT_GT(refused, 5u) << "seed " << seed;
    }
}

// These names become part of the test names and must differ. A third version would be named
// "flexible" too, so the lambda has to grow with the list.
INSTANTIATE_TEST_SUITE_P(models, snapshot_ram, ::testing::Values(epoc94, epoc95),
    [](const ::testing::TestParamInfo<epocver> &info) { return info.param == epoc94 ? "multiple" : "flexible"; });
