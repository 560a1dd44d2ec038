// Guest TCP and UDP sockets of the internet family against real peers on the loopback: plain
// POSIX sockets on the test thread, independent of libuv. Requests are made under the kernel
// lock as the socket server makes them; completions come from the looper thread and are read
// from guest memory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "kernel/thread.h"
#include "services/internet/protocols/inet_host_resolver.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/internet/protocols/inet_socket.h"
#include "looper/stream_write.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "support/memory_bound.h"
#include "vfs/host_descriptor_pool.h"

using namespace ulmaro;
using namespace ulmaro::epoc::internet;
using namespace ulmaro::test;
using ulmaro::epoc::socket::guest_range;
using ulmaro::epoc::socket::saddress;

namespace {

constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// A peer socket on the test thread.
struct peer_fd {
    explicit peer_fd(int fd = -1) : fd(fd) {}
    ~peer_fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    peer_fd(peer_fd &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    int fd;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t port_of(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
}

peer_fd listening_peer(int family = AF_INET) {
    peer_fd p(::socket(family, SOCK_STREAM, 0));
    if (family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        ::bind(p.fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    } else {
        const sockaddr_in a = loopback(0);
        ::bind(p.fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a));
    }
    ::listen(p.fd, 4);
    return p;
}

peer_fd connect_peer(std::uint16_t port) {
    peer_fd p(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in a = loopback(port);
    EXPECT_EQ(::connect(p.fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)), 0);
    return p;
}

void send_all(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

std::string recv_exactly(int fd, std::size_t count, std::chrono::milliseconds pause = {}) {
    std::string out;
    char chunk[65536];
    while (out.size() < count) {
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof(chunk), count - out.size()), 0);
        if (n <= 0) {
            break;
        }
        out.append(chunk, static_cast<std::size_t>(n));
        if (pause.count()) {
            std::this_thread::sleep_for(pause);
        }
    }
    return out;
}

std::string pattern(std::size_t size, unsigned seed = 1) {
    std::string out(size, '\0');
    std::uint32_t x = seed;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

saddress inet_address(std::uint32_t ipv4, std::uint32_t port) {
    saddress a;
    a.family = epoc::socket::family_inet;
    a.port = port;
    std::memcpy(a.user_data, &ipv4, 4);
    return a;
}

std::uint32_t ipv4_of(const saddress &a) {
    std::uint32_t v = 0;
    std::memcpy(&v, a.user_data, 4);
    return v;
}

// A socket the test owns: destroyed under the kernel lock, as the socket server destroys it.
struct owned {
    std::unique_ptr<epoc::socket::socket> p;
    kernel_system *kern = nullptr;

    owned(std::unique_ptr<epoc::socket::socket> made, kernel_system *k) : p(std::move(made)), kern(k) {}
    owned(owned &&) = default;
    ~owned() { reset(); }
    void reset() {
        if (p) {
            const std::lock_guard guard(kern->lock());
            p.reset();
        }
    }
    epoc::socket::socket *operator->() const { return p.get(); }
    epoc::socket::socket &operator*() const { return *p; }
    explicit operator bool() const { return p != nullptr; }
};

struct inet_fixture : ::testing::Test {
    inet_fixture()
        : kern(*client.machine.kern)
        , mapper(std::make_shared<host_port_mapper>())
        , tcp(&kern, false, protocol_tcp, mapper)
        , udp(&kern, false, protocol_udp, mapper) {
        big = client.machine.make_data(client.pr, big_size);
    }

    template <typename F>
    auto locked(F &&f) {
        const std::lock_guard guard(kern.lock());
        return f();
    }

    owned make(inet_bridged_protocol &p, std::uint32_t family = epoc::socket::family_inet) {
        return owned(locked([&] {
            return p.make_socket(family, p.protocol_id,
                p.protocol_id == protocol_tcp ? epoc::socket::socket_type_stream : epoc::socket::socket_type_datagram);
        }), &kern);
    }
    owned make_tcp() { return make(tcp); }
    owned blank() { return owned(nullptr, &kern); }
    static inet_socket &inet(const owned &s) { return static_cast<inet_socket &>(*s); }

    // A fresh pending request status in guest memory.
    epoc::notify_info request() {
        const std::uint32_t at = client.alloc(8);
        const std::uint32_t initial[2] = {0x80000001u, 2};
        client.pr->get_memory().write(at, initial, 8);
        return epoc::notify_info(at, client.thr);
    }
    std::int32_t status(const epoc::notify_info &r) {
        return locked([&] { return client.read(r.sts); });
    }
    // Waits for the looper to complete the request; pending when it never does.
    std::int32_t wait(const epoc::notify_info &r) {
        for (int i = 0; i < 10000; ++i) {
            const std::int32_t s = status(r);
            if (s != pending) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pending;
    }
    // The request's status once the looper has had a moment with it.
    std::int32_t wait_briefly(const epoc::notify_info &r) {
        for (int i = 0; i < 20; ++i) {
            const std::int32_t s = status(r);
            if (s != pending) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pending;
    }
    guest_range range(std::uint32_t address, std::uint32_t size) { return guest_range{client.pr, address, size}; }
    guest_range cell() { return range(client.alloc(4), 4); }
    std::string bytes_at(std::uint32_t address, std::uint32_t size) {
        std::string out(size, '\0');
        locked([&] { return client.pr->get_memory().read(address, out.data(), size); });
        return out;
    }
    std::uint32_t word_at(const guest_range &r) {
        return locked([&] { return r.read_value<std::uint32_t>().value_or(0xDEADBEEF); });
    }

    // What the resolver answers for the name, which it must resolve.
    epoc::socket::name_entry look_up(epoc::socket::host_resolver &resolver, const std::u16string &name) {
        const std::uint32_t entry = client.alloc(sizeof(epoc::socket::name_entry));
        epoc::socket::name_entry e;
        e.name_length_word = static_cast<std::uint32_t>(name.size());
        std::copy(name.begin(), name.end(), e.name);
        locked([&] { return client.pr->get_memory().write(entry, &e, sizeof(e)); });
        const epoc::notify_info r = request();
        locked([&] { resolver.get_by_name(range(entry, sizeof(e)), r); });
        EXPECT_EQ(wait(r), 0);
        return locked([&] { return range(entry, sizeof(e)).read_value<epoc::socket::name_entry>().value(); });
    }

    std::int32_t connect(epoc::socket::socket &s, const saddress &to) {
        const epoc::notify_info r = request();
        locked([&] { s.connect(to, r); });
        return wait(r);
    }
    std::int32_t bind(epoc::socket::socket &s, const saddress &at) {
        const epoc::notify_info r = request();
        locked([&] { s.bind(at, r); });
        return wait(r);
    }
    // A guest socket connected to a fresh peer, and the peer's end.
    std::pair<owned, peer_fd> connected_pair() {
        peer_fd server = listening_peer();
        auto s = make_tcp();
        EXPECT_EQ(connect(*s, inet_address(0x7F000001, port_of(server.fd))), 0);
        peer_fd accepted(::accept(server.fd, nullptr, nullptr));
        return {std::move(s), std::move(accepted)};
    }
    struct receive_call {
        epoc::notify_info req;
        guest_range length;
        std::uint32_t buffer;
    };
    receive_call receive(epoc::socket::socket &s, std::uint32_t size, std::uint32_t flags = 0, std::uint32_t at = 0) {
        receive_call c{request(), cell(), at ? at : client.alloc(std::max<std::uint32_t>(size, 1))};
        locked([&] { s.receive(range(c.buffer, size), c.length, std::nullopt, flags, c.req, nullptr); });
        return c;
    }
    std::uint32_t option(epoc::socket::socket &s, std::uint32_t id) {
        const guest_range out = cell();
        const std::uint64_t got = locked([&] { return s.get_option(id, 1, out, 4); });
        EXPECT_EQ(got, 4u);
        return word_at(out);
    }

    static constexpr std::uint32_t big_size = 0x280000;
    ipc_client client;
    kernel_system &kern;
    std::shared_ptr<host_port_mapper> mapper;
    inet_bridged_protocol tcp;
    inet_bridged_protocol udp;
    std::uint32_t big = 0;
};

TEST_F(inet_fixture, stream_receives_wait_for_their_size_and_keep_the_rest_for_the_next) {
    auto [s, peer] = connected_pair();
    const receive_call first = receive(*s, 100);
    const std::string data = pattern(120);
    send_all(peer.fd, data.substr(0, 60));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(status(first.req), pending) << "60 of 100 bytes must not complete a blocking receive";
    send_all(peer.fd, data.substr(60));
    ASSERT_EQ(wait(first.req), 0);
    EXPECT_EQ(word_at(first.length), 100u);
    EXPECT_EQ(bytes_at(first.buffer, 100), data.substr(0, 100));
    // The 20 bytes beyond it wait in the socket: the bytes-pending option counts them.
    EXPECT_EQ(inet(s).buffered(), 20u);
    EXPECT_EQ(option(*s, 7), 20u);
    // A blocking receive of 30 waits for 10 more; then one-or-more is served at once.
    const receive_call second = receive(*s, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(status(second.req), pending);
    const std::string more = pattern(15, 7);
    send_all(peer.fd, more);
    ASSERT_EQ(wait(second.req), 0);
    EXPECT_EQ(bytes_at(second.buffer, 30), data.substr(100) + more.substr(0, 10));
    const receive_call third = receive(*s, 64, epoc::socket::receive_one_or_more);
    EXPECT_EQ(status(third.req), 0) << "served from what is buffered, inside the call";
    EXPECT_EQ(word_at(third.length), 5u);
    EXPECT_EQ(bytes_at(third.buffer, 5), more.substr(10));
    // A receive of size 0 completes at once; the peer's close ends a receive with -25.
    EXPECT_EQ(status(receive(*s, 0).req), 0);
    const receive_call last = receive(*s, 10);
    ::close(std::exchange(peer.fd, -1));
    EXPECT_EQ(wait(last.req), -25);
    EXPECT_EQ(word_at(last.length), 0u);
}

// The peer sends less than a receive asks for and ends the stream: the receive completes with
// what came before the end, and the end comes to the next receive, which finds nothing left.
TEST_F(inet_fixture, the_end_of_the_stream_delivers_what_came_before_it) {
    for (const bool receive_first : {true, false}) {
        SCOPED_TRACE(receive_first);
        auto [s, peer] = connected_pair();
        const std::string data = pattern(60, 3);
        std::optional<receive_call> first;
        if (receive_first) {
            first = receive(*s, 100);
        }
        send_all(peer.fd, data);
        ::close(std::exchange(peer.fd, -1));
        if (!receive_first) {
            // The end arrives with nobody waiting: both wait in the socket.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            first = receive(*s, 100);
        }
        ASSERT_EQ(wait(first->req), 0);
        EXPECT_EQ(word_at(first->length), 60u);
        EXPECT_EQ(bytes_at(first->buffer, 60), data);
        const receive_call second = receive(*s, 100);
        EXPECT_EQ(wait(second.req), -25);
        EXPECT_EQ(word_at(second.length), 0u);
        EXPECT_EQ(wait(receive(*s, 100, epoc::socket::receive_one_or_more).req), -25) << "the end stays";
    }
}

// A receive on a socket that never connected, stream or datagram, is not left waiting for
// bytes nothing would bring: a stream one ends at once with -18.
TEST_F(inet_fixture, a_receive_on_a_socket_that_never_connected_ends_at_once) {
    auto s = make_tcp();
    const receive_call r = receive(*s, 10);
    EXPECT_EQ(wait(r.req), -18);
    EXPECT_EQ(word_at(r.length), 0u);
}

TEST_F(inet_fixture, a_reset_ends_a_receive_with_minus_36) {
    auto [s, peer] = connected_pair();
    const receive_call r = receive(*s, 10);
    const linger hard{1, 0};
    setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ::close(std::exchange(peer.fd, -1));
    EXPECT_EQ(wait(r.req), -36);
}

TEST_F(inet_fixture, megabytes_arrive_whole_and_in_order_both_ways) {
    auto [s, peer] = connected_pair();
    // 2 MiB from the guest at once to a reader that takes its time.
    const std::string out = pattern(0x200000, 3);
    locked([&] { return client.pr->get_memory().write(big, out.data(), static_cast<std::uint32_t>(out.size())); });
    const epoc::notify_info sent = request();
    const guest_range count = cell();
    locked([&] { s->send(range(big, 0x200000), count, std::nullopt, 0, sent); });
    const std::string got = recv_exactly(peer.fd, out.size(), std::chrono::milliseconds(1));
    ASSERT_EQ(wait(sent), 0);
    EXPECT_EQ(word_at(count), 0x200000u);
    EXPECT_TRUE(got == out) << "stream corrupted on the way out";
    // 2 MiB from the peer into guest receives of 1 MiB: nothing beyond the buffer is dropped.
    const std::string in = pattern(0x200000, 5);
    std::thread writer([&] { send_all(peer.fd, in); });
    std::string received;
    for (int i = 0; i < 2; ++i) {
        const receive_call r = receive(*s, 0x100000, 0, big);
        ASSERT_EQ(wait(r.req), 0);
        ASSERT_EQ(word_at(r.length), 0x100000u);
        received += bytes_at(big, 0x100000);
    }
    writer.join();
    EXPECT_TRUE(received == in) << "stream corrupted on the way in";
}

namespace {

// Keeps the host socket under a guest socket to a small send buffer, so that its writes back
// up after a few kilobytes rather than after what the kernel's tuning would take.
void small_send_buffer(const inet_socket &s) {
    uv_os_fd_t fd = -1;
    ASSERT_EQ(uv_fileno(s.host_handle(), &fd), 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
}

}  // namespace

// A send cancelled while its bytes wait still goes out: its write's completion belongs to it,
// not to the send that follows, which completes once its own bytes are out.
TEST_F(inet_fixture, a_cancelled_sends_write_does_not_complete_the_next_send) {
    auto [s, peer] = connected_pair();
    small_send_buffer(inet(s));
    // The peer's buffer stays as it is (the kernel would grow it as the test reads): with the
    // small send buffer the kernel holds far less than one send.
    const int fixed = 0x10000;
    setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &fixed, sizeof(fixed));
    constexpr std::uint32_t size = 0x80000;
    const std::string first = pattern(size, 1);
    const std::string second = pattern(size, 2);
    locked([&] {
        client.pr->get_memory().write(big, first.data(), size);
        return client.pr->get_memory().write(big + size, second.data(), size);
    });
    const epoc::notify_info a = request();
    locked([&] { s->send(range(big, size), std::nullopt, std::nullopt, 0, a); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(status(a), pending) << "the peer reads nothing yet";
    locked([&] { s->cancel_send(); });
    EXPECT_EQ(status(a), -3);
    const epoc::notify_info b = request();
    const guest_range count = cell();
    locked([&] { s->send(range(big + size, size), count, std::nullopt, 0, b); });
    // The peer takes the first send and a little more: its write is done, the second's not.
    const std::string head = recv_exactly(peer.fd, size + 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(status(b), pending) << "most of the second send has not left";
    const std::string rest = recv_exactly(peer.fd, size - 1000);
    ASSERT_EQ(wait(b), 0);
    EXPECT_EQ(word_at(count), size);
    EXPECT_TRUE(head + rest == first + second) << "the cancelled send's bytes go first, then the next's";
}

// A guest that sends, cancels and sends again to a peer that reads nothing: a send is taken
// only as far as the connection's bound has room, so what the host keeps for the connection
// stays within the bound, and the sends past it wait until they are cancelled. Once the peer
// reads, what was taken arrives, and a send completes again.
TEST_F(inet_fixture, sends_cancelled_to_a_peer_that_reads_nothing_keep_the_host_within_the_bound) {
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    auto [s, peer] = connected_pair();
    small_send_buffer(inet(s));
    constexpr std::uint32_t chunk = 0x10000;
    int cancelled = 0;
    for (int i = 0; i < 48; i++) {
        const epoc::notify_info r = request();
        locked([&] { s->send(range(big, chunk), std::nullopt, std::nullopt, 0, r); });
        std::int32_t last = pending;
        for (int polls = 0; polls < 20 && (last = status(r)) == pending; polls++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (last == pending) {
            locked([&] { s->cancel_send(); });
            last = status(r);
            cancelled++;
        }
        ASSERT_TRUE(last == 0 || last == -3) << last;
        // The part being written is freed whole once it is out.
        ASSERT_LE(libuv::unsent_bytes_in_all(), held_before + libuv::max_unsent_bytes + libuv::write_piece_size)
            << "the host took more than the bound after " << i + 1 << " sends";
    }
    EXPECT_GT(cancelled, 16) << "3 MiB asked of a bound of 1 MiB";

    // The peer reads: the last send goes out behind everything taken before it.
    const std::string marker = "the last send";
    locked([&] { return client.pr->get_memory().write(big + chunk, marker.data(), static_cast<std::uint32_t>(marker.size())); });
    const epoc::notify_info last = request();
    const guest_range count = cell();
    locked([&] { s->send(range(big + chunk, static_cast<std::uint32_t>(marker.size())), count, std::nullopt, 0, last); });
    std::string got;
    char buffer[65536];
    while (got.size() < marker.size() || got.compare(got.size() - marker.size(), marker.size(), marker) != 0) {
        const ssize_t n = ::recv(peer.fd, buffer, sizeof(buffer), 0);
        ASSERT_GT(n, 0) << "the stream ended before the last send";
        got.append(buffer, static_cast<std::size_t>(n));
        ASSERT_LE(got.size(), 48u * chunk + marker.size());
    }
    EXPECT_EQ(wait(last), 0);
    EXPECT_EQ(word_at(count), marker.size());
    s.reset();
    for (int i = 0; i < 1000 && libuv::unsent_bytes_in_all() > held_before; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(libuv::unsent_bytes_in_all(), held_before) << "what was sent is given back";
}

// A non-blocking send takes what the socket takes at once and the host holds nothing for it:
// a large one reports the part that went, and once the socket is full a send completes with
// -1000 and reports 0. The peer gets exactly the parts reported.
TEST_F(inet_fixture, non_blocking_sends_take_what_the_socket_takes_at_once) {
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    auto [s, peer] = connected_pair();
    small_send_buffer(inet(s));
    const std::string data = pattern(big_size, 4);
    locked([&] { return client.pr->get_memory().write(big, data.data(), big_size); });
    const guest_range one = cell();
    locked([&] { return one.write_value(std::uint32_t{1}); });
    ASSERT_TRUE(locked([&] { return s->set_option(4, 1, one, 4); }));
    std::string expected;
    std::int32_t code = 0;
    for (int i = 0; i < 100 && code == 0; i++) {
        const epoc::notify_info r = request();
        const guest_range count = cell();
        locked([&] { s->send(range(big, big_size), count, std::nullopt, 0, r); });
        code = wait(r);
        const std::uint32_t taken = word_at(count);
        if (code == 0) {
            EXPECT_GT(taken, 0u);
            EXPECT_LT(taken, big_size) << "the socket took all of it at once";
            expected += data.substr(0, taken);
        } else {
            EXPECT_EQ(taken, 0u);
        }
        EXPECT_LE(libuv::unsent_bytes_in_all(), held_before);
    }
    EXPECT_EQ(code, -1000);
    EXPECT_TRUE(recv_exactly(peer.fd, expected.size()) == expected);
}

// A non-blocking send without a count cell could not tell the guest of a part: it is all or
// nothing. While the socket takes bytes it goes on as a blocking send, its rest queued within
// the bounds, and completes once all of it is out; once the socket is full it completes at once
// with -1000, and none of its bytes reach the peer.
TEST_F(inet_fixture, a_non_blocking_send_without_a_count_is_all_or_nothing) {
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    auto [s, peer] = connected_pair();
    small_send_buffer(inet(s));
    const std::string data = pattern(big_size, 6);
    locked([&] { return client.pr->get_memory().write(big, data.data(), big_size); });
    const guest_range one = cell();
    locked([&] { return one.write_value(std::uint32_t{1}); });
    ASSERT_TRUE(locked([&] { return s->set_option(4, 1, one, 4); }));

    const epoc::notify_info whole = request();
    locked([&] { s->send(range(big, big_size), std::nullopt, std::nullopt, 0, whole); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(status(whole), pending) << "the peer reads nothing yet: the send is not all out";
    EXPECT_LE(libuv::unsent_bytes_in_all(), held_before + libuv::max_unsent_bytes + libuv::write_piece_size);
    // A peer that waits in vain gives up.
    const timeval limit{10, 0};
    setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string got;
    std::thread reader([&] { got = recv_exactly(peer.fd, big_size); });
    EXPECT_EQ(wait(whole), 0);
    reader.join();
    EXPECT_TRUE(got == data) << got.size() << " of " << big_size << " bytes";

    // Filled by sends that report their count, the socket takes nothing more: a send without
    // one is refused whole.
    std::string expected;
    for (std::int32_t code = 0; code == 0;) {
        const epoc::notify_info r = request();
        const guest_range count = cell();
        locked([&] { s->send(range(big, big_size), count, std::nullopt, 0, r); });
        code = wait(r);
        expected += data.substr(0, word_at(count));
        ASSERT_TRUE(code == 0 || code == -1000) << code;
    }
    const epoc::notify_info refused = request();
    locked([&] { s->send(range(big + 1, 1000), std::nullopt, std::nullopt, 0, refused); });
    EXPECT_EQ(wait(refused), -1000);
    EXPECT_TRUE(recv_exactly(peer.fd, expected.size()) == expected);
    const int flags = ::fcntl(peer.fd, F_GETFL);
    ::fcntl(peer.fd, F_SETFL, flags | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char extra[16];
    EXPECT_EQ(::recv(peer.fd, extra, sizeof(extra), 0), -1) << "nothing of the refused send went";
}

// 24 connections whose peers never read hold the budget of unsent bytes with sends of 8 MiB:
// a 25th connection, whose peer reads, still sends its 8 MiB whole. With nothing of its own
// queued it waits for its own socket, not for the others to give room back.
TEST_F(inet_fixture, a_reading_connections_send_completes_while_unread_connections_hold_the_budget) {
    constexpr std::uint32_t asked = 8u << 20;
    constexpr int unread = 24;
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    const std::uint32_t data = client.machine.make_data(client.pr, asked);
    const std::string bytes = pattern(asked, 12);
    locked([&] { return client.pr->get_memory().write(data, bytes.data(), asked); });
    peer_fd server(::socket(AF_INET, SOCK_STREAM, 0));
    const int small = 4096;
    setsockopt(server.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const sockaddr_in at = loopback(0);
    ::bind(server.fd, reinterpret_cast<const sockaddr *>(&at), sizeof(at));
    ::listen(server.fd, unread);
    const saddress to = inet_address(0x7F000001, port_of(server.fd));
    std::vector<owned> sockets;
    std::vector<peer_fd> peers;
    std::vector<epoc::notify_info> sends;
    for (int i = 0; i < unread; i++) {
        sockets.push_back(make_tcp());
        ASSERT_EQ(connect(*sockets.back(), to), 0);
        peers.emplace_back(::accept(server.fd, nullptr, nullptr));
        sends.push_back(request());
        locked([&] { sockets.back()->send(range(data, asked), std::nullopt, std::nullopt, 0, sends.back()); });
    }
    ASSERT_TRUE(tcp.looper->drain(5000));
    EXPECT_GT(libuv::unsent_bytes_in_all(), held_before + libuv::max_unsent_bytes_in_all - libuv::core_unsent_reserve -
        libuv::max_unsent_bytes) << "the unread connections hold the guests' part of the budget";

    auto [reading, reader] = connected_pair();
    const epoc::notify_info sent = request();
    const guest_range count = cell();
    locked([&] { reading->send(range(data, asked), count, std::nullopt, 0, sent); });
    std::string got;
    std::thread drain([&, fd = reader.fd] { got = recv_exactly(fd, asked); });
    std::int32_t code = pending;
    for (int i = 0; i < 20000 && (code = status(sent)) == pending; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(code, 0) << "the reading connection's send did not complete";
    if (code == pending) {
        locked([&] { reading->cancel_send(); });
        ::shutdown(reader.fd, SHUT_RDWR);
    }
    drain.join();
    EXPECT_EQ(word_at(count), code == 0 ? asked : 0u);
    EXPECT_TRUE(got == bytes) << got.size() << " of " << asked << " bytes";
    for (int i = 0; i < unread; i++) {
        EXPECT_EQ(status(sends[i]), pending);
        locked([&] { sockets[i]->cancel_send(); });
    }
}

// A guest that writes 8 MiB in sends that each complete, to a peer that reads slowly through a
// small window, and closes at once: the host's socket still holds much of it at the close, and
// every byte reaches the peer, which then sees the end of the stream, not a reset. The closed
// connection gives its descriptor share and its room back once it is done.
TEST_F(inet_fixture, a_close_right_after_the_sends_delivers_every_byte) {
    constexpr std::uint32_t total = 8u << 20;
    constexpr std::uint32_t chunk = 64u << 10;
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    const std::uint32_t data = client.machine.make_data(client.pr, total);
    const std::string bytes = pattern(total, 13);
    locked([&] { return client.pr->get_memory().write(data, bytes.data(), total); });
    peer_fd server(::socket(AF_INET, SOCK_STREAM, 0));
    const int window = 16384;
    setsockopt(server.fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    const sockaddr_in at = loopback(0);
    ::bind(server.fd, reinterpret_cast<const sockaddr *>(&at), sizeof(at));
    ::listen(server.fd, 1);
    auto s = make_tcp();
    ASSERT_EQ(connect(*s, inet_address(0x7F000001, port_of(server.fd))), 0);
    peer_fd peer(::accept(server.fd, nullptr, nullptr));
    std::string got;
    int end_errno = 0;
    std::thread reader([&] {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(peer.fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                end_errno = n == 0 ? 0 : errno;
                return;
            }
            got.append(buffer, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (std::uint32_t at_byte = 0; at_byte < total; at_byte += chunk) {
        const epoc::notify_info r = request();
        locked([&] { s->send(range(data + at_byte, chunk), std::nullopt, std::nullopt, 0, r); });
        ASSERT_EQ(wait(r), 0) << at_byte;
    }
    uv_os_fd_t fd = -1;
    int queued = 0;
    ASSERT_EQ(uv_fileno(inet(s).host_handle(), &fd), 0);
    ::ioctl(fd, SIOCOUTQ, &queued);
    EXPECT_GT(queued, 0) << "the host's socket holds part of the sends at the close";
    s.reset();
    reader.join();
    EXPECT_EQ(end_errno, 0) << "the stream ended with " << std::strerror(end_errno);
    EXPECT_TRUE(got == bytes) << got.size() << " of " << total << " bytes";
    uv_loop_t *loop = tcp.looper->get_loop();
    for (int i = 0; i < 1000 && libuv::closing_connections(loop) > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(libuv::closing_connections(loop), 0u) << "the closed connection is done";
    EXPECT_LE(libuv::unsent_bytes_in_all(), held_before);
}

// Connections whose peer accepts and never reads, each asked to send 16 MiB: the host takes
// what the budget of unsent bytes has room for and the sends stay pending, so its memory keeps
// within the budget and a fixed amount per connection, for 64 connections and then 1,000.
// Cancelled, the sends end with -3.
TEST_F(inet_fixture, connections_whose_peers_never_read_share_one_budget) {
    constexpr std::uint32_t asked = 16u << 20;
    constexpr std::size_t counts[] = {64, 1000};
    // A guest socket and its peer's end each take a descriptor: the socket share of the limit
    // must hold 1,000.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit raised{std::min<rlim_t>(std::max<rlim_t>(limit.rlim_cur, 8192), limit.rlim_max), limit.rlim_max};
    setrlimit(RLIMIT_NOFILE, &raised);
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    const std::uint32_t data = client.machine.make_data(client.pr, asked);
    const std::string bytes = pattern(asked, 11);
    locked([&] { return client.pr->get_memory().write(data, bytes.data(), asked); });

    peer_fd server(::socket(AF_INET, SOCK_STREAM, 0));
    const int small = 4096;
    setsockopt(server.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const sockaddr_in at = loopback(0);
    ::bind(server.fd, reinterpret_cast<const sockaddr *>(&at), sizeof(at));
    ::listen(server.fd, 128);
    const saddress to = inet_address(0x7F000001, port_of(server.fd));

    std::vector<owned> sockets;
    std::vector<peer_fd> peers;
    std::vector<epoc::notify_info> sends;
    test::memory_bound_detail::reset_resident_peak();
    const std::uint64_t before = test::memory_bound_detail::status_bytes("VmRSS");
    const auto growth = [&] {
        const std::uint64_t peak = test::memory_bound_detail::status_bytes("VmHWM");
        return peak - std::min(before, peak);
    };
    // The sockets' own records, handles and tasks, a few KiB each, besides the budget.
    constexpr std::uint64_t per_connection = 32u << 10;
    for (const std::size_t count : counts) {
        if (count > host_descriptor_pool::share_of_host_limit() - 8) {
            GTEST_SKIP() << "the descriptor limit holds too few sockets for " << count << " connections";
        }
        while (sockets.size() < count) {
            sockets.push_back(make_tcp());
            ASSERT_TRUE(sockets.back()) << sockets.size();
            ASSERT_EQ(connect(*sockets.back(), to), 0) << sockets.size();
            peers.emplace_back(::accept(server.fd, nullptr, nullptr));
            ASSERT_GE(peers.back().fd, 0);
            small_send_buffer(inet(sockets.back()));
        }
        // In steps, so that a host that copies whole sends stops the test early.
        while (sends.size() < count) {
            const std::size_t step_end = std::min(count, sends.size() + 16);
            for (std::size_t i = sends.size(); i < step_end; i++) {
                sends.push_back(request());
                locked([&] { sockets[i]->send(range(data, asked), std::nullopt, std::nullopt, 0, sends.back()); });
            }
            ASSERT_TRUE(tcp.looper->drain(5000));
            ASSERT_LE(libuv::unsent_bytes_in_all(), held_before + libuv::max_unsent_bytes_in_all);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // The sanitizers keep freed memory and shadow of their own: there the budget tells.
            ASSERT_LT(growth(), libuv::max_unsent_bytes_in_all + count * per_connection + (16u << 20))
                << "resident memory grew by " << (growth() >> 20) << " MiB with " << sends.size() << " sends";
#endif
        }
        for (const epoc::notify_info &r : sends) {
            ASSERT_EQ(status(r), pending) << "the peers read nothing";
        }
        EXPECT_GT(libuv::unsent_bytes_in_all(), held_before + libuv::max_unsent_bytes_in_all / 2)
            << "the budget is taken up";
    }
    for (std::size_t i = 0; i < sockets.size(); i++) {
        locked([&] { sockets[i]->cancel_send(); });
        EXPECT_EQ(status(sends[i]), -3);
    }
    // Closed, the connections keep what they took for their peers; once the peers go, the
    // connections end and give their room back.
    sockets.clear();
    ASSERT_TRUE(tcp.looper->drain(5000));
    EXPECT_EQ(libuv::closing_connections(tcp.looper->get_loop()), sends.size());
    peers.clear();
    for (int i = 0; i < 5000 && (libuv::unsent_bytes_in_all() > held_before ||
                                    libuv::closing_connections(tcp.looper->get_loop()) > 0); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(libuv::unsent_bytes_in_all(), held_before) << "closed connections give their room back";
    EXPECT_EQ(libuv::closing_connections(tcp.looper->get_loop()), 0u);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(inet_fixture, connect_outcomes_blocking_and_not) {
    peer_fd refused = listening_peer();
    const std::uint16_t closed_port = port_of(refused.fd);
    ::close(std::exchange(refused.fd, -1));
    auto s = make_tcp();
    EXPECT_EQ(connect(*s, inet_address(0x7F000001, closed_port)), -16);
    EXPECT_EQ(inet(s).connect_error(), -16);
    // A send the host refuses reports nothing sent.
    const guest_range count = cell();
    locked([&] { return count.write_value(std::uint32_t{77}); });
    const epoc::notify_info refused_send = request();
    locked([&] { s->send(range(client.alloc(8), 8), count, std::nullopt, 0, refused_send); });
    EXPECT_EQ(wait(refused_send), -2);
    EXPECT_EQ(word_at(count), 0u);
    // Non-blocking: at once -1000, then the outcome is reported by the next connect.
    auto nb = make_tcp();
    const guest_range one = cell();
    locked([&] { return one.write_value(std::uint32_t{1}); });
    ASSERT_TRUE(locked([&] { return nb->set_option(4, 1, one, 4); }));
    EXPECT_EQ(connect(*nb, inet_address(0x7F000001, closed_port)), -1000);
    std::int32_t next = -1000;
    for (int i = 0; i < 1000 && next == -1000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        next = connect(*nb, inet_address(0x7F000001, closed_port));
    }
    EXPECT_EQ(next, -16);
    EXPECT_EQ(connect(*nb, inet_address(0x7F000001, closed_port)), -1000) << "a third connect starts anew";
    // A UDP socket cannot listen; a family that is not internet is refused.
    auto u = make(udp);
    EXPECT_EQ(locked([&] { return u->listen(1); }), -5);
    saddress odd = inet_address(0x7F000001, 1);
    odd.family = 0x101;
    EXPECT_EQ(connect(*s, odd), -6);
    // Binding to a port beyond 16 bits.
    EXPECT_EQ(bind(*make_tcp(), inet_address(0x7F000001, 65536)), -40);
}

TEST_F(inet_fixture, accept_fills_the_blank_socket_and_a_closed_blank_cancels_the_accept) {
    auto listener = make_tcp();
    ASSERT_EQ(bind(*listener, inet_address(0x7F000001, 0)), 0);
    ASSERT_EQ(locked([&] { return listener->listen(4); }), 0);
    saddress at;
    std::uint32_t length = 0;
    ASSERT_EQ(locked([&] { return listener->local_name(at, length); }), 0);
    EXPECT_EQ(length, 12u);
    const auto port = static_cast<std::uint16_t>(at.port);

    // The blank subsession closed while the accept waits: the accept ends with -3, and the
    // connection that comes later reaches nothing freed.
    owned orphan = blank();
    const epoc::notify_info orphaned = request();
    locked([&] { listener->accept(orphan.p, orphaned); });
    ASSERT_TRUE(orphan);
    orphan.reset();
    EXPECT_EQ(status(orphaned), -3);
    peer_fd early = connect_peer(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The next accept takes the waiting connection; a second one meanwhile is refused.
    owned slot = blank();
    const epoc::notify_info accepted = request();
    locked([&] { listener->accept(slot.p, accepted); });
    owned other = blank();
    const epoc::notify_info second = request();
    locked([&] { listener->accept(other.p, second); });
    EXPECT_EQ(wait(accepted), 0);
    EXPECT_EQ(wait(second), -46);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(inet(slot).is_connected());
    send_all(early.fd, "ping");
    const receive_call r = receive(*slot, 4);
    ASSERT_EQ(wait(r.req), 0);
    EXPECT_EQ(bytes_at(r.buffer, 4), "ping");

    // The listener closed while an accept waits: the blank keeps an unopened socket.
    owned last = blank();
    const epoc::notify_info waiting = request();
    locked([&] { listener->accept(last.p, waiting); });
    listener.reset();
    EXPECT_EQ(status(waiting), -3);
    EXPECT_EQ(locked([&] { return last->listen(1); }), -18);
}

TEST_F(inet_fixture, a_datagram_larger_than_the_receive_is_cut_and_names_its_sender) {
    auto u = make(udp);
    ASSERT_EQ(bind(*u, inet_address(0x7F000001, 0)), 0);
    saddress at;
    std::uint32_t length = 0;
    ASSERT_EQ(locked([&] { return u->local_name(at, length); }), 0);
    peer_fd peer(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in peer_at = loopback(0);
    ::bind(peer.fd, reinterpret_cast<const sockaddr *>(&peer_at), sizeof(peer_at));

    const receive_call r{request(), cell(), client.alloc(16)};
    const guest_range source = range(client.alloc(32), 32);
    locked([&] { u->receive(range(r.buffer, 10), r.length, source, 0, r.req, nullptr); });
    const std::string datagram = pattern(100, 9);
    const sockaddr_in to = loopback(static_cast<std::uint16_t>(at.port));
    ::sendto(peer.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    ASSERT_EQ(wait(r.req), 0);
    EXPECT_EQ(word_at(r.length), 10u);
    EXPECT_EQ(bytes_at(r.buffer, 10), datagram.substr(0, 10));
    const saddress from = locked([&] { return source.read_value<saddress>().value(); });
    EXPECT_EQ(from.family, epoc::socket::family_inet);
    EXPECT_EQ(from.port, port_of(peer.fd));
    EXPECT_EQ(ipv4_of(from), 0x7F000001u);

    // And back to the sender, which sees the guest's bytes.
    const epoc::notify_info sent = request();
    const guest_range count = cell();
    locked([&] { u->send(range(r.buffer, 10), count, from, 0, sent); });
    ASSERT_EQ(wait(sent), 0);
    EXPECT_EQ(word_at(count), 10u);
    char echo[32] = {};
    EXPECT_EQ(::recv(peer.fd, echo, sizeof(echo), 0), 10);
    EXPECT_EQ(std::string(echo, 10), datagram.substr(0, 10));
    // With no destination ever given the send fails.
    auto fresh = make(udp);
    const epoc::notify_info nowhere = request();
    locked([&] { fresh->send(range(r.buffer, 10), std::nullopt, std::nullopt, 0, nowhere); });
    EXPECT_EQ(wait(nowhere), -2);
}

// An empty datagram is a datagram: its receive completes with length 0, and the next one is
// received as usual.
TEST_F(inet_fixture, an_empty_datagram_is_received_with_length_0) {
    auto u = make(udp);
    ASSERT_EQ(bind(*u, inet_address(0x7F000001, 0)), 0);
    saddress at;
    std::uint32_t length = 0;
    ASSERT_EQ(locked([&] { return u->local_name(at, length); }), 0);
    peer_fd peer(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in to = loopback(static_cast<std::uint16_t>(at.port));
    for (const std::string &datagram : {std::string(), std::string("after the empty one")}) {
        const receive_call r = receive(*u, 64);
        locked([&] { return r.length.write_value(std::uint32_t{77}); });
        ::sendto(peer.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
        ASSERT_EQ(wait(r.req), 0) << datagram.size();
        EXPECT_EQ(word_at(r.length), datagram.size());
        EXPECT_EQ(bytes_at(r.buffer, static_cast<std::uint32_t>(datagram.size())), datagram);
    }
}

TEST_F(inet_fixture, a_host_table_name_resolves_to_a_substitute_that_reaches_the_real_port) {
    peer_fd server = listening_peer();
    const std::uint16_t real_port = port_of(server.fd);
    client.machine.conf.hosts["example.test"] = "127.0.0.1:" + std::to_string(real_port);
    auto resolver = locked([&] { return tcp.make_host_resolver(epoc::socket::family_inet, protocol_tcp); });
    const auto lookup = [&](const std::u16string &name) { return look_up(*resolver, name); };
    const epoc::socket::name_entry first = lookup(u"example.test");
    EXPECT_EQ(first.address.family, epoc::socket::family_inet);
    EXPECT_EQ(ipv4_of(first.address), 0xC6120001u);
    EXPECT_EQ(first.address.port, 0u);
    EXPECT_EQ(first.address_length_word & 0xFFFFFF, 12u);
    EXPECT_EQ(first.flags, 0u);
    EXPECT_EQ(ipv4_of(lookup(u"example.test").address), 0xC6120001u) << "the same pair, the same substitute";

    // Any port of the substitute reaches the configured one; the peer reads as the substitute.
    auto s = make_tcp();
    ASSERT_EQ(connect(*s, inet_address(0xC6120001u, 4321)), 0);
    peer_fd accepted(::accept(server.fd, nullptr, nullptr));
    EXPECT_GE(accepted.fd, 0);
    saddress remote;
    std::uint32_t length = 0;
    ASSERT_EQ(locked([&] { return s->remote_name(remote, length); }), 0);
    EXPECT_EQ(ipv4_of(remote), 0xC6120001u);
    EXPECT_EQ(remote.port, 4321u);

    // A name the table does not send elsewhere resolves as the host says; IPv6 only on 0x806.
    EXPECT_EQ(ipv4_of(lookup(u"127.0.0.1").address), 0x7F000001u);
    auto resolver6 = locked([&] { return tcp.make_host_resolver(epoc::socket::family_inet6, protocol_tcp); });
    std::swap(resolver, resolver6);
    EXPECT_EQ(lookup(u"::1").address.family, epoc::socket::family_inet6);
    std::swap(resolver, resolver6);
    const epoc::notify_info after = request();
    locked([&] { resolver->next(range(client.alloc(564), 564), after); });
    EXPECT_EQ(status(after), -25);
}

TEST_F(inet_fixture, an_ipv6_host_table_name_resolves_to_a_documentation_range_substitute) {
    peer_fd server = listening_peer(AF_INET6);
    const std::uint16_t real_port = port_of(server.fd);
    client.machine.conf.hosts["six.test"] = "[::1]:" + std::to_string(real_port);
    auto resolver = locked([&] { return tcp.make_host_resolver(epoc::socket::family_inet6, protocol_tcp); });
    const epoc::socket::name_entry found = look_up(*resolver, u"six.test");
    // 2001:db8:: with the first index, 1, as a little-endian word in the last four bytes.
    const std::uint8_t substitute[24] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(found.address.family, epoc::socket::family_inet6);
    EXPECT_EQ(std::memcmp(found.address.user_data, substitute, sizeof(substitute)), 0);
    EXPECT_EQ(found.address.port, 0u);
    EXPECT_EQ(found.address_length_word & 0xFFFFFF, 32u);

    // Any port of the substitute reaches the configured one on ::1; the peer reads as the
    // substitute.
    auto s = make(tcp, epoc::socket::family_inet6);
    saddress to = found.address;
    to.port = 80;
    ASSERT_EQ(connect(*s, to), 0);
    peer_fd accepted(::accept(server.fd, nullptr, nullptr));
    EXPECT_GE(accepted.fd, 0);
    saddress remote;
    std::uint32_t length = 0;
    ASSERT_EQ(locked([&] { return s->remote_name(remote, length); }), 0);
    EXPECT_EQ(remote.family, epoc::socket::family_inet6);
    EXPECT_EQ(std::memcmp(remote.user_data, substitute, sizeof(substitute)), 0);
    EXPECT_EQ(remote.port, 80u);
}

TEST_F(inet_fixture, select_completes_on_data_and_cancels_and_refuses_a_second) {
    auto [s, peer] = connected_pair();
    const auto select = [&](std::uint32_t wanted, std::uint32_t length = 4) {
        const std::uint32_t word = client.buffer8(std::string(reinterpret_cast<const char *>(&wanted), 4), 4);
        const std::uint32_t data = static_cast<std::uint32_t>(client.read(word + 8));
        const epoc::notify_info r = request();
        locked([&] { s->ioctl(1, r, range(data, 4), length, 4, 1); });
        return std::pair{r, range(data, 4)};
    };
    const auto [waiting, word] = select(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(status(waiting), pending);
    EXPECT_EQ(status(select(1).first), -14);
    send_all(peer.fd, "x");
    EXPECT_EQ(wait(waiting), 0);
    EXPECT_EQ(word_at(word), 1u);
    // The byte is still there: readable at once. Cancelled: -3. Wrong command or size.
    const auto [readable, unused] = select(1);
    EXPECT_EQ(wait(readable), 0);
    const receive_call drain = receive(*s, 1);
    ASSERT_EQ(wait(drain.req), 0);
    const auto [cancelled, unused2] = select(1);
    locked([&] { s->cancel_ioctl(); });
    EXPECT_EQ(status(cancelled), -3);
    const epoc::notify_info other = request();
    locked([&] { s->ioctl(2, other, cell(), 4, 4, 1); });
    EXPECT_EQ(status(other), -5);
    EXPECT_EQ(status(select(1, 2).first), -6);
}

TEST_F(inet_fixture, readiness_is_seen_for_a_host_descriptor_above_1023) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200) {
        GTEST_SKIP() << "the host allows too few descriptors";
    }
    const rlimit raised{std::max<rlim_t>(limit.rlim_cur, 1200), limit.rlim_max};
    setrlimit(RLIMIT_NOFILE, &raised);
    std::vector<peer_fd> dummies;
    while (dummies.empty() || dummies.back().fd < 1030) {
        dummies.emplace_back(::open("/dev/null", O_RDONLY));
        ASSERT_GE(dummies.back().fd, 0);
    }
    auto [s, peer] = connected_pair();
    uv_os_fd_t fd = -1;
    uv_fileno(inet(s).host_handle(), &fd);
    EXPECT_GT(fd, 1023);
    send_all(peer.fd, "x");
    std::uint32_t seen = 0;
    for (int i = 0; i < 1000 && !(seen & condition_readable); ++i) {
        seen = option(*s, 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(seen & condition_readable);
    dummies.clear();
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(inet_fixture, a_destroyed_socket_ends_every_pending_request_and_a_dead_requester_gets_nothing) {
    auto [s, peer] = connected_pair();
    // A receive whose thread has died: the data that comes writes nothing.
    const receive_call dead = receive(*s, 4);
    locked([&] { client.thr->set_state(kernel::thread_state::stopped); return 0; });
    send_all(peer.fd, "late");
    // Taken off the host socket by the looper (nothing is left pending there or buffered).
    for (int i = 0; i < 30000 && option(*s, 7) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    locked([&] { client.thr->set_state(kernel::thread_state::ready); return 0; });
    EXPECT_EQ(status(dead.req), pending);
    EXPECT_NE(bytes_at(dead.buffer, 4), "late");

    // Every kind pending at once, then the socket goes.
    auto listener = make_tcp();
    ASSERT_EQ(bind(*listener, inet_address(0x7F000001, 0)), 0);
    ASSERT_EQ(locked([&] { return listener->listen(1); }), 0);
    owned slot = blank();
    const epoc::notify_info accept = request();
    locked([&] { listener->accept(slot.p, accept); });
    const std::uint32_t word = client.buffer8(std::string("\x01\0\0\0", 4), 4);
    const epoc::notify_info select = request();
    locked([&] { listener->ioctl(1, select, range(static_cast<std::uint32_t>(client.read(word + 8)), 4), 4, 4, 1); });
    const receive_call r = receive(*s, 100);
    const epoc::notify_info selected = request();
    locked([&] { s->ioctl(1, selected, range(static_cast<std::uint32_t>(client.read(word + 8)), 4), 4, 4, 1); });
    listener.reset();
    s.reset();
    EXPECT_EQ(status(accept), -3);
    EXPECT_EQ(status(select), -3);
    EXPECT_EQ(status(r.req), -3);
    EXPECT_EQ(status(selected), -3);
    // Data that arrives for the closed socket reaches nothing.
    send_all(peer.fd, "after");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Seeded sequences of what a guest does with sockets: TCP sockets connected to peers that read
// nothing or that read, UDP sockets, sends larger than the host takes at once, receives, listens
// with accepts waiting, and closes in any order, some right after a send. Against a model of
// each socket's requests: a close ends every request of its socket (none is left pending), and
// the share of host descriptors counts the open sockets alone, so that after every close, and
// with closed connections still delivering, it is back to what the open ones hold.
TEST_F(inet_fixture, closes_end_every_request_and_the_share_counts_open_sockets_alone) {
    const std::size_t held_before = inet_socket::sockets_holding_descriptors();
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
        struct guest_socket {
            guest_socket(owned socket, peer_fd peer, owned slot)
                : s(std::move(socket))
                , peer(std::move(peer))
                , slot(std::move(slot)) {}
            owned s;
            peer_fd peer;
            owned slot;
            std::vector<epoc::notify_info> requests;
            // A listener whose accept waits: the blank socket it fills holds a share too.
            bool accepting = false;
        };
        std::vector<std::unique_ptr<guest_socket>> open;
        for (int step = 0; step < 40; step++) {
            const std::uint32_t what = open.empty() ? 0 : pick(6);
            if (what <= 1 && open.size() < 12) {
                if (pick(3) == 0) {
                    open.push_back(std::make_unique<guest_socket>(make(udp), peer_fd(), blank()));
                } else if (pick(4) == 0) {
                    auto g = std::make_unique<guest_socket>(make_tcp(), peer_fd(), blank());
                    ASSERT_EQ(bind(*g->s, inet_address(0x7F000001, 0)), 0);
                    ASSERT_EQ(locked([&] { return g->s->listen(1); }), 0);
                    const epoc::notify_info accept = request();
                    locked([&] { g->s->accept(g->slot.p, accept); });
                    g->requests.push_back(accept);
                    g->accepting = true;
                    open.push_back(std::move(g));
                } else {
                    auto [s, peer] = connected_pair();
                    if (pick(2) == 0) {
                        const int small = 4096;
                        setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
                    }
                    open.push_back(std::make_unique<guest_socket>(std::move(s), std::move(peer), blank()));
                }
            } else if (what == 2 || what == 3) {
                guest_socket &g = *open[pick(static_cast<std::uint32_t>(open.size()))];
                if (g.peer.fd >= 0) {
                    const epoc::notify_info r = request();
                    const std::uint32_t size = what == 2 ? 1 + pick(big_size) : 100;
                    if (what == 2) {
                        locked([&] { g.s->send(range(big, size), std::nullopt, std::nullopt, 0, r); });
                    } else {
                        locked([&] { g.s->receive(range(big, size), cell(), std::nullopt, 0, r, nullptr); });
                    }
                    // A second request of a kind already pending is refused at once.
                    if (wait_briefly(r) == pending) {
                        g.requests.push_back(r);
                    }
                }
            } else {
                const std::size_t which = pick(static_cast<std::uint32_t>(open.size()));
                const std::unique_ptr<guest_socket> closing = std::move(open[which]);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(which));
                closing->s.reset();
                for (const epoc::notify_info &r : closing->requests) {
                    EXPECT_NE(status(r), pending) << "a request of a closed socket is left pending";
                }
            }
            std::size_t holding = 0;
            for (const auto &g : open) {
                holding += g->accepting ? 2 : 1;
            }
            // The looper takes a waiting accept's share once it has tried the accept.
            for (int i = 0; i < 100 && inet_socket::sockets_holding_descriptors() < held_before + holding; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(inet_socket::sockets_holding_descriptors(), held_before + holding) << "step " << step;
        }
        open.clear();
        EXPECT_EQ(inet_socket::sockets_holding_descriptors(), held_before);
    }
}

}  // namespace

namespace {

TEST_F(inet_fixture, ipv6_loopback_and_the_interface_records) {
    // A guest IPv6 socket to a peer on ::1, both ways.
    peer_fd server = listening_peer(AF_INET6);
    auto s = make(tcp, epoc::socket::family_inet6);
    saddress to;
    to.family = epoc::socket::family_inet6;
    to.port = port_of(server.fd);
    std::memset(to.user_data, 0, sizeof(to.user_data));
    to.user_data[15] = 1;
    ASSERT_EQ(connect(*s, to), 0);
    peer_fd accepted(::accept(server.fd, nullptr, nullptr));
    send_all(accepted.fd, "six");
    const receive_call r = receive(*s, 3);
    ASSERT_EQ(wait(r.req), 0);
    EXPECT_EQ(bytes_at(r.buffer, 3), "six");
    saddress local;
    std::uint32_t length = 0;
    ASSERT_EQ(locked([&] { return s->local_name(local, length); }), 0);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(local.family, epoc::socket::family_inet6);

    // The interface records: the loopback is among them with 127.0.0.1; a wrong size is -6;
    // past the last one -25.
    const std::uint32_t record = client.alloc(interface_record_size);
    const guest_range out = range(record, interface_record_size);
    const std::uint32_t name_header[2] = {0, 128};
    locked([&] { return out.write(264, name_header, 8); });
    EXPECT_EQ(locked([&] { return s->get_option(0x212, 0x201, out, interface_record_size); }),
        epoc::socket::encode_option_error(-18));
    ASSERT_TRUE(locked([&] { return s->set_option(0x211, 0x201, guest_range{}, 0); }));
    EXPECT_EQ(locked([&] { return s->get_option(0x212, 0x201, range(record, 100), 100); }),
        epoc::socket::encode_option_error(-6));
    bool loopback_seen = false;
    std::uint64_t got = 0;
    for (int i = 0; i < 256; ++i) {
        got = locked([&] { return s->get_option(0x212, 0x201, out, interface_record_size); });
        if (got != interface_record_size) {
            break;
        }
        const std::uint32_t units = word_at(range(record + 264, 4)) & 0xFFFFFF;
        std::u16string name(units, u'\0');
        locked([&] { return out.read(272, name.data(), units * 2); });
        const saddress address = locked([&] { return out.read_value<saddress>(592).value(); });
        if (name == u"lo" && address.family == epoc::socket::family_inet && ipv4_of(address) == 0x7F000001) {
            loopback_seen = true;
            EXPECT_EQ(word_at(range(record + 584, 4)) & 0xFFFFFF, 12u);
        }
    }
    EXPECT_EQ(got, epoc::socket::encode_option_error(-25));
    EXPECT_TRUE(loopback_seen);
}

}  // namespace
