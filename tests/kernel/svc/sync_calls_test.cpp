// Mutex, semaphore, condition-variable and change-notifier calls through the
// bridge: names and access of new objects, the try-lock and time-out forms of
// the mutex wait, the EKA1 forms, and the first logon of a notifier per OS version.

#include <gtest/gtest.h>

#include "kernel/condvar.h"
#include "kernel/legacy/sync_object.h"
#include "kernel/mutex.h"
#include "kernel/semaphore.h"
#include "kernel/svc/sync_calls.h"
#include "kernel/undertaker.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Makes synchronisation calls as a guest thread and checks both the answer and the kernel object
// behind the handle. Positive answers of the create calls are handles and negative ones are error
// codes. The fixture owns an epoc95 machine, and object_of leads from a handle to the object,
// whose state the calls do not report. Blocking calls answer 0 at once and show the wait in the
// thread's state, so tests look there too. Cases for other versions build a machine of their own.
struct sync_calls_test : ::testing::Test {
    // TEST_F constructs the fixture without arguments, so the version needs its default.
    explicit sync_calls_test(epocver version = epoc95) : guest(version) {}

    // Gives null when the handle resolves to nothing or to another kind of object. The lookup is
    // made for guest.thr, even while another thread is current.
    template <typename T>
    T *object_of(std::int32_t handle) {
        return dynamic_cast<T *>(guest.kern()->resolve_handle(static_cast<std::uint32_t>(handle), guest.thr));
    }

    test::svc_machine guest;
};

}  // namespace

TEST_F(sync_calls_test, create_names_objects_and_only_semaphores_refuse_a_taken_name) {
    // A name address of 0 makes a local object, while a descriptor makes a global one even when it
    // is empty. The last argument picks the handle's table: 1 gives a handle with the thread bit.
    const std::int32_t unnamed = guest.result(epoc::mutex_create, 0, 0);
    const std::int32_t empty = guest.result(epoc::mutex_create, guest.put_desc8(""), 1);
    ASSERT_GT(unnamed, 0);
    ASSERT_GT(empty, 0);
    EXPECT_EQ(object_of<mutex>(unnamed)->get_access_type(), local_access);
    EXPECT_EQ(object_of<mutex>(empty)->get_access_type(), global_access);
    EXPECT_NE(static_cast<std::uint32_t>(empty) & handle_thread_bit, 0u);
    EXPECT_EQ(object_of<mutex>(unnamed)->full_name(), guest.pr->full_name() + "::");

    const std::int32_t first = guest.result(epoc::mutex_create, guest.put_desc8("Lock"), 0);
    const std::int32_t twin = guest.result(epoc::mutex_create, guest.put_desc8("Lock"), 0);
    EXPECT_NE(object_of<mutex>(first), object_of<mutex>(twin));
    ASSERT_GT(guest.result(epoc::semaphore_create, guest.put_desc8("Sem"), 0, 0), 0);
    // The clash is found without regard to case: "sEM" meets "Sem" and gets -11. The two mutexes
    // called "Lock" above are separate objects.
    EXPECT_EQ(guest.result(epoc::semaphore_create, guest.put_desc8("sEM"), 0, 0), -11);
    EXPECT_GT(guest.result(epoc::semaphore_create, 0, 0, 0), 0);
    EXPECT_GT(guest.result(epoc::condvar_create, guest.put_desc8("cv"), 0), 0);
    // A name of its terminator alone is no name: such global objects may be many.
    const std::string terminator(1, '\0');
    // The second round is the real check, since a name that counted would be taken by then.
    for (int i = 0; i < 2; i++) {
        EXPECT_GT(guest.result(epoc::semaphore_create, guest.put_desc8(terminator), 0, 0), 0) << i;
        EXPECT_GT(guest.result(epoc::condvar_create, guest.put_desc8(terminator), 0), 0) << i;
    }
}

TEST_F(sync_calls_test, a_negative_initial_count_takes_a_signal_before_a_wait_passes) {
    const std::int32_t handle = guest.result(epoc::semaphore_create, guest.put_desc8("neg"), -1, 0);
    // The signal lifts the count from -1 to 0. The signal by -5 that follows must leave it there.
    guest.result(epoc::semaphore_signal, handle);
    EXPECT_EQ(object_of<semaphore>(handle)->count(), 0);
    guest.result(epoc::semaphore_signal_n, handle, -5);
    EXPECT_EQ(object_of<semaphore>(handle)->count(), 0);
    // The 0 in r0 does not mean the semaphore was obtained: at count 0 the thread is now blocked,
    // as its state shows.
    EXPECT_EQ(guest.result(epoc::semaphore_wait, handle, 0), 0);
    EXPECT_EQ(guest.thr->current_state(), thread_state::wait_semaphore);
    EXPECT_EQ(guest.result(epoc::semaphore_wait, current_thread_handle, 0), -8);
}

TEST_F(sync_calls_test, mutex_wait_ver2_tries_times_out_and_refuses_other_timeouts) {
    const std::int32_t handle = guest.result(epoc::mutex_create, guest.put_desc8("m"), 0);
    mutex *m = object_of<mutex>(handle);
    // -2 is turned down before the mutex is touched, so there is still no holder.
    EXPECT_EQ(guest.result(epoc::mutex_wait_ver2, handle, -2), -6);
    EXPECT_EQ(m->get_holder(), nullptr);
    // -1 tries without blocking. The holder may take the mutex again, which raises the hold count
    // to 2.
    EXPECT_EQ(guest.result(epoc::mutex_wait_ver2, handle, -1), 0);
    EXPECT_EQ(guest.result(epoc::mutex_wait_ver2, handle, -1), 0);
    EXPECT_EQ(m->get_hold_count(), 2);
    EXPECT_EQ(guest.result(epoc::mutex_wait_ver2, current_thread_handle, 0), -8);

    thread *other = guest.machine.make_thread(guest.pr, "other");
    ASSERT_TRUE(guest.machine.become(other));
    // A failed try gives the same -33 as a wait that runs out of time.
    EXPECT_EQ(guest.result(epoc::mutex_wait_ver2, handle, -1), -33);
    // Signals of a thread that does not hold it change nothing.
    guest.result(epoc::mutex_signal, handle);
    EXPECT_EQ(m->get_hold_count(), 2);
    // The time-out fires before the holder lets go: the wait answers -33.
    guest.machine.timing.reset();
    {
        // The kernel lock covers both the call and the look at the state, so the time-out cannot
        // end the wait between them.
        std::lock_guard guard(guest.kern()->lock());
        EXPECT_EQ(guest.result(epoc::mutex_wait_ver2, handle, 2000), 0);
        EXPECT_EQ(other->current_state(), thread_state::wait_mutex);
    }
    guest.kern()->reschedule();
    ASSERT_TRUE(guest.machine.wait_until([&] { return other->current_state() != thread_state::wait_mutex; }));
    std::lock_guard guard(guest.kern()->lock());
    // The call itself left 0; the time-out puts -33 into r0 of the thread's saved context. The
    // mutex stays with its first holder.
    EXPECT_EQ(other->get_context().gpr[0], static_cast<std::uint32_t>(-33));
    EXPECT_EQ(m->get_holder(), guest.thr);
}

TEST_F(sync_calls_test, condvar_wait_needs_both_objects_and_the_held_mutex) {
    const std::int32_t m = guest.result(epoc::mutex_create, guest.put_desc8("m"), 0);
    const std::int32_t cv = guest.result(epoc::condvar_create, guest.put_desc8("cv"), 0);
    // Each argument is checked for its kind: a mutex in the place of the condition variable gives
    // -8, and so does the reverse.
    EXPECT_EQ(guest.result(epoc::condvar_wait, m, m, 0), -8);
    EXPECT_EQ(guest.result(epoc::condvar_wait, cv, cv, 0), -8);
    EXPECT_EQ(guest.result(epoc::condvar_wait, cv, m, 0), -2);   // not held
    guest.result(epoc::mutex_wait, m);
    EXPECT_EQ(guest.result(epoc::condvar_wait, cv, m, 0), 0);
    EXPECT_EQ(object_of<condvar>(cv)->waiting_count(), 1u);
    // Starting the wait lets go of the mutex, so another thread could take it and signal.
    EXPECT_EQ(object_of<mutex>(m)->get_holder(), nullptr);
}

TEST_F(sync_calls_test, notifier_first_logon_reports_the_changes_of_the_version) {
    for (const auto &[version, changes] : {std::pair{epoc94, 0x7F}, std::pair{epoc95, 0x17F}}) {
        SCOPED_TRACE(version);
        // A fresh machine for each version, apart from the fixture's epoc95 one. The two expected
        // values differ by the bit 0x100.
        test::svc_machine g(version);
        // Owner 2 gives a handle with the kernel bit, while owner 3 is refused with -1 at the end.
        const std::int32_t handle = g.result(epoc::change_notifier_create, 2);
        ASSERT_GT(handle, 0);
        EXPECT_NE(static_cast<std::uint32_t>(handle) & handle_kernel_bit, 0u);
        EXPECT_EQ(g.kern()->resolve_handle(handle, g.thr)->name().rfind("changenotifier", 0), 0u);
        test::status_page page(g.machine, g.pr);
        EXPECT_EQ(g.result(epoc::change_notifier_logon, handle, page.pending(0)), 0);
        // The first logon completes at once with the changes. The second one stays pending, and a
        // third gets -2 while that one is outstanding and leaves its own status alone.
        EXPECT_EQ(page.status(0), changes);
        // The EKA1 form takes the status address first and the handle second.
        EXPECT_EQ(g.result(epoc::change_notifier_logon_eka1, page.pending(8), handle), 0);
        EXPECT_EQ(page.status(8), epoc::status_pending);
        EXPECT_EQ(g.result(epoc::change_notifier_logon, handle, page.pending(16)), -2);
        EXPECT_EQ(page.status(16), epoc::status_pending);
        EXPECT_EQ(g.result(epoc::change_notifier_logoff, handle), 0);
        // Logging off completes the outstanding request with -3. With nothing left to cancel, the
        // next logoff answers -2.
        EXPECT_EQ(page.status(8), -3);
        EXPECT_EQ(g.result(epoc::change_notifier_logoff, handle), -2);
        EXPECT_EQ(g.result(epoc::change_notifier_logon, current_thread_handle, page.pending(0)), -8);
        EXPECT_EQ(g.result(epoc::change_notifier_create, 3), -1);
    }
}

TEST(sync_calls_eka1, legacy_calls_take_their_own_kind_and_argument_order) {
    test::svc_machine guest(epoc6);
    kernel_system *kern = guest.kern();
    // The objects are made in the kernel directly and reach the guest through handles in the
    // process's table.
    auto *m = kern->create<legacy::mutex>("m", global_access);
    auto *s = kern->create<legacy::semaphore>("s", 0, global_access);
    const std::uint32_t mh = kern->add_handle(m, owner_process);
    const std::uint32_t sh = kern->add_handle(s, owner_process);
    EXPECT_EQ(guest.result(epoc::mutex_count_eka1, mh), 1);
    EXPECT_EQ(guest.result(epoc::mutex_wait_eka1, mh), 0);
    EXPECT_EQ(guest.result(epoc::mutex_wait_eka1, mh), 0);
    // The count is 1 for a free mutex and 0 for a held one. A second wait by the holder does not
    // take it below 0, yet two signals are needed to free it.
    EXPECT_EQ(guest.result(epoc::mutex_count_eka1, mh), 0);
    guest.result(epoc::mutex_signal_eka1, mh);
    guest.result(epoc::mutex_signal_eka1, mh);
    EXPECT_EQ(guest.result(epoc::mutex_count_eka1, mh), 1);
    // A handle of the wrong kind gives -1 here but -8 from the semaphore count.
    EXPECT_EQ(guest.result(epoc::mutex_count_eka1, sh), -1);
    EXPECT_EQ(guest.result(epoc::semaphore_count_eka1, mh), -8);
    EXPECT_EQ(guest.result(epoc::mutex_wait_eka1, sh), -8);

    // The amount comes first and the handle second, the reverse of the EKA2 call.
    guest.result(epoc::semaphore_signal_n_eka1, 3, sh);
    EXPECT_EQ(guest.result(epoc::semaphore_count_eka1, sh), 3);
    guest.result(epoc::semaphore_signal_n_eka1, sh, 3);   // swapped: the handle is bad, nothing happens
    EXPECT_EQ(guest.result(epoc::semaphore_count_eka1, sh), 3);
    guest.result(epoc::semaphore_signal_eka1, sh);
    // The signal makes 4 of the 3 and this wait takes one back without blocking.
    EXPECT_EQ(guest.result(epoc::semaphore_wait_eka1, sh), 0);
    EXPECT_EQ(guest.result(epoc::semaphore_count_eka1, sh), 3);
    // EKA2 calls do not take the EKA1 forms.
    EXPECT_EQ(guest.result(epoc::mutex_wait, mh), -8);
    EXPECT_EQ(guest.result(epoc::semaphore_wait, sh, 0), -8);
}
