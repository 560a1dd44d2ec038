// Host name look-ups against a name server of the test's own: a UDP socket on port 53 of the
// loopback inside a private network and mount namespace, where the host resolver is pointed at
// it by a resolv.conf bound over the host's. The server holds every query it gets and answers
// one only when the test says, so a look-up can be kept waiting as long as a test needs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "services/bluetooth/private_network.h"
#include "services/internet/protocols/inet_host_resolver.h"
#include "services/internet/protocols/inet_protocol.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using namespace ulmaro::epoc::internet;
using ulmaro::test::in_private_network;

namespace {

constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// The name server: receives queries and keeps them; answers a kept one for a name with an
// address record.
struct holding_name_server {
    holding_name_server() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof(at)) == 0;
    }
    ~holding_name_server() { ::close(fd); }

    struct query {
        std::vector<std::uint8_t> bytes;
        sockaddr_in from{};
        std::string name;
    };

    // Waits for a query for the name (dotted, as asked), keeping every query that comes
    // meanwhile; false when none came in the time.
    bool wait_for(const std::string &name, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const query &q : held) {
                if (q.name == name) {
                    return true;
                }
            }
            query q;
            q.bytes.resize(512);
            socklen_t size = sizeof(q.from);
            const ssize_t n = ::recvfrom(fd, q.bytes.data(), q.bytes.size(), MSG_DONTWAIT,
                reinterpret_cast<sockaddr *>(&q.from), &size);
            if (n <= 12) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            q.bytes.resize(static_cast<std::size_t>(n));
            for (std::size_t at = 12; at < q.bytes.size() && q.bytes[at] != 0; at += q.bytes[at] + 1) {
                q.name += (q.name.empty() ? "" : ".") +
                    std::string(reinterpret_cast<const char *>(q.bytes.data()) + at + 1, q.bytes[at]);
            }
            held.push_back(q);
        }
        return false;
    }

    // Answers every kept query for the name with the IPv4 address.
    void answer(const std::string &name, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        for (const query &q : held) {
            if (q.name != name) {
                continue;
            }
            std::size_t end = 12;
            while (end < q.bytes.size() && q.bytes[end] != 0) {
                end += q.bytes[end] + 1;
            }
            end += 5;
            std::vector<std::uint8_t> reply(q.bytes.begin(), q.bytes.begin() + static_cast<std::ptrdiff_t>(end));
            reply[2] = 0x81;
            reply[3] = 0x80;
            reply[7] = 1;
            reply[9] = 0;
            reply[11] = 0;
            const std::uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, a, b, c, d};
            reply.insert(reply.end(), std::begin(record), std::end(record));
            ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&q.from), sizeof(q.from));
        }
    }

    // How many of the kept queries ask for the name.
    std::size_t count(const std::string &name) const {
        return static_cast<std::size_t>(
            std::count_if(held.begin(), held.end(), [&](const query &q) { return q.name == name; }));
    }

    int fd = -1;
    bool bound = false;
    std::vector<query> held;
};

// Points the host's resolver at the loopback name server, patient enough to wait for it.
bool use_local_name_server() {
    const std::string path = (test::private_network_folder() / "resolv.conf").string();
    test::write_text_file(path, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(path.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

struct resolver_fixture;

// Runs the test with the holding name server in a private network, with a fixture; skipped
// where the test cannot have a mount namespace of its own.
void with_name_server(const std::function<void(holding_name_server &, resolver_fixture &)> &test);

struct resolver_fixture {
    resolver_fixture()
        : kern(*client.machine.kern)
        , tcp(&kern, false, protocol_tcp) {
        const std::lock_guard guard(kern.lock());
        resolver = tcp.make_host_resolver(epoc::socket::family_inet, protocol_tcp);
    }
    ~resolver_fixture() { destroy(); }
    void destroy() {
        const std::lock_guard guard(kern.lock());
        resolver.reset();
    }

    epoc::notify_info request() {
        const std::uint32_t at = client.alloc(8);
        const std::uint32_t initial[2] = {0x80000001u, 2};
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(at, initial, 8);
        return epoc::notify_info(at, client.thr);
    }
    epoc::socket::guest_range entry_for(const std::u16string &name) {
        const std::uint32_t at = client.alloc(sizeof(epoc::socket::name_entry));
        epoc::socket::name_entry e{};
        e.name_length_word = static_cast<std::uint32_t>(name.size());
        std::copy(name.begin(), name.end(), e.name);
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(at, &e, sizeof(e));
        return epoc::socket::guest_range{client.pr, at, sizeof(e)};
    }
    // Starts a look-up; the request as it stands when the call has returned.
    epoc::notify_info get_by_name(const epoc::socket::guest_range &entry) { return get_by_name(*resolver, entry); }
    epoc::notify_info get_by_name(epoc::socket::host_resolver &on, const epoc::socket::guest_range &entry) {
        const epoc::notify_info r = request();
        const std::lock_guard guard(kern.lock());
        on.get_by_name(entry, r);
        return r;
    }
    void cancel(epoc::socket::host_resolver &on) {
        const std::lock_guard guard(kern.lock());
        on.cancel();
    }
    std::int32_t status(const epoc::notify_info &r) {
        const std::lock_guard guard(kern.lock());
        return client.read(r.sts);
    }
    std::int32_t wait(const epoc::notify_info &r) {
        for (int i = 0; i < 20000; ++i) {
            if (const std::int32_t s = status(r); s != pending) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pending;
    }
    std::uint32_t address_of(const epoc::socket::guest_range &entry) {
        const std::lock_guard guard(kern.lock());
        const auto found = entry.read_value<epoc::socket::name_entry>();
        std::uint32_t value = 0;
        std::memcpy(&value, found->address.user_data, 4);
        return value;
    }

    test::ipc_client client;
    kernel_system &kern;
    inet_bridged_protocol tcp;
    std::unique_ptr<epoc::socket::host_resolver> resolver;
};

void with_name_server(const std::function<void(holding_name_server &, resolver_fixture &)> &test) {
    in_private_network([&] {
        holding_name_server server;
        ASSERT_TRUE(server.bound);
        if (!use_local_name_server()) {
            GTEST_SKIP() << "no mount namespace here";
        }
        resolver_fixture f;
        test(server, f);
    });
}

}  // namespace

// The look-up waits on the event loop's worker while the request is held: the call returns at
// once and the kernel lock is free; a cancel ends the request with -3 and the late answer
// changes nothing; an answer that comes completes the request with its address.
TEST(inet_resolver, a_silent_name_server_holds_the_request_and_not_the_emulation) {
    with_name_server([](holding_name_server &server, resolver_fixture &f) {
        const epoc::socket::guest_range stalled = f.entry_for(u"stall.test");
        const epoc::notify_info first = f.get_by_name(stalled);
        EXPECT_EQ(f.status(first), pending) << "the call returned before any answer";
        ASSERT_TRUE(server.wait_for("stall.test"));
        // Meanwhile the emulator side runs on: it takes the kernel lock and is answered.
        const epoc::notify_info busy = f.get_by_name(f.entry_for(u"other.test"));
        EXPECT_EQ(f.status(busy), -16) << "one look-up at a time";
        EXPECT_EQ(f.status(first), pending);

        {
            const std::lock_guard guard(f.kern.lock());
            f.resolver->cancel();
        }
        EXPECT_EQ(f.status(first), -3);
        server.answer("stall.test", 10, 1, 2, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(f.status(first), -3);
        EXPECT_EQ(f.address_of(stalled), 0u) << "the late answer is dropped";

        const epoc::socket::guest_range late = f.entry_for(u"late.test");
        const epoc::notify_info second = f.get_by_name(late);
        ASSERT_TRUE(server.wait_for("late.test"));
        EXPECT_EQ(f.status(second), pending);
        server.answer("late.test", 10, 4, 5, 6);
        ASSERT_EQ(f.wait(second), 0);
        EXPECT_EQ(f.address_of(late), 0x0A040506u);

        // A resolver closed while its look-up waits ends the request; the answer finds nobody.
        const epoc::notify_info third = f.get_by_name(f.entry_for(u"gone.test"));
        ASSERT_TRUE(server.wait_for("gone.test"));
        f.destroy();
        EXPECT_EQ(f.status(third), -3);
        server.answer("gone.test", 10, 7, 8, 9);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(f.status(third), -3);
    });
}

// With libuv's default pool of workers one guest look-up is in flight at a time: another waits
// its turn, unasked, until the first has ended, and cancels out of the queue. A look-up
// cancelled and asked again for the same name while it runs is not asked twice: its answer
// completes the last request.
TEST(inet_resolver, look_ups_wait_their_turn_and_a_cancelled_one_is_not_asked_again) {
    if (std::getenv("UV_THREADPOOL_SIZE")) {
        GTEST_SKIP() << "libuv's pool is not the default one";
    }
    with_name_server([](holding_name_server &server, resolver_fixture &f) {
        std::unique_ptr<epoc::socket::host_resolver> other;
        {
            const std::lock_guard guard(f.kern.lock());
            other = f.tcp.make_host_resolver(epoc::socket::family_inet, protocol_tcp);
        }
        const epoc::socket::guest_range stalled = f.entry_for(u"stall.test");
        const epoc::notify_info first = f.get_by_name(stalled);
        ASSERT_TRUE(server.wait_for("stall.test"));
        const epoc::notify_info queued = f.get_by_name(*other, f.entry_for(u"other.test"));
        EXPECT_FALSE(server.wait_for("other.test", std::chrono::milliseconds(300))) << "it waits its turn";
        EXPECT_EQ(f.status(queued), pending);
        f.cancel(*other);
        EXPECT_EQ(f.status(queued), -3);

        epoc::notify_info last = first;
        for (int i = 0; i < 5; i++) {
            f.cancel(*f.resolver);
            EXPECT_EQ(f.status(last), -3);
            last = f.get_by_name(stalled);
        }
        const epoc::socket::guest_range waiting = f.entry_for(u"other.test");
        const epoc::notify_info next = f.get_by_name(*other, waiting);
        EXPECT_FALSE(server.wait_for("other.test", std::chrono::milliseconds(300)));
        EXPECT_EQ(server.count("stall.test"), 1u) << "the look-up asked again ran once";

        // The one answer completes the last request; then the waiting look-up is asked.
        server.answer("stall.test", 10, 1, 2, 3);
        ASSERT_EQ(f.wait(last), 0);
        EXPECT_EQ(f.address_of(stalled), 0x0A010203u);
        ASSERT_TRUE(server.wait_for("other.test"));
        server.answer("other.test", 10, 4, 5, 6);
        ASSERT_EQ(f.wait(next), 0);
        EXPECT_EQ(f.address_of(waiting), 0x0A040506u);
        const std::lock_guard guard(f.kern.lock());
        other.reset();
    });
}
