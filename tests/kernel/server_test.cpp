// Servers and sessions: first-in-first-out delivery into a receiving guest
// thread, the two buffer layouts by OS version, message slots and the pool,
// who may send, and what closing a session or ending a server completes.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kernel/server.h"
#include "kernel/session.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// As a signed number this is -2147483647. Tests write it into a status first, so a status that
// holds something else was completed since.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// A client and a server process with a thread and a page of data each.
struct ipc_world {
    // Each data page belongs to one process, so an address from client_data has to be read through
    // client_pr. The version decides which message layout a guest server gets.
    explicit ipc_world(epocver version = epoc94) : machine(version) {
        client_pr = machine.make_process("client");
        server_pr = machine.make_process("server");
        client = machine.make_thread(client_pr, "client");
        server_thread = machine.make_thread(server_pr, "srv");
        client_data = machine.make_data(client_pr);
        server_data = machine.make_data(server_pr);
    }

    service::server *guest_server(std::int32_t share = service::share_global) {
        // The first flag is false here and true for the host servers made below; a guest server
        // gets its messages through receive() on a guest thread.
        return kern.create<service::server>(nullptr, server_pr, "guestsrv", false, false, share);
    }

    // A request status of the client at the offset, marked pending.
    std::uint32_t client_status(std::uint32_t offset) {
        const std::uint32_t address = client_data + offset;
        // On the default version a status takes two words, value and flags, so offsets used
        // together have to lie at least 8 apart.
        client_pr->get_memory().write_value(address, pending);
        return address;
    }

    std::int32_t status_of(process *pr, std::uint32_t address) {
        std::int32_t value = 0;
        EXPECT_TRUE(pr->get_memory().read_value(address, value));
        return value;
    }

    std::array<std::uint8_t, 40> server_bytes(std::uint32_t address) {
        std::array<std::uint8_t, 40> bytes{};
        EXPECT_TRUE(server_pr->get_memory().read(address, bytes.data(), bytes.size()));
        return bytes;
    }

    // ASSERT_TRUE leaves this helper, not the test that called it: a failed switch is reported,
    // but the test runs on.
    void become(thread *thr) { ASSERT_TRUE(machine.become(thr)); }

    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *client_pr = nullptr;
    process *server_pr = nullptr;
    thread *client = nullptr;
    thread *server_thread = nullptr;
    std::uint32_t client_data = 0;
    std::uint32_t server_data = 0;
};

std::uint32_t word_at(const std::array<std::uint8_t, 40> &bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // Copying keeps clear of the alignment and aliasing rules a pointer cast would break. The
    // offset may be at most 36.
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

struct server_test : ::testing::Test, ipc_world {};

// A host server that serves each message at once and notes its function.
struct recording_server : service::server {
    recording_server(kernel_system *kern, const std::string &name)
        : server(kern, nullptr, nullptr, name, true, false, service::share_global) {}

    void process_accepted_msg() override {
        ipc_msg *msg = pop_delivered_message();
        // An empty queue is a normal case: a test may call this after the message was served, and
        // then no function is noted twice.
        if (!msg) {
            return;
        }
        functions.push_back(msg->function);
        // Answers with the request's own first argument, so the sender can tell which message a
        // status belongs to: 103 sent comes back as 103.
        msg->complete_request(static_cast<std::int32_t>(msg->args.args[0]));
        msg->unref();
    }

    std::vector<std::int32_t> functions;
};

}  // namespace

TEST_F(server_test, messages_reach_a_guest_server_first_in_first_out) {
    service::server *svr = guest_server();
    become(client);
    // Starts at 1, so that the 0 checked below proves make_session() wrote it.
    std::int32_t error = 1;
    service::session *ss = service::make_session(kern, svr, 2, error);
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(error, 0);
    ss->set_cookie(0xC00C1E);
    // Nobody is receiving yet, so both sends return 0 at once and their messages queue in the
    // server.
    EXPECT_EQ(ss->send_receive(7, ipc_arg(1, 2, 3, 4, 0x0C), client_status(0)), 0);
    EXPECT_EQ(ss->send_receive(8, ipc_arg(5, 0), client_status(8)), 0);
    EXPECT_EQ(svr->delivered_count(), 2u);

    become(server_thread);
    const std::uint32_t buffer = server_data + 0x100;
    const std::uint32_t status = server_data;
    for (std::int32_t expected : {7, 8}) {
        // Filled again before each receive, so the function 7 left by the first round cannot pass
        // for a delivered record.
        std::vector<std::uint8_t> fill(40, 0xAA);
        server_pr->get_memory().write(buffer, fill.data(), 40);
        server_pr->get_memory().write_value(status, pending);
        // With a message queued the receive finishes on the spot: record written, status 0, server
        // thread signalled. Two rounds therefore make two signals.
        svr->receive(status, buffer);
        EXPECT_EQ(status_of(server_pr, status), 0);
        const auto bytes = server_bytes(buffer);
        EXPECT_EQ(static_cast<std::int32_t>(word_at(bytes, 4)), expected);
        EXPECT_FALSE(svr->has_pending_receive());
    }
    EXPECT_EQ(server_thread->request_count(), 2);
    EXPECT_EQ(svr->delivered_count(), 0u);

    // Nothing queued: the receive waits for the next send, which goes straight in.
    svr->receive(status, buffer);
    EXPECT_TRUE(svr->has_pending_receive());
    EXPECT_EQ(svr->get_receiving_thread(), server_thread);
    become(client);
    // Receiving a message does not free its slot. Functions 7 and 8 are delivered but not
    // completed, so a third asynchronous send gets -1, and the waiting receive stays pending.
    EXPECT_EQ(ss->send_receive(9, ipc_arg(), client_status(16)), -1) << "both slots are in use";
    // A synchronous send uses the message the thread itself owns, so it gets through with both
    // slots taken.
    EXPECT_EQ(ss->send_receive_sync(10, ipc_arg(6, 0), client_status(16)), 0);
    EXPECT_FALSE(svr->has_pending_receive());
    const auto bytes = server_bytes(buffer);
    EXPECT_EQ(word_at(bytes, 0), client->get_sync_msg()->id);
    EXPECT_EQ(word_at(bytes, 4), 10u);
    EXPECT_EQ(server_thread->request_count(), 3);
    // Three messages are unanswered: 7, 8 and the synchronous 10. Function 9 was refused and does
    // not count.
    EXPECT_EQ(ss->pending_count(), 3u);
}

namespace {

// One version and one form of the receive call. The table further down holds epoc80 twice, as
// there the bit decides: 0 gives layout A, 1 gives layout B. epoc6 gives A, and epoc81b gives B
// even with the bit clear.
struct layout_case {
    epocver version;
    std::uint32_t buffer_bit;   // bit 0 of the buffer address
    bool layout_b;
};

struct layout_test : ::testing::TestWithParam<layout_case> {};

}  // namespace

TEST_P(layout_test, delivered_bytes_follow_the_os_version) {
    const layout_case &c = GetParam();
    ipc_world world(c.version);
    service::server *svr = world.guest_server();
    world.become(world.client);
    std::int32_t error = 0;
    service::session *ss = service::make_session(world.kern, svr, 1, error);
    ASSERT_NE(ss, nullptr);
    ss->set_cookie(0x11223344);
    // The session has one slot, so taking it and putting it back tells which message the send will
    // use, and with it the id the record must show.
    ipc_msg *msg = ss->take_free_slot();
    ss->set_slot_free(msg);
    ASSERT_EQ(ss->send_receive(0x21, ipc_arg(0xA0, 0xA1, 0xA2, 0xA3, 0x1F5), world.client_status(0)), 0);

    world.become(world.server_thread);
    const std::uint32_t buffer = world.server_data + 0x200;
    std::vector<std::uint8_t> fill(40, 0xAA);
    world.server_pr->get_memory().write(buffer, fill.data(), 40);
    // The bit is a flag and not part of the address: the record must still start at buffer.
    svr->receive(world.server_data, buffer | c.buffer_bit);
    const auto bytes = world.server_bytes(buffer);

    // The records as the guest's kernel lays them out, written out field by field.
    std::array<std::uint32_t, 10> expected{};
    // Words expected to stay 0xAAAAAAAA are ones the delivery must not write, so writing into a
    // gap or past the record fails as well.
    expected.fill(0xAAAAAAAA);
    if (c.layout_b) {
        // Words 6 and 9 stay untouched in this layout, and the last ipc_arg value, 0x1F5, follows
        // the cookie.
        expected = {msg->id, 0x21, 0xA0, 0xA1, 0xA2, 0xA3, 0xAAAAAAAA, 0x11223344, 0x1F5, 0xAAAAAAAA};
    } else {
        // The handle's value cannot be foretold, so it is read from the record and judged by what
        // it opens. Copied into expected, it merely matches itself in word 5 later; these two
        // checks are the real ones.
        const std::uint32_t handle = word_at(bytes, 20);
        EXPECT_NE(handle & handle_no_close_bit, 0u);
        EXPECT_EQ(world.server_pr->get_handles().get_object(handle), world.client);
        // Eight words, 32 bytes: the id comes last and 0x1F5 is not passed on.
        expected = {0x21, 0xA0, 0xA1, 0xA2, 0xA3, handle, 0x11223344, msg->id, 0xAAAAAAAA, 0xAAAAAAAA};
    }
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(word_at(bytes, i * 4), expected[i]) << "word " << i;
    }
    EXPECT_EQ(msg->msg_status, msg_status_accepted);
    // The message is not charged with closing the handle. The session is, as the test of layout A
    // further down shows.
    EXPECT_EQ(msg->handle_to_close, 0u);
}

INSTANTIATE_TEST_SUITE_P(versions, layout_test,
    ::testing::Values(layout_case{epoc6, 0, false}, layout_case{epoc80, 0, false}, layout_case{epoc80, 1, true},
        layout_case{epoc81a, 1, true}, layout_case{epoc81b, 0, true}, layout_case{epoc94, 1, true}));

TEST_F(server_test, slots_run_out_come_back_and_are_capped) {
    service::server *svr = guest_server();
    become(client);
    std::int32_t error = 0;
    service::session *ss = service::make_session(kern, svr, 2, error);
    ASSERT_NE(ss, nullptr);
    ASSERT_EQ(ss->send_receive(1, ipc_arg(), client_status(0)), 0);
    ASSERT_EQ(ss->send_receive(2, ipc_arg(), client_status(8)), 0);
    // A session with slots does not fall back on the pool when they run out; it fails with -1.
    EXPECT_EQ(ss->send_receive(3, ipc_arg(), client_status(16)), -1);
    // The server completes the first: its slot (the lowest) serves the next send.
    ipc_msg *first = svr->pop_delivered_message();
    ASSERT_EQ(first->function, 1);
    // Dropping the last reference is what frees the slot, even without a completion.
    first->unref();
    ASSERT_EQ(ss->send_receive(3, ipc_arg(), client_status(16)), 0);
    EXPECT_EQ(svr->pop_delivered_message()->function, 2);
    // The same message object with new content: first now carries function 3.
    EXPECT_EQ(svr->pop_delivered_message(), first);
    EXPECT_EQ(first->function, 3);

    // Without slots, messages come from the pool.
    service::session *pooled = service::make_session(kern, svr, 0, error);
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->slot_count(), 0u);
    ASSERT_EQ(pooled->send_receive(4, ipc_arg(), client_status(24)), 0);
    ipc_msg *from_pool = svr->pop_delivered_message();
    EXPECT_EQ(from_pool->kind, msg_kind_pool);
    EXPECT_EQ(from_pool->function, 4);

    // Asking for more than the cap fails, and takes nothing from the pool.
    ipc_msg *next_free = kern.get_free_msg();
    EXPECT_EQ(service::make_session(kern, svr, service::session::max_async_slots + 1, error), nullptr);
    EXPECT_EQ(error, -4);
    // get_free_msg() looks without taking; a message is taken when its kind changes. The same
    // pointer as before the failed call shows that the front of the pool was not touched.
    EXPECT_EQ(kern.get_free_msg(), next_free);
    service::session *largest = service::make_session(kern, svr, service::session::max_async_slots, error);
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->slot_count(), static_cast<std::size_t>(service::session::max_async_slots));
}

TEST_F(server_test, a_session_the_pool_cannot_fill_gives_back_what_it_took) {
    service::server *svr = guest_server();
    become(client);
    std::vector<ipc_msg *> taken;
    while (ipc_msg *msg = kern.get_free_msg()) {
        // Changing the kind is what takes the message out of the pool. Without it get_free_msg()
        // would find the same one again and the loop would not end.
        msg->kind = msg_kind_one_off;
        taken.push_back(msg);
    }
    // Three left: two slots and the disconnect message fit, three slots do not.
    for (int i = 0; i < 3; i++) {
        taken.back()->kind = msg_kind_pool;
        taken.pop_back();
    }
    std::int32_t error = 0;
    // This needs four messages, three slots plus the disconnect message, and three are free, so it
    // ends with -4 and no session on the server's list.
    EXPECT_EQ(service::make_session(kern, svr, 3, error), nullptr);
    EXPECT_EQ(error, -4);
    EXPECT_TRUE(svr->get_sessions().empty());
    // Needs exactly the three that are free, which would not be there if the failed call had kept
    // one.
    service::session *ss = service::make_session(kern, svr, 2, error);
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(kern.get_free_msg(), nullptr);
    kern.destroy(ss);
    EXPECT_NE(kern.get_free_msg(), nullptr);
}

TEST_F(server_test, only_the_owner_may_send_and_a_refused_slot_stays_free) {
    thread *sibling = machine.make_thread(client_pr, "sibling");
    process *other_pr = machine.make_process("other");
    thread *stranger = machine.make_thread(other_pr, "stranger");
    struct share_case {
        std::int32_t mode;
        bool sibling_may;
        bool stranger_may;
    };
    for (const share_case c : {share_case{service::share_unshared, false, false},
             share_case{service::share_process, true, false}, share_case{service::share_global, true, true}}) {
        service::server *svr = guest_server(c.mode);
        // The thread that is current when the session is made becomes its owner, so client must be
        // current here.
        become(client);
        std::int32_t error = 0;
        service::session *ss = service::make_session(kern, svr, 1, error);
        ASSERT_NE(ss, nullptr);
        for (auto [thr, allowed] : {std::pair{sibling, c.sibling_may}, std::pair{stranger, c.stranger_may}}) {
            become(thr);
            const int result = ss->send_receive(1, ipc_arg(), 0);
            EXPECT_EQ(result, allowed ? 0 : -46) << "mode " << c.mode;
            if (allowed) {
                // Gives the single slot back, so that the next sender finds it free.
                svr->pop_delivered_message()->unref();
            }
            // With one slot, a refusal that took it and did not return it would show here as
            // nullptr.
            ipc_msg *slot = ss->take_free_slot();
            EXPECT_NE(slot, nullptr) << "the slot was lost";
            ss->set_slot_free(slot);
        }
    }
}

TEST_F(server_test, closing_a_session_completes_its_requests_and_tells_a_guest_server) {
    service::server *svr = guest_server();
    become(client);
    std::int32_t error = 0;
    service::session *ss = service::make_session(kern, svr, 2, error);
    ASSERT_NE(ss, nullptr);
    // release_ref() further down drops the last reference and so closes the session.
    ss->add_ref();
    ss->set_cookie(0xFACE);
    const std::uint32_t accepted = client_status(0);
    const std::uint32_t queued = client_status(8);
    ASSERT_EQ(ss->send_receive(1, ipc_arg(), accepted), 0);
    ASSERT_EQ(ss->send_receive(2, ipc_arg(), queued), 0);
    become(server_thread);
    // Takes the first message alone. One request is now accepted and the other still queued, and
    // the close must answer both with -45.
    svr->receive(server_data, server_data + 0x100);

    become(client);
    ss->release_ref();
    EXPECT_EQ(status_of(client_pr, accepted), -45);
    EXPECT_EQ(status_of(client_pr, queued), -45);
    EXPECT_EQ(client->request_count(), 2);
    EXPECT_TRUE(svr->get_sessions().empty());

    // The guest server learns of the close through a message of no session.
    become(server_thread);
    svr->receive(server_data, server_data + 0x100);
    const auto bytes = server_bytes(server_data + 0x100);
    // The queued function 2 has left the line: what the server receives next is -2, the
    // disconnect.
    EXPECT_EQ(static_cast<std::int32_t>(word_at(bytes, 4)), -2);
    EXPECT_EQ(word_at(bytes, 28), 0xFACEu);
    // The record's id leads back to the message object. Its session is null because that session
    // has ended, so the cookie at offset 28 is what tells the server which one it was.
    ipc_msg *disconnect = kern.get_msg(static_cast<std::int32_t>(word_at(bytes, 0)));
    ASSERT_NE(disconnect, nullptr);
    EXPECT_EQ(disconnect->session, nullptr);
    EXPECT_EQ(disconnect->sender, client);
    // Completing it returns it to the pool.
    disconnect->unref();
    EXPECT_EQ(disconnect->kind, msg_kind_pool);
}

TEST(server_layout_a, closing_a_session_closes_its_client_thread_handles) {
    ipc_world world(epoc6);
    service::server *svr = world.guest_server();
    world.become(world.client);
    std::int32_t error = 0;
    service::session *ss = service::make_session(world.kern, svr, 1, error);
    ss->add_ref();
    ASSERT_EQ(ss->send_receive(1, ipc_arg(), world.client_status(0)), 0);
    world.become(world.server_thread);
    const std::uint32_t buffer = world.server_data + 0x100;
    svr->receive(world.server_data, buffer);
    const std::uint32_t handle = word_at(world.server_bytes(buffer), 20);
    ASSERT_EQ(world.server_pr->get_handles().get_object(handle), world.client);
    // The same pair reuses its handle.
    EXPECT_EQ(ss->get_client_thread_handle(world.server_thread, world.client), handle);
    // The session keeps the handle it opened in the server's table, so closing the session must
    // take it out again.
    ss->release_ref();
    EXPECT_EQ(world.server_pr->get_handles().get_object(handle), nullptr);
}

TEST_F(server_test, a_guest_server_that_ends_fails_its_sessions) {
    service::server *svr = guest_server();
    svr->add_ref();
    become(client);
    std::int32_t error = 0;
    service::session *ss = service::make_session(kern, svr, 1, error);
    const std::uint32_t status = client_status(0);
    ASSERT_EQ(ss->send_receive(1, ipc_arg(), status), 0);
    // Drops the server's last reference. The queued request ends with -15, and the session
    // outlives its server with a null pointer to it.
    svr->release_ref();
    EXPECT_EQ(status_of(client_pr, status), -15);
    EXPECT_EQ(ss->get_server(), nullptr);
    EXPECT_EQ(ss->send_receive(2, ipc_arg(), status), -15);
    EXPECT_EQ(ss->send_receive_sync(2, ipc_arg(), status), -15);
    // Neither the ended request nor the refused sends may hold on to the one slot: it is free,
    // with no references.
    ipc_msg *slot = ss->take_free_slot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->ref_count.load(), 0);
}

TEST_F(server_test, a_host_server_serves_inside_the_send_and_hears_the_close) {
    auto *svr = kern.create<recording_server>("hostsrv");
    become(client);
    std::int32_t error = 0;
    service::session *ss = service::make_session(kern, svr, 0, error);
    ss->add_ref();
    for (std::int32_t function : {3, 4}) {
        const std::uint32_t status = client_status(static_cast<std::uint32_t>(function) * 8);
        ASSERT_EQ(ss->send_receive_sync(function, ipc_arg(static_cast<std::uint32_t>(100 + function), 0), status), 0);
        // If the send has already served the message, this finds an empty queue and returns.
        svr->process_accepted_msg();
        EXPECT_EQ(status_of(client_pr, status), 100 + function);
    }
    ss->release_ref();
    // The test does not call process_accepted_msg() after the close, so the -2 shows that closing
    // itself had the host server take its message.
    EXPECT_EQ(svr->functions, (std::vector<std::int32_t>{3, 4, -2}));
    EXPECT_TRUE(svr->get_sessions().empty());
}

TEST_F(server_test, a_host_server_without_the_framework_answers_not_supported) {
    auto *svr = kern.create<service::server>(nullptr, nullptr, "plain", true, false, service::share_global);
    become(client);
    std::int32_t error = 0;
    service::session *ss = service::make_session(kern, svr, 0, error);
    const std::uint32_t status = client_status(0);
    // Must exist before the message is handled, or the logged line goes uncounted.
    test::captured_log log;
    ASSERT_EQ(ss->send_receive_sync(9, ipc_arg(), status), 0);
    svr->process_accepted_msg();
    EXPECT_EQ(status_of(client_pr, status), -5);
    EXPECT_EQ(log.count("Unimplemented IPC call: 0x9 for server: plain"), 1);
    // The default answer also lets go of the message, which leaves the thread's synchronous
    // message free for its next call.
    EXPECT_EQ(client->get_sync_msg()->ref_count.load(), 0);
}

TEST_F(server_test, handler_table_and_receive_edges) {
    service::server *svr = guest_server();
    ASSERT_NE(svr->find_ipc_func(-1), nullptr);
    EXPECT_EQ(svr->find_ipc_func(-1)->name, "Server::Connect");
    EXPECT_EQ(svr->find_ipc_func(-2)->name, "Server::Disconnect");
    // Function -1 already has a handler, and registering it again leaves the first in place; 5 is
    // free and takes the new entry.
    svr->register_ipc_func(-1, service::ipc_func{nullptr, "Other"});
    svr->register_ipc_func(5, service::ipc_func{nullptr, "Five"});
    EXPECT_EQ(svr->find_ipc_func(-1)->name, "Server::Connect");
    EXPECT_EQ(svr->find_ipc_func(5)->name, "Five");
    EXPECT_EQ(svr->find_ipc_func(6), nullptr);

    // Cancelling with nothing pending does nothing; a pending receive ends with -3.
    svr->cancel_async_receive();
    become(server_thread);
    server_pr->get_memory().write_value(server_data, pending);
    svr->receive(server_data, server_data + 0x100);
    // Read while the receive is pending, when the server holds a reference to the receiving
    // thread. Cancelling must give it back, hence opens - 1.
    const std::int32_t opens = server_thread->get_access_count();
    svr->cancel_async_receive();
    EXPECT_EQ(status_of(server_pr, server_data), -3);
    EXPECT_EQ(server_thread->request_count(), 1);
    EXPECT_FALSE(svr->has_pending_receive());
    EXPECT_EQ(server_thread->get_access_count(), opens - 1);

    // A buffer that does not resolve takes nothing: the message stays first in line.
    become(client);
    std::int32_t error = 0;
    service::session *ss = service::make_session(kern, svr, 1, error);
    ASSERT_EQ(ss->send_receive(1, ipc_arg(), client_status(0)), 0);
    ASSERT_EQ(ss->send_receive_sync(2, ipc_arg(), client_status(8)), 0);
    become(server_thread);
    // Address 0x10 does not resolve: the status gets -6 and both messages stay queued, so the next
    // receive still delivers function 1.
    svr->receive(server_data, 0x10);
    EXPECT_EQ(status_of(server_pr, server_data), -6);
    EXPECT_EQ(svr->delivered_count(), 2u);
    svr->receive(server_data, server_data + 0x100);
    EXPECT_EQ(word_at(server_bytes(server_data + 0x100), 4), 1u);
}
