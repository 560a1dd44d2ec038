// Message queues: messages padded to the message size, full and empty
// queues, data- and space-available requests, cancellation, requesters that
// end, and the snapshot state.

#include <gtest/gtest.h>

#include <array>

#include "kernel/msg_queue.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

struct msg_queue_test : ::testing::Test {
    epoc::notify_info request(thread *thr, std::uint32_t offset) { return page.request(thr, offset); }
    std::int32_t status(std::uint32_t offset) { return page.status(offset); }

    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process();
    thread *a = machine.make_thread(pr, "a");
    thread *b = machine.make_thread(pr, "b");
    test::status_page page{machine, pr};
};

}  // namespace

TEST_F(msg_queue_test, messages_are_padded_to_the_message_size_and_come_out_in_order) {
    auto *q = kern.create<msg_queue>("q", 16, 2);
    const std::uint8_t first[3] = {1, 2, 3};
    ASSERT_TRUE(q->send(first, 3));
    ASSERT_TRUE(q->send(nullptr, 0)) << "the executive call refuses empty sends, the queue does not";
    EXPECT_FALSE(q->send(first, 3)) << "full";
    EXPECT_FALSE(kern.create<msg_queue>("small", 2, 4)->send(first, 3));

    std::array<std::uint8_t, 16> out{};
    out.fill(0xEE);
    EXPECT_FALSE(q->receive(out.data(), 15));
    ASSERT_TRUE(q->receive(out.data(), 16));
    EXPECT_EQ(out, (std::array<std::uint8_t, 16>{1, 2, 3}));
    out.fill(0xEE);
    ASSERT_TRUE(q->receive(out.data(), 16));
    EXPECT_EQ(out, (std::array<std::uint8_t, 16>{}));
    EXPECT_FALSE(q->receive(out.data(), 16)) << "empty";
}

TEST_F(msg_queue_test, data_and_space_requests_complete_when_the_queue_changes) {
    auto *q = kern.create<msg_queue>("q", 4, 1);
    const std::uint32_t word = 7;
    ASSERT_TRUE(q->notify_data_available(request(a, 0)));
    EXPECT_EQ(status(0), epoc::status_pending);
    EXPECT_FALSE(q->notify_data_available(request(a, 8))) << "one request per thread";
    EXPECT_EQ(status(8), epoc::status_pending);
    ASSERT_TRUE(q->notify_data_available(request(b, 16)));
    ASSERT_TRUE(q->send(&word, 4));
    EXPECT_EQ(status(0), 0);
    EXPECT_EQ(status(16), 0);
    EXPECT_EQ(a->request_count(), 1);

    // With data there, the request completes at once; a full queue keeps space requests.
    ASSERT_TRUE(q->notify_data_available(request(a, 24)));
    EXPECT_EQ(status(24), 0);
    ASSERT_TRUE(q->notify_space_available(request(b, 32)));
    EXPECT_EQ(status(32), epoc::status_pending);
    std::uint32_t out = 0;
    ASSERT_TRUE(q->receive(&out, 4));
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(status(32), 0);

    // Cancelling ends the thread's data request with -3; with none it does nothing.
    q->cancel_notify(a);
    ASSERT_TRUE(q->notify_data_available(request(a, 40)));
    q->cancel_notify(b);
    EXPECT_EQ(status(40), epoc::status_pending);
    q->cancel_notify(a);
    EXPECT_EQ(status(40), -3);
}

TEST_F(msg_queue_test, a_requester_that_ends_is_held_and_never_completed) {
    auto *q = kern.create<msg_queue>("q", 4, 1);
    a->add_ref();
    const std::int32_t opens = a->get_access_count();
    ASSERT_TRUE(q->notify_data_available(request(a, 0)));
    EXPECT_EQ(a->get_access_count(), opens + 1);
    a->kill(entity_exit_type::kill, u"Test", 0);
    const std::uint32_t word = 1;
    ASSERT_TRUE(q->send(&word, 4));
    EXPECT_EQ(status(0), epoc::status_pending);
    EXPECT_EQ(a->get_access_count(), opens - 1);
    a->release_ref();
}

TEST_F(msg_queue_test, the_snapshot_state_brings_messages_and_requests_back) {
    auto *q = kern.create<msg_queue>("q", 4, 4);
    const std::uint32_t one = 1;
    const std::uint32_t two = 2;
    q->send(&one, 4);
    q->send(&two, 4);
    auto *other = kern.create<msg_queue>("other", 4, 1);
    ASSERT_TRUE(other->send(&one, 4));
    ASSERT_TRUE(other->notify_space_available(request(b, 0)));
    state_archive saved;
    q->do_state(saved);
    state_archive saved_other;
    other->do_state(saved_other);

    std::uint32_t out = 0;
    q->receive(&out, 4);
    q->receive(&out, 4);
    saved.loading = true;
    q->do_state(saved);
    ASSERT_EQ(q->count(), 2u);
    ASSERT_TRUE(q->receive(&out, 4));
    EXPECT_EQ(out, 1u);

    // The request was completed by the receive, and restored it waits again.
    other->receive(&out, 4);
    EXPECT_EQ(status(0), 0);
    saved_other.loading = true;
    other->do_state(saved_other);
    // A whole snapshot brings back the open the request held on its thread too.
    b->add_ref();
    page.pending(0);
    other->receive(&out, 4);
    EXPECT_EQ(status(0), 0);
}
