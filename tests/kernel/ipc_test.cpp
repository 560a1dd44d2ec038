// The IPC message pool: ids and reuse, bounds, reference counting and where
// a message goes when its last reference is dropped.

#include <gtest/gtest.h>

#include "kernel/server.h"
#include "kernel/session.h"
#include "support/kernel_machine.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Follows messages out of the kernel's pool and back, with a fresh machine for each test so that
// ids start at 1 again. A message is claimed by changing its kind, not by being handed out, and
// its references decide when it is given up. The last unref sends a one-off message to the pool,
// but leaves a thread's sync message with its living thread and a slot message with its session.
struct ipc_test : ::testing::Test {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
};

}  // namespace

TEST_F(ipc_test, pool_hands_out_low_ids_first_and_reuses_free_messages) {
    ipc_msg *first = kern.get_free_msg();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(first->kind, msg_kind_pool);
    // Asking again without changing the kind gives the same message, since it still counts as
    // free.
    EXPECT_EQ(kern.get_free_msg(), first);
    first->kind = msg_kind_thread_sync;
    ipc_msg *second = kern.get_free_msg();
    EXPECT_EQ(second->id, 2u);
    second->kind = msg_kind_one_off;
    first->kind = msg_kind_pool;
    EXPECT_EQ(kern.get_free_msg(), first);

    EXPECT_EQ(kern.get_msg(1), first);
    EXPECT_EQ(kern.get_msg(2), second);
    EXPECT_EQ(kern.get_msg(0), nullptr);
    EXPECT_EQ(kern.get_msg(4097), nullptr);
    EXPECT_EQ(kern.get_msg(-1), nullptr);
    // Ids 1 to 4096 are in range, but 4096 gives null here because just two messages have been
    // handed out so far.
    EXPECT_EQ(kern.get_msg(4096), nullptr);
}

TEST_F(ipc_test, pool_runs_out_after_4096_messages) {
    for (std::uint32_t i = 1; i <= message_pool_size; i++) {
        ipc_msg *msg = kern.get_free_msg();
        ASSERT_NE(msg, nullptr);
        ASSERT_EQ(msg->id, i);
        // Without this claim the next call would return id 1 again and the id check would fail at
        // i = 2.
        msg->kind = msg_kind_one_off;
    }
    EXPECT_EQ(kern.get_free_msg(), nullptr);
    EXPECT_EQ(kern.get_msg(4096)->id, 4096u);
}

TEST(ipc_arg, argument_types) {
    // Each type takes three bits of the flags: 0x28 is binary 101 000, so argument 1 has type 5
    // and argument 0 has type 0.
    EXPECT_EQ(ipc_arg(0, 0, 0x28).get_arg_type(1), 5);
    EXPECT_EQ(ipc_arg(0, 0, 0x28).get_arg_type(0), 0);
    // The shift of a negative flags word fills with ones before the mask.
    EXPECT_EQ(ipc_arg(0, -1).get_arg_type(3), 7);
    EXPECT_EQ(ipc_arg(1, 2, 3, 4, 0).args[3], 4u);
}

TEST_F(ipc_test, references_hold_the_sender_once_and_extra_unrefs_warn) {
    auto *pr = machine.make_process();
    auto *sender = machine.make_thread(pr);
    const std::int32_t before = sender->get_access_count();
    ipc_msg *msg = kern.get_free_msg();
    msg->sender = sender;
    msg->kind = msg_kind_one_off;
    msg->ref();
    msg->ref();
    // Two references raise the sender's count by one: the first takes the hold and the last gives
    // it back.
    EXPECT_EQ(sender->get_access_count(), before + 1);
    msg->unref();
    msg->unref();
    EXPECT_EQ(sender->get_access_count(), before);
    EXPECT_EQ(msg->kind, msg_kind_pool);

    test::captured_log log;
    msg->unref();
    EXPECT_EQ(log.count("Unreferencing an already-released IPC message (id " + std::to_string(msg->id)), 1);
    EXPECT_EQ(sender->get_access_count(), before);
}

TEST_F(ipc_test, a_thread_keeps_its_sync_message_until_it_stops) {
    auto *pr = machine.make_process();
    auto *sender = machine.make_thread(pr);
    // This reference keeps the thread object valid after kill, until the message's return to the
    // pool has been checked.
    sender->add_ref();
    ipc_msg *msg = sender->get_sync_msg();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->kind, msg_kind_thread_sync);
    EXPECT_EQ(msg->sender, sender);
    msg->ref();
    msg->unref();
    EXPECT_EQ(msg->kind, msg_kind_thread_sync);
    EXPECT_EQ(msg->sender, sender);

    // In flight when the thread ends: it comes back to the pool with its last reference.
    msg->ref();
    sender->kill(entity_exit_type::kill, u"Test", 0);
    EXPECT_EQ(msg->kind, msg_kind_thread_sync);
    msg->unref();
    EXPECT_EQ(msg->kind, msg_kind_pool);
    EXPECT_EQ(msg->sender, nullptr);
    sender->release_ref();
}

TEST_F(ipc_test, slot_messages_go_back_to_their_session) {
    auto *svr = kern.create<service::server>(nullptr, nullptr, "server", false, false, service::share_global);
    auto *session = kern.create<service::session>(svr, 1);
    ipc_msg *msg = session->take_free_slot();
    ASSERT_NE(msg, nullptr);
    // The session was made with one slot, so a second request finds none until the first message
    // is back.
    EXPECT_EQ(session->take_free_slot(), nullptr);
    msg->session = session;
    msg->ref();
    // Freeing a message that is still referenced does not send it to the pool; the unref below
    // makes the slot available again.
    kern.free_msg(msg);
    EXPECT_EQ(msg->kind, msg_kind_session_slot);
    msg->unref();
    EXPECT_EQ(session->take_free_slot(), msg);
    EXPECT_EQ(msg->kind, msg_kind_session_slot);
    EXPECT_EQ(msg->session, nullptr);
    // The session's end gives its slots to the pool.
    kern.destroy(session);
    EXPECT_EQ(msg->kind, msg_kind_pool);
}
