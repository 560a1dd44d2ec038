// The system agent over real sessions: states got, set and created, the conditions table,
// notifications on one state and on any state woken by a set from another session, cancels,
// and completions whose descriptors cannot take the UID or the value.

#include <gtest/gtest.h>

#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "services/sysagt/sysagt.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;

namespace {

// The word post puts into a status before sending. Reading it back means that the request has not
// been completed.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);
// A state is kept as a kernel property under this category, with the state's UID as its key. That
// lets the tests look at a state directly, without going through the server.
constexpr std::uint32_t category = 0x101F75B6;

// Joins the values as four-byte words in host byte order, so words({9, 0}) is eight bytes long,
// zeros included.
std::string words(std::initializer_list<std::uint32_t> values) {
    std::string out;
    for (const std::uint32_t value : values) {
        out.append(reinterpret_cast<const char *>(&value), 4);
    }
    return out;
}

// The caller must make sure that at least at + 4 bytes are there; nothing is checked. Copying with
// memcpy also works for an offset that is not aligned.
std::uint32_t word(const std::string &bytes, std::size_t at = 0) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// One client machine with one system agent on it. Requests answered at once go through
// client.send, which returns their code; requests that may wait go through post, which returns the
// address where the code will appear.
struct sysagt_client {
    sysagt_client() { server = client.machine.kern->create<service::system_agent_server>(nullptr); }

    // Each call adds a session to the same server, so one session can wait while another sets the
    // state that wakes it.
    service::session *connect() {
        service::session *ss = client.machine.kern->create<service::session>(server, 4);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1)), 0);
        return ss;
    }
    // Sends a request that may stay pending; its request status address.
    std::uint32_t post(service::session *ss, std::int32_t function, kernel::ipc_arg args = {}) {
        const std::uint32_t status = client.alloc(8);
        // Marks the status as pending before the request goes out, so leftover memory cannot be
        // taken for a completion.
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        EXPECT_EQ(ss->send_receive_sync(function, args, status), 0);
        // The server handles the message here, before post returns, so a request answered at once
        // already has its code in the status.
        server->process_accepted_msg();
        return status;
    }
    // The value travels as its bit pattern: -7 is sent as 0xFFFFFFF9 and must come back as -7.
    std::int32_t set(service::session *ss, std::uint32_t uid, std::int32_t value) {
        return client.send(ss, 9, ipc_args(uid, static_cast<std::uint32_t>(value)));
    }
    std::int32_t set_conditions(service::session *ss, const std::vector<service::system_agent_condition> &list) {
        // Sends the structures as raw bytes, 12 for each condition: three 32-bit fields for the
        // UID, the value and the comparison. The descriptor holds exactly the list, and its length
        // has to agree with the count in argument 0.
        const std::string bytes(reinterpret_cast<const char *>(list.data()), list.size() * 12);
        const std::uint32_t d = client.buffer8(bytes, static_cast<std::uint32_t>(bytes.size()));
        return client.send(ss, 8, ipc_args(static_cast<std::uint32_t>(list.size()), d, 0, 0, des8_arg(1)));
    }

    test::ipc_client client;
    service::system_agent_server *server = nullptr;
};

} // namespace

// Follows one state from missing to created to changed, then covers reading several states in one
// request and the numbers that have no handler.
TEST(system_agent_server, states_got_set_and_created) {
    test::captured_log log;
    sysagt_client c;
    service::session *ss = c.connect();
    const std::uint32_t out = c.client.buffer8("", 4);
    EXPECT_EQ(c.client.send(ss, 0, ipc_args(0x1234, out, 0, 0, des8_arg(1))), -1);
    EXPECT_EQ(log.count("System Agent can't find state with UID 0x1234"), 1);
    EXPECT_EQ(c.set(ss, 0x1234, -7), 0);
    service::property *state = c.client.machine.kern->properties().find(category, 0x1234);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->get_int(), -7);
    EXPECT_EQ(c.client.send(ss, 0, ipc_args(0x1234, out, 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(word(c.client.contents<char>(out)), static_cast<std::uint32_t>(-7));
    EXPECT_EQ(c.client.send(ss, 0, ipc_args(0x1234, 0x10, 0, 0, des8_arg(1))), -6) << "an unwritable answer";
    EXPECT_EQ(c.set(ss, 0x1234, 9), 0);
    // The same property object must be found after the second set; a replacement would leave
    // earlier holders of the pointer with the old one.
    EXPECT_EQ(c.client.machine.kern->properties().find(category, 0x1234), state) << "an existing state is set in place";
    EXPECT_EQ(state->get_int(), 9);

    // A property attached to but never defined is no state until it is set.
    auto *attached = c.client.machine.kern->properties().create(static_cast<std::int32_t>(category), 0x888);
    EXPECT_EQ(c.client.send(ss, 0, ipc_args(0x888, out, 0, 0, des8_arg(1))), -1);
    EXPECT_EQ(c.set(ss, 0x888, 5), 0);
    EXPECT_EQ(attached->get_int(), 5);

    // Several at once; a missing one reads 0.
    const std::uint32_t uids = c.client.buffer8(words({0x1234, 0x9999}), 8);
    const std::uint32_t values = c.client.buffer8("", 8);
    // Results are written in the order of the UIDs asked for, and one missing state does not make
    // the whole request fail.
    EXPECT_EQ(c.client.send(ss, 1, ipc_args(2, uids, values, 0, des8_arg(1) | des8_arg(2))), 0);
    EXPECT_EQ(c.client.contents<char>(values), words({9, 0}));
    EXPECT_EQ(log.count("System Agent can't find state with UID 0x9999, set result to 0"), 1);
    EXPECT_EQ(c.client.send(ss, 1, ipc_args(0, uids, values, 0, des8_arg(1) | des8_arg(2))), 0);
    EXPECT_EQ(c.client.contents<char>(values), "") << "n = 0 empties the result";
    // Room for one value where two are asked for, so the request fails with -6.
    const std::uint32_t small = c.client.buffer8("", 4);
    EXPECT_EQ(c.client.send(ss, 1, ipc_args(2, uids, small, 0, des8_arg(1) | des8_arg(2))), -6);
    // Four times 0x40000001 is 0x100000004, which cut to 32 bits is 4 and would seem to fit these
    // descriptors. The request must be refused all the same.
    EXPECT_EQ(c.client.send(ss, 1, ipc_args(0x40000001, uids, values, 0, des8_arg(1) | des8_arg(2))), -6);

    // Requests without a handler.
    for (const std::int32_t number : {6, 7, 11}) {
        EXPECT_EQ(c.client.send(ss, number), -5) << number;
    }
    EXPECT_EQ(log.count("Unimplemented opcode for System Agent server 0x6"), 1);
    EXPECT_EQ(c.client.send(ss, 10), 0);
}

// Goes through the comparisons one at a time, then lists of several conditions, the clearing of a
// list once it is met, and the checks on the list itself.
TEST(system_agent_server, conditions) {
    struct row {
        std::int32_t state;
        std::int32_t value;
        std::uint32_t comparison;
        bool holds;
    };
    // 0x20 holds when the state equals the value, 0x21 when it differs, 0x22 when it is less and
    // 0x23 when it is greater. The rows with -1 show that the comparison is signed: as an unsigned
    // number -1 would be greater than 0. The codes 0x24 and 0 do not hold even for equal numbers.
    const row rows[] = {
        {5, 5, 0x20, true}, {5, 6, 0x20, false}, {5, 6, 0x21, true}, {5, 5, 0x21, false},
        {5, 6, 0x22, true}, {5, 5, 0x22, false}, {-1, 0, 0x22, true}, {5, 4, 0x23, true},
        {5, 5, 0x23, false}, {0, -1, 0x23, true}, {5, 5, 0x24, false}, {5, 5, 0, false},
    };
    sysagt_client c;
    service::session *ss = c.connect();
    for (const row &r : rows) {
        EXPECT_EQ(c.set(ss, 0x500, r.state), 0);
        // Each round's list replaces the one before it, so a row that did not hold leaves nothing
        // behind for the next.
        EXPECT_EQ(c.set_conditions(ss, {{0x500, r.value, r.comparison}}), 0);
        const std::uint32_t status = c.post(ss, 4);
        EXPECT_EQ(c.client.read(status), r.holds ? 0 : pending) << r.state << " " << r.value << " " << r.comparison;
        // Ends the wait of a row that did not hold; otherwise the next round's wait would be
        // refused with -14. For a row that held, the status must keep its 0.
        EXPECT_EQ(c.client.send(ss, 5), 0);
        EXPECT_EQ(c.client.read(status), r.holds ? 0 : -3);
    }

    // Conditions met at once are cleared: the next wait has an empty list, which never holds.
    EXPECT_EQ(c.set(ss, 0x500, 1), 0);
    // The first condition holds on its own, so the wait that follows shows that one out of two is
    // not enough. The missing state 0x501 does not count as different from 0.
    EXPECT_EQ(c.set_conditions(ss, {{0x500, 1, 0x20}, {0x501, 0, 0x21}}), 0);
    std::uint32_t status = c.post(ss, 4);
    EXPECT_EQ(c.client.read(status), pending) << "a state that does not exist holds nothing";
    EXPECT_EQ(c.client.read(c.post(ss, 4)), -14);
    service::session *other = c.connect();
    // The set creates 0x501 with 3. Now 0x500 equals 1 and 0x501 differs from 0, so the whole list
    // holds.
    EXPECT_EQ(c.set(other, 0x501, 3), 0);
    EXPECT_EQ(c.client.read(status), 0) << "woken by the set that makes them hold";
    status = c.post(ss, 4);
    // A value of 4 would satisfy the earlier list as well. The wait stays pending, so that list
    // was cleared when it was met.
    EXPECT_EQ(c.set(other, 0x501, 4), 0);
    EXPECT_EQ(c.client.read(status), pending);
    EXPECT_EQ(c.client.send(ss, 5), 0);
    EXPECT_EQ(c.client.read(status), -3);
    EXPECT_EQ(c.client.send(ss, 5), 0) << "nothing pending";

    // Request 8's arguments.
    const std::uint32_t short_list = c.client.buffer8(std::string(12, '\0'), 12);
    EXPECT_EQ(c.client.send(ss, 8, ipc_args(0, short_list, 0, 0, des8_arg(1))), -6);
    // Two conditions need 24 bytes and the descriptor has 12. With a count of 1 the same
    // descriptor is accepted.
    EXPECT_EQ(c.client.send(ss, 8, ipc_args(2, short_list, 0, 0, des8_arg(1))), -6);
    EXPECT_EQ(c.client.send(ss, 8, ipc_args(1, short_list, 0, 0, des8_arg(1))), 0);
}

// New states stop at the client program's allowance of properties; condition lists are bounded;
// a wait on conditions whose list changes while it waits is woken by the states of the new list.
TEST(system_agent_server, new_states_and_condition_lists_are_bounded) {
    sysagt_client c;
    service::session *ss = c.connect();
    // Each round goes back to this mark, so the many requests reuse the same client memory instead
    // of running through it.
    const std::uint32_t mark = c.client.used;
    // Each UID is new, so each set uses up one property of the program's allowance, and the loop
    // stops when none is left.
    for (std::uint32_t uid = 0; uid < service::property_max_per_process; uid++) {
        c.client.used = mark;
        ASSERT_EQ(c.set(ss, 0x20000 + uid, 1), 0) << uid;
    }
    EXPECT_EQ(c.set(ss, 0x1, 1), -4);
    // The refused set must not leave a property behind.
    EXPECT_EQ(c.client.machine.kern->properties().find(category, 0x1), nullptr);
    EXPECT_EQ(c.set(ss, 0x20005, 9), 0) << "an existing state is still set";

    // Starts one condition above the maximum, which is refused with -4; after pop_back the list
    // has exactly the maximum and is accepted.
    std::vector<service::system_agent_condition> many(service::system_agent_max_conditions + 1, {0x20000, 1, 0x20});
    EXPECT_EQ(c.set_conditions(ss, many), -4);
    many.pop_back();
    EXPECT_EQ(c.set_conditions(ss, many), 0);

    // The loop left 0x20001 at 1, so the comparison with 5 fails and the request has to wait.
    EXPECT_EQ(c.set_conditions(ss, {{0x20001, 5, 0x20}}), 0);
    const std::uint32_t status = c.post(ss, 4);
    EXPECT_EQ(c.client.read(status), pending);
    service::session *other = c.connect();
    // Replaces the list while request 4 is still waiting on the old one. State 0x20002 is 1 as
    // well, so the new list does not hold yet either.
    EXPECT_EQ(c.set_conditions(ss, {{0x20002, 5, 0x20}}), 0);
    EXPECT_EQ(c.set(other, 0x20001, 5), 0);
    EXPECT_EQ(c.client.read(status), pending) << "no longer among the conditions";
    EXPECT_EQ(c.set(other, 0x20002, 5), 0);
    EXPECT_EQ(c.client.read(status), 0);
}

// One session waits for a single state, another for whichever is set, and a third does the
// setting. After that come bad addresses and the end of a session.
TEST(system_agent_server, notify_on_one_state_and_on_any) {
    sysagt_client c;
    service::session *waiter = c.connect();
    service::session *any = c.connect();
    service::session *setter = c.connect();
    // For request 2 this descriptor is input, the UID to wait for; for request 3 the UID
    // descriptor is filled in by the server.
    const std::uint32_t wanted = c.client.buffer8(words({0x700}), 4);
    // Starts with a value no set in this test uses, so the -5 read later must have been written on
    // completion.
    const std::uint32_t value = c.client.buffer8(words({0xAAAA}), 4);
    const std::uint32_t any_uid = c.client.buffer8(words({0}), 4);
    const std::uint32_t any_value = c.client.buffer8(words({0}), 4);

    const std::uint32_t one = c.post(waiter, 2, ipc_args(wanted, value));
    const std::uint32_t every = c.post(any, 3, ipc_args(any_uid, any_value));
    EXPECT_EQ(c.client.read(one), pending);
    EXPECT_EQ(c.client.read(every), pending);
    EXPECT_EQ(c.client.read(c.post(any, 3, ipc_args(any_uid, any_value))), -14);
    // The refused second request of the same session is not counted: one wait for each of the two
    // sessions.
    EXPECT_EQ(c.server->pending_count(), 2u);

    // State 0x701 did not exist before, so creating a state wakes the session that waits on any.
    EXPECT_EQ(c.set(setter, 0x701, 42), 0);
    EXPECT_EQ(c.client.read(every), 0);
    EXPECT_EQ(c.client.contents<char>(any_uid), words({0x701}));
    EXPECT_EQ(c.client.contents<char>(any_value), words({42}));
    EXPECT_EQ(c.client.read(one), pending) << "another state";

    // A notification is used up by one completion: the other session's wait ended with 0x701, so
    // this set leaves no wait pending at all.
    EXPECT_EQ(c.set(setter, 0x700, -5), 0);
    EXPECT_EQ(c.client.read(one), 0);
    EXPECT_EQ(c.client.contents<char>(wanted), words({0x700}));
    EXPECT_EQ(c.client.contents<char>(value), words({static_cast<std::uint32_t>(-5)}));
    EXPECT_EQ(c.server->pending_count(), 0u);

    // Addresses that are not mapped.
    const std::uint32_t unmapped = c.client.base + 0x100000;
    // The cases below depend on this address being unmapped, so the test stops here if it is not.
    ASSERT_FALSE(c.client.pr->get_memory().accessible(unmapped, 4, 1));
    EXPECT_EQ(c.client.read(c.post(waiter, 3, ipc_args(unmapped, value))), -6);
    EXPECT_EQ(c.client.read(c.post(waiter, 2, ipc_args(wanted, unmapped))), -6);
    // The wanted UID's data cannot be reached.
    const std::uint32_t dangling = c.client.alloc(12);
    // The first word holds the length, 4, in its low bits and the descriptor type, 2, in its top
    // four bits; the maximum length and the data address follow. The header can be read but its
    // data cannot, and that gives -38 rather than the -6 of an unmapped header.
    const std::uint32_t header[3] = {4u | (2u << 28), 4, unmapped};
    c.client.pr->get_memory().write(dangling, header, 12);
    EXPECT_EQ(c.client.read(c.post(waiter, 2, ipc_args(dangling, value))), -38);

    // A session that ends cancels its wait.
    const std::uint32_t ended = c.post(any, 3, ipc_args(any_uid, any_value));
    EXPECT_EQ(c.client.send(any, kernel::disconnect_function), 0);
    EXPECT_EQ(c.client.read(ended), -3);
    EXPECT_EQ(c.server->pending_count(), 0u);
}

// The waits are accepted with these descriptors, so the trouble arises only when a set completes
// them. The completion code must still arrive, and the memory behind the descriptors must stay
// unchanged.
TEST(system_agent_server, completion_writes_only_through_modifiable_descriptors_with_room) {
    test::captured_log log;
    sysagt_client c;
    service::session *setter = c.connect();
    const std::uint32_t unmapped = c.client.base + 0x100000;
    ASSERT_FALSE(c.client.pr->get_memory().accessible(unmapped, 4, 1));
    // A modifiable descriptor whose data lies on an unmapped page, a constant descriptor over
    // writable data, and a modifiable one of maximum length 3.
    const std::uint32_t data = c.client.alloc(8);
    c.client.pr->get_memory().write(data, words({0x11111111, 0x22222222}).data(), 8);
    const std::uint32_t on_unmapped = c.client.alloc(12);
    const std::uint32_t on_unmapped_words[3] = {4u | (2u << 28), 4, unmapped};
    c.client.pr->get_memory().write(on_unmapped, on_unmapped_words, 12);
    const std::uint32_t constant = c.client.alloc(8);
    // Type 1 is the constant kind, which has no maximum length, so its data address comes second.
    const std::uint32_t constant_words[2] = {4u | (1u << 28), data};
    c.client.pr->get_memory().write(constant, constant_words, 8);
    const std::uint32_t narrow = c.client.alloc(12);
    // Length 0 and maximum length 3, one byte too few for a word. Its data is the second of the
    // two marker words.
    const std::uint32_t narrow_words[3] = {0u | (2u << 28), 3, data + 4};
    c.client.pr->get_memory().write(narrow, narrow_words, 12);

    // Each descriptor here is unfit for its place, so both rounds log both messages, which makes
    // the two counts of 2 below.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{on_unmapped, constant}, {constant, narrow}};
    for (const auto &[uid_des, value_des] : cases) {
        service::session *waiter = c.connect();
        const std::uint32_t status = c.post(waiter, 3, ipc_args(uid_des, value_des));
        EXPECT_EQ(c.client.read(status), pending);
        // In the second round 0x42 already holds 0x7777, so the wait is completed even by a set
        // that does not change the value.
        EXPECT_EQ(c.set(setter, 0x42, 0x7777), 0);
        EXPECT_EQ(c.client.read(status), 0) << "completed all the same";
    }
    EXPECT_EQ(log.count("Pointer to fill event UID is unavailable!"), 2);
    EXPECT_EQ(log.count("Pointer to fill event state is unavailable!"), 2);
    std::uint32_t after[2] = {};
    c.client.pr->get_memory().read(data, after, 8);
    EXPECT_EQ(after[0], 0x11111111u) << "the constant descriptor's data is not written";
    EXPECT_EQ(after[1], 0x22222222u) << "nor that of a descriptor too short";
}
