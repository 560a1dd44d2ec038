// The message queue calls: creation limits, sends padded to the message
// size, full and empty answers, receives of exactly the message size, and the
// data and space notifications with their cancel.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "kernel/msg_queue.h"
#include "kernel/svc/msg_queue_calls.h"
#include "support/captured_log.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;
using ulmaro::test::as_int;

namespace {

// Exercises message queues through their guest calls and checks the stored bytes, the error
// answers and the request statuses. A queue is made by the fixture's create, whose result serves
// as the handle for the later sends, receives and notifications. The steps within a test depend on
// each other: how full the queue is decides whether a send or receive succeeds and whether a
// notification completes at once or waits. The constant is the status word of a request still
// waiting.
constexpr std::uint32_t pending = 0x80000001;

struct msg_queue_calls_test : ::testing::Test {
    // Takes signed numbers so that tests can pass negative ones, which reach the call as large
    // unsigned words. The result is a handle or a negative error in the same word, and a name of 0
    // makes an unnamed queue.
    std::uint32_t create(std::int32_t slots, std::int32_t size, std::uint32_t name = 0) {
        return guest.call(epoc::message_queue_create, name, static_cast<std::uint32_t>(slots),
            static_cast<std::uint32_t>(size), owner_process);
    }
    std::uint32_t status_of(std::uint32_t status) { return guest.get<std::uint32_t>(status); }

    test::svc_machine guest;
};

}  // namespace

TEST_F(msg_queue_calls_test, creation_takes_sizes_of_1_to_256_and_at_least_one_slot) {
    const struct {
        std::int32_t slots;
        std::int32_t size;
        bool made;
    } cases[] = {
        {1, 256, true}, {1, 3, true}, {4, 1, true},
        {1, 257, false}, {1, 0, false}, {1, -1, false}, {0, 4, false}, {-1, 4, false},
    };
    // The size limits are tested on both sides, 256 against 257 and 1 against 0. A size of 3 shows
    // that no multiple of four is needed.
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.slots) + " x " + std::to_string(k.size));
        const std::int32_t r0 = as_int(create(k.slots, k.size));
        if (!k.made) {
            EXPECT_EQ(r0, -6);
            continue;
        }
        auto *queue = guest.kern()->get<msg_queue>(static_cast<std::uint32_t>(r0));
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(queue->message_size(), static_cast<std::uint32_t>(k.size));
        EXPECT_EQ(queue->slots(), static_cast<std::uint32_t>(k.slots));
    }
    const std::uint32_t named = create(1, 4, guest.put_desc8("kit.queue"));
    EXPECT_EQ(guest.kern()->get<msg_queue>(named)->object_name(), "kit.queue");
    EXPECT_EQ(guest.kern()->get<msg_queue>(create(1, 4))->object_name(), "");
    // A name address that cannot be read is refused with -6, unlike the address 0, which means no
    // name.
    EXPECT_EQ(as_int(create(1, 4, 0x10)), -6);
    // The last argument is the owner type, and 3 is not a valid one.
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_create, 0, 1, 4, 3)), -4);
}

TEST_F(msg_queue_calls_test, sends_are_padded_and_receives_take_the_oldest_whole_message) {
    // Two slots of 8 bytes, so the third send below finds the queue full.
    const std::uint32_t queue = create(2, 8);
    const std::uint32_t bytes = guest.put("ABCDEFGHIJ", 10);
    const std::uint32_t semaphore_like = 0xFFFF8001;
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_send, semaphore_like, bytes, 4)), -8);
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_send, queue, bytes, 0)), -6);
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_send, queue, bytes, 9)), -6);
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_send, queue, 0x10, 4)), -6);
    // Three bytes go into an 8-byte slot, and the other five are filled with zeros.
    EXPECT_EQ(guest.call(epoc::message_queue_send, queue, bytes, 3), 0u);
    // Starting two bytes in, the 8 bytes are C to J, which sets this message apart from the first.
    EXPECT_EQ(guest.call(epoc::message_queue_send, queue, bytes + 2, 8), 0u);
    // A full queue answers -9 and keeps what it holds, as the two receives below confirm.
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_send, queue, bytes, 8)), -9);

    test::captured_log log;
    const std::uint32_t out = guest.alloc(8);
    // Filled with a visible character, so that the zeros read back later must have come from the
    // queue's padding.
    guest.pr->get_memory().write(out, "########", 8);
    // The size must equal the message size of 8; a smaller buffer is refused and logged, not given
    // a part of the message.
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_receive, queue, out, 4)), -6);
    EXPECT_EQ(log.count("Size of destination buffer vs size of queue mismatch (4 vs 8)"), 1);
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_receive, semaphore_like, out, 8)), -8);
    // A destination that is not there takes nothing off the queue.
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_receive, queue, 0x10, 8)), -6);
    EXPECT_EQ(guest.call(epoc::message_queue_receive, queue, out, 8), 0u);
    EXPECT_EQ((guest.get<std::array<char, 8>>(out)), (std::array<char, 8>{'A', 'B', 'C', 0, 0, 0, 0, 0}));
    EXPECT_EQ(guest.call(epoc::message_queue_receive, queue, out, 8), 0u);
    EXPECT_EQ((guest.get<std::array<char, 8>>(out)), (std::array<char, 8>{'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'}));
    // Both messages are gone now, and an empty queue answers -10.
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_receive, queue, out, 8)), -10);
}

TEST_F(msg_queue_calls_test, notifications_wait_for_data_or_space_and_only_data_is_cancelled) {
    // With a single slot, one send makes the queue full and one receive makes it empty.
    const std::uint32_t queue = create(1, 4);
    const std::uint32_t bytes = guest.put("WXYZ", 4);
    const std::uint32_t data = guest.pending_status();
    const std::uint32_t space_now = guest.pending_status();
    // Space is there: completed during the call.
    EXPECT_EQ(guest.call(epoc::message_queue_notify_space_available, queue, space_now), 0u);
    EXPECT_EQ(status_of(space_now), 0u);
    EXPECT_EQ(guest.call(epoc::message_queue_notify_data_available, queue, data), 0u);
    EXPECT_EQ(status_of(data), pending);
    // The same thread already has a data request waiting on this queue, so a second one is refused
    // with -2.
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_notify_data_available, queue, guest.pending_status())), -2);
    // Another thread's request is queued beside it.
    thread *other = guest.machine.make_thread(guest.pr, "other");
    ASSERT_TRUE(guest.machine.become(other));
    const std::uint32_t other_data = guest.pending_status();
    EXPECT_EQ(guest.call(epoc::message_queue_notify_data_available, queue, other_data), 0u);
    // Back to the first thread, whose signals are counted and which makes the remaining calls.
    ASSERT_TRUE(guest.machine.become(guest.thr));

    const std::int32_t signals = guest.thr->request_count();
    EXPECT_EQ(guest.call(epoc::message_queue_send, queue, bytes, 4), 0u);
    EXPECT_EQ(status_of(data), 0u);
    EXPECT_EQ(status_of(other_data), 0u);
    // One send completes both waiting requests, but this thread is signalled once, for its own.
    EXPECT_EQ(guest.thr->request_count(), signals + 1);
    // Data there now: a new data request is answered at once; the full queue holds a space request.
    const std::uint32_t data_now = guest.pending_status();
    EXPECT_EQ(guest.call(epoc::message_queue_notify_data_available, queue, data_now), 0u);
    EXPECT_EQ(status_of(data_now), 0u);
    // The sent message still fills the only slot, because a data notification does not take it off
    // the queue.
    const std::uint32_t space = guest.pending_status();
    EXPECT_EQ(guest.call(epoc::message_queue_notify_space_available, queue, space), 0u);
    EXPECT_EQ(status_of(space), pending);
    EXPECT_EQ(as_int(guest.call(epoc::message_queue_notify_space_available, 0xFFFF8001, space)), -8);

    // The cancel leaves the space request alone; the receive from the full queue completes it.
    guest.call(epoc::message_queue_cancel_notify_available, queue);
    EXPECT_EQ(status_of(space), pending);
    EXPECT_EQ(guest.call(epoc::message_queue_receive, queue, guest.alloc(4), 4), 0u);
    EXPECT_EQ(status_of(space), 0u);
    // The receive emptied the queue, so this request waits and the cancel has something to
    // complete with -3.
    const std::uint32_t again = guest.pending_status();
    EXPECT_EQ(guest.call(epoc::message_queue_notify_data_available, queue, again), 0u);
    guest.call(epoc::message_queue_cancel_notify_available, queue);
    EXPECT_EQ(as_int(status_of(again)), -3);
}
