// The small servers over real sessions: each server's requests as a table of completions
// (pending or a code) and bytes written, from the cases their clients depend on: waits that
// replace or refuse an older one, cancels, subsession handles, the two accessory numberings,
// the domain property and the redirect server's log lines.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "services/accessory/accessory.h"
#include "services/alarm/alarm.h"
#include "services/backup/backup.h"
#include "services/domain/domain.h"
#include "services/goommonitor/goommonitor.h"
#include "services/linnea/linnea.h"
#include "services/memorymanager/memorymanager.h"
#include "services/redir/redir.h"
#include "services/remcon/remcon.h"
#include "services/shutdown/shutdown.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;

namespace {

// The bit pattern 0x80000001 read as a signed number is -2147483647. It is the word post writes
// into a request status before sending, so reading it back means that no completion has been
// written there.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);

// One client machine with one server of the given type on it. connect makes sessions and post
// sends requests through them, while the tests read replies straight out of the client's memory.
template <typename Server>
struct rig {
    // client(version) takes the constructor parameter, which hides the member of the same name, so
    // it does not depend on the member that is initialised after it.
    explicit rig(epocver version = epoc94)
        : client(version)
        , version(version) {
        svr = client.machine.kern->create<Server>(nullptr);
    }

    // A session whose connect announced a version (as argument 0 after epoc70, as a record in
    // the descriptor of argument 1 before).
    service::session *connect() {
        // Each call makes a new session on the same server, so a test can hold several side by
        // side. The connect is checked with EXPECT_EQ, so a failure is recorded and the session is
        // still returned.
        service::session *ss = client.machine.kern->create<service::session>(svr, 4);
        // The length 4 passed to std::string keeps the three zero bytes of the version record.
        // Built from the literal alone, the string would stop after its first byte.
        const kernel::ipc_arg args = version > epoc70
            ? ipc_args(1)
            : ipc_args(0, client.buffer8(std::string("\x01\x00\x00\x00", 4), 4), 0, 0, des8_arg(1));
        EXPECT_EQ(client.send(ss, service::connect_function, args), 0);
        return ss;
    }
    // Sends a request that may stay pending; its request status address.
    std::uint32_t post(service::session *ss, std::int32_t function, kernel::ipc_arg args = {}) {
        // Each request gets its own 8-byte status, so an earlier wait can still be read after
        // later requests have been sent.
        const std::uint32_t status = client.alloc(8);
        // The first word is set to the pending value by hand. Without it, whatever the allocated
        // memory held could pass for a completion code.
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        // The 0 checked here only says that the message was sent. The server's answer goes to the
        // status address, and the next line makes the server handle the message before post
        // returns, so an immediate completion is already readable by the caller.
        EXPECT_EQ(ss->send_receive_sync(function, args, status), 0);
        svr->process_accepted_msg();
        return status;
    }
    // Reads the first word of the status, the one that holds the completion code or the pending
    // value.
    std::int32_t status(std::uint32_t address) { return client.read(address); }

    test::ipc_client client;
    epocver version;
    Server *svr = nullptr;
};

// One request of a table: what it completes with right away (or pending).
struct step {
    // The fields are filled by position in the tables: {4, 0, 0, 2} is request 4, expected to
    // complete with 0, with argument 0 zero and argument 3 equal to 2.
    std::int32_t function;
    std::int32_t completion;
    std::uint32_t a0 = 0;
    // Argument 3 is where the servers with subsessions look for the handle, which is why the
    // tables can set it.
    std::uint32_t a3 = 0;
};

// The steps run in order on one session, so a row may depend on what an earlier row left behind. A
// mismatch prints the request number and the run goes on. Arguments 1 and 2 are zero and none is
// marked as a descriptor, so requests that need one are posted by hand.
template <typename Server>
void run_table(rig<Server> &r, service::session *ss, const std::vector<step> &steps) {
    for (const step &s : steps) {
        EXPECT_EQ(r.status(r.post(ss, s.function, ipc_args(s.a0, 0, 0, s.a3))), s.completion) << s.function;
    }
}

// Copies the four bytes as they lie in host memory. The explicit length keeps zero bytes, so
// word_bytes(4) is four characters long.
std::string word_bytes(std::uint32_t value) {
    return std::string(reinterpret_cast<const char *>(&value), 4);
}

} // namespace

// Runs the requests that are answered at once first, then the waits, whose outcome depends on the
// requests sent before them. The table's 32 must come before 34 is sent, since it expects an
// immediate 0.
TEST(small_servers, old_backup) {
    test::captured_log log;
    rig<service::backup_old_server> r(epoc70);
    EXPECT_EQ(r.svr->name(), "BackupServer");
    service::session *ss = r.connect();
    run_table(r, ss, {{21, -1}, {22, 0}, {27, 0}, {29, 0}, {28, -5}, {19, -5}, {36, -5}, {32, 0}, {30, 0}});
    // The log prints request numbers in hexadecimal: 0x13 is request 19 and 0x24 is request 36 of
    // the table.
    EXPECT_EQ(log.count("Unimplemented opcode for Old Backup server 0x13"), 1);
    EXPECT_EQ(log.count("Unimplemented opcode for Old Backup server 0x24"), 1);

    const std::uint32_t event = r.post(ss, 20);
    EXPECT_EQ(r.status(event), pending);
    EXPECT_EQ(r.status(r.post(ss, 35)), 0);
    EXPECT_EQ(r.status(event), 0) << "35 completes the event request";

    // Sent with argument 1, request 34 raises a flag that makes the next 32 wait instead of
    // completing at once as it did in the table.
    EXPECT_EQ(r.status(r.post(ss, 34, ipc_args(1))), 0);
    const std::uint32_t wait = r.post(ss, 32);
    EXPECT_EQ(r.status(wait), pending);
    EXPECT_EQ(r.status(r.post(ss, 30)), 0);
    // Request 30 does two things: it ends the waiting 32 with -3, and it lowers the flag, as the
    // next 32 shows.
    EXPECT_EQ(r.status(wait), -3);
    EXPECT_EQ(r.status(r.post(ss, 32)), 0) << "30 cleared the flag";

    // Both buffers start with bytes other than zero, so the zeros read back must have been written
    // by the server.
    const std::uint32_t word = r.client.buffer8(word_bytes(0xFFFFFFFF), 4);
    const std::uint32_t eight = r.client.buffer8(std::string(8, 'x'), 8);
    EXPECT_EQ(r.status(r.post(ss, 31, ipc_args(word))), 0);
    EXPECT_EQ(r.client.contents<char>(word), std::string(4, '\0'));
    EXPECT_EQ(r.status(r.post(ss, 33, ipc_args(eight))), 0);
    EXPECT_EQ(r.client.contents<char>(eight), std::string(8, '\0'));
    // The answer to 33 is eight bytes, and this descriptor has room for four.
    EXPECT_EQ(r.status(r.post(ss, 33, ipc_args(word))), -9) << "a short descriptor takes nothing, and overflows";
}

// Joins a domain twice, checks that both joins share one property, and then uses up the program's
// allowance of properties to see what a join does at the limit.
TEST(small_servers, domain_joins_make_one_property) {
    test::captured_log log;
    rig<service::dm_domain_server> r;
    EXPECT_EQ(r.svr->name(), "!DmDomainServer");
    service::session *ss = r.connect();
    // In both results the first number stands just above the bytes the second one takes: 0x0102
    // takes two, giving 0x10102, and 0x45 takes one, giving 0x345.
    EXPECT_EQ(service::dm_domain_property_key(1, 0x0102), 0x10102u);
    EXPECT_EQ(service::dm_domain_property_key(3, 0x45), 0x345u);
    EXPECT_EQ(r.status(r.post(ss, 0, ipc_args(1, 0x0102))), 0);
    service::property *prop = r.client.machine.kern->properties().find(0x1020E406, 0x10102);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->get_int(), 0);
    // A value other than the initial 0, so that a second join which reset the property would be
    // noticed.
    prop->set_int(7);
    EXPECT_EQ(r.status(r.post(ss, 0, ipc_args(1, 0x0102))), 0);
    EXPECT_EQ(r.client.machine.kern->properties().find(0x1020E406, 0x10102), prop) << "made once";
    EXPECT_EQ(prop->get_int(), 7) << "a second join leaves the value";
    run_table(r, ss, {{1, 0}, {2, 0}, {3, 0}, {5, 0}, {4, -18}, {6, -5}});
    EXPECT_EQ(log.count("Unimplemented domain member server opcode 6"), 1);

    // Joins of ever new domains stop at the client program's allowance of properties.
    const std::size_t made = r.client.machine.kern->properties().charged_to(r.client.pr->security_info().secure_id);
    // Remembers how much client memory is in use. Putting this value back before each join reuses
    // the same space for the request status, so the long loop does not use up the client's memory.
    const std::uint32_t mark = r.client.used;
    // Counting starts at the number of properties already charged to the program, so the loop
    // makes exactly as many as are left. The domain numbers differ from round to round, since a
    // repeated one would add no property and the limit would not be reached.
    for (std::size_t i = made; i < service::property_max_per_process; i++) {
        r.client.used = mark;
        // ASSERT_EQ ends the test at the first failed join instead of reporting the same failure
        // for each round that follows.
        ASSERT_EQ(r.status(r.post(ss, 0, ipc_args(2, static_cast<std::uint32_t>(i)))), 0) << i;
    }
    // With the allowance used up, a join that needs a new property is refused with -4. The join
    // after it needs none, so it still completes with 0.
    EXPECT_EQ(r.status(r.post(ss, 0, ipc_args(3, 1))), -4);
    EXPECT_EQ(r.status(r.post(ss, 0, ipc_args(1, 0x0102))), 0) << "a domain that has its property";
}

TEST(small_servers, oom_monitor_answers_everything_at_once) {
    test::captured_log log;
    rig<service::goom_monitor_server> r;
    service::session *ss = r.connect();
    // The row {0, 0, 4096} passes 4096 as argument 0, the byte count that the first log line below
    // repeats. Request 7 is unknown to this server, yet completes with 0, so only the log tells it
    // apart.
    run_table(r, ss, {{0, 0, 4096}, {1, 0}, {7, 0}});
    EXPECT_EQ(log.count("Application requested to have 4096B of free memory!"), 1);
    EXPECT_EQ(log.count("Unimplemented opcode for Global OOM Monitor server 0x7"), 1);
}

// Reads the server's own session object beside the completion codes, because several of these
// requests complete with 0 whatever was set, and the difference shows only in the fields or in the
// log.
TEST(small_servers, remote_control) {
    test::captured_log log;
    rig<service::remcon_server> r;
    EXPECT_EQ(r.svr->name(), "!RemConSrv");
    service::session *ss = r.connect();
    // The kernel session and the server's session object are separate things linked by the unique
    // id. The pointer is checked before use because the lookup may find nothing.
    auto *session = static_cast<service::remcon_session *>(r.svr->find_session(ss->unique_id()));
    ASSERT_NE(session, nullptr);

    // A player description with a name: no client type, no detail session.
    std::string player = word_bytes(2) + word_bytes(1);
    const std::uint32_t info = r.client.buffer8(player, 8);
    const std::uint32_t name = r.client.buffer8("Kit player", 16);
    // The two des8_arg marks tell the server that arguments 1 and 2 are 8-bit descriptors, the
    // record and the name.
    EXPECT_EQ(r.status(r.post(ss, 4, ipc_args(2, info, name, 0, des8_arg(1) | des8_arg(2)))), 0);
    EXPECT_EQ(session->client, 0u);
    EXPECT_EQ(session->detail, nullptr);
    EXPECT_EQ(session->player.type, 2u);
    // Registering without a client type still completes with 0; the log line is the only sign that
    // there was no detail session to register with.
    EXPECT_EQ(r.status(r.post(ss, 19)), 0);
    EXPECT_EQ(log.count("Player type not set yet to register interested API!"), 1);

    // A client type alone: a target, named "Empty".
    EXPECT_EQ(r.status(r.post(ss, 4, ipc_args(2))), 0);
    EXPECT_EQ(log.count("Remcon session set player type with name: Empty, client type: Target, player type: Video, "
                        "player subtype: Audio book"),
        1);
    EXPECT_EQ(r.status(r.post(ss, 19)), 0);
    EXPECT_EQ(log.count("Register interested APIs for target session stubbed"), 1);

    // A 4-byte player record sets the type alone and warns of its size.
    service::session *other = r.connect();
    // Half of the 8-byte record: the word 8 fills the type, and nothing is left for the subtype,
    // which stays 0.
    const std::uint32_t short_info = r.client.buffer8(word_bytes(8), 4);
    EXPECT_EQ(r.status(r.post(other, 4, ipc_args(1, short_info, 0, 0, des8_arg(1)))), 0);
    auto *second = static_cast<service::remcon_session *>(r.svr->find_session(other->unique_id()));
    EXPECT_EQ(second->player.type, 8u);
    EXPECT_EQ(second->player.subtype, 0u);
    // Client type 1 makes a controller session, where type 2 on the first session was logged as a
    // target.
    EXPECT_NE(dynamic_cast<epoc::remcon::controller_session *>(second->detail.get()), nullptr);
    EXPECT_EQ(log.count("Getting packed struct with mismatch size (4 vs 8)"), 1);

    EXPECT_EQ(r.status(r.post(ss, 14)), 0) << "a cancel with nothing pending";
    const std::uint32_t first = r.post(ss, 13);
    EXPECT_EQ(r.status(first), pending);
    // A second 13 is refused with -14 and leaves the first one waiting, so request 14 still has
    // the first to end with -3.
    EXPECT_EQ(r.status(r.post(ss, 13)), -14);
    EXPECT_EQ(r.status(first), pending);
    EXPECT_EQ(r.status(r.post(ss, 14)), 0);
    EXPECT_EQ(r.status(first), -3);
    EXPECT_EQ(r.status(r.post(ss, 5)), -5) << "an unknown request is answered at once";
    EXPECT_EQ(log.count("Unimplemented remcon opcode 5"), 1);
}

// Works through subsession handles on an epoc94 server, then repeats the single-connection part on
// an epoc93fp2 server, where the same request numbers mean other things.
TEST(small_servers, accessory_subsessions_and_numberings) {
    test::captured_log log;
    rig<service::accessory_server> r;
    EXPECT_EQ(r.svr->name(), "!AccServer");
    service::session *ss = r.connect();
    // Sends an opening request and returns the handle the server writes into the descriptor of
    // argument 3. The request number is a parameter because two different requests open
    // subsessions.
    auto open = [&](std::int32_t function) {
        const std::uint32_t handle = r.client.buffer8("", 4);
        EXPECT_EQ(r.status(r.post(ss, function, ipc_args(0, 0, 0, handle, des8_arg(3)))), 0);
        std::uint32_t value = 0;
        std::memcpy(&value, r.client.contents<char>(handle).data(), 4);
        return value;
    };
    // Handles count from 1 and name slots: after 1 and 2 are given out and 1 is closed, the next
    // open gets 1 again, not 3.
    EXPECT_EQ(open(0), 1u);
    EXPECT_EQ(open(0), 2u);
    EXPECT_EQ(r.status(r.post(ss, 1, ipc_args(0, 0, 0, 1))), 0) << "close of handle 1";
    EXPECT_EQ(r.status(r.post(ss, 2, ipc_args(0, 0, 0, 1))), -5) << "a closed handle";
    // The request sent to closed handle 1 reached the session itself, which logged it as unknown
    // and answered -5.
    EXPECT_EQ(log.count("Unimplemented opcode for accessory session 0x2"), 1);
    EXPECT_EQ(open(0), 1u) << "the emptied slot is reused";
    // The two values on either side of the open handles 1 and 2: 0 lies below the first handle and
    // 3 lies just past the last.
    for (const std::uint32_t handle : {0u, 3u}) {
        EXPECT_EQ(r.status(r.post(ss, 2, ipc_args(0, 0, 0, handle))), -5) << handle;
    }

    const std::uint32_t mode = r.client.buffer8(std::string(8, 'x'), 8);
    EXPECT_EQ(r.status(r.post(ss, 3, ipc_args(mode, 0, 0, 2, des8_arg(0)))), 0);
    EXPECT_EQ(r.client.contents<char>(mode), std::string(8, '\0'));
    // A second wait here takes the place of the first, where the remote control server would
    // refuse it. The cancel therefore reaches only the newer request.
    const std::uint32_t first = r.post(ss, 4, ipc_args(0, 0, 0, 2));
    const std::uint32_t second = r.post(ss, 4, ipc_args(0, 0, 0, 2));
    EXPECT_EQ(r.status(r.post(ss, 5, ipc_args(0, 0, 0, 2))), 0);
    EXPECT_EQ(r.status(second), -3);
    EXPECT_EQ(r.status(first), pending) << "replaced, never completed";
    run_table(r, ss, {{6, 0, 0, 2}, {30, -5, 0, 2}});
    // A subsession whose handle cannot be handed back is not opened.
    EXPECT_EQ(r.status(r.post(ss, 9, ipc_args(0, 0, 0, 0))), -1);
    // A handle takes four bytes and this descriptor has room for two.
    EXPECT_EQ(r.status(r.post(ss, 9, ipc_args(0, 0, 0, r.client.buffer8("", 2), des8_arg(3)))), -9);
    // Getting handle 3 proves that neither of the two failed opens above kept a slot.
    EXPECT_EQ(open(9), 3u);

    // epoc94 numbering: 9 opened the single-connection subsession as handle 3; 7 and 25 report.
    const std::uint32_t status = r.client.buffer8("", 1040);
    EXPECT_EQ(r.status(r.post(ss, 7, ipc_args(status, 0, 0, 3, des8_arg(0)))), 0);
    const auto expected = service::accessory_init_connection_status();
    EXPECT_EQ(r.client.contents<char>(status), std::string(expected.begin(), expected.end()));
    std::uint32_t word = 0;
    // 20 + 104 * 9 is 956, so this checks the word in bytes 956 to 959 of the 1040-byte status.
    std::memcpy(&word, expected.data() + 20 + 104 * 9, 4);
    EXPECT_EQ(word, 0x30000000u);
    std::memcpy(&word, expected.data() + 100, 4);
    EXPECT_EQ(word, 0xFFFFFFFFu);
    // One byte less than the 1040 the answer needs, the largest size that must still be refused.
    const std::uint32_t small = r.client.buffer8("", 1039);
    EXPECT_EQ(r.status(r.post(ss, 25, ipc_args(small, 0, 0, 3, des8_arg(0)))), -9);
    EXPECT_EQ(r.client.contents<char>(small), "") << "a short descriptor takes nothing";
    const std::uint32_t waiting = r.post(ss, 26, ipc_args(0, 0, 0, 3));
    EXPECT_EQ(r.status(waiting), pending);
    EXPECT_EQ(r.status(r.post(ss, 27, ipc_args(0, 0, 0, 3))), 0);
    EXPECT_EQ(r.status(waiting), -3);
    // Request 24 closes the subsession in this numbering, so the request sent to handle 3 after it
    // is answered with -5.
    EXPECT_EQ(r.status(r.post(ss, 24, ipc_args(0, 0, 0, 3))), 0);
    EXPECT_EQ(r.status(r.post(ss, 8, ipc_args(0, 0, 0, 3))), -5) << "closed";

    // epoc93fp2 numbering: 7 opens, 9 goes to the subsession, which has no close.
    rig<service::accessory_server> old(epoc93fp2);
    service::session *os = old.connect();
    const std::uint32_t handle = old.client.buffer8("", 4);
    EXPECT_EQ(old.status(old.post(os, 7, ipc_args(0, 0, 0, handle, des8_arg(3)))), 0);
    const std::uint32_t old_status = old.client.buffer8("", 1040);
    // Request 9, which opened a subsession under epoc94, fills in the 1040-byte status here.
    EXPECT_EQ(old.status(old.post(os, 9, ipc_args(old_status, 0, 0, 1, des8_arg(0)))), 0);
    EXPECT_EQ(old.client.contents<char>(old_status).size(), 1040u);
    const std::uint32_t connected = old.post(os, 11, ipc_args(0, 0, 0, 1));
    EXPECT_EQ(old.status(connected), pending);
    EXPECT_EQ(old.status(old.post(os, 12, ipc_args(0, 0, 0, 1))), 0);
    EXPECT_EQ(old.status(connected), -3);
    EXPECT_EQ(old.status(old.post(os, 24, ipc_args(0, 0, 0, 1))), -5);
}

// Data is fetched in two steps: request 9 prepares it and reports its size, then request 21 copies
// it out. The waits come after that.
TEST(small_servers, alarm_ids_and_waits) {
    test::captured_log log;
    rig<service::alarm_server> r;
    service::session *ss = r.connect();
    // The buffer starts with text in it, so an empty result shows that the server set the length
    // to 0 rather than leaving the descriptor alone.
    const std::uint32_t out = r.client.buffer8("junk", 16);
    EXPECT_EQ(r.status(r.post(ss, 21, ipc_args(out, 0, 0, 0, des8_arg(0)))), 0);
    EXPECT_EQ(r.client.contents<char>(out), "") << "nothing prepared yet";
    const std::uint32_t size = r.client.buffer8("", 4);
    EXPECT_EQ(r.status(r.post(ss, 9, ipc_args(0, size, 0, 0, des8_arg(1)))), 0);
    // The size, 4, comes back as a four-byte word, and the next 21 delivers exactly that many
    // bytes, all zero.
    EXPECT_EQ(r.client.contents<char>(size), word_bytes(4));
    EXPECT_EQ(r.status(r.post(ss, 21, ipc_args(out, 0, 0, 0, des8_arg(0)))), 0);
    EXPECT_EQ(r.client.contents<char>(out), std::string(4, '\0'));

    const std::uint32_t first = r.post(ss, 19);
    const std::uint32_t second = r.post(ss, 19);
    // Only the newer wait is known to the server by now, so the cancel ends that one and the first
    // stays pending.
    EXPECT_EQ(r.status(r.post(ss, 20)), 0);
    EXPECT_EQ(r.status(second), -3);
    EXPECT_EQ(r.status(first), pending);
    EXPECT_EQ(r.status(r.post(ss, 3)), -5);
    EXPECT_EQ(log.count("Unimplemented opcode for Alarm server 0x3"), 1);
}

// Both servers allow one wait at a time and refuse another with -14, but they differ in what a
// cancel with nothing pending returns.
TEST(small_servers, memory_manager_and_shutdown_waits) {
    test::captured_log log;
    rig<service::memory_manager_server> mm(epoc70);
    service::session *ms = mm.connect();
    run_table(mm, ms, {{4, 0}, {1, 0}, {2, 0}, {5, 0}, {9, -5}});
    const std::uint32_t note = mm.post(ms, 3);
    EXPECT_EQ(mm.status(note), pending);
    EXPECT_EQ(mm.status(mm.post(ms, 3)), -14);
    // The same request 4 that completed with 0 in the table, where nothing was waiting, now also
    // ends the pending 3 with -3.
    EXPECT_EQ(mm.status(mm.post(ms, 4)), 0);
    EXPECT_EQ(mm.status(note), -3);
    const std::uint32_t dropped = mm.post(ms, 3);
    // The disconnect is sent while request 3 is still waiting, and the request's status must be
    // written before the session is gone.
    EXPECT_EQ(mm.client.send(ms, kernel::disconnect_function), 0);
    EXPECT_EQ(mm.status(dropped), -3) << "the session's end cancels a pending wait";
    EXPECT_EQ(log.count("Unimplemented memory manager opcode: 9"), 1);

    rig<service::shutdown_server> sd(epoc70);
    EXPECT_EQ(sd.svr->name(), "ShutdownServer");
    // The default version is epoc94. The server's name depends on the version: it has a leading
    // exclamation mark here and none under epoc70.
    rig<service::shutdown_server> later;
    EXPECT_EQ(later.svr->name(), "!ShutdownServer");
    service::session *ss = sd.connect();
    // With no wait to cancel, this server answers -18, where the memory manager answers 0.
    EXPECT_EQ(sd.status(sd.post(ss, 1)), -18);
    const std::uint32_t wait = sd.post(ss, 0);
    EXPECT_EQ(sd.status(sd.post(ss, 0)), -14);
    EXPECT_EQ(sd.status(sd.post(ss, 1)), 0);
    EXPECT_EQ(sd.status(wait), -3);
    EXPECT_EQ(sd.status(sd.post(ss, 2)), -5);
}

namespace {

// Writes each call as text into a vector that belongs to the test. The object itself is handed to
// the server through a unique_ptr, so the test needs the record kept outside it.
struct recording_vibrator final : drivers::hwrm::vibrator {
    void vibrate(std::uint32_t duration_ms, std::int32_t intensity) override {
        // For a duration of 100 and an intensity of 0 the entry reads "start 100 0".
        calls.push_back("start " + std::to_string(duration_ms) + " " + std::to_string(intensity));
    }
    void stop_vibrate() override { calls.push_back("stop"); }
    std::vector<std::string> &calls;
    explicit recording_vibrator(std::vector<std::string> &calls)
        : calls(calls) {}
};

} // namespace

// Opens plugins to see how handles are numbered, then sends requests to open, closed and unused
// handles and compares the vibrator calls that came out.
TEST(small_servers, linnea_plugins_and_vibration) {
    test::captured_log log;
    rig<service::linnea_server> r(epoc70);
    std::vector<std::string> calls;
    r.svr->set_vibrator(std::make_unique<recording_vibrator>(calls));
    service::session *ss = r.connect();
    auto open = [&](std::uint32_t uid) {
        const std::uint32_t handle = r.client.buffer8("", 4);
        const std::int32_t code = r.status(r.post(ss, 2, ipc_args(uid, 0, 0, handle, des8_arg(3))));
        std::uint32_t value = 0;
        // The four zero bytes appended give memcpy enough to read when the open failed and the
        // descriptor is empty; the handle then comes out as 0.
        std::memcpy(&value, (r.client.contents<char>(handle) + std::string(4, '\0')).data(), 4);
        return std::make_pair(code, value);
    };
    EXPECT_EQ(open(0x1A87), std::make_pair(0, 1u));
    EXPECT_EQ(open(0x1A87), std::make_pair(0, 2u));
    // An unknown plugin takes no handle number: the open that fails two lines below is the one
    // that uses 3.
    EXPECT_EQ(open(0x1234).first, -5);
    EXPECT_EQ(log.count("Linnea plugin 0x1234 is not available"), 1);
    EXPECT_EQ(r.status(r.post(ss, 2, ipc_args(0x1A87, 0, 0, 0))), -6) << "no descriptor for the handle";
    EXPECT_EQ(open(0x1A87), std::make_pair(0, 4u)) << "the failed open used handle 3";
    // The order matters. After request 3 on handle 1, request 4 on it is refused with -8, while
    // handle 2 still works. Handle 3 was used up by the failed open, so it is refused as well.
    run_table(r, ss, {{3, 0, 0, 1}, {4, -8, 0, 1}, {4, 0, 0, 2}, {5, 0, 0, 2}, {5, -8, 0, 3}, {0, 0}, {7, 0}, {6, -5}});
    // Comparing the whole vector also catches extra calls: two requests 4 and two requests 5 were
    // sent, yet one start and one stop are recorded.
    EXPECT_EQ(calls, (std::vector<std::string>{"start 100 0", "stop"}));
    EXPECT_EQ(log.count("Unimplemented Linnea opcode: 6"), 1);
}

// Sends texts with a newline at the end, with nothing in them and with a newline inside, then
// counts the exact log lines they produce.
TEST(small_servers, redirect_logs_each_write_as_it_is) {
    test::captured_log log;
    rig<service::redir_server> r(epoc6);
    EXPECT_EQ(r.svr->name(), "RedirServer");
    service::session *ss = r.connect();
    // rig::connect has already connected this session, so this is the second connect on it.
    EXPECT_EQ(r.status(r.post(ss, service::connect_function,
                  ipc_args(0, r.client.buffer8(std::string("\x01\x00\x00\x00", 4), 4)))),
        0);
    EXPECT_EQ(r.svr->session_count(), 1u) << "a second connect keeps one session";
    const std::uint32_t stdin_buffer = r.client.buffer8("keep", 8);
    for (const std::string &text : {std::string("hello\n"), std::string(""), std::string("a\nb")}) {
        EXPECT_EQ(r.status(r.post(ss, 1, ipc_args(r.client.buffer8(text, 8)))), 0);
    }
    // The write completes with 0 although its text cannot be read; only the missing log line shows
    // the difference.
    EXPECT_EQ(r.status(r.post(ss, 1, ipc_args(0x10))), 0) << "an unreadable descriptor";
    EXPECT_EQ(r.status(r.post(ss, 0, ipc_args(stdin_buffer))), 0);
    EXPECT_EQ(r.status(r.post(ss, 2)), 0);
    // Request 0 completes with 0 but leaves the buffer's text and length as they were.
    EXPECT_EQ(r.client.contents<char>(stdin_buffer), "keep");
    // Counting the prefix alone covers all writes together, so a line logged for the bad
    // descriptor would make it 4.
    EXPECT_EQ(log.count("[Emulated.Stdout]: "), 3) << "one line per write, none for the bad descriptor";
    EXPECT_EQ(log.count("[Emulated.Stdout]: hello\n\n"), 1) << "the text's own newline kept";
    EXPECT_EQ(log.count("[Emulated.Stdout]: \n"), 1);
    EXPECT_EQ(log.count("[Emulated.Stdout]: a\nb\n"), 1);
    EXPECT_EQ(log.count("Stdin is not implemented with redirect server!"), 1);
}
