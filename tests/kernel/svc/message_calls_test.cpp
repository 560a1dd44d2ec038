// The message and session calls of a server: descriptor lengths of a
// message's arguments, its client thread, the guest's copy of the message,
// ending the client, the session cookie, cancelling a receive and the
// security identity behind a session; a freed message slot is no message.

#include <gtest/gtest.h>

#include <string>

#include "kernel/svc/ipc_calls.h"
#include "kernel/svc/message_calls.h"
#include "support/test_host_server.h"
#include "ipc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;
using ulmaro::test::as_int;

namespace {

// Drives the kernel's message and session calls from a simulated server and client, and checks
// return codes, guest memory and thread exit state. A test takes a fresh machine from the fixture,
// and most deliver a client message first and hand the returned handle to the calls under test.
// That handle is asserted nonzero before use, since 0 names no message. Memory on the two sides is
// separate: arguments are placed through the client and records through the server. The constant
// is the status word of a request that has not completed.
constexpr std::uint32_t pending = 0x80000001;

struct message_calls_test : ::testing::Test {
    test::ipc_machine guest;
};

}  // namespace

TEST_F(message_calls_test, descriptor_lengths_of_a_messages_arguments) {
    const std::uint32_t data = guest.client.put("hello", 5);
    // The top four bits of a descriptor's first word give its type and the low bits its length, so
    // this is type 1 with 5 characters, followed by the address of the text.
    const std::uint32_t ptr_const_words[2] = {(1u << 28) | 5, data};
    const std::uint32_t ptr_const = guest.client.put(ptr_const_words, sizeof(ptr_const_words));
    // Type 3 carries a maximum length as its second word, here 3 characters used out of 32, and
    // its text follows the header directly.
    const std::uint32_t buf_words[2] = {(3u << 28) | 3, 32};
    const std::uint32_t buf = guest.client.put(buf_words, sizeof(buf_words));
    guest.client.alloc(32);
    // Arguments 0 and 1 descriptors, 2 a number that happens to be the address of one, 3 unmapped.
    const std::uint32_t message =
        guest.deliver(1, ipc_arg(ptr_const, buf, buf, 0x10, 4 | (6 << 3) | (0 << 6) | (4 << 9)));
    ASSERT_NE(message, 0u);
    // The argument flags take three bits for each slot: 4, 6, 0 and 4 for slots 0 to 3. Slot 2
    // holds the same address as slot 1, but its flag of 0 makes it a plain number, hence -38. Type
    // 1 has no maximum of its own, so slot 0 answers 5 to both calls.
    const struct {
        std::uint32_t message;
        std::int32_t index;
        std::int32_t length;
        std::int32_t max_length;
    } cases[] = {
        {message, 0, 5, 5},
        {message, 1, 3, 32},
        {message, 2, -38, -38},
        {message, 3, -38, -38},
        {message, 4, -6, -6},
        {message, -1, -6, -6},
        {message + 1, 0, -8, -8},
        {0, 0, -8, -8},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.message) + ":" + std::to_string(k.index));
        // Arguments travel as unsigned words, so index -1 goes in as 0xFFFFFFFF and must still be
        // refused with -6.
        const auto index = static_cast<std::uint32_t>(k.index);
        EXPECT_EQ(as_int(guest.call(epoc::message_get_des_length, k.message, index)), k.length);
        EXPECT_EQ(as_int(guest.call(epoc::message_get_des_max_length, k.message, index)), k.max_length);
    }
    // Once completed, the slot names no message any more.
    guest.call(epoc::message_complete, message, 0);
    EXPECT_EQ(as_int(guest.call(epoc::message_get_des_length, message, 0)), -8);
}

TEST_F(message_calls_test, the_guests_copy_of_a_message_carries_the_cookie_it_was_sent_with) {
    auto *ss = guest.ss;
    // The cookie has to be set before the delivery, because the message keeps the value the
    // session had when it was sent.
    ss->set_cookie(0xC00C1E);
    const std::uint32_t message = guest.deliver(9, ipc_arg(1, 2, 3, 4, 0x249));
    ASSERT_NE(message, 0u);
    // Changes the session's cookie after the send; the message's own copy must not follow it.
    guest.call(epoc::set_session_ptr, message, 0xBEEF);
    EXPECT_EQ(ss->get_cookie(), 0xBEEFu);

    const std::uint32_t record = guest.server.alloc(40);
    // The filler shows which words of the record the call leaves alone.
    const std::uint32_t filler[10] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA,
        0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    guest.server.pr->get_memory().write(record, filler, sizeof(filler));
    guest.call(epoc::message_construct, message, record);
    // Words 6 and 9 keep the filler, word 7 holds the cookie from before the change to 0xBEEF, and
    // word 8 holds the argument flags.
    const std::uint32_t expected[10] = {message, 9, 1, 2, 3, 4, 0xAAAAAAAA, 0xC00C1E, 0x249, 0xAAAAAAAA};
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(guest.server.get<std::uint32_t>(record + 4 * i), expected[i]) << i;
    }
    // A message not in use writes nothing, nor does a record at the edge of mapped memory.
    guest.server.pr->get_memory().write(record, filler, sizeof(filler));
    guest.call(epoc::message_construct, 4000, record);
    EXPECT_EQ(guest.server.get<std::uint32_t>(record), 0xAAAAAAAAu);
    // Only five of the words fit before the end, so the call must write none of them rather than
    // the part that fits.
    const std::uint32_t edge = guest.server_end - 20;
    guest.call(epoc::message_construct, message, edge);
    EXPECT_EQ(guest.server.get<std::uint32_t>(edge), 0u);
    guest.call(epoc::set_session_ptr, 4000, 1);
    EXPECT_EQ(ss->get_cookie(), 0xBEEFu);
}

TEST_F(message_calls_test, the_client_thread_is_opened_or_ended_through_its_message) {
    // A thread of its own lets the test end the sender without touching the fixture's client.
    thread *client = guest.machine.make_thread(guest.pr, "client2");
    const std::uint32_t message = guest.deliver(1, ipc_arg(0, 0), 0, client);
    ASSERT_NE(message, 0u);

    const std::uint32_t opened = guest.call(epoc::message_client, message, owner_thread);
    // The handle was asked for with owner_thread, so it is resolved as the server thread, in whose
    // table it lies.
    EXPECT_EQ(guest.kern()->resolve_handle(opened, guest.server_thr), client);
    // 3 is no valid owner type and gives -1, while a message not in use gives -8.
    EXPECT_EQ(as_int(guest.call(epoc::message_client, message, 3)), -1);
    EXPECT_EQ(as_int(guest.call(epoc::message_client, 4000, owner_thread)), -8);

    // The client's exit type must still be pending after a kill through a message that is not in
    // use.
    guest.call(epoc::message_kill, 4000, static_cast<std::uint32_t>(entity_exit_type::panic), 3, 0);
    EXPECT_EQ(client->get_exit_type(), entity_exit_type::pending);
    // A category that is not UTF-8 ends the client all the same.
    const std::uint32_t category = guest.server.put("\x04\x00\x00\x00" "Bad\xFF", 8);
    // The category is a length word of 4 and then four bytes. Its literal is split in two because
    // B, a and d are hex digits and would otherwise join the last escape. The byte 0xFF cannot
    // occur in UTF-8 and becomes U+FFFD.
    guest.call(epoc::message_kill, message, static_cast<std::uint32_t>(entity_exit_type::panic), 42, category);
    EXPECT_EQ(client->get_exit_type(), entity_exit_type::panic);
    EXPECT_EQ(client->get_exit_reason(), 42);
    EXPECT_EQ(client->get_exit_category(), u"Bad\uFFFD");
}

TEST_F(message_calls_test, a_kill_without_category_says_none) {
    thread *client = guest.machine.make_thread(guest.pr, "client3");
    const std::uint32_t message = guest.deliver(1, ipc_arg(0, 0), 0, client);
    ASSERT_NE(message, 0u);
    // A category address of 0 means that none was given, and the thread then records the text
    // None.
    guest.call(epoc::message_kill, message, static_cast<std::uint32_t>(entity_exit_type::kill), 7, 0);
    EXPECT_EQ(client->get_exit_type(), entity_exit_type::kill);
    EXPECT_EQ(client->get_exit_category(), u"None");
}

TEST_F(message_calls_test, cancelling_a_receive_completes_it_with_cancel_and_other_handles_do_nothing) {
    // The receive and the handles belong to the running thread, so the server thread must be made
    // current before they are set up.
    ASSERT_TRUE(guest.become(guest.server_thr));
    const std::uint32_t server_handle = guest.kern()->add_handle(guest.svr, owner_thread);
    const std::uint32_t session_handle = guest.kern()->add_handle(guest.ss, owner_thread);
    const std::uint32_t status = guest.server.pending_status();
    guest.svr->receive(status, guest.server.alloc(sizeof(service::message_buffer_b)));
    // Counted after the receive was queued, so that the difference below is the cancel's signal
    // alone.
    const std::int32_t signals = guest.server_thr->request_count();
    // A handle of the wrong kind, the current thread's fixed handle and 0 must each leave the
    // receive waiting.
    for (const std::uint32_t other : {session_handle, std::uint32_t{0xFFFF8001}, std::uint32_t{0}}) {
        guest.call(epoc::server_cancel, other);
        EXPECT_EQ(guest.server.get<std::uint32_t>(status), pending);
    }
    guest.call(epoc::server_cancel, server_handle);
    EXPECT_EQ(as_int(guest.server.get<std::uint32_t>(status)), -3);
    // The second word of the status holds flags, and the bit of value 2 must be clear once the
    // request has completed.
    EXPECT_EQ(guest.server.get<std::uint32_t>(status + 4) & 2, 0u);
    EXPECT_EQ(guest.server_thr->request_count(), signals + 1);
    EXPECT_EQ(as_int(guest.call(epoc::plat_sec_diagnostic, 0)), -46);
}

TEST_F(message_calls_test, a_sessions_security_info_names_its_servers_owner) {
    auto *host = guest.kern()->create<test::test_host_server>();
    std::int32_t error = 0;
    auto *host_session = service::make_session(*guest.kern(), host, 0, error);
    const std::uint32_t host_handle = guest.kern()->add_handle(host_session, owner_process);
    const std::uint32_t guest_handle = guest.kern()->add_handle(guest.ss, owner_process);
    const std::uint32_t out = guest.client.alloc(16);

    // A session to a host server gets a fixed identity with both capability words full.
    EXPECT_EQ(guest.call(epoc::session_security_info, host_handle, out), 0u);
    const auto host_info = guest.client.get<epoc::security_info>(out);
    EXPECT_EQ(host_info.secure_id, 0xDEADC11Eu);
    EXPECT_EQ(host_info.vendor_id, 0u);
    EXPECT_EQ(host_info.caps[0], 0xFFFFFFFFu);
    EXPECT_EQ(host_info.caps[1], 0xFFFFFFFFu);

    // The same record is filled again, so these values must replace the host's; they come from the
    // process that owns the guest server.
    EXPECT_EQ(guest.call(epoc::session_security_info, guest_handle, out), 0u);
    const auto guest_info = guest.client.get<epoc::security_info>(out);
    EXPECT_EQ(guest_info.secure_id, guest.server_pr->security_info().secure_id);
    EXPECT_EQ(guest_info.caps[0], guest.server_pr->security_info().caps[0]);

    const std::uint32_t thread_handle = 0xFFFF8001;
    EXPECT_EQ(as_int(guest.call(epoc::session_security_info, thread_handle, out)), -8);
    // An output address that cannot be written gives -8, the same answer as a handle that is no
    // session.
    EXPECT_EQ(as_int(guest.call(epoc::session_security_info, guest_handle, 0x10)), -8);
}
