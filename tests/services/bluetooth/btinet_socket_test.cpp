// The Bluetooth sockets over the network: two instances of the Bluetooth stack (two middle
// men with their own queries sockets and port offsets, mutual friends in mode 1) on one kernel
// and one internet TCP protocol, talking over loopback as two emulators on one machine would.
// Requests are made under the kernel lock into guest memory, as the socket server makes them;
// completions come from the event loop and are read back from guest memory.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/state.h"
#include "kernel/kernel.h"
#include "services/bluetooth/protocols/bt_protocols.h"
#include "services/bluetooth/protocols/btinet_socket.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/socket/socket_server.h"
#include "support/ipc_client.h"
#include "support/loopback.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt;
using epoc::socket::guest_range;
using epoc::socket::saddress;
using ulmaro::test::free_udp_port;
using ulmaro::test::ipc_client;

namespace {

// The status that request() puts into guest memory and that wait() takes for "not completed yet".
// As a signed number it is -2147483647, far from the small error codes the tests expect.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// A block of Bluetooth's host ports (an instance's port offset) that this process holds: the
// tests run as parallel processes, so a fixed offset would have two of them listening on one
// host port. A block is claimed by an abstract local socket named after it, which the system
// frees with the process, and taken only if its host ports are free now.
class port_block {
public:
    // Tries random blocks until one is both claimed and free, at most 500 times. With 60 ports to
    // a block, the last candidate starts at 18000 + 60 * 115 = 24900 and ends at 24959, just below
    // the limit.
    port_block() {
        static std::mt19937 pick(std::random_device{}());
        for (int attempt = 0; attempt < 500 && claim_ < 0; attempt++) {
            // Blocks below 25000, where the guest tests' fixed offsets start.
            const std::uint32_t offset = 18000 + bluetooth_port_count * static_cast<std::uint32_t>(pick() % 116);
            // The name is claimed before the ports are probed, so two test processes cannot both
            // find the same block free and take it.
            if (claim(offset) && !ports_free(offset)) {
                ::close(claim_);
                // Back to -1, so that the loop goes on and the destructor does not close the
                // descriptor a second time.
                claim_ = -1;
            }
        }
        if (claim_ < 0) {
            // This marks the test as failed but does not leave it: the constructor returns and the
            // test body still runs.
            ADD_FAILURE() << "no free block of host ports";
        }
    }
    ~port_block() {
        if (claim_ >= 0) {
            ::close(claim_);
        }
    }
    // A copy would close the same descriptor twice and give up the claim while the other object
    // still relied on it.
    port_block(const port_block &) = delete;
    port_block &operator=(const port_block &) = delete;

    std::uint32_t offset() const { return offset_; }

private:
    // Binding fails while another live socket holds the same name, which is what makes the claim
    // exclusive. A failed attempt closes its descriptor and leaves the members as they were.
    bool claim(std::uint32_t offset) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        const std::string name = "ulmaro-bt-test-ports-" + std::to_string(offset);
        // The name starts at the second byte: the zero left in the first one makes it an abstract
        // name, with no file to clean up.
        std::memcpy(at.sun_path + 1, name.data(), name.size());
        // The length ends exactly after the name. In an abstract address every byte counted
        // belongs to the name, so passing the size of the whole structure would add the trailing
        // zeros to it.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<sockaddr *>(&at), size) != 0) {
            ::close(fd);
            return false;
        }
        // The descriptor stays open, because the claim lasts only as long as the socket does.
        claim_ = fd;
        offset_ = offset;
        return true;
    }
    // Binds a TCP socket to each port of the block in turn and closes it again, stopping at the
    // first that fails. The answer holds for that moment only; nothing keeps the host ports
    // afterwards.
    static bool ports_free(std::uint32_t offset) {
        bool free = true;
        for (std::uint32_t p = offset; p < offset + bluetooth_port_count && free; p++) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            // Lets a port count as free when only closed connections of an earlier test linger on
            // it. A port with a listener still fails to bind.
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<std::uint16_t>(p));
            // The address was left zero, so this asks for the port on all IPv4 interfaces.
            free = ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof(at)) == 0;
            ::close(fd);
        }
        return free;
    }

    int claim_ = -1;
    std::uint32_t offset_ = 0;
};

// The configuration of one instance. Mode 0 is netplay off; the tests that need peers use mode 1
// and list the other instances as friends, each by host address and queries port.
config::state netplay(std::uint32_t mode, std::uint32_t offset, std::uint16_t queries,
    std::vector<config::friend_entry> friends = {}) {
    config::state conf;
    conf.btnet_discovery_mode = mode;
    conf.btnet_port_offset = offset;
    conf.internet_bluetooth_port = queries;
    // Keeps the tests from asking a router for port mappings.
    conf.enable_upnp = false;
    conf.friends = std::move(friends);
    return conf;
}

// The six address bytes go to the front of the user data and the rest stays zero. Binds pass an
// empty device, which gives an all-zero address, so only the port and family matter there.
saddress bt_address(const device_address &device, std::uint32_t port, std::uint32_t family = 0x101) {
    saddress a{family, port, {}};
    std::memcpy(a.user_data, device.data(), device.size());
    return a;
}

// One instance's Bluetooth stack.
struct bt_stack {
    // The three protocols share one middle man, and so one set of Bluetooth ports, while the TCP
    // protocol is borrowed from the fixture and shared by all instances.
    bt_stack(const config::state &conf, kernel_system &kern, epoc::internet::inet_bridged_protocol &tcp,
        bool oldarch = false)
        : mm(std::make_unique<midman_inet>(conf, &kern.lock()))
        , link(oldarch, mm.get(), &tcp)
        , l2cap(oldarch, mm.get(), &tcp)
        , rfcomm(oldarch, mm.get(), &tcp) {}

    // Declared first because the protocols are built with its raw pointer; members are destroyed
    // in reverse order, so it also outlives them.
    std::unique_ptr<midman_inet> mm;
    btlink_inet_protocol link;
    l2cap_inet_protocol l2cap;
    rfcomm_inet_protocol rfcomm;
};

struct bt_fixture : ::testing::Test {
    bt_fixture()
        : kern(*client.machine.kern)
        , tcp(&kern, false, epoc::internet::protocol_tcp) {
        tcp.initialize_looper();
    }
    // Sockets go before the stacks, since a socket gives its port back to its stack's middle man
    // when it is destroyed. That happens under the kernel lock, like every other use of the
    // sockets here.
    ~bt_fixture() override {
        {
            const std::lock_guard guard(kern.lock());
            sockets.clear();
        }
        stacks.clear();
    }

    // Two instances that know each other, with the port offsets of blocks A and B.
    void two_instances() {
        // Both queries ports are chosen before either stack is built, because each configuration
        // has to name the other instance's port.
        const std::uint16_t qa = free_udp_port();
        const std::uint16_t qb = free_udp_port();
        stacks.push_back(std::make_unique<bt_stack>(netplay(1, offset_a, qa, {{"127.0.0.1", qb}}), kern, tcp));
        stacks.push_back(std::make_unique<bt_stack>(netplay(1, offset_b, qb, {{"127.0.0.1", qa}}), kern, tcp));
    }
    // With netplay off the queries port is 0, otherwise a free one is taken. The returned
    // reference stays good when more instances are added, because the vector holds pointers and
    // the stacks themselves do not move.
    bt_stack &one_instance(std::uint32_t mode, bool oldarch = false) {
        stacks.push_back(std::make_unique<bt_stack>(netplay(mode, offset_a, mode ? free_udp_port() : 0), kern, tcp,
            oldarch));
        return *stacks.back();
    }

    // The fixture owns the socket; the returned pointer is valid until the socket is removed from
    // the list. The result is null if the protocol made no socket of this type.
    btinet_socket *open(btlink_inet_protocol &protocol) {
        const std::lock_guard guard(kern.lock());
        sockets.push_back(protocol.make_socket(0x101, 3, 1));
        return dynamic_cast<btinet_socket *>(sockets.back().get());
    }

    // Allocates a fresh status block in guest memory for each request and marks it pending, so
    // that waits on two open requests, such as an accept and a connect, cannot be confused.
    epoc::notify_info request() {
        const std::uint32_t at = client.alloc(8);
        const std::uint32_t initial[2] = {0x80000001u, 2};
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(at, initial, 8);
        return epoc::notify_info(at, client.thr);
    }
    std::int32_t status(const epoc::notify_info &r) {
        const std::lock_guard guard(kern.lock());
        return client.read(r.sts);
    }
    // Polls about once a millisecond. The kernel lock is taken for each look only and is free
    // during the sleep, so that the event loop can complete the request. On a timeout the pending
    // value is returned, which fails a comparison with any expected code.
    std::int32_t wait(const epoc::notify_info &r, int ms = 20000) {
        for (int i = 0; i < ms; ++i) {
            const std::int32_t s = status(r);
            if (s != pending) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pending;
    }
    guest_range range(std::uint32_t size) { return guest_range{client.pr, client.alloc(size), size}; }
    std::vector<std::uint8_t> bytes(const guest_range &r, std::uint32_t count) {
        std::vector<std::uint8_t> out(count);
        const std::lock_guard guard(kern.lock());
        r.read(0, out.data(), count);
        return out;
    }
    // A failed read gives a value no test expects, so it cannot pass for a zero.
    std::uint32_t word(const guest_range &r) {
        const std::lock_guard guard(kern.lock());
        return r.read_value<std::uint32_t>().value_or(0xDEADBEEF);
    }

    // The lock is released before waiting: a completion that comes from the event loop needs it,
    // and holding it here would run into the timeout.
    std::int32_t bind(btinet_socket *s, const saddress &a) {
        const epoc::notify_info r = request();
        {
            const std::lock_guard guard(kern.lock());
            s->bind(a, r);
        }
        return wait(r);
    }
    // Returns as soon as the request is made, so a test can have an accept and a connect open
    // together and wait for each in turn.
    epoc::notify_info start_connect(btinet_socket *s, const saddress &a) {
        const epoc::notify_info r = request();
        const std::lock_guard guard(kern.lock());
        s->connect(a, r);
        return r;
    }
    std::int32_t listen(btinet_socket *s) {
        const std::lock_guard guard(kern.lock());
        return s->listen(1);
    }
    // An empty slot is added to the list and the accept fills it, so the fixture owns the accepted
    // socket as well.
    epoc::notify_info start_accept(btinet_socket *s, btinet_socket *&accepted) {
        const epoc::notify_info r = request();
        const std::lock_guard guard(kern.lock());
        sockets.emplace_back();
        s->accept(sockets.back(), r);
        // Read straight after the call, before any connection has come: the accept makes a blank
        // socket at once and the connection arrives in it later.
        accepted = dynamic_cast<btinet_socket *>(sockets.back().get());
        return r;
    }
    // Copies the text into guest memory, sends it from there and returns the completion code.
    std::int32_t send(btinet_socket *s, const std::string &text) {
        const guest_range data = range(static_cast<std::uint32_t>(text.size()));
        const epoc::notify_info r = request();
        {
            const std::lock_guard guard(kern.lock());
            EXPECT_TRUE(data.write(0, text.data(), data.size));
            s->send(data, std::nullopt, std::nullopt, 0, r);
        }
        return wait(r);
    }
    // Asks for a full buffer of the given size, so callers pass the exact length of the text they
    // expect. A failed request gives a marker text, which lets tests compare strings alone.
    std::string receive(btinet_socket *s, std::uint32_t size) {
        const guest_range data = range(size);
        const epoc::notify_info r = request();
        {
            const std::lock_guard guard(kern.lock());
            s->receive(data, std::nullopt, std::nullopt, 0, r, nullptr);
        }
        if (wait(r) != 0) {
            return "(failed)";
        }
        const std::vector<std::uint8_t> got = bytes(data, size);
        return std::string(got.begin(), got.end());
    }
    std::uint64_t get_option(btinet_socket *s, std::uint32_t option, std::uint32_t level, const guest_range &buffer,
        std::uint32_t size) {
        const std::lock_guard guard(kern.lock());
        return s->get_option(option, level, buffer, size);
    }
    // The host socket's own name.
    saddress host_name(btinet_socket *s) {
        // Asks the host socket beneath, so the port and family are those of the host and not the
        // Bluetooth ones. The socket must have a host socket, which those of the link manager
        // protocol do not.
        saddress a{};
        std::uint32_t length = 0;
        const std::lock_guard guard(kern.lock());
        s->host_socket()->local_name(a, length);
        return a;
    }

    // The client comes first because the kernel reference below it points into the client's
    // machine and the TCP protocol is built on that kernel.
    ipc_client client;
    kernel_system &kern;
    epoc::internet::inet_bridged_protocol tcp;
    // Declared before the stacks and sockets, so the blocks are held until those have gone.
    port_block block_a, block_b, block_c;
    const std::uint32_t offset_a = block_a.offset();
    const std::uint32_t offset_b = block_b.offset();
    const std::uint32_t offset_c = block_c.offset();
    std::vector<std::unique_ptr<bt_stack>> stacks;
    std::vector<std::unique_ptr<epoc::socket::socket>> sockets;
};

TEST_F(bt_fixture, rfcomm_between_two_instances_carries_data_both_ways_and_names_the_peers) {
    two_instances();
    bt_stack &a = *stacks[0];
    bt_stack &b = *stacks[1];
    btinet_socket *listener = open(a.rfcomm);
    ASSERT_EQ(bind(listener, bt_address({}, 5)), 0);
    // Bluetooth ports count from 1 and the host's block from its offset: with an offset of 18000,
    // port 5 would be host port 18004.
    EXPECT_EQ(host_name(listener).port, offset_a + 4);
    ASSERT_EQ(listen(listener), 0);
    btinet_socket *accepted = nullptr;
    // The accept is already waiting when the other side connects, and is checked only after the
    // connect has completed.
    const epoc::notify_info accept_request = start_accept(listener, accepted);
    ASSERT_NE(accepted, nullptr);

    btinet_socket *client_socket = open(b.rfcomm);
    // The target is the other instance's device address and Bluetooth port. The host address and
    // port behind them have to be found through the friends list.
    const epoc::notify_info connect_request = start_connect(client_socket, bt_address(a.mm->own_device_address, 5));
    ASSERT_EQ(wait(connect_request), 0);
    ASSERT_EQ(wait(accept_request), 0);

    EXPECT_EQ(send(client_socket, "hello"), 0);
    EXPECT_EQ(receive(accepted, 5), "hello");
    EXPECT_EQ(send(accepted, "world!"), 0);
    EXPECT_EQ(receive(client_socket, 6), "world!");

    saddress name{};
    std::uint32_t length = 0;
    {
        const std::lock_guard guard(kern.lock());
        ASSERT_EQ(client_socket->remote_name(name, length), 0);
    }
    // The names are Bluetooth addresses, although the connection underneath is TCP: the family,
    // port and device all have to be translated back.
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(name.family, 0x101u);
    EXPECT_EQ(name.port, 5u);
    EXPECT_EQ(std::memcmp(name.user_data, a.mm->own_device_address.data(), 6), 0);
    {
        const std::lock_guard guard(kern.lock());
        ASSERT_EQ(accepted->local_name(name, length), 0);
        EXPECT_EQ(name.port, 5u);
        EXPECT_EQ(std::memcmp(name.user_data, a.mm->own_device_address.data(), 6), 0);
        // The accepted side finds the friend behind the connection by its host port.
        ASSERT_EQ(accepted->remote_name(name, length), 0);
    }
    EXPECT_EQ(name.family, 0x101u);
    EXPECT_EQ(std::memcmp(name.user_data, b.mm->own_device_address.data(), 6), 0);
    // The listener and the accepted socket each count as a user of port 5. The port is free only
    // after both have gone, as checked below.
    EXPECT_EQ(a.mm->port_reference_count(5), 2u);
    {
        const std::lock_guard guard(kern.lock());
        sockets.clear();
    }
    EXPECT_FALSE(a.mm->port_in_use(5));
}

// C is listed before B on purpose. Choosing the first friend with the right host address would
// give C, so the test passes only if the peer's host port is matched against each friend's block
// of ports.
TEST_F(bt_fixture, remote_name_picks_the_friend_whose_ports_hold_the_connection) {
    // Three instances on one host: A's friends C and B share the address 127.0.0.1.
    const std::uint16_t qa = free_udp_port();
    const std::uint16_t qb = free_udp_port();
    const std::uint16_t qc = free_udp_port();
    stacks.push_back(std::make_unique<bt_stack>(netplay(1, offset_a, qa, {{"127.0.0.1", qc}, {"127.0.0.1", qb}}), kern, tcp));
    stacks.push_back(std::make_unique<bt_stack>(netplay(1, offset_b, qb, {{"127.0.0.1", qa}}), kern, tcp));
    stacks.push_back(std::make_unique<bt_stack>(netplay(1, offset_c, qc, {{"127.0.0.1", qa}}), kern, tcp));
    bt_stack &a = *stacks[0];
    bt_stack &b = *stacks[1];
    btinet_socket *listener = open(a.rfcomm);
    ASSERT_EQ(bind(listener, bt_address({}, 5)), 0);
    ASSERT_EQ(listen(listener), 0);
    btinet_socket *accepted = nullptr;
    const epoc::notify_info accept_request = start_accept(listener, accepted);
    // B's socket comes from its own Bluetooth port 3, B's host port offset + 2.
    btinet_socket *from_b = open(b.rfcomm);
    // The bind gives the connection a source port inside B's block. An unbound socket would not be
    // sure to have one.
    ASSERT_EQ(bind(from_b, bt_address({}, 3)), 0);
    ASSERT_EQ(wait(start_connect(from_b, bt_address(a.mm->own_device_address, 5))), 0);
    ASSERT_EQ(wait(accept_request), 0);
    saddress name{};
    std::uint32_t length = 0;
    const std::lock_guard guard(kern.lock());
    ASSERT_EQ(accepted->remote_name(name, length), 0);
    EXPECT_EQ(std::memcmp(name.user_data, b.mm->own_device_address.data(), 6), 0);
}

// A wrong family is refused as a bad argument, -6, while a target that cannot be found or routed
// gives -34, also when netplay is off.
TEST_F(bt_fixture, connects_that_cannot_reach_a_port_fail_with_could_not_connect) {
    two_instances();
    bt_stack &a = *stacks[0];
    bt_stack &b = *stacks[1];
    struct connect_case {
        const char *what;
        saddress target;
        std::int32_t expected;
    };
    // An address that neither instance has, so no friend can answer for it.
    device_address nobody{1, 2, 3, 4, 5, 6};
    const connect_case cases[] = {
        {"family 0", bt_address(a.mm->own_device_address, 5, 0), -6},
        {"routed port 0", bt_address(a.mm->own_device_address, 0), -34},
        {"no friend owns the address", bt_address(nobody, 5), -34},
    };
    // Each case gets a new socket, so one failed connect cannot influence the next.
    for (const connect_case &c : cases) {
        btinet_socket *s = open(b.rfcomm);
        EXPECT_EQ(wait(start_connect(s, c.target)), c.expected) << c.what;
    }
    bt_stack &off = one_instance(0);
    EXPECT_EQ(wait(start_connect(open(off.rfcomm), bt_address(a.mm->own_device_address, 5))), -34) << "mode 0";
}

// The host port is the offset plus the Bluetooth port less one. Port 60 is the highest accepted
// and lands on offset + 59; 61 is refused with -6.
TEST_F(bt_fixture, bind_maps_bluetooth_ports_onto_host_ports) {
    bt_stack &s = one_instance(1);
    btinet_socket *sixty = open(s.rfcomm);
    EXPECT_EQ(bind(sixty, bt_address({}, 60)), 0);
    EXPECT_EQ(host_name(sixty).port, offset_a + 59);
    EXPECT_EQ(host_name(sixty).family, 0x806u);
    // The any-address, for the peers of netplay.
    const std::uint8_t any[16] = {};
    EXPECT_EQ(std::memcmp(host_name(sixty).user_data, any, 16), 0);
    EXPECT_TRUE(s.mm->port_in_use(60));

    EXPECT_EQ(bind(open(s.rfcomm), bt_address({}, 61)), -6);
    // Another family is refused, but family 0 passes for a Bluetooth address, as the bind to port
    // 7 below shows.
    EXPECT_EQ(bind(open(s.rfcomm), bt_address({}, 5, 0x800)), -6);
    btinet_socket *family_zero = open(s.l2cap);
    EXPECT_EQ(bind(family_zero, bt_address({}, 7, 0)), 0);
    EXPECT_EQ(host_name(family_zero).port, offset_a + 6);

    // Port 0 asks for any free port. The choice starts at 21 and not at the lowest free number, so
    // the host port is offset + 20.
    btinet_socket *any_port = open(s.rfcomm);
    EXPECT_EQ(bind(any_port, bt_address({}, 0)), 0);
    EXPECT_EQ(any_port->bound_port(), 21);
    EXPECT_EQ(host_name(any_port).port, offset_a + 20);
    {
        const std::lock_guard guard(kern.lock());
        sockets.clear();
    }
    // Every port is given back with its socket, also those bound on a known host port.
    for (const std::uint16_t p : {7, 21, 60}) {
        EXPECT_FALSE(s.mm->port_in_use(p)) << p;
    }
}

// A second socket bound to a port (the host may report its clash only at listen) leaves the
// port to the socket that holds it when it goes, and a host socket that cannot bind yet (a
// blank socket's, before its accept) answers inside the call.
TEST_F(bt_fixture, a_port_bound_twice_stays_with_its_holder_and_blank_binds_answer) {
    bt_stack &s = one_instance(1);
    btinet_socket *holder = open(s.rfcomm);
    EXPECT_EQ(bind(holder, bt_address({}, 5)), 0);
    EXPECT_EQ(listen(holder), 0);
    btinet_socket *second = open(s.rfcomm);
    bind(second, bt_address({}, 5));
    {
        const std::lock_guard guard(kern.lock());
        // The second socket was the last one opened, so this destroys it alone and leaves the
        // holder in place.
        sockets.pop_back();
    }
    EXPECT_TRUE(s.mm->port_in_use(5));

    // The socket an accept made, its accept cancelled before any connection came.
    btinet_socket *blank = nullptr;
    // The accept makes the blank socket inside the call, and it outlives the cancelled request
    // because the fixture owns it.
    const epoc::notify_info accepting = start_accept(holder, blank);
    {
        const std::lock_guard guard(kern.lock());
        holder->cancel_accept();
    }
    ASSERT_NE(blank, nullptr);
    ASSERT_NE(blank->host_socket(), nullptr);
    // Only the sign is checked, since the exact code is not the point: the bind has to complete
    // with an error instead of staying pending. A timeout would also be negative, but would take
    // all of wait's rounds.
    EXPECT_LT(bind(blank, bt_address({}, 6)), 0);
    EXPECT_FALSE(s.mm->port_in_use(6));
    (void)accepting;

    // A bind that failed holds nothing: neither a port another socket holds since, nor one
    // picked for it, is let go for it when it goes.
    btinet_socket *six = open(s.rfcomm);
    EXPECT_EQ(bind(six, bt_address({}, 6)), 0);
    EXPECT_EQ(listen(six), 0);
    EXPECT_LT(bind(blank, bt_address({}, 6)), 0);
    // With port 0 a port is picked before the host bind fails. It would be 21, the first choice,
    // so the next line checks that 21 was given back.
    EXPECT_LT(bind(blank, bt_address({}, 0)), 0);
    EXPECT_FALSE(s.mm->port_in_use(21));
    {
        const std::lock_guard guard(kern.lock());
        // Another socket was opened after the blank one, so it is no longer last and has to be
        // found by its pointer.
        std::erase_if(sockets, [&](const auto &socket) { return socket.get() == blank; });
    }
    EXPECT_TRUE(s.mm->port_in_use(6));
}

// A host address of this machine other than loopback, or nothing.
std::optional<sockaddr_in> outside_address() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<sockaddr_in> found;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // An interface without an address has a null pointer here, and the list also holds entries
        // of other families.
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
            // In host byte order the top byte is the first number of the address, so this leaves
            // out the whole 127 network and not just 127.0.0.1.
            if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) {
                // Copied out, because the list is freed before the function returns.
                found = *in;
                break;
            }
        }
    }
    freeifaddrs(list);
    return found;
}

// Makes a real blocking TCP connection and closes it at once. The address family decides the kind
// of socket, so it serves for both IPv6 and IPv4 targets.
bool tcp_connects(sockaddr *to, socklen_t size) {
    const int fd = ::socket(to->sa_family, SOCK_STREAM, 0);
    const bool ok = ::connect(fd, to, size) == 0;
    ::close(fd);
    return ok;
}

// With netplay off the host socket must be bound to the IPv6 loopback address. That is checked
// twice: by the name the host reports, and by connecting from loopback and from another address of
// this machine.
TEST_F(bt_fixture, with_netplay_off_a_listening_socket_is_reachable_on_loopback_only) {
    bt_stack &s = one_instance(0);
    btinet_socket *listener = open(s.rfcomm);
    ASSERT_EQ(bind(listener, bt_address({}, 5)), 0);
    ASSERT_EQ(listen(listener), 0);
    EXPECT_TRUE(s.mm->port_in_use(5));
    const saddress host = host_name(listener);
    // Only a usable port is asked for here; the number itself is read back and used for the
    // connections below.
    ASSERT_NE(host.port, 0u);
    std::uint8_t loopback[16] = {};
    loopback[15] = 1;
    EXPECT_EQ(std::memcmp(host.user_data, loopback, 16), 0);

    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(static_cast<std::uint16_t>(host.port));
    local.sin6_addr = in6addr_loopback;
    EXPECT_TRUE(tcp_connects(reinterpret_cast<sockaddr *>(&local), sizeof(local)));
    std::optional<sockaddr_in> outside = outside_address();
    if (!outside) {
        // The loopback checks above have already run, so only the last part is skipped on such a
        // machine.
        GTEST_SKIP() << "no address other than loopback on this machine";
    }
    outside->sin_port = htons(static_cast<std::uint16_t>(host.port));
    EXPECT_FALSE(tcp_connects(reinterpret_cast<sockaddr *>(&*outside), sizeof(*outside)));
}

TEST_F(bt_fixture, options_answer_from_their_tables) {
    bt_stack &eka2 = one_instance(1);
    bt_stack &eka1 = one_instance(1, true);
    // One four-byte buffer serves all cases. The short-buffer cases pass a smaller size with it,
    // and that size alone must cause the refusal.
    const guest_range buffer = range(4);
    struct option_case {
        const char *what;
        btlink_inet_protocol *protocol;
        std::uint32_t level;
        std::uint32_t option;
        std::uint32_t size;
        // The number of bytes written, 4 for an answered option; 0 when the socket has no answer
        // for this level and option; or an encoded error.
        std::uint64_t answer;
        std::uint32_t value;   // read back when the answer is 4
    };
    const std::uint64_t short_buffer = epoc::socket::encode_option_error(-1);
    // The order of the cases matters: every successful free-channel query claims a port, so the
    // first gives 21 and the next 22.
    const option_case cases[] = {
        {"L2CAP option 0", &eka2.l2cap, 0x1012, 0, 4, 4, 1020},
        {"L2CAP option 2", &eka2.l2cap, 0x1012, 2, 4, 4, 1020},
        {"L2CAP option 1", &eka2.l2cap, 0x1012, 1, 4, 0, 0},
        {"L2CAP short buffer", &eka2.l2cap, 0x1012, 0, 3, short_buffer, 0},
        {"link count EKA2", &eka2.l2cap, 0x1011, 3, 4, 4, 0},
        {"link count EKA2 option 0", &eka2.l2cap, 0x1011, 0, 4, 0, 0},
        {"link count EKA1", &eka1.l2cap, 0x1011, 0, 4, 4, 0},
        {"link count EKA1 option 3", &eka1.l2cap, 0x1011, 3, 4, 0, 0},
        {"link count short buffer", &eka2.l2cap, 0x1011, 3, 2, short_buffer, 0},
        {"RFCOMM free channel", &eka2.rfcomm, 0x1013, 1, 4, 4, 21},
        {"RFCOMM free channel again", &eka2.rfcomm, 0x1013, 1, 4, 4, 22},
        {"RFCOMM short buffer", &eka2.rfcomm, 0x1013, 1, 3, short_buffer, 0},
        {"RFCOMM option 2", &eka2.rfcomm, 0x1013, 2, 4, 0, 0},
        {"other level", &eka2.rfcomm, 0x100, 1, 4, 0, 0},
        {"control socket", &eka2.link, 0x1012, 0, 4, 0, 0},
    };
    for (const option_case &c : cases) {
        {
            const std::lock_guard guard(kern.lock());
            // A pattern no option returns. Where the answer is not 4 it must still be there
            // afterwards, which shows that refused and unknown options write nothing.
            EXPECT_TRUE(buffer.write_value(std::uint32_t{0xAAAAAAAA}));
        }
        // Each case opens its own socket, and the fixture keeps them all open to the end of the
        // test, so a channel claimed by an earlier case is not given back in between.
        EXPECT_EQ(get_option(open(*c.protocol), c.option, c.level, buffer, c.size), c.answer) << c.what;
        EXPECT_EQ(word(buffer), c.answer == 4 ? c.value : 0xAAAAAAAA) << c.what;
    }
    // The short buffer claimed no port: the next free one is still 23.
    EXPECT_FALSE(eka2.mm->port_in_use(23));
    // Pins the raw value that the table compares with, as the helper that makes it would otherwise
    // be checked only against itself.
    EXPECT_EQ(short_buffer, 0xFFFFFF01u);
}

TEST_F(bt_fixture, ioctls_of_the_socket_level) {
    bt_stack &s = one_instance(1);
    btinet_socket *control = open(s.link);
    const guest_range buffer = range(8);
    // Reads the status under the same lock as the call, without waiting. The command therefore has
    // to complete inside the call; one that did so later would be seen as pending.
    const auto ioctl = [&](std::uint32_t command, std::uint32_t level, const guest_range &into) {
        const epoc::notify_info r = request();
        const std::lock_guard guard(kern.lock());
        control->ioctl(command, r, into, into.size, into.size, level);
        return client.read(r.sts);
    };
    {
        const std::lock_guard guard(kern.lock());
        EXPECT_TRUE(buffer.write_value(std::uint32_t{7}));
    }
    EXPECT_EQ(ioctl(15, 0x1010, buffer), 0);
    {
        const std::lock_guard guard(kern.lock());
        // Clears the buffer between storing and fetching, so the 7 read back can only have come
        // from the socket.
        EXPECT_TRUE(buffer.write_value(std::uint32_t{0}));
    }
    EXPECT_EQ(ioctl(14, 0x1010, buffer), 0);
    EXPECT_EQ(word(buffer), 7u);
    EXPECT_EQ(ioctl(25, 0x1010, buffer), 0);
    EXPECT_EQ(std::memcmp(bytes(buffer, 6).data(), s.mm->own_device_address.data(), 6), 0);
    EXPECT_EQ(ioctl(0, 0x1011, buffer), 0);
    EXPECT_EQ(ioctl(99, 0x1010, buffer), -5) << "a command the socket does not know is refused at once";
    EXPECT_EQ(ioctl(1, 0x1011, buffer), -5);
    // An answer that is not written fails its request: a buffer too short for it with
    // KErrOverflow, a descriptor that did not resolve (no range) with KErrBadDescriptor.
    const guest_range two = range(2);
    for (const std::uint32_t command : {14u, 25u}) {
        EXPECT_EQ(ioctl(command, 0x1010, two), -9) << command;
        EXPECT_EQ(ioctl(command, 0x1010, guest_range{}), -38) << command;
    }
}

// A link manager socket has no host socket beneath it. Requests that need one must still complete,
// with -5, or their caller would wait for ever.
TEST_F(bt_fixture, sockets_without_a_host_socket_answer_not_supported) {
    bt_stack &s = one_instance(1);
    btinet_socket *control = open(s.link);
    EXPECT_EQ(control->host_socket(), nullptr);
    EXPECT_EQ(bind(control, bt_address({}, 5)), -5);
    EXPECT_EQ(wait(start_connect(control, bt_address(s.mm->own_device_address, 5))), -5);
    EXPECT_EQ(send(control, "x"), -5);
    EXPECT_EQ(receive(control, 1), "(failed)");
    EXPECT_EQ(listen(control), -5);
    btinet_socket *accepted = nullptr;
    EXPECT_EQ(wait(start_accept(control, accepted)), -5);
    saddress name{};
    std::uint32_t length = 0;
    // Held to the end of the test: the remaining calls answer directly and nothing is waited for
    // any more.
    const std::lock_guard guard(kern.lock());
    EXPECT_EQ(control->remote_name(name, length), -5);
    // The own name needs no host socket.
    EXPECT_EQ(control->local_name(name, length), 0);
    EXPECT_EQ(length, 20u);
    const guest_range value = range(4);
    // Setting an option is accepted even here, also for numbers and levels that look unlike any
    // the other tests use.
    EXPECT_TRUE(control->set_option(1, 0xFFFFFFFE, value, 4));
    EXPECT_TRUE(control->set_option(0x997, 0x2020, value, 4));
}

// Three bytes are sent and 64 asked for, so a receive that insisted on filling its buffer would
// never complete. The flags change only the count that is reported, not when the request
// completes.
TEST_F(bt_fixture, l2cap_receive_completes_on_what_arrived) {
    two_instances();
    bt_stack &a = *stacks[0];
    bt_stack &b = *stacks[1];
    btinet_socket *listener = open(a.l2cap);
    ASSERT_EQ(bind(listener, bt_address({}, 9)), 0);
    ASSERT_EQ(listen(listener), 0);
    btinet_socket *accepted = nullptr;
    const epoc::notify_info accept_request = start_accept(listener, accepted);
    btinet_socket *client_socket = open(b.l2cap);
    ASSERT_EQ(wait(start_connect(client_socket, bt_address(a.mm->own_device_address, 9))), 0);
    ASSERT_EQ(wait(accept_request), 0);

    struct receive_case {
        const char *what;
        std::uint32_t flags;
        std::uint32_t expected_count;
    };
    // The caller that asked for a full buffer reads 0; one that asked for any data keeps the count.
    for (const receive_case &c : {receive_case{"full buffer", 0, 0}, receive_case{"one or more", 0x20000000, 3}}) {
        ASSERT_EQ(send(client_socket, "abc"), 0) << c.what;
        const guest_range data = range(64);
        const guest_range count = range(4);
        const epoc::notify_info r = request();
        // Starts at a value that fails the check below, so the test notices if the callback did
        // not run.
        std::int64_t seen = -100;
        {
            const std::lock_guard guard(kern.lock());
            // The marker tells a count that was written as 0 apart from one that was never
            // touched.
            EXPECT_TRUE(count.write_value(std::uint32_t{0x55}));
            accepted->receive(data, count, std::nullopt, c.flags, r, [&seen](std::int64_t got) { seen = got; });
        }
        ASSERT_EQ(wait(r), 0) << c.what;
        EXPECT_EQ(word(count), c.expected_count) << c.what;
        EXPECT_GE(seen, 0) << c.what;
        const std::vector<std::uint8_t> got = bytes(data, 3);
        EXPECT_EQ(std::string(got.begin(), got.end()), "abc") << c.what;
    }
    // A failed read leaves the count alone: a blank socket has no host socket to read from.
    std::unique_ptr<btinet_socket> blank = a.l2cap.make_blank_socket();
    const guest_range count = range(4);
    const epoc::notify_info r = request();
    // Starts at 0 here, because this time the callback has to deliver the error code.
    std::int64_t seen = 0;
    {
        const std::lock_guard guard(kern.lock());
        EXPECT_TRUE(count.write_value(std::uint32_t{0x55}));
        blank->receive(range(8), count, std::nullopt, 0, r, [&seen](std::int64_t got) { seen = got; });
    }
    EXPECT_EQ(wait(r), -5);
    EXPECT_EQ(seen, -5);
    EXPECT_EQ(word(count), 0x55u);
    // The guard is declared after the blank socket and would be released before it at the end of
    // the scope. The explicit reset destroys the socket while the lock is still held.
    const std::lock_guard guard(kern.lock());
    blank.reset();
}

// The protocols are only asked about themselves and no socket is opened, so netplay is off, the
// TCP protocol's looper is not set up and a fixed port offset cannot clash with other tests.
TEST(bt_protocols, registered_protocols_describe_themselves) {
    ipc_client client;
    kernel_system &kern = *client.machine.kern;
    epoc::internet::inet_bridged_protocol tcp(&kern, false, epoc::internet::protocol_tcp);
    midman_inet mm(netplay(0, 15000, 0), &kern.lock());
    const btlink_inet_protocol link(true, &mm, &tcp);
    const l2cap_inet_protocol l2cap(true, &mm, &tcp);
    const rfcomm_inet_protocol rfcomm(true, &mm, &tcp);
    struct description {
        const epoc::socket::protocol *protocol;
        std::u16string name;
        std::uint32_t id;
        std::int32_t message_size;
    };
    // Each protocol must list just one family and one id. The link manager alone has a message
    // size of 1, where the other two give -1.
    for (const description &d : {description{&link, u"BTLinkManager", 0x99, 1}, description{&l2cap, u"L2CAP", 0x100, -1},
             description{&rfcomm, u"RFCOMM", 3, -1}}) {
        EXPECT_EQ(d.protocol->name(), d.name);
        EXPECT_EQ(d.protocol->family_ids(), std::vector<std::uint32_t>{0x101});
        EXPECT_EQ(d.protocol->protocol_ids(), std::vector<std::uint32_t>{d.id});
        EXPECT_EQ(d.protocol->version(), 0x10000u);
        EXPECT_EQ(d.protocol->message_size(), d.message_size);
        EXPECT_TRUE(d.protocol->oldarch);
    }
}

}  // namespace
