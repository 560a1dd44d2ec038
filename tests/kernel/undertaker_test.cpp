// Undertakers learn of thread deaths with a handle to the dead thread;
// change notifiers report their initial changes once.

#include <gtest/gtest.h>

#include "kernel/undertaker.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Kills threads and logs notifiers on and off, then reads what the kernel wrote into a page of the
// guest process. A logon names a status word, and for an undertaker also the word that receives
// the handle, so the tests keep the two at different offsets from base. A logon stands for one
// report: after a completion or a cancel the same object takes a new one.
struct undertaker_test : ::testing::Test {
    std::uint32_t word(std::uint32_t offset) { return static_cast<std::uint32_t>(page.status(offset)); }

    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process();
    thread *watcher = machine.make_thread(pr, "watcher");
    test::status_page page{machine, pr};
    std::uint32_t base = page.pending(0);
};

}  // namespace

TEST_F(undertaker_test, a_death_after_a_logon_hands_over_the_dead_thread) {
    auto *u = kern.create<undertaker>();
    EXPECT_EQ(u->name().rfind("Undertaker", 0), 0u);
    thread *early = machine.make_thread(pr, "early");
    thread *dead = machine.make_thread(pr, "dead");
    early->kill(entity_exit_type::kill, u"Test", 0);
    EXPECT_EQ(static_cast<std::int32_t>(word(0)), epoc::status_pending) << "no logon yet";

    ASSERT_TRUE(u->logon(watcher, base, base + 8));
    // Refused because the first logon is still outstanding; that one stays in force and gets the
    // death below.
    EXPECT_FALSE(u->logon(watcher, base + 16, base + 24));
    // Holds the thread object past its death, so the handle can be compared with a valid pointer.
    dead->add_ref();
    dead->kill(entity_exit_type::panic, u"Test", 1);
    EXPECT_EQ(static_cast<std::int32_t>(word(0)), -13);
    EXPECT_EQ(watcher->request_count(), 1);
    const std::uint32_t handle = word(8);
    EXPECT_NE(handle & handle_thread_bit, 0u) << "a handle of the watcher's own table";
    EXPECT_EQ(kern.resolve_handle(handle, watcher), dead);
    EXPECT_FALSE(u->is_pending());
    dead->release_ref();
}

TEST_F(undertaker_test, an_unmapped_destination_still_completes_and_cancel_ends_with_minus_3) {
    auto *u = kern.create<undertaker>();
    thread *dead = machine.make_thread(pr, "dead");
    // The destination isn't checked at logon, which succeeds; the bad address shows up in the log
    // once there is a handle to write.
    ASSERT_TRUE(u->logon(watcher, base, 0x10));
    test::captured_log log;
    dead->kill(entity_exit_type::kill, u"Test", 0);
    EXPECT_EQ(log.count("Thread handle pointer is invalid (0x10)"), 1);
    EXPECT_EQ(static_cast<std::int32_t>(word(0)), -13);

    // The death has already used up the logon, so there is nothing to cancel and the status keeps
    // its -13.
    EXPECT_FALSE(u->logon_cancel());
    ASSERT_TRUE(u->logon(watcher, base, base + 8));
    EXPECT_TRUE(u->logon_cancel());
    EXPECT_EQ(static_cast<std::int32_t>(word(0)), -3);
}

TEST_F(undertaker_test, the_first_change_notifier_logon_reports_the_initial_changes) {
    // A change notifier's logon takes no thread, so the watcher has to be the current one to be
    // the requester.
    ASSERT_TRUE(machine.become(watcher));
    auto *first = kern.create<change_notifier>();
    auto *second = kern.create<change_notifier>();
    EXPECT_EQ(first->name().rfind("changenotifier", 0), 0u);
    ASSERT_TRUE(first->logon(base));
    EXPECT_EQ(word(0), 127u);
    // The initial report is spent, so this logon stays outstanding; it also puts the word back
    // from 127 to pending.
    ASSERT_TRUE(first->logon(base));
    EXPECT_EQ(static_cast<std::int32_t>(word(0)), epoc::status_pending);
    EXPECT_FALSE(first->logon(base + 8));
    EXPECT_TRUE(first->logon_cancel());
    EXPECT_EQ(static_cast<std::int32_t>(word(0)), -3);
    EXPECT_FALSE(first->logon_cancel());
    // The initial report is kept per notifier, so a new object gets its own 127 although the first
    // has used its up.
    ASSERT_TRUE(second->logon(base + 8));
    EXPECT_EQ(word(8), 127u);
    // Two initial reports and one cancel make three; the refused logon and the empty cancel signal
    // nothing.
    EXPECT_EQ(watcher->request_count(), 3);

    test::kernel_machine newer(epoc95);
    process *newer_pr = newer.make_process();
    ASSERT_TRUE(newer.become(newer.make_thread(newer_pr)));
    const std::uint32_t status = newer.make_data(newer_pr);
    ASSERT_TRUE(newer.kern->create<change_notifier>()->logon(status));
    std::uint32_t changes = 0;
    newer_pr->get_memory().read_value(status, changes);
    // 383 is 127 + 256, so this version reports one more bit at the first logon.
    EXPECT_EQ(changes, 383u);
}
