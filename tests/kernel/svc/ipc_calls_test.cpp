// The IPC executive calls through the bridge: sends and what they carry per
// kernel generation, refused sends, session creation and sharing by share
// mode, servers and protected names, receives and completions with codes and
// handles, opening a message's handles and the sender's security information.

#include <gtest/gtest.h>

#include "kernel/semaphore.h"
#include "kernel/svc/ipc_calls.h"
#include "support/captured_log.h"
#include "support/test_host_server.h"
#include "ipc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;
using ulmaro::test::as_int;

namespace {

// This is the value a status holds while its request is outstanding, so finding it later shows
// that nothing completed the request. One test also passes it as a completion code, where the
// value alone cannot tell the two states apart.
constexpr std::uint32_t pending = 0x80000001;

// Each test builds its own machine, so servers, handles and log counts do not carry over from one
// test to the next. The tests use the guest's client and server sides directly and switch the
// running thread with become.
struct ipc_calls_test : ::testing::Test {
    explicit ipc_calls_test(epocver version = epoc94) : guest(version) {}

    // A session of the client thread on the server, through the call.
    std::uint32_t connect(const std::string &name, std::int32_t share_mode = 0, std::int32_t slots = 2) {
        // The share mode travels in the last argument, after the slot count and a zero. The
        // default of two slots matters to the refused sends test, which fills both and expects the
        // third send to fail.
        return guest.call(epoc::session_create, guest.put_desc8(name), static_cast<std::uint32_t>(slots), 0,
            static_cast<std::uint32_t>(share_mode));
    }
    // Handles are resolved as the client thread sees them, whichever thread is current. A handle
    // from the client's thread table is therefore found here even after another thread has become
    // the running one.
    kernel_obj *object_of(std::uint32_t handle) { return guest.kern()->resolve_handle(handle, guest.thr); }

    test::ipc_machine guest;
};

}  // namespace

// One table drives the four send handlers through the same checks. The test server completes each
// message with its first argument, so the status shows that the arguments arrived and that the
// answer came back.
TEST_F(ipc_calls_test, sends_carry_the_arguments_and_flags_of_their_kernel_generation) {
    auto *echo = guest.kern()->create<test::test_host_server>();
    const std::uint32_t session = connect("echo");
    ASSERT_GT(as_int(session), 0);
    // The fifth word holds the argument flags, and only its low 16 bits are expected to arrive:
    // 0xABCD1234 becomes 0x1234. The EKA1 handlers do not take flags from the array and report -1
    // in their place.
    const std::uint32_t words[5] = {11, 12, 13, 14, 0xABCD1234};
    const std::uint32_t array = guest.client.put(words, sizeof(words));
    const struct {
        std::int32_t (*handler)(kernel_system *, std::uint32_t, std::int32_t, ptr<std::uint32_t>,
            ptr<epoc::request_status>);
        // Zero stands for no array, which gives four zero arguments and zero flags in both
        // generations. The last case starts 16 bytes before the end of the chunk, so the four
        // arguments are mapped but the flags word is not. The whole read must then fail, with no
        // partial set of arguments delivered.
        std::uint32_t array;
        ipc_arg expected;
    } cases[] = {
        {epoc::session_send_sync, array, ipc_arg(11, 12, 13, 14, 0x1234)},
        {epoc::session_send, array, ipc_arg(11, 12, 13, 14, 0x1234)},
        {epoc::session_send_sync_eka1, array, ipc_arg(11, 12, 13, 14, -1)},
        {epoc::session_send_eka1, array, ipc_arg(11, 12, 13, 14, -1)},
        {epoc::session_send_sync, 0, ipc_arg(0, 0, 0, 0, 0)},
        {epoc::session_send_eka1, 0, ipc_arg(0, 0, 0, 0, 0)},
        // An array that runs into unmapped memory sends nothing of it.
        {epoc::session_send_sync, guest.data->base(guest.pr) + guest.data_size - 16, ipc_arg(0, 0, 0, 0, 0)},
    };
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        // A fresh status in each round keeps an answer left by an earlier case from satisfying the
        // checks of this one.
        const std::uint32_t status = guest.client.pending_status();
        const std::int32_t before = guest.thr->request_count();
        EXPECT_EQ(guest.call(cases[i].handler, session, 7, cases[i].array, status), 0u);
        // The count must match before back() is used, because calling it on an empty list is
        // undefined.
        ASSERT_EQ(echo->received.size(), i + 1);
        const auto &got = echo->received.back();
        EXPECT_EQ(got.function, 7);
        EXPECT_EQ(got.request_status, status);
        for (int a = 0; a < 4; a++) {
            EXPECT_EQ(got.args.args[a], cases[i].expected.args[a]);
        }
        EXPECT_EQ(got.args.flags, cases[i].expected.flags);
        // The host server answered before the call returned.
        EXPECT_EQ(guest.client.get<std::uint32_t>(status), cases[i].expected.args[0]);
        // The second word of the status carries the pending flag in bit 1. It has to be clear once
        // the code in the first word is written.
        EXPECT_EQ(guest.client.get<std::uint32_t>(status + 4) & 2, 0u);
        // The increase is exactly one: a missing signal would leave a waiting client asleep, and
        // an extra one would wake it for a request that never finished.
        EXPECT_EQ(guest.thr->request_count(), before + 1);
    }
    EXPECT_EQ(echo->process_calls, static_cast<int>(std::size(cases)));
}

// All the refusals share one status, which must still be pending after them. The error comes back
// only as the call's return value, and process_calls shows that the server was not entered.
TEST_F(ipc_calls_test, refused_sends_answer_their_error_and_leave_the_host_server_alone) {
    auto *echo = guest.kern()->create<test::test_host_server>("echo", service::share_unshared);
    const std::uint32_t session = connect("echo");
    // A valid handle to the wrong kind of object must be refused just like handle 0, both with -8.
    auto *sema = guest.kern()->create<semaphore>(guest.pr, "sema", 0, global_access);
    const std::uint32_t sema_handle = guest.kern()->add_handle(sema, owner_process);
    const std::uint32_t status = guest.client.pending_status();
    const std::uint32_t words[5] = {1, 2, 3, 4, 0};
    const std::uint32_t array = guest.client.put(words, sizeof(words));

    EXPECT_EQ(as_int(guest.call(epoc::session_send_sync, sema_handle, 1, array, status)), -8);
    EXPECT_EQ(as_int(guest.call(epoc::session_send_sync, 0, 1, array, status)), -8);
    EXPECT_EQ(echo->process_calls, 0);

    // The session belongs to the client thread: another thread that reaches it
    // through a process handle may not send on it, and its thread handle names
    // nothing there.
    const std::uint32_t shared = guest.kern()->add_handle(object_of(session), owner_process);
    // The second thread lives in the same process, so the process handle resolves for it and the
    // send fails on ownership with -46. The client's thread handle does not resolve there at all,
    // which gives -8.
    thread *other = guest.machine.make_thread(guest.pr, "other");
    ASSERT_TRUE(guest.become(other));
    EXPECT_EQ(as_int(guest.call(epoc::session_send_sync, shared, 1, array, status)), -46);
    EXPECT_EQ(as_int(guest.call(epoc::session_send, shared, 1, array, status)), -46);
    EXPECT_EQ(as_int(guest.call(epoc::session_send, session, 1, array, status)), -8);
    EXPECT_EQ(echo->process_calls, 0);
    EXPECT_EQ(guest.client.get<std::uint32_t>(status), pending);

    // All of the session's slots taken: no message to send on.
    ASSERT_TRUE(guest.become(guest.thr));
    echo->hold = true;
    EXPECT_EQ(guest.call(epoc::session_send, session, 1, array, status), 0u);
    EXPECT_EQ(guest.call(epoc::session_send, session, 1, array, status), 0u);
    EXPECT_EQ(echo->process_calls, 2);
    // With hold set the server answers nothing, so the two earlier sends still occupy both slots.
    // This third one finds no free message and returns -1 without reaching the server.
    EXPECT_EQ(as_int(guest.call(epoc::session_send, session, 1, array, status)), -1);
    EXPECT_EQ(echo->process_calls, 2);
}

TEST_F(ipc_calls_test, a_session_whose_guest_server_ended_answers_server_terminated) {
    const std::uint32_t session = connect("guest");
    ASSERT_GT(as_int(session), 0);
    // The session outlives its server, so its handle still resolves and the sends give -15, where
    // an unknown handle would give -8. The second send passes a null status, which does not change
    // that answer.
    guest.kern()->destroy(guest.svr);
    EXPECT_EQ(as_int(guest.call(epoc::session_send_sync, session, 1, 0, guest.client.pending_status())), -15);
    EXPECT_EQ(as_int(guest.call(epoc::session_send, session, 1, 0, 0)), -15);
}

TEST_F(ipc_calls_test, a_blind_send_is_logged_and_delivered) {
    auto *echo = guest.kern()->create<test::test_host_server>();
    const std::uint32_t session = connect("echo");
    test::captured_log log;
    // A zero status makes the send blind. The warning appears although log_ipc is still off, while
    // the ordinary line for each send does not.
    EXPECT_EQ(guest.call(epoc::session_send_sync, session, 3, 0, 0), 0u);
    EXPECT_EQ(log.count("Sending a blind sync message"), 1);
    EXPECT_EQ(log.count("Sending 3 sync to echo"), 0);
    ASSERT_EQ(echo->received.size(), 1u);
    guest.machine.conf.log_ipc = true;
    EXPECT_EQ(guest.call(epoc::session_send, session, 4, 0, guest.client.pending_status()), 0u);
    EXPECT_EQ(log.count("Sending 4 sync to echo"), 1);
    // The second send has a status, so the count of blind warnings stays at one.
    EXPECT_EQ(log.count("Sending a blind sync message"), 1);
}

TEST_F(ipc_calls_test, sessions_are_made_by_name_or_handle_within_the_servers_share_mode) {
    // The last constructor argument is the highest share mode the server accepts: 0, 1 and 2 for
    // these three. The cases below ask for modes at and above those limits.
    guest.kern()->create<service::server>(nullptr, guest.server_pr, "unshared", false, false, 0);
    guest.kern()->create<service::server>(nullptr, guest.server_pr, "process", false, false, 1);
    auto *any = guest.kern()->create<service::server>(nullptr, guest.server_pr, "Global.Server", false, false, 2);
    test::captured_log log;
    const struct {
        // Server names match without regard to case: two of the spellings below differ from
        // "Global.Server" and still connect to it.
        const char *name;
        std::int32_t share_mode;
        // The error for too high a mode depends on the request. Asking for 2 where the limit is 1
        // gives -46, while asking for 1 where the limit is 0 gives -21. An unknown name gives -1.
        std::int32_t result;   // 0: a handle
        // Mode 0 places the handle in the thread's table, modes 1 and 2 in the process's. The
        // field is not read for refused cases, which have no handle to look at.
        bool thread_table;
    } cases[] = {
        {"global.server", 0, 0, true},
        {"GLOBAL.SERVER", 1, 0, false},
        {"Global.Server", 2, 0, false},
        {"process", 1, 0, false},
        {"process", 2, -46, false},
        {"unshared", 0, 0, true},
        {"unshared", 1, -21, false},
        {"nobody", 0, -1, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.share_mode));
        const std::uint32_t r0 = connect(k.name, k.share_mode);
        if (k.result != 0) {
            EXPECT_EQ(as_int(r0), k.result);
            continue;
        }
        ASSERT_GT(as_int(r0), 0);
        EXPECT_EQ((r0 & handle_thread_bit) != 0, k.thread_table);
        auto *ss = static_cast<service::session *>(object_of(r0));
        ASSERT_NE(ss, nullptr);
        EXPECT_EQ(ss->get_object_type(), object_type::session);
        EXPECT_EQ(ss->get_share_mode(), k.share_mode);
        EXPECT_EQ(ss->get_handle(), r0);
    }
    // The two are "process" asked for mode 2 and "unshared" asked for mode 1. The unknown name is
    // logged separately, since there is no server whose limit could be compared.
    EXPECT_EQ(log.count("Share mode of session is not eligible to be on the server!"), 2);
    EXPECT_EQ(log.count("Create session to unexist server: nobody"), 1);

    // A name the caller cannot read connects nowhere.
    EXPECT_EQ(as_int(guest.call(epoc::session_create, 0x10, 2, 0, 0)), -6);

    // By handle: a server handle connects, any other handle names no server.
    const std::uint32_t server_handle = guest.kern()->add_handle(any, owner_process);
    const std::uint32_t by_handle = guest.call(epoc::session_create_from_handle, server_handle, 0, 0, 1);
    ASSERT_GT(as_int(by_handle), 0);
    EXPECT_EQ(static_cast<service::session *>(object_of(by_handle))->get_server(), any);
    // The handle is valid but names a session, so it gets the same -1 as an unknown name. The log
    // shows the handle in decimal.
    EXPECT_EQ(as_int(guest.call(epoc::session_create_from_handle, by_handle, 0, 0, 1)), -1);
    EXPECT_EQ(log.count("Create session to unexist server handle: " + std::to_string(by_handle)), 1);
}

TEST_F(ipc_calls_test, sharing_moves_the_handle_between_thread_and_process_tables) {
    auto *open = guest.kern()->create<service::server>(nullptr, guest.server_pr, "open", false, false, 2);
    guest.kern()->create<service::server>(nullptr, guest.server_pr, "process", false, false, 1);
    guest.kern()->create<service::server>(nullptr, guest.server_pr, "unshared", false, false, 0);
    const std::uint32_t first = connect("open", 0);
    ASSERT_NE(first & handle_thread_bit, 0u);
    // The call takes the address of the handle, not the handle itself, because moving between
    // tables changes its value. The caller must read the word again after each share.
    const std::uint32_t word = guest.client.put_value(first);

    EXPECT_EQ(guest.call(epoc::session_share, word, 1), 0u);
    const std::uint32_t moved = guest.client.get<std::uint32_t>(word);
    EXPECT_EQ(moved & handle_thread_bit, 0u);
    auto *ss = static_cast<service::session *>(object_of(moved));
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->get_server(), open);
    EXPECT_EQ(ss->get_share_mode(), 1);
    // The old thread handle must stop resolving after the move, or the session would be reachable
    // through both tables.
    EXPECT_EQ(object_of(first), nullptr);

    // From 1 to 2 the handle stays where it is.
    EXPECT_EQ(guest.call(epoc::session_share, word, 2), 0u);
    EXPECT_EQ(guest.client.get<std::uint32_t>(word), moved);
    EXPECT_EQ(ss->get_share_mode(), 2);
    // Back to 0: into the thread's table again.
    EXPECT_EQ(guest.call(epoc::session_share, word, 0), 0u);
    EXPECT_NE(guest.client.get<std::uint32_t>(word) & handle_thread_bit, 0u);
    // The same session object comes back after the round trip: sharing replaces the handle and the
    // mode, not the session.
    EXPECT_EQ(object_of(guest.client.get<std::uint32_t>(word)), ss);

    test::captured_log log;
    guest.client.pr->get_memory().write_value(word, connect("process", 1));
    // A session opened at its server's limit cannot be raised past it afterwards. The codes match
    // those at creation: -46 for going from 1 to 2, and -21 for going from 0 to 1.
    EXPECT_EQ(as_int(guest.call(epoc::session_share, word, 2)), -46);
    guest.client.pr->get_memory().write_value(word, connect("unshared", 0));
    EXPECT_EQ(as_int(guest.call(epoc::session_share, word, 1)), -21);
    EXPECT_EQ(log.count("Share mode to set is not eligible to be on the server!"), 2);
    guest.client.pr->get_memory().write_value(word, guest.kern()->add_handle(open, owner_process));
    EXPECT_EQ(as_int(guest.call(epoc::session_share, word, 1)), -8);
    // The handle word must be there to be rewritten.
    EXPECT_EQ(as_int(guest.call(epoc::session_share, 0x10, 1)), -6);
}

TEST_F(ipc_calls_test, a_protected_server_name_needs_prot_serv) {
    test::captured_log log;
    const auto servers = [&] { return guest.kern()->objects_of(object_type::server).size(); };
    const std::size_t before = servers();
    // The leading exclamation mark is what makes the name protected; the same name without it is
    // accepted further down. The server count proves that the refusal leaves no half-made server
    // behind.
    EXPECT_EQ(as_int(guest.call(epoc::server_create, guest.put_desc8("!private"), 1)), -46);
    EXPECT_EQ(servers(), before);
    EXPECT_EQ(log.count("but doesn't have ProtServ"), 1);

    const std::uint32_t named = guest.call(epoc::server_create, guest.put_desc8("private"), 1);
    ASSERT_GT(as_int(named), 0);
    EXPECT_NE(named & handle_thread_bit, 0u);
    auto *svr = static_cast<service::server *>(object_of(named));
    ASSERT_NE(svr, nullptr);
    EXPECT_EQ(svr->object_name(), "private");
    EXPECT_EQ(svr->get_max_share_mode(), 1);
    EXPECT_FALSE(svr->is_hle());
    EXPECT_EQ(svr->get_owner_process(), guest.pr);
    EXPECT_EQ(log.count("Server private created"), 1);

    const std::uint32_t unnamed = guest.call(epoc::server_create, guest.put_desc8(""), 2);
    ASSERT_GT(as_int(unnamed), 0);
    EXPECT_EQ(unnamed & handle_thread_bit, 0u);
    EXPECT_EQ(as_int(guest.call(epoc::server_create, 0x10, 2)), -6);
}

TEST_F(ipc_calls_test, receive_and_complete_write_the_clients_status_once) {
    const std::uint32_t status = guest.client.pending_status();
    const std::uint32_t message = guest.deliver(5, ipc_arg(1, 0), status);
    ASSERT_NE(message, 0u);
    // The count is taken after delivery, so later differences come from completions alone.
    const std::int32_t signals = guest.thr->request_count();

    // EKA2 keeps the pending flag in step with the code.
    guest.call(epoc::message_complete, message, pending);
    EXPECT_EQ(guest.client.get<std::uint32_t>(status), pending);
    // Completing with the pending value itself leaves bit 1 set, yet the client is still signalled
    // once. The flag follows the code, not the fact that a completion took place.
    EXPECT_EQ(guest.client.get<std::uint32_t>(status + 4) & 2, 2u);
    EXPECT_EQ(guest.thr->request_count(), signals + 1);
    // The message is free now: completing it again changes nothing.
    guest.client.pr->get_memory().write_value(status, std::uint32_t{77});
    guest.call(epoc::message_complete, message, 0);
    // The 77 written by hand is a marker that no completion here uses. Its survival shows that the
    // second completion did not write at all, which an unchanged code could not prove.
    EXPECT_EQ(guest.client.get<std::uint32_t>(status), 77u);
    EXPECT_EQ(guest.thr->request_count(), signals + 1);

    const std::uint32_t again = guest.deliver(6, ipc_arg(2, 0), status);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(guest.call(epoc::message_complete_eka1, again, static_cast<std::uint32_t>(-3)), 0u);
    EXPECT_EQ(as_int(guest.client.get<std::uint32_t>(status)), -3);
    EXPECT_EQ(guest.client.get<std::uint32_t>(status + 4) & 2, 0u);
    EXPECT_EQ(guest.call(epoc::message_complete_eka1, again, 0), 0u);
    // The EKA1 form also returns 0 for a message already completed, so its return value does not
    // tell whether anything was written. The -3 still in place does.
    EXPECT_EQ(as_int(guest.client.get<std::uint32_t>(status)), -3);

    // A receive on something that is not a server does nothing.
    const std::uint32_t receive_status = guest.server.pending_status();
    guest.call(epoc::server_receive, guest.kern()->add_handle(guest.ss, owner_process), receive_status,
        guest.server.alloc(40));
    EXPECT_EQ(guest.server.get<std::uint32_t>(receive_status), pending);
}

TEST_F(ipc_calls_test, receive_through_the_call_takes_the_oldest_message) {
    const std::uint32_t status = guest.client.pending_status();
    ASSERT_TRUE(guest.become(guest.thr));
    // Both messages are queued before any receive, sent as the client thread. The receive then
    // runs as the server thread and must find function 8 ahead of function 9.
    ASSERT_EQ(guest.ss->send_receive(8, ipc_arg(80, 81, 82, 83, 0x1FF), status), 0);
    ASSERT_EQ(guest.ss->send_receive(9, ipc_arg(90, 0), status), 0);
    ASSERT_TRUE(guest.become(guest.server_thr));
    const std::uint32_t server_handle = guest.kern()->add_handle(guest.svr, owner_thread);
    const std::uint32_t receive_status = guest.server.pending_status();
    const std::uint32_t buffer = guest.server.alloc(sizeof(service::message_buffer_b));
    guest.call(epoc::server_receive, server_handle, receive_status, buffer);
    // With messages already waiting, the receive completes at once and its status is 0 on return.
    EXPECT_EQ(guest.server.get<std::uint32_t>(receive_status), 0u);
    const auto got = guest.server.get<service::message_buffer_b>(buffer);
    EXPECT_EQ(got.function, 8);
    EXPECT_EQ(got.args[3], 83u);
    EXPECT_EQ(got.arg_flags, 0x1FF);
    // Receiving takes the message off the queue but does not free it. Its handle must stay valid
    // until the server completes it.
    ASSERT_NE(epoc::message_in_use(guest.kern(), static_cast<std::int32_t>(got.handle)), nullptr);
}

TEST_F(ipc_calls_test, completing_with_a_handle_gives_the_client_its_own) {
    auto *sema = guest.kern()->create<semaphore>(guest.server_pr, "given", 0, global_access);
    const std::uint32_t status = guest.client.pending_status();
    const std::uint32_t message = guest.deliver(1, ipc_arg(0, 0), status);
    const std::uint32_t server_side = guest.kern()->add_handle(sema, owner_process);
    guest.call(epoc::message_complete_handle, message, server_side);
    // On success the status holds a new handle in place of a code. It lies in the client thread's
    // own table, since the server's handle would mean nothing there.
    const std::uint32_t given = guest.client.get<std::uint32_t>(status);
    EXPECT_NE(given & handle_thread_bit, 0u);
    EXPECT_EQ(guest.kern()->resolve_handle(given, guest.thr), sema);

    test::captured_log log;
    const std::uint32_t failed = guest.deliver(1, ipc_arg(0, 0), status);
    guest.call(epoc::message_complete_handle, failed, 0x1234);
    // A handle that cannot be duplicated still completes the message, with -1, so the client is
    // not left waiting.
    EXPECT_EQ(as_int(guest.client.get<std::uint32_t>(status)), -1);
    EXPECT_EQ(log.count("Fail to duplicate handle to client thread for message completion!"), 1);
}

TEST_F(ipc_calls_test, a_message_opens_the_handles_its_sender_passed) {
    auto *sema = guest.kern()->create<semaphore>(guest.pr, "passed", 0, global_access);
    ASSERT_TRUE(guest.become(guest.thr));
    // The handle exists only in the client thread's table, so the open must look it up on behalf
    // of the sender and not of the server that makes the call.
    const std::uint32_t client_handle = guest.kern()->add_handle(sema, owner_thread);
    const std::uint32_t message = guest.deliver(1, ipc_arg(client_handle, 0x5678, 0));
    ASSERT_NE(message, 0u);
    const auto semaphore_type = static_cast<std::uint32_t>(object_type::semaphore);
    const auto mutex_type = static_cast<std::uint32_t>(object_type::mutex);

    const std::uint32_t opened = guest.call(epoc::message_open_handle, message, semaphore_type, 0, owner_process);
    ASSERT_GT(as_int(opened), 0);
    EXPECT_EQ(guest.kern()->resolve_handle(opened, guest.server_thr), sema);
    EXPECT_EQ(opened & handle_thread_bit, 0u);

    test::captured_log log;
    const struct {
        std::uint32_t message;
        std::uint32_t type;
        // Indexes 0 to 3 are valid, so 4 and -1 give -6 before any argument is looked at. Index 1
        // is in range, but its value 0x5678 names no object, hence -8.
        std::int32_t index;
        std::uint32_t owner;
        std::int32_t result;
    } cases[] = {
        {message, mutex_type, 0, owner_process, -8},
        {message, semaphore_type, 1, owner_process, -8},
        {message, semaphore_type, 4, owner_process, -6},
        {message, semaphore_type, -1, owner_process, -6},
        {message, semaphore_type, 0, 3, -1},
        {message + 1, semaphore_type, 0, owner_process, -8},
        {0, semaphore_type, 0, owner_process, -8},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.index);
        EXPECT_EQ(as_int(guest.call(epoc::message_open_handle, k.message, k.type, static_cast<std::uint32_t>(k.index),
                      k.owner)),
            k.result);
    }
    // Only the mutex case gets as far as comparing types. The others fail earlier or on the owner,
    // so they must not add to this count.
    EXPECT_EQ(log.count("Mismatch object type expected!"), 1);
}

TEST_F(ipc_calls_test, security_info_of_the_sender_is_written_for_a_message_in_use) {
    const std::uint32_t message = guest.deliver(1, ipc_arg(0, 0));
    const std::uint32_t out = guest.server.alloc(16);
    // The filler makes any write visible. The call reports a bad message only through the log, so
    // the untouched first word is the evidence that nothing was written.
    const std::uint32_t filler[4] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
    guest.server.pr->get_memory().write(out, filler, sizeof(filler));
    guest.call(epoc::message_security_info, message, out);
    const auto info = guest.server.get<epoc::security_info>(out);
    EXPECT_EQ(info.secure_id, guest.pr->security_info().secure_id);
    EXPECT_EQ(info.caps[0], guest.pr->security_info().caps[0]);

    test::captured_log log;
    guest.server.pr->get_memory().write(out, filler, sizeof(filler));
    guest.call(epoc::message_security_info, 4096, out);
    EXPECT_EQ(guest.server.get<std::uint32_t>(out), 0xEEEEEEEEu);
    EXPECT_EQ(log.count("Thread handle invalid 0x1000"), 1);
}
