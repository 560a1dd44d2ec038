// The socket server over a real kernel: a client thread sends forged requests through a session
// and the server answers inside the send. A recording fake protocol shows what each request
// hands over; the SMS datagram family is the server's own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "kernel/session.h"
#include "services/sms/protocols/datagram_protocol.h"
#include "services/socket/agent/generic_connect_agent.h"
#include "services/socket/socket_server.h"
#include "fake_socket_protocol.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using namespace ulmaro::test;

namespace {

constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// Looks the operation up in one of the layout tables and gives its number in the layout's column.
// 0 means that the layout has no number for it, or that the table has no such row.
std::int32_t number_of(const auto &rows, auto op, sock::request_layout layout) {
    for (const auto &row : rows) {
        if (row.op == op) {
            return row.numbers[static_cast<std::size_t>(layout)];
        }
    }
    return 0;
}

// Runs a socket server with the fake protocol beside its built-in ones, and one connected session.
// Tests name an operation through number, which picks the table by the type of the enum, or write
// layout 2 numbers directly, since the default version uses that layout. A request is served
// inside send, which leaves its status address in last_status for reading again later.
struct socket_fixture {
    explicit socket_fixture(epocver version = epoc94)
        : client(version) {
        kernel_system &kern = *client.machine.kern;
        server = kern.create<service::socket_server>(nullptr);
        server->add_protocol(std::make_unique<fake_protocol>(&log));
        ss = kern.create<service::session>(server, 0);
        EXPECT_EQ(send(service::connect_function, ipc_args(0x00010001u)), 0);
        layout = sock::layout_for(version);
    }

    std::int32_t number(sock::session_op op) const { return number_of(sock::session_layout, op, layout); }
    std::int32_t number(sock::socket_op op) const { return number_of(sock::socket_layout, op, layout); }
    std::int32_t number(sock::resolver_op op) const { return number_of(sock::resolver_layout, op, layout); }
    std::int32_t number(sock::net_database_op op) const { return number_of(sock::net_database_layout, op, layout); }

    // Writes pending first, then sends and serves the message on this thread, so the returned
    // value is the answer or, for a held request, still pending. The next send overwrites
    // last_status; copy it to follow a held request.
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) {
        last_status = client.alloc(8);
        const std::uint32_t initial[2] = {0x80000001u, 2};
        client.pr->get_memory().write(last_status, initial, 8);
        EXPECT_EQ(ss->send_receive_sync(function, args, last_status), 0);
        server->process_accepted_msg();
        return client.read(last_status);
    }
    // A modifiable 8-bit descriptor of the capacity holding the bytes.
    std::uint32_t buffer(std::uint32_t capacity, const void *bytes = nullptr, std::uint32_t length = 0) {
        // A null bytes counts as length 0 whatever length says, giving an empty descriptor that
        // can still take capacity bytes.
        return client.buffer8(std::string(static_cast<const char *>(bytes), bytes ? length : 0), capacity);
    }
    template <typename T>
    std::uint32_t record(const T &value, std::uint32_t capacity = sizeof(T)) {
        return buffer(capacity, &value, sizeof(T));
    }
    std::uint32_t text16(const std::u16string &value) { return client.buffer16(value, static_cast<std::uint32_t>(value.size())); }
    std::string contents(std::uint32_t d) { return client.contents<char>(d); }
    // The descriptor's first word has its type in the top bits and its length below, so the mask
    // is needed to get a plain count.
    std::uint32_t length_of(std::uint32_t d) { return static_cast<std::uint32_t>(client.read(d)) & 0xFFFFFF; }
    std::uint32_t word_at(std::uint32_t address) { return static_cast<std::uint32_t>(client.read(address)); }

    // Opens a subsession with the request; its handle, 0 when the open failed.
    std::uint32_t open(std::int32_t function, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
        std::int32_t flags = 0) {
        const std::uint32_t handle = record<std::uint32_t>(0);
        const std::int32_t result = send(function, ipc_args(a0, a1, a2, handle, flags | des8_arg(3)));
        // The word at 8 of the descriptor is the address of its data, and the handle is the word
        // stored there, hence two reads. A failed open skips them and gives 0, which cannot be
        // mistaken for a handle as they start at 1.
        return result == 0 ? word_at(word_at(handle + 8)) : 0;
    }
    std::uint32_t open_fake_socket() {
        return open(number(sock::session_op::open_socket), fake_family, sock::socket_type_stream,
            fake_protocol_number);
    }
    std::uint32_t open_sms_socket() { return open(number(sock::session_op::open_socket), sock::family_sms, 0, 2); }
    std::uint32_t open_blank() { return open(number(sock::session_op::open_blank_socket)); }
    // Frees the client's guest memory for the next requests.
    void reset_memory() { client.used = 0; }

    service::socket_client_session *session() {
        return static_cast<service::socket_client_session *>(server->find_session(ss->unique_id()));
    }

    // Declared first, so destroyed last: the fake sockets still write to it when the client's
    // machine takes the server down.
    fake_log log;
    ipc_client client;
    service::socket_server *server = nullptr;
    service::session *ss = nullptr;
    sock::request_layout layout = sock::request_layout::second;
    std::uint32_t last_status = 0;
};

// Runs its tests once for each OS version in the list further down, so that the columns of the
// layout tables are tried with real requests.
class socket_layouts : public ::testing::TestWithParam<epocver> {};

// Every number of the session's column: the request reaches the operation it names.
TEST_P(socket_layouts, session_numbers_reach_their_operations) {
    socket_fixture f(GetParam());
    for (const auto &row : sock::session_layout) {
        const std::int32_t fn = row.numbers[static_cast<std::size_t>(f.layout)];
        // 0 marks an operation that this layout does not have, so there is no request to send.
        if (fn == 0) {
            continue;
        }
        SCOPED_TRACE(fn);
        // Addresses handed out before this are reused, last_status among them, so it is done
        // before the row's own requests and not between them.
        f.reset_memory();
        f.log.calls.clear();
        using op = sock::session_op;
        switch (row.op) {
        case op::protocol_info_by_name: {
            // The reply is a 108-byte record. The text of the name starts at byte 8 and the family
            // is the word at byte 72.
            const std::uint32_t info = f.buffer(108);
            EXPECT_EQ(f.send(fn, ipc_args(info, f.text16(u"fake"), 0, 0, des8_arg(0) | des16_arg(1))), 0);
            const std::string got = f.contents(info);
            ASSERT_EQ(got.size(), 108u);
            std::uint32_t family = 0;
            std::memcpy(&family, got.data() + 72, 4);
            EXPECT_EQ(family, fake_family);
            EXPECT_EQ(got[8], 'f');
            break;
        }
        case op::start_protocol:
            // The fake reports the stream type, so type 1 starts it and type 2 is refused with -5.
            EXPECT_EQ(f.send(fn, ipc_args(fake_family, 1, fake_protocol_number)), 0);
            EXPECT_EQ(f.send(fn, ipc_args(fake_family, 2, fake_protocol_number)), -5);
            break;
        case op::open_socket:
            EXPECT_NE(f.open(fn, fake_family, 1, fake_protocol_number), 0u);
            ASSERT_FALSE(f.log.calls.empty());
            EXPECT_EQ(f.log.calls[0].op, "make_socket");
            // The fake records its make_socket arguments in order, which puts the socket type in
            // size.
            EXPECT_EQ(f.log.calls[0].size, 1u);
            break;
        case op::open_socket_packed:
        case op::open_socket_packed_alias: {
            // The packed form carries the same three values in one record. Type 2 is passed on to
            // the protocol, where start_protocol would have refused it.
            const sock::socket_open_info info{fake_family, 2, fake_protocol_number, {}};
            EXPECT_NE(f.open(fn, f.record(info), 0, 0, des8_arg(0)), 0u);
            ASSERT_FALSE(f.log.calls.empty());
            EXPECT_EQ(f.log.calls[0].op, "make_socket");
            EXPECT_EQ(f.log.calls[0].size, 2u);
            break;
        }
        case op::open_blank_socket:
            EXPECT_NE(f.open(fn), 0u);
            // A blank subsession has no socket until an accept fills it, so no protocol is asked.
            EXPECT_TRUE(f.log.calls.empty());
            break;
        case op::open_host_resolver:
            EXPECT_NE(f.open(fn, fake_family, fake_protocol_number), 0u);
            EXPECT_EQ(f.log.calls.at(0).op, "make_host_resolver");
            break;
        case op::open_host_resolver_on_connection: {
            // Argument 2 has to be the handle of a subsession in this session; a blank socket will
            // do. Handles 0 and 1000, where there is none, both give -6.
            const std::uint32_t existing = f.open_blank();
            EXPECT_NE(f.open(fn, fake_family, fake_protocol_number, existing), 0u);
            EXPECT_EQ(f.log.calls.at(0).op, "make_host_resolver");
            EXPECT_EQ(f.open(fn, fake_family, fake_protocol_number, 0), 0u);
            EXPECT_EQ(f.client.read(f.last_status), -6);
            EXPECT_EQ(f.open(fn, fake_family, fake_protocol_number, 1000), 0u);
            EXPECT_EQ(f.client.read(f.last_status), -6);
            break;
        }
        case op::open_net_database:
            EXPECT_NE(f.open(fn, fake_family, fake_protocol_number), 0u);
            EXPECT_EQ(f.log.calls.at(0).op, "make_net_database");
            break;
        case op::service_name: {
            const std::uint32_t name = f.buffer(32);
            EXPECT_EQ(f.send(fn, ipc_args(name, 0, 0, 0, des8_arg(0))), 0);
            EXPECT_EQ(f.contents(name), "DummyService");
            break;
        }
        case op::open_connection:
            EXPECT_NE(f.open(fn), 0u);
            break;
        case op::open_connection_by_name:
            // Without the descriptor flag the name is no descriptor, and that is checked before
            // any name is looked up.
            EXPECT_EQ(f.send(fn, ipc_args(0, 0, 0, 0)), -6);
            // No connection has that name.
            EXPECT_EQ(f.open(fn, f.text16(u"conn"), 0, 0, des16_arg(0)), 0u);
            EXPECT_EQ(f.client.read(f.last_status), -1);
            break;
        case op::long_des_setting:
            EXPECT_EQ(f.send(fn), 0);
            break;
        case op::not_found:
            EXPECT_EQ(f.send(fn), -1);
            break;
        case op::none:
            break;
        }
    }
}

// What the fake should have recorded last for one operation. The flags default to false, so the
// operations that transfer nothing give just the name of the call.
struct socket_expectation {
    const char *call = nullptr;
    bool count = false;
    bool address = false;
    bool more = false;
};

// Maps an operation to the call it should end in. Requests that carry a length package hand over a
// count cell; in the first layout the plain sends and receives do too, as their arguments travel
// in a record. read and write hand over no count in any layout.
socket_expectation expected_socket_call(sock::socket_op op, sock::request_layout layout) {
    using o = sock::socket_op;
    const bool record = layout == sock::request_layout::first;
    switch (op) {
    case o::send:
        return {"send", record, false, false};
    case o::send_with_length:
        return {"send", true, false, false};
    case o::send_to:
        return {"send", record, true, false};
    case o::send_to_with_length:
        return {"send", true, true, false};
    case o::receive:
        return {"receive", record, false, false};
    case o::receive_with_length:
        return {"receive", true, false, false};
    case o::receive_one_or_more:
        return {"receive", true, false, true};
    case o::receive_from:
        return {"receive", record, true, false};
    case o::receive_from_with_length:
        return {"receive", true, true, false};
    case o::receive_one_or_more_from_with_length:
        return {"receive", true, true, true};
    case o::read:
        return {"receive", false, false, false};
    case o::write:
        return {"send", false, false, false};
    case o::connect:
        return {"connect"};
    case o::bind:
        return {"bind"};
    case o::accept:
        return {"accept"};
    case o::listen:
        return {"listen"};
    case o::set_option:
        return {"set_option"};
    case o::get_option:
        return {"get_option"};
    case o::ioctl:
        return {"ioctl"};
    case o::local_name:
        return {"local_name"};
    case o::remote_name:
        return {"remote_name"};
    case o::close:
        // The fake's destructor logs this, so a close is seen through the death of the
        // subsession's socket.
        return {"destroyed"};
    case o::shutdown:
        return {"shutdown"};
    case o::cancel_ioctl:
        return {"cancel_ioctl"};
    case o::cancel_receive:
        return {"cancel_receive"};
    case o::cancel_send:
        return {"cancel_send"};
    case o::cancel_connect:
        return {"cancel_connect"};
    case o::cancel_accept:
        return {"cancel_accept"};
    case o::cancel_all:
        // Cancelling all makes five calls, and the ioctl one comes last; the test checks the whole
        // sequence separately.
        return {"cancel_ioctl"};
    case o::protocol_info:
        return {"get_info"};
    case o::none:
        break;
    }
    return {""};
}

// Every number of the socket column, on a socket of its own, with arguments good for it: the
// call the fake records, with the count cell, address and one-or-more flag the row implies.
TEST_P(socket_layouts, socket_numbers_reach_their_operations) {
    socket_fixture f(GetParam());
    const bool first = f.layout == sock::request_layout::first;
    for (const auto &row : sock::socket_layout) {
        const std::int32_t fn = row.numbers[static_cast<std::size_t>(f.layout)];
        if (fn == 0) {
            continue;
        }
        SCOPED_TRACE(fn);
        f.reset_memory();
        // Opened anew for each row, because the close row destroys the socket it is given.
        const std::uint32_t handle = f.open_fake_socket();
        ASSERT_NE(handle, 0u);
        // These three fit the requests of the later layouts: a four-byte word for a length
        // package, 32 bytes for an address, and ten bytes of data with room for 100.
        const std::uint32_t a = f.buffer(128, "\x01\x00\x00\x00", 4);
        const std::uint32_t b = f.buffer(128, std::string(32, '\0').data(), 32);
        const std::uint32_t data = f.buffer(100, "0123456789", 10);
        std::uint32_t a0 = a;
        std::uint32_t a1 = b;
        if (first) {
            const bool option = row.op == sock::socket_op::get_option || row.op == sock::socket_op::set_option;
            // In the first layout argument 0 is a record with the arguments inside it: the option
            // rows get option_args and the others transfer_args, both pointing at the buffers made
            // above.
            a0 = option ? f.record(sock::option_args{5, b, 16}, 128) : f.record(sock::transfer_args{a, 7, b}, 128);
        }
        if (row.op == sock::socket_op::accept) {
            // An accept takes the handle of a blank subsession to fill, not a descriptor.
            a1 = f.open_blank();
        }
        // Clears the make_socket of the open above, so that what is left was recorded by this
        // request.
        f.log.calls.clear();
        const std::int32_t result = f.send(fn, ipc_args(a0, a1, data, handle, des8_arg(0) | des8_arg(1) | des8_arg(2)));
        const socket_expectation want = expected_socket_call(row.op, f.layout);
        ASSERT_FALSE(f.log.calls.empty());
        const socket_call &got = f.log.calls.back();
        EXPECT_EQ(got.op, want.call);
        EXPECT_EQ(got.has_count, want.count);
        EXPECT_EQ(got.has_address, want.address);
        // For transfers a holds the flags, where one-or-more shows as a bit. The fake keeps them
        // waiting, so pending means that the server added no answer of its own.
        if (got.op == "receive" || got.op == "send") {
            EXPECT_EQ((got.a & sock::receive_one_or_more) != 0, want.more);
            EXPECT_EQ(result, pending);
        }
        if (row.op == sock::socket_op::cancel_all) {
            std::vector<std::string> ops;
            for (const socket_call &call : f.log.calls) {
                ops.push_back(call.op);
            }
            EXPECT_EQ(ops, (std::vector<std::string>{"cancel_connect", "cancel_receive", "cancel_send",
                               "cancel_accept", "cancel_ioctl"}));
        }
        if (row.op == sock::socket_op::close) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(f.session()->get_subsession(handle), nullptr);
        }
    }
}

TEST_P(socket_layouts, resolver_and_net_database_numbers_reach_their_operations) {
    socket_fixture f(GetParam());
    const std::uint32_t resolver = f.open(f.number(sock::session_op::open_host_resolver), fake_family,
        fake_protocol_number);
    ASSERT_NE(resolver, 0u);
    using r = sock::resolver_op;
    // 564 bytes is the size of a whole entry. The fake resolver writes nothing, so the name and
    // the full length found in it afterwards were put there by the server before the call.
    const std::uint32_t entry = f.buffer(564);
    f.log.calls.clear();
    EXPECT_EQ(f.send(f.number(r::get_by_name), ipc_args(f.text16(u"host"), entry, 0, resolver, des16_arg(0) | des8_arg(1))), pending);
    EXPECT_EQ(f.log.last().op, "get_by_name");
    EXPECT_EQ(f.length_of(entry), 564u);
    const std::string record = f.contents(entry);
    // The entry starts with the name's length, 4 for "host", and its 16-bit text is at byte 8, two
    // bytes for each letter.
    EXPECT_EQ(record.substr(8, 8), std::string("h\0o\0s\0t\0", 8));
    EXPECT_EQ(record[0], 4);
    EXPECT_EQ(f.send(f.number(r::next), ipc_args(0, f.buffer(564), 0, resolver, des8_arg(1))), pending);
    EXPECT_EQ(f.log.last().op, "next");
    const sock::saddress where{sock::family_inet, 80, {}};
    EXPECT_EQ(f.send(f.number(r::get_by_address), ipc_args(f.record(where), f.buffer(564), 0, resolver,
                                                      des8_arg(0) | des8_arg(1))),
        pending);
    EXPECT_EQ(f.log.last().op, "get_by_address");
    EXPECT_EQ(f.log.last().address->port, 80u);
    const std::uint32_t name = f.client.buffer16(u"", 32);
    EXPECT_EQ(f.send(f.number(r::get_host_name), ipc_args(name, 0, 0, resolver, des16_arg(0))), 0);
    EXPECT_EQ(f.client.contents<char16_t>(name), u"fakehost");
    EXPECT_EQ(f.send(f.number(r::set_host_name), ipc_args(f.text16(u"mine"), 0, 0, resolver, des16_arg(0))), 0);
    EXPECT_EQ(f.log.last().op, "set_host_name");
    EXPECT_EQ(f.send(f.number(r::cancel), ipc_args(0, 0, 0, resolver)), 0);
    EXPECT_EQ(f.log.last().op, "cancel");
    EXPECT_EQ(f.send(f.number(r::close), ipc_args(0, 0, 0, resolver)), 0);
    EXPECT_EQ(f.session()->get_subsession(resolver), nullptr);

    using n = sock::net_database_op;
    const std::uint32_t database = f.open(f.number(sock::session_op::open_net_database), fake_family,
        fake_protocol_number);
    ASSERT_NE(database, 0u);
    // Three bytes of query in a buffer of 16: the database must be told 3, the length, and not the
    // capacity.
    EXPECT_EQ(f.send(f.number(n::query), ipc_args(f.buffer(16, "abc", 3), 0, f.buffer(64), database,
                                             des8_arg(0) | des8_arg(2))),
        pending);
    EXPECT_EQ(f.log.last().op, "query");
    EXPECT_EQ(f.log.last().size, 3u);
    EXPECT_EQ(f.send(f.number(n::cancel), ipc_args(0, 0, 0, database)), 0);
    EXPECT_EQ(f.log.last().op, "cancel");
    EXPECT_EQ(f.send(f.number(n::close), ipc_args(0, 0, 0, database)), 0);
    EXPECT_EQ(f.session()->get_subsession(database), nullptr);
}

// Numbers no operation serves are answered -5 instead of leaving the guest waiting; in layout 1
// number 50 is no session request and reaches the subsession.
TEST_P(socket_layouts, unknown_numbers_complete_not_supported) {
    test::captured_log log;
    socket_fixture f(GetParam());
    const std::uint32_t handle = f.open_fake_socket();
    const std::uint32_t resolver = f.open(f.number(sock::session_op::open_host_resolver), fake_family,
        fake_protocol_number);
    const std::uint32_t database = f.open(f.number(sock::session_op::open_net_database), fake_family,
        fake_protocol_number);
    // Numbers left unassigned in each layout. The same number goes to a socket, a resolver and a
    // net database, and each kind answers -5 and logs a line of its own.
    const std::map<sock::request_layout, std::vector<std::int32_t>> unknown = {
        {sock::request_layout::first, {22, 50}},
        {sock::request_layout::second, {26, 37}},
        {sock::request_layout::third, {38, 41, 44, 52, 54, 133 - 1}},
    };
    for (const std::int32_t fn : unknown.at(f.layout)) {
        SCOPED_TRACE(fn);
        log.clear();
        EXPECT_EQ(f.send(fn, ipc_args(0, 0, 0, handle)), -5);
        EXPECT_TRUE(log.has("Unimplemented socket opcode: " + std::to_string(fn)));
        EXPECT_EQ(f.send(fn, ipc_args(0, 0, 0, resolver)), -5);
        EXPECT_TRUE(log.has("Unimplemented socket host resolver opcode: " + std::to_string(fn)));
        EXPECT_EQ(f.send(fn, ipc_args(0, 0, 0, database)), -5);
        EXPECT_TRUE(log.has("Unimplemented net database opcode: " + std::to_string(fn)));
    }
    // Handle 0, a handle past the table and an emptied slot reach no subsession.
    f.log.calls.clear();
    // A number that a socket would serve, sent to handles that name nothing: the server itself
    // must answer, with one log line for each, and no socket may see it.
    const std::int32_t cancel = f.number(sock::socket_op::cancel_send);
    for (const std::uint32_t bad : {0u, 100u}) {
        log.clear();
        EXPECT_EQ(f.send(cancel, ipc_args(0, 0, 0, bad)), -5);
        EXPECT_EQ(log.count("Unimplemented opcode for Socket server 0x"), 1);
    }
    EXPECT_TRUE(f.log.calls.empty());
}

// The name of a run ends with the enum's number, as test instance names must be made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(versions, socket_layouts, ::testing::Values(epoc7, epoc80, epoc95),
    [](const ::testing::TestParamInfo<epocver> &info) { return "epocver_" + std::to_string(static_cast<int>(info.param)); });

namespace {

// A protocol whose sockets serve nothing of their own: each request falls to the base socket.
class plain_protocol final : public sock::protocol {
public:
    plain_protocol()
        : protocol(false) {}
    std::u16string name() const override { return u"plain"; }
    std::vector<std::uint32_t> family_ids() const override { return {0x4321}; }
    std::vector<std::uint32_t> protocol_ids() const override { return {8}; }
    std::uint32_t version() const override { return 0x10000; }
    std::uint32_t byte_order() const override { return 0; }
    std::uint32_t sock_type() const override { return sock::socket_type_stream; }
    std::unique_ptr<sock::host_resolver> make_host_resolver(std::uint32_t, std::uint32_t) override { return nullptr; }
    // The socket is the base class itself, so the answers come from its defaults and not from a
    // fake.
    std::unique_ptr<sock::socket> make_socket(std::uint32_t, std::uint32_t, sock::socket_type) override {
        return std::make_unique<sock::socket>();
    }
    std::unique_ptr<sock::net_database> make_net_database(std::uint32_t, std::uint32_t) override { return nullptr; }
};

}  // namespace

// A socket that does not serve a transfer or an ioctl answers it at once with -5: nothing would
// ever complete it.
TEST(socket_server, a_socket_that_serves_nothing_refuses_at_once) {
    socket_fixture f;
    f.server->add_protocol(std::make_unique<plain_protocol>());
    const std::uint32_t handle = f.open(f.number(sock::session_op::open_socket), 0x4321, sock::socket_type_stream, 8);
    ASSERT_NE(handle, 0u);
    for (const sock::socket_op op : {sock::socket_op::send, sock::socket_op::receive, sock::socket_op::write,
             sock::socket_op::read, sock::socket_op::ioctl}) {
        SCOPED_TRACE(static_cast<int>(op));
        // One set of arguments serves the five requests. The data is not empty, because an empty
        // write is refused with -6 before it reaches the socket.
        const std::uint32_t data = f.buffer(16, "abcd", 4);
        EXPECT_EQ(f.send(f.number(op), ipc_args(1, f.buffer(8), data, handle, des8_arg(1) | des8_arg(2))), -5);
    }
}

TEST(socket_server, names_agent_and_protocol_lookup) {
    socket_fixture f;
    EXPECT_EQ(f.server->name(), "!SocketServer");
    EXPECT_NE(f.server->get_connect_agent(u"GenConn"), nullptr);
    EXPECT_EQ(f.server->get_connect_agent(u"genconn"), nullptr);
    // An agent with this name is there already, from the server's own setup, so a second one is
    // not taken.
    EXPECT_FALSE(f.server->add_agent(sock::make_agent<sock::generic_connect_agent>(f.server)));
    EXPECT_EQ(f.server->find_protocol(sock::family_sms, 2)->name(), u"SMS Datagram");
    EXPECT_EQ(f.server->find_protocol(sock::family_sms, 3), nullptr);
    // Protocol info of the SMS family against the record the guest expects.
    std::ifstream golden(std::string(ULMARO_SOURCE_DIR) + "/tests/services/socket/sms_datagram_info.hex");
    std::string hex;
    // A file that cannot be opened leaves hex empty, and the comparison below then fails against
    // the 216 digits of 108 bytes.
    golden >> hex;
    const std::uint32_t info = f.buffer(108);
    EXPECT_EQ(f.send(2, ipc_args(info, f.text16(u"SMS Datagram"), 0, 0, des8_arg(0) | des16_arg(1))), 0);
    std::string got_hex;
    for (const char c : f.contents(info)) {
        static constexpr char digits[] = "0123456789abcdef";
        // Goes through unsigned char, because a negative char would index before the table; the
        // byte 0xA3 gives a and then 3.
        got_hex += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        got_hex += digits[static_cast<unsigned char>(c) & 15];
    }
    EXPECT_EQ(got_hex, hex);
    test::captured_log log;
    EXPECT_EQ(f.send(2, ipc_args(f.buffer(108), f.text16(u"sms datagram"), 0, 0, des8_arg(0) | des16_arg(1))), -1);
    EXPECT_TRUE(log.has("Can't find protocol named sms datagram"));
    // The 5 is not flagged as a descriptor, so it is a bad argument (-6) and not an unknown name
    // (-1).
    EXPECT_EQ(f.send(2, ipc_args(f.buffer(108), 5, 0, 0, des8_arg(0))), -6);
    // The SMS protocol reports no type: any type starts it.
    EXPECT_EQ(f.send(3, ipc_args(sock::family_sms, 9, 2)), 0);
    EXPECT_EQ(f.send(3, ipc_args(0x999, 1, 2)), -5);

    // A server of this version is named without the exclamation mark.
    socket_fixture old(epoc7);
    EXPECT_EQ(old.server->name(), "SocketServer");
}

// Handles are slot numbers counted from 1. A close empties its slot, and the next open takes the
// empty slot before a new one is added, whatever kind of subsession it is.
TEST(socket_server, handles_are_reused_and_an_unwritable_handle_undoes_the_open) {
    socket_fixture f;
    EXPECT_EQ(f.open_sms_socket(), 1u);
    EXPECT_EQ(f.open_sms_socket(), 2u);
    EXPECT_EQ(f.open_sms_socket(), 3u);
    EXPECT_EQ(f.send(29, ipc_args(0, 0, 0, 2)), 0);
    EXPECT_EQ(f.session()->get_subsession(2), nullptr);
    EXPECT_EQ(f.open_blank(), 2u);
    EXPECT_EQ(f.open_sms_socket(), 4u);

    auto *sms = static_cast<epoc::sms::datagram_protocol *>(f.server->find_protocol(sock::family_sms, 2));
    // Four SMS sockets were opened and one closed; the blank in slot 2 has no socket and is not
    // counted.
    EXPECT_EQ(sms->live_sockets.load(), 3u);
    // A handle descriptor that cannot be written: -6, the socket made for it gone, the table as it was.
    const std::size_t slots = f.session()->slot_count();
    // Address 0 cannot take the handle. The guest would never learn the number, so a subsession
    // kept here could not be closed by it.
    EXPECT_EQ(f.send(6, ipc_args(sock::family_sms, 0, 2, 0, des8_arg(3))), -6);
    const std::uint32_t constant = f.client.alloc(8);
    EXPECT_EQ(f.send(6, ipc_args(sock::family_sms, 0, 2, constant, des8_arg(3))), -6);
    EXPECT_EQ(f.send(7, ipc_args(0, 0, 0, 0, des8_arg(3))), -6);
    EXPECT_EQ(f.session()->slot_count(), slots);
    EXPECT_EQ(sms->live_sockets.load(), 3u);
    // Argument faults of the session's opens.
    EXPECT_EQ(f.open(6, 0x800, 1, 99), 0u);
    // -1 is for a protocol number that is not there, and the -6 below for an argument 0 that is no
    // descriptor.
    EXPECT_EQ(f.client.read(f.last_status), -1);
    EXPECT_EQ(f.open(61, 5, 0, 0, 0), 0u);
    EXPECT_EQ(f.client.read(f.last_status), -6);
    // A session closes its subsessions with it.
    EXPECT_EQ(f.send(kernel::disconnect_function), 0);
    EXPECT_EQ(sms->live_sockets.load(), 0u);
}

// A session keeps at most its limit of subsessions: the open past it completes -4 and makes
// nothing, and a closed handle is reused, the lowest first, without a scan.
TEST(socket_server, a_session_holds_at_most_its_subsessions) {
    socket_fixture f;
    const std::size_t limit = service::socket_client_session::max_subsessions;
    // Handles start at 1, so the i-th open gives handle i.
    for (std::size_t i = 1; i <= limit; i++) {
        f.reset_memory();
        ASSERT_EQ(f.open_blank(), i);
    }
    f.reset_memory();
    EXPECT_EQ(f.open_blank(), 0u);
    EXPECT_EQ(f.client.read(f.last_status), -4);
    // Refused before the protocol makes a socket for it.
    const std::size_t calls = f.log.calls.size();
    EXPECT_EQ(f.open_fake_socket(), 0u);
    EXPECT_EQ(f.client.read(f.last_status), -4);
    // The call count is unchanged, so the limit is checked before the protocol is asked; otherwise
    // a make_socket would have been logged.
    EXPECT_EQ(f.log.calls.size(), calls);
    EXPECT_EQ(f.session()->slot_count(), limit);
    // Closed out of order and reopened in rising order: 700 was freed first, but 300 comes back
    // first.
    for (const std::uint32_t closed : {700u, 300u, 1024u}) {
        EXPECT_EQ(f.send(29, ipc_args(0, 0, 0, closed)), 0);
    }
    for (const std::uint32_t reused : {300u, 700u, 1024u}) {
        f.reset_memory();
        EXPECT_EQ(f.open_blank(), reused);
    }
    f.reset_memory();
    EXPECT_EQ(f.open_blank(), 0u);
    EXPECT_EQ(f.session()->slot_count(), limit);
}

// An SMS socket never receives: its receive and wait-for-data ioctl wait until the guest
// cancels them or closes the socket, and then complete -3 (a guest waiting on them after its
// cancel must not hang).
TEST(socket_server, sms_waits_end_with_their_cancel_or_the_close) {
    socket_fixture f;
    const std::uint32_t handle = f.open_sms_socket();
    const std::int32_t ioctl = f.number(sock::socket_op::ioctl);
    const std::int32_t receive = f.number(sock::socket_op::receive);
    // Starts with three bytes, so that a length of 0 after the cancel shows it was cleared.
    const std::uint32_t buffer = f.buffer(32, "old", 3);
    EXPECT_EQ(f.send(receive, ipc_args(0, 0, buffer, handle, des8_arg(2))), pending);
    const std::uint32_t received = f.last_status;
    // Command 1 with level 1 is the wait for data; unlike the receive it is given no buffer.
    EXPECT_EQ(f.send(ioctl, ipc_args(1, 0, 1, handle)), pending);
    const std::uint32_t waited = f.last_status;
    // Another command completes at once.
    EXPECT_EQ(f.send(ioctl, ipc_args(2, 0, 1, handle)), 0);
    EXPECT_EQ(f.send(f.number(sock::socket_op::cancel_receive), ipc_args(0, 0, 0, handle)), 0);
    EXPECT_EQ(f.client.read(received), -3);
    EXPECT_EQ(f.length_of(buffer), 0u);
    // Cancelling the receive leaves the ioctl waiting: the two are held and cancelled apart.
    EXPECT_EQ(f.client.read(waited), pending);
    // This layout has no ioctl cancel of its own: cancelling all reaches it.
    EXPECT_EQ(f.send(f.number(sock::socket_op::cancel_all), ipc_args(0, 0, 0, handle)), 0);
    EXPECT_EQ(f.client.read(waited), -3);
    // Pending ones end with the socket.
    EXPECT_EQ(f.send(receive, ipc_args(0, 0, buffer, handle, des8_arg(2))), pending);
    const std::uint32_t second = f.last_status;
    EXPECT_EQ(f.send(ioctl, ipc_args(1, 0, 1, handle)), pending);
    const std::uint32_t third = f.last_status;
    // No cancel comes before this, so the -3 below is from the close itself.
    EXPECT_EQ(f.send(f.number(sock::socket_op::close), ipc_args(0, 0, 0, handle)), 0);
    EXPECT_EQ(f.client.read(second), -3);
    EXPECT_EQ(f.client.read(third), -3);
}

// An SMS socket keeps a bounded number of each: one more completes -4 at once, and the cancel
// still ends all that wait.
TEST(socket_server, sms_sockets_hold_a_bounded_number_of_requests) {
    socket_fixture f;
    const std::uint32_t handle = f.open_sms_socket();
    const std::int32_t ioctl = f.number(sock::socket_op::ioctl);
    const std::int32_t receive = f.number(sock::socket_op::receive);
    const std::size_t limit = epoc::sms::datagram_socket::max_pending_requests;
    std::vector<std::uint32_t> receives;
    std::vector<std::uint32_t> waits;
    // Fills both kinds side by side up to the limit. That the last pair still waits shows that
    // receives and ioctls are counted apart.
    for (std::size_t i = 0; i < limit; i++) {
        ASSERT_EQ(f.send(receive, ipc_args(0, 0, f.buffer(8), handle, des8_arg(2))), pending);
        receives.push_back(f.last_status);
        ASSERT_EQ(f.send(ioctl, ipc_args(1, 0, 1, handle)), pending);
        waits.push_back(f.last_status);
    }
    const std::uint32_t buffer = f.buffer(8, "old", 3);
    EXPECT_EQ(f.send(receive, ipc_args(0, 0, buffer, handle, des8_arg(2))), -4);
    // Even the refused receive empties the buffer, so old bytes cannot be taken for received ones.
    EXPECT_EQ(f.length_of(buffer), 0u);
    EXPECT_EQ(f.send(ioctl, ipc_args(1, 0, 1, handle)), -4);
    EXPECT_EQ(f.send(f.number(sock::socket_op::cancel_all), ipc_args(0, 0, 0, handle)), 0);
    for (std::size_t i = 0; i < limit; i++) {
        EXPECT_EQ(f.client.read(receives[i]), -3) << i;
        EXPECT_EQ(f.client.read(waits[i]), -3) << i;
    }
    // Room again.
    EXPECT_EQ(f.send(receive, ipc_args(0, 0, f.buffer(8), handle, des8_arg(2))), pending);
}

TEST(socket_server, packed_addresses_are_clamped_and_defaulted) {
    // One address length and what should come out of it. With quiet the address goes in with a
    // send (16), which logs no size mismatch, otherwise with a connect (19), which does.
    struct packed_case {
        std::uint32_t length;
        bool quiet;
        std::uint32_t family;
        std::uint32_t port;
        std::uint8_t byte8;
        std::uint8_t byte31;
        bool warns;
    };
    std::uint8_t bytes[40];
    for (std::uint32_t i = 0; i < 40; i++) {
        // The byte at an offset is 0x10 plus that offset, so a value read back tells where it came
        // from: 0x18 is byte 8 and 0x2F is byte 31.
        bytes[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    // The first four bytes 10 11 12 13 as a little-endian word; the next four make the port in the
    // same way.
    const std::uint32_t guest_family = 0x13121110;
    const std::uint32_t guest_port = 0x17161514;
    // An address is 32 bytes. Twelve given bytes fill the family, the port and the first four of
    // user_data, and the rest is zero; 40 are cut to 32; none at all gives the unset family. A
    // length other than 32 is a mismatch.
    const packed_case cases[] = {
        {12, false, guest_family, guest_port, 0x18, 0, true},
        {12, true, guest_family, guest_port, 0x18, 0, false},
        {0, false, sock::family_unset, 0, 0, 0, true},
        {40, false, guest_family, guest_port, 0x18, 0x2F, true},
        {32, false, guest_family, guest_port, 0x18, 0x2F, false},
    };
    for (const packed_case &c : cases) {
        SCOPED_TRACE(c.length);
        test::captured_log log;
        socket_fixture f;
        const std::uint32_t handle = f.open_fake_socket();
        const std::uint32_t address = f.buffer(64, bytes, c.length);
        const std::uint32_t data = f.buffer(8, "x", 1);
        f.log.calls.clear();
        if (c.quiet) {
            EXPECT_EQ(f.send(16, ipc_args(0, address, data, handle, des8_arg(1) | des8_arg(2))), pending);
        } else {
            EXPECT_EQ(f.send(19, ipc_args(address, 0, 0, handle, des8_arg(0))), pending);
        }
        const sock::saddress &got = f.log.last().address.value();
        EXPECT_EQ(got.family, c.family);
        EXPECT_EQ(got.port, c.port);
        EXPECT_EQ(got.user_data[0], c.byte8);
        // user_data begins at byte 8, so its index 23 is byte 31, the last of the address.
        EXPECT_EQ(got.user_data[23], c.byte31);
        EXPECT_EQ(log.count("Getting packed struct with mismatch size"), c.warns ? 1 : 0);
    }
}

// Layout-2 argument checks of the socket subsession, and what comes back from the protocol.
TEST(socket_server, socket_arguments_and_results) {
    test::captured_log log;
    socket_fixture f;
    const std::uint32_t handle = f.open_fake_socket();
    const auto des = des8_arg(0) | des8_arg(1) | des8_arg(2);
    // A receive hands over the capacity; the callback sets the length to what arrived.
    const std::uint32_t buffer = f.buffer(100);
    EXPECT_EQ(f.send(11, ipc_args(0, 0, buffer, handle, des8_arg(2))), pending);
    // A copy, so the callback stays usable whatever is recorded or cleared later.
    const socket_call receive = f.log.last();
    EXPECT_EQ(receive.size, 100u);
    receive.done(40);
    EXPECT_EQ(f.length_of(buffer), 40u);
    // More than the capacity is cut to 100, and an error counts as nothing received, so the length
    // stays between 0 and the capacity.
    receive.done(500);
    EXPECT_EQ(f.length_of(buffer), 100u);
    receive.done(-36);
    EXPECT_EQ(f.length_of(buffer), 0u);
    // An empty write, a send to an address that is no descriptor, an unreadable buffer.
    f.log.calls.clear();
    EXPECT_EQ(f.send(14, ipc_args(0, 0, f.buffer(16), handle, des)), -6);
    EXPECT_EQ(f.send(16, ipc_args(0, 77, f.buffer(16, "ab", 2), handle, des8_arg(0) | des8_arg(2))), -6);
    EXPECT_EQ(f.send(9, ipc_args(0, 0, 0x10, handle, des)), -6);
    // The length package has two bytes where a four-byte word is needed.
    EXPECT_EQ(f.send(10, ipc_args(f.buffer(2, "ab", 2), 0, f.buffer(16), handle, des)), -6);
    EXPECT_EQ(f.send(18, ipc_args(0, f.buffer(16), f.buffer(16), handle, des)), -6);
    EXPECT_TRUE(f.log.calls.empty());
    // A send with a length package reads its flags from the package.
    const std::uint32_t package = f.buffer(4, "\x05\x00\x00\x00", 4);
    // The package works both ways: its 5 is read as the flags, and the same four bytes are handed
    // on as the cell for the count sent.
    EXPECT_EQ(f.send(8, ipc_args(package, 0, f.buffer(16, "abc", 3), handle, des)), pending);
    EXPECT_EQ(f.log.last().a, 5u);
    EXPECT_EQ(f.log.last().size, 3u);
    ASSERT_TRUE(f.log.last().count);
    EXPECT_EQ(f.log.last().count->size, 4u);
    // Accept: handle 0, a resolver's handle, its own handle and a slot past the table.
    const std::uint32_t resolver = f.open(40, fake_family, fake_protocol_number);
    EXPECT_EQ(f.send(21, ipc_args(0, 0, 0, handle)), -6);
    log.clear();
    // -8 is for a handle that cannot be filled: another kind of subsession, the listener itself or
    // a slot past the table. Handle 0 is a bad argument, -6.
    EXPECT_EQ(f.send(21, ipc_args(0, resolver, 0, handle)), -8);
    EXPECT_TRUE(log.has("Accepting provide non-socket handle!"));
    EXPECT_EQ(f.send(21, ipc_args(0, handle, 0, handle)), -8);
    EXPECT_EQ(f.send(21, ipc_args(0, 99, 0, handle)), -8);
    // An accept fills the blank socket, which then serves requests.
    const std::uint32_t blank = f.open_blank();
    // Without a socket a listen has nothing to work on and gives -18, while function 36 still
    // completes 0.
    EXPECT_EQ(f.send(22, ipc_args(1, 0, 0, blank)), -18);
    EXPECT_EQ(f.send(36, ipc_args(0, 0, 0, blank)), 0);
    EXPECT_EQ(f.send(21, ipc_args(0, blank, 0, handle)), 0);
    // The same handle now reaches the socket that the accept put in, and the listen that was
    // refused above is served.
    EXPECT_EQ(f.send(22, ipc_args(3, 0, 0, blank)), 0);
    EXPECT_EQ(f.log.last().op, "listen");
    // Option results: an encoded error and a length.
    const std::uint32_t option = f.buffer(16);
    // The encoded form of -6: the status becomes the error. A plain result such as 4 becomes the
    // length of the option buffer instead, with status 0.
    f.log.option_result = 0xFFFFFF06;
    EXPECT_EQ(f.send(24, ipc_args(3, option, 1, handle, des8_arg(1))), -6);
    f.log.option_result = 4;
    EXPECT_EQ(f.send(24, ipc_args(3, option, 1, handle, des8_arg(1))), 0);
    EXPECT_EQ(f.length_of(option), 4u);
    EXPECT_EQ(f.log.last().size, 16u);
    // Names: 32 bytes written, the length the protocol gave.
    const std::uint32_t name = f.buffer(32);
    // The fake answers with the length of an inet name, 12, and for the remote name with that of
    // inet6, 32. A buffer of 8 bytes is too small and gives -6.
    EXPECT_EQ(f.send(27, ipc_args(name, 0, 0, handle, des8_arg(0))), 0);
    EXPECT_EQ(f.length_of(name), 12u);
    EXPECT_EQ(f.send(28, ipc_args(name, 0, 0, handle, des8_arg(0))), 0);
    EXPECT_EQ(f.length_of(name), 32u);
    EXPECT_EQ(f.send(27, ipc_args(f.buffer(8), 0, 0, handle, des8_arg(0))), -6);
}

// Base behaviours of a socket that overrides nothing.
TEST(socket_server, base_socket_behaviour) {
    test::captured_log log;
    struct bare_socket final : sock::socket {};
    bare_socket s;
    // The base takes an option of family 1 and turns down family 2 with a log line; its get_option
    // answers 0, which is no bytes and no error.
    EXPECT_TRUE(s.set_option(5, 1, {}, 0));
    EXPECT_FALSE(s.set_option(5, 2, {}, 0));
    EXPECT_TRUE(log.has("Unhandled base option family 2 (id 5)"));
    EXPECT_EQ(s.get_option(1, 3, {}, 0), 0u);
    EXPECT_EQ(s.listen(1), -5);
    sock::protocol_description info;
    EXPECT_FALSE(s.get_info(info));
    // An error is packed as 0xFFFFFF00 with its positive value in the low byte: -6 gives
    // 0xFFFFFF06. With 0 in the low byte it is no error.
    EXPECT_EQ(sock::decode_option_error(sock::encode_option_error(-6)), -6);
    EXPECT_EQ(sock::encode_option_error(-6), 0xFFFFFF06u);
    EXPECT_FALSE(sock::is_option_error(0xFFFFFF00u));
}

TEST(socket_server, resolver_and_net_database_arguments) {
    socket_fixture f;
    const std::uint32_t resolver = f.open(40, fake_family, fake_protocol_number);
    // A 300-unit name does not fit the entry's buffer: the entry stays, the resolver is called.
    const std::uint32_t entry = f.buffer(564, std::string(564, 'z').data(), 564);
    f.log.calls.clear();
    // The name takes 600 bytes as 16-bit text, more than the 564 of the whole entry. The z filling
    // would show a single byte written before that was noticed.
    EXPECT_EQ(f.send(41, ipc_args(f.text16(std::u16string(300, u'a')), entry, 0, resolver,
                         des16_arg(0) | des8_arg(1))),
        pending);
    EXPECT_EQ(f.log.last().op, "get_by_name");
    EXPECT_EQ(f.contents(entry), std::string(564, 'z'));
    f.log.calls.clear();
    EXPECT_EQ(f.send(42, ipc_args(0, 44, 0, resolver, 0)), -6);
    EXPECT_TRUE(f.log.calls.empty());
    // A host name longer than the descriptor: an overflow, the descriptor untouched.
    const std::uint32_t small = f.client.buffer16(u"ab", 4);
    // "fakehost" has 8 units and the descriptor has room for 4.
    EXPECT_EQ(f.send(44, ipc_args(small, 0, 0, resolver, des16_arg(0))), -9);
    EXPECT_EQ(f.client.contents<char16_t>(small), u"ab");
    const std::uint32_t database = f.open(55, fake_family, fake_protocol_number);
    f.log.calls.clear();
    // A query needs both ends: an empty query and a missing result descriptor are each refused
    // before the database is asked.
    EXPECT_EQ(f.send(56, ipc_args(f.buffer(16), 0, f.buffer(16), database, des8_arg(0) | des8_arg(2))), -6);
    EXPECT_EQ(f.send(56, ipc_args(f.buffer(16, "q", 1), 0, 0, database, des8_arg(0) | des8_arg(2))), -6);
    EXPECT_TRUE(f.log.calls.empty());
}

TEST(socket_server, sms_sockets_send_and_keep_receives_pending) {
    test::captured_log log;
    socket_fixture f;
    const std::uint32_t handle = f.open_sms_socket();
    ASSERT_NE(handle, 0u);
    // The send completes at once with 0; the receive after it waits, because this socket never
    // gets data.
    EXPECT_EQ(f.send(9, ipc_args(0, 0, f.buffer(16, "hi", 2), handle, des8_arg(2))), 0);
    EXPECT_EQ(f.send(11, ipc_args(0, 0, f.buffer(16), handle, des8_arg(2))), pending);
    // Just the pair of command 1 and level 1 waits; changing either one completes 0.
    EXPECT_EQ(f.send(25, ipc_args(1, 0, 1, handle)), pending);
    EXPECT_EQ(f.send(25, ipc_args(1, 0, 2, handle)), 0);
    EXPECT_EQ(f.send(25, ipc_args(2, 0, 1, handle)), 0);
    const sock::saddress any{sock::family_sms, 0, {}};
    EXPECT_EQ(f.send(20, ipc_args(f.record(any), 0, 0, handle, des8_arg(0))), 0);
    EXPECT_TRUE(log.has("Socket bind stubbed to success"));
    // 256 alive at once, then -5 with the log line; a close makes room again.
    for (int i = 1; i < 256; i++) {
        // Reuses the memory that the pending requests above have their statuses in; nothing here
        // reads those again.
        f.reset_memory();
        ASSERT_NE(f.open_sms_socket(), 0u) << i;
    }
    f.reset_memory();
    log.clear();
    // The refusal is the protocol's own, with -5, and not the session's subsession limit, which
    // would give -4.
    EXPECT_EQ(f.open_sms_socket(), 0u);
    EXPECT_EQ(f.client.read(f.last_status), -5);
    EXPECT_TRUE(log.has("Number of SMS socket instances exceed maximum!"));
    EXPECT_TRUE(log.has("The protocol SMS Datagram does not support opening socket!"));
    // Closing handle 7 frees one socket of the 256 and its slot, and the next open gets both.
    EXPECT_EQ(f.send(29, ipc_args(0, 0, 0, 7)), 0);
    EXPECT_EQ(f.open_sms_socket(), 7u);
}

}  // namespace

// The internet family is the server's own too. A blank subsession closed while an accept on a
// TCP listener waits for it ends that accept with -3; the connection that arrives afterwards
// reaches nothing of the closed subsession, and the next accept takes it.
TEST(socket_server, a_blank_closed_under_a_waiting_inet_accept_ends_the_accept) {
    socket_fixture f;
    kernel_system &kern = *f.client.machine.kern;
    // Requests reach the server under the kernel lock, as from an executive call.
    const auto send = [&](std::int32_t function, kernel::ipc_arg args) {
        // Held through the whole send and the reading of the answer, as completions here come from
        // outside this thread.
        const std::lock_guard guard(kern.lock());
        return f.send(function, args);
    };
    const auto status_at = [&](std::uint32_t at) {
        const std::lock_guard guard(kern.lock());
        return f.client.read(at);
    };
    // The fixture's open sends without the lock, so this repeats its steps on top of the locked
    // send.
    const auto open = [&](std::int32_t function, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
        const std::uint32_t handle = f.record<std::uint32_t>(0);
        return send(function, ipc_args(a0, a1, a2, handle, des8_arg(3))) == 0 ? f.word_at(f.word_at(handle + 8)) : 0u;
    };
    // Polls for at most 5000 rounds of a millisecond or more and takes the lock just for the read,
    // so the completion can get in between. On a timeout it returns pending, and the test fails
    // rather than hangs.
    const auto wait_done = [&](std::uint32_t at) {
        std::int32_t s = pending;
        for (int i = 0; i < 5000 && s == pending; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            s = status_at(at);
        }
        return s;
    };
    using op = sock::socket_op;
    const std::uint32_t listener = open(f.number(sock::session_op::open_socket), sock::family_inet, 1, 6);
    ASSERT_NE(listener, 0u);
    sock::saddress at;
    at.family = sock::family_inet;
    // Port 0 lets the host choose a free one; it is read back after the bind, from byte 4 of the
    // local name.
    at.port = 0;
    const std::uint32_t loopback = 0x7F000001;
    std::memcpy(at.user_data, &loopback, 4);
    // The bind is not complete when the send returns, so the listen has to wait for its 0.
    EXPECT_EQ(send(f.number(op::bind), ipc_args(f.record(at), 0, 0, listener, des8_arg(0))), pending);
    EXPECT_EQ(wait_done(f.last_status), 0);
    EXPECT_EQ(send(f.number(op::listen), ipc_args(1, 0, 0, listener)), 0);
    const std::uint32_t name = f.buffer(32);
    EXPECT_EQ(send(f.number(op::local_name), ipc_args(name, 0, 0, listener, des8_arg(0))), 0);
    const std::string bound = f.contents(name);
    ASSERT_EQ(bound.size(), 12u);
    std::uint32_t port = 0;
    std::memcpy(&port, bound.data() + 4, 4);

    const std::uint32_t blank = open(f.number(sock::session_op::open_blank_socket), 0, 0, 0);
    // No peer has connected yet, so the accept waits, tied to the blank subsession it is to fill.
    EXPECT_EQ(send(f.number(op::accept), ipc_args(0, blank, 0, listener)), pending);
    const std::uint32_t orphaned = f.last_status;
    // Closes the target and not the listener; the accept must end now, or it would be left with a
    // slot that no longer exists.
    EXPECT_EQ(send(f.number(op::close), ipc_args(0, 0, 0, blank)), 0);
    EXPECT_EQ(status_at(orphaned), -3);

    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr *>(&to), sizeof(to)), 0);
    // Gives the listener time to see the connection while no accept is waiting, the moment when
    // one left over from the closed blank would have been used.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint32_t next = open(f.number(sock::session_op::open_blank_socket), 0, 0, 0);
    // The answer is not checked here: whether it completes inside the send depends on how far the
    // connection has got.
    send(f.number(op::accept), ipc_args(0, next, 0, listener));
    EXPECT_EQ(wait_done(f.last_status), 0);
    ::close(peer);
    EXPECT_EQ(send(f.number(op::close), ipc_args(0, 0, 0, next)), 0);
    EXPECT_EQ(send(f.number(op::close), ipc_args(0, 0, 0, listener)), 0);
}
