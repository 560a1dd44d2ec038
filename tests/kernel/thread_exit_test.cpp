// The end of a thread: kills and panics, the process that ends with it,
// logons, the panic blacklist, thread-local storage and queued detaches.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "fake_codeseg.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Ends threads in different ways and checks what is left behind: the exit type, category and
// reason on the thread, the fate of its process, and the requests of whoever was waiting. Most
// tests create threads through held_thread, call kill directly on the object, and then read its
// state, which works only because the extra reference keeps the ended thread in existence. The
// process pr is shared by a test's threads, so whether another one is still alive decides if it
// ends too.
struct thread_exit_test : ::testing::Test {
    test::kernel_machine machine;
    // The order of these members matters: kern refers into machine and pr is made by it, so
    // machine has to be constructed first.
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process("game");

    // A thread held open so that it can be inspected after it ended.
    thread *held_thread(const std::string &name, process *owner = nullptr) {
        thread *thr = machine.make_thread(owner ? owner : pr, name);
        thr->add_ref();
        return thr;
    }
};

}  // namespace

TEST_F(thread_exit_test, a_thread_ends_once) {
    thread *a = held_thread("a");
    held_thread("b");
    EXPECT_TRUE(a->kill(entity_exit_type::terminate, u"Quit", 4));
    // The second call returns false and must not overwrite what the first recorded, even though a
    // panic is the harsher end.
    EXPECT_FALSE(a->kill(entity_exit_type::panic, u"Other", 5));
    EXPECT_EQ(a->get_exit_type(), entity_exit_type::terminate);
    EXPECT_EQ(a->get_exit_category(), u"Quit");
    EXPECT_EQ(a->get_exit_reason(), 4);
    // The other thread keeps the process alive.
    EXPECT_EQ(pr->get_exit_type(), entity_exit_type::pending);
}

TEST_F(thread_exit_test, the_last_thread_takes_its_process_with_it) {
    thread *a = held_thread("a");
    // The process ends together with its only thread, so a reference is needed to read its exit
    // details afterwards.
    pr->add_ref();
    a->kill(entity_exit_type::panic, u"Bad", 9);
    EXPECT_EQ(pr->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(pr->get_exit_category(), u"Bad");
    EXPECT_EQ(pr->get_exit_reason(), 9);
    pr->release_ref();
}

TEST_F(thread_exit_test, thread_flags_decide_when_the_process_dies) {
    // A critical thread takes the process with it even on a plain kill. A permanent one does so on
    // a panic but not on a kill, and without flags even a panic stays with the thread.
    const struct {
        std::uint32_t flags;
        entity_exit_type type;
        bool process_dies;
    } cases[] = {
        {thread_flag_process_critical, entity_exit_type::kill, true},
        {thread_flag_process_critical, entity_exit_type::terminate, true},
        {thread_flag_process_permanent, entity_exit_type::kill, false},
        {thread_flag_process_permanent, entity_exit_type::panic, true},
        {0, entity_exit_type::panic, false},
    };
    for (const auto &c : cases) {
        // A process ends only once, so each case needs a new one.
        process *owner = machine.make_process("owner");
        owner->add_ref();
        thread *flagged = held_thread("flagged", owner);
        // Without a second live thread the process would end with its last thread, and the flags
        // would make no difference.
        held_thread("bystander", owner);
        flagged->set_flags(c.flags);
        flagged->kill(c.type, u"End", 1);
        EXPECT_EQ(owner->get_exit_type() != entity_exit_type::pending, c.process_dies)
            << c.flags << " " << static_cast<int>(c.type);
        owner->release_ref();
    }
}

TEST_F(thread_exit_test, logons) {
    thread *watcher = held_thread("watcher");
    // The watcher must be the running thread, because the logons below are made on its behalf and
    // their completions raise its request count.
    machine.start(watcher);
    // Completion writes to guest memory, so the status words need a real chunk in the process.
    auto *data = kern.create<chunk>(machine.memory.get(), pr, "data", 0, 0x1000, 0x1000, 3, chunk_type::normal,
        chunk_access::local, chunk_named);
    const std::uint32_t status = data->base(pr);
    const auto status_now = [&]() {
        std::int32_t value = 0;
        pr->get_memory().read_value(status, value);
        return value;
    };
    thread *target = held_thread("target");
    EXPECT_FALSE(target->cancel_logon(status, false));
    target->logon(status, false);
    EXPECT_TRUE(target->cancel_logon(status, false));
    EXPECT_EQ(status_now(), -3);
    target->logon(status, false);
    target->logon(status + 8, true);
    target->kill(entity_exit_type::kill, u"Kill", 12);
    EXPECT_EQ(status_now(), 12);
    // The count is 3 because the cancelled logon signalled once, with -3, and the kill completed
    // both the plain logon and the one made with true.
    EXPECT_EQ(watcher->request_count(), 3);
    // On an ended thread a logon completes at once.
    target->logon(status + 16, false);
    std::int32_t late = 0;
    pr->get_memory().read_value(status + 16, late);
    EXPECT_EQ(late, 12);
    EXPECT_EQ(watcher->request_count(), 4);
}

TEST_F(thread_exit_test, a_listed_panic_leaves_the_thread_running) {
    // The process id keeps runs that happen at the same time from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / ("ulmaro_blacklist_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "panicBlackList.json";
    std::ofstream(file) << R"({"game": {"worker": {"category": "KERN-EXEC", "code": 3}}})";
    // Loading reads the file straight away, so the directory can be removed before the first
    // lookup.
    kern.get_panic_blacklist().load(common::host_path(file.string()));
    std::filesystem::remove_all(dir);

    test::captured_log log;
    thread *worker = held_thread("worker");
    machine.start(worker);
    worker->logon(0x1000, false);
    EXPECT_TRUE(kern.is_panic_blacklisted(worker, "KERN-EXEC", 3));
    EXPECT_FALSE(kern.is_panic_blacklisted(nullptr, "KERN-EXEC", 3));
    // kill returns true although the panic was blocked; only the pending exit type and the
    // untouched request count show that the thread did not end.
    EXPECT_TRUE(worker->kill(entity_exit_type::panic, u"KERN-EXEC", 3));
    EXPECT_TRUE(log.has("Panic for the thread is blocked"));
    EXPECT_EQ(worker->get_exit_type(), entity_exit_type::pending);
    EXPECT_EQ(worker->current_state(), thread_state::running);
    EXPECT_EQ(worker->request_count(), 0);
    // Another code, or a termination, ends it.
    EXPECT_TRUE(worker->kill(entity_exit_type::panic, u"KERN-EXEC", 4));
    EXPECT_EQ(worker->get_exit_type(), entity_exit_type::panic);

    // The same name and category would match the list, but the list applies to panics alone, so a
    // termination goes through.
    thread *other = held_thread("worker");
    EXPECT_TRUE(other->kill(entity_exit_type::terminate, u"KERN-EXEC", 3));
    EXPECT_EQ(other->get_exit_type(), entity_exit_type::terminate);

    // A category the guest made up, with an unpaired surrogate, still ends the thread.
    thread *odd = held_thread("odd");
    const std::u16string category = std::u16string(u"Bad") + char16_t(0xDC00);
    EXPECT_NO_THROW(EXPECT_TRUE(odd->kill(entity_exit_type::panic, category, 7)));
    EXPECT_EQ(odd->get_exit_type(), entity_exit_type::panic);
    // The category is kept unit for unit, with 0xDC00 neither dropped nor replaced.
    EXPECT_EQ(odd->get_exit_category(), category);
}

TEST_F(thread_exit_test, tls_holds_at_most_10001_slots) {
    test::captured_log log;
    thread *thr = held_thread("tls");
    for (std::uint32_t h = 1; h <= 10001; h++) {
        ASSERT_TRUE(thr->tls_create(h, h * 4, 7)) << h;
    }
    EXPECT_FALSE(thr->tls_create(10002, 0, 7));
    EXPECT_TRUE(log.has("TLS slot count overloaded (10000 reached and can not grow more!)"));
    // Handle 5 already has a slot, so this succeeds even when the table is full. It replaces both
    // the pointer and the UID, which is why a lookup with 7 then fails.
    EXPECT_TRUE(thr->tls_create(5, 0x55, 8));
    EXPECT_EQ(thr->tls_lookup(5)->pointer, 0x55u);
    EXPECT_FALSE(thr->tls_lookup_with_uid(5, 7));
    EXPECT_TRUE(thr->tls_lookup_with_uid(5, 8));
    thr->tls_free(5);
    EXPECT_FALSE(thr->tls_lookup(5));
}

TEST_F(thread_exit_test, detach_entry_points_come_out_in_batches) {
    thread *thr = held_thread("loader");
    std::vector<test::fake_codeseg *> segs;
    for (std::uint32_t i = 1; i <= 5; i++) {
        // Entry points are 0x100 times the index, so the list collected below also proves the
        // order of the queue.
        auto *seg = kern.create<test::fake_codeseg>("lib" + std::to_string(i), codeseg::uid_triple{0, 0, i}, 0x100 * i);
        seg->attach(pr, false);
        seg->queue_detach_for_thread(thr);
        segs.push_back(seg);
    }
    std::uint32_t points[4] = {};
    std::vector<std::uint32_t> got;
    for (std::uint32_t expected : {2u, 2u, 1u}) {
        // count goes in as the room available and comes out as the number written, so it has to be
        // set again before each call. Five entries in batches of two come out as 2, 2 and 1.
        std::uint32_t count = 2;
        EXPECT_EQ(thr->take_detach_entry_points(count, points), 0);
        ASSERT_EQ(count, expected);
        got.insert(got.end(), points, points + count);
    }
    EXPECT_EQ(got, (std::vector<std::uint32_t>{0x100, 0x200, 0x300, 0x400, 0x500}));
    std::uint32_t count = 2;
    EXPECT_EQ(thr->take_detach_entry_points(count, points), 0);
    EXPECT_EQ(count, 0u);
    // Taking the entry points only lists them; the flush closes the queue. Each segment must then
    // have seen exactly one detach, not an immediate one.
    thr->flush_detach_queue();
    for (auto *seg : segs) {
        ASSERT_EQ(seg->detaches.size(), 1u);
        EXPECT_FALSE(seg->detaches[0].immediate);
    }
    count = 2;
    // An emptied queue gave 0 with a count of 0 before the flush; after it the call fails with
    // -25.
    EXPECT_EQ(thr->take_detach_entry_points(count, points), -25);
}
