// The query asker against a peer written in Python from the query protocol's byte tables
// (asker_peer.py), on the loopback. The resend interval is shortened so that a request that is
// never answered gives up in a fraction of a second; the production figures are checked as
// constants.

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "config/state.h"
#include "looper/looper.h"
#include "services/bluetooth/protocols/asker_inet.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "python_peer.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt;
using ulmaro::epoc::socket::saddress;
using ulmaro::test::captured_log;
using ulmaro::test::python_peer;

namespace {

static_assert(asker_inet::max_sends == 15);
static_assert(asker_inet::default_resend_interval_ms == 500);

constexpr std::uint64_t fast_interval_ms = 20;
// For requests that count their sends and get answers: long enough that an answer reaches
// the asker before the next resend, also on a loaded machine.
constexpr std::uint64_t answered_interval_ms = 300;

// A peer on the IPv4 loopback in the guest's form.
saddress loopback_peer(int port) {
    saddress a{epoc::socket::family_inet, static_cast<std::uint32_t>(port), {}};
    const std::uint32_t ip = 0x7F000001;
    std::memcpy(a.user_data, &ip, 4);
    return a;
}

std::string hex_id(std::uint32_t id) {
    char out[9];
    std::snprintf(out, sizeof(out), "%02x%02x%02x%02x", id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF, id >> 24);
    return out;
}

// Waits for a value a loop callback hands over.
template <typename T>
struct handed {
    void give(T v) {
        const std::lock_guard guard(m);
        values.push_back(std::move(v));
        changed.notify_all();
    }
    bool wait(std::size_t count = 1) {
        std::unique_lock guard(m);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return values.size() >= count; });
    }
    std::vector<T> taken() {
        const std::lock_guard guard(m);
        return values;
    }
    std::mutex m;
    std::condition_variable changed;
    std::vector<T> values;
};

struct asker_fixture : ::testing::Test {
    asker_fixture() {
        if (!libuv::default_looper->running()) {
            libuv::default_looper->start();
        }
    }
    // Netplay off: the middle man opens nothing of its own and only numbers the askers.
    config::state conf;
    midman_inet mm{conf};
};

}  // namespace

TEST_F(asker_fixture, silence_gives_fifteen_sends_then_general_failure) {
    python_peer peer("asker_peer.py", "--mode silent");
    handed<bool> failed;
    {
        asker_inet asker(mm, libuv::default_looper, fast_interval_ms);
        EXPECT_EQ(asker.request_id, 2u) << "the middle man's own asker is the first";
        asker.get_device_address_async(loopback_peer(peer.number("port")),
            [&](const device_address *address) { failed.give(address == nullptr); });
        ASSERT_TRUE(failed.wait());
        EXPECT_EQ(failed.taken(), std::vector<bool>{true});
        // The synchronous form gives nothing the same way, after 15 more sends.
        EXPECT_FALSE(asker.get_device_address(loopback_peer(peer.number("port"))));
    }
    const std::vector<std::string> got = peer.finish();
    ASSERT_EQ(got.size(), 30u);
    for (const std::string &line : got) {
        EXPECT_EQ(line, "got " + hex_id(2) + "01");
    }
}

TEST_F(asker_fixture, an_answer_ends_the_resending_and_reaches_the_handler_once) {
    struct answer_case {
        const char *mode;
        std::size_t sends;
    };
    for (const answer_case c : {answer_case{"third", 3}, answer_case{"wrong", 2}, answer_case{"bare", 2}}) {
        python_peer peer("asker_peer.py", std::string("--mode ") + c.mode);
        handed<std::string> answers;
        asker_inet asker(mm, libuv::default_looper, answered_interval_ms);
        asker.get_device_address_async(loopback_peer(peer.number("port")), [&](const device_address *address) {
            answers.give(address ? std::string(address->begin(), address->end()) : "none");
        });
        ASSERT_TRUE(answers.wait()) << c.mode;
        // Long enough for more sends, had the answer not stopped them.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * answered_interval_ms));
        EXPECT_EQ(answers.taken(), std::vector<std::string>{std::string("\1\2\3\4\5\6")}) << c.mode;
        EXPECT_EQ(peer.finish().size(), c.sends) << c.mode;
    }
}

TEST_F(asker_fixture, an_address_answer_without_its_padding_is_refused) {
    captured_log log;
    python_peer peer("asker_peer.py", "--mode short");
    asker_inet asker(mm, libuv::default_looper, fast_interval_ms);
    EXPECT_FALSE(asker.get_device_address(loopback_peer(peer.number("port"))));
    EXPECT_EQ(peer.finish().size(), 15u);
    EXPECT_EQ(log.count("Get bluetooth MAC (virtual) packet size is insufficient!"), 15) << log.text();
}

TEST_F(asker_fixture, a_bluetooth_address_cannot_be_asked) {
    python_peer peer("asker_peer.py", "--mode echo");
    asker_inet asker(mm, libuv::default_looper, fast_interval_ms);
    saddress bluetooth{epoc::socket::family_bluetooth, static_cast<std::uint32_t>(peer.number("port")), {}};
    std::int64_t code = 0;
    const std::uint8_t question = 1;
    asker.send_request_with_retries(bluetooth, &question, 1,
        [&](const char *data, std::int64_t length) {
            code = data ? 1 : length;
            return 0;
        },
        false);
    EXPECT_EQ(code, -3) << "at once, on the caller's thread";
    std::int64_t port = 0;
    asker.ask_for_routed_port_async(1, bluetooth, [&](std::int64_t answer) { port = answer; });
    EXPECT_EQ(port, -3);
    EXPECT_FALSE(asker.check_is_real_port_mapped(bluetooth, 15000));
    EXPECT_TRUE(peer.finish().empty());
}

TEST_F(asker_fixture, names_ports_and_mapped_ports_are_read_from_their_answers) {
    python_peer peer("asker_peer.py", "--mode name200");
    const saddress at = loopback_peer(peer.number("port"));
    asker_inet asker(mm, libuv::default_looper, answered_interval_ms);
    handed<std::string> names;
    asker.get_device_name_async(at, [&](const char *name, char length) {
        names.give(name ? std::string(name, static_cast<std::uint8_t>(length)) : "none");
    });
    handed<std::int64_t> ports;
    asker.ask_for_routed_port_async(5, at, [&](std::int64_t port) { ports.give(port); });
    EXPECT_TRUE(asker.check_is_real_port_mapped(at, 15000));
    EXPECT_FALSE(asker.check_is_real_port_mapped(at, 15001));
    ASSERT_TRUE(names.wait());
    ASSERT_TRUE(ports.wait());
    std::string wanted;
    for (int i = 0; i < 7; i++) {
        for (char c = 'A'; c <= 'Z'; c++) {
            wanted += c;
        }
    }
    wanted += "ABCDEFGHIJKLMNOPQR";
    ASSERT_EQ(wanted.size(), 200u);
    EXPECT_EQ(names.taken(), std::vector<std::string>{wanted});
    EXPECT_EQ(ports.taken(), std::vector<std::int64_t>{35005});
    const std::vector<std::string> got = peer.finish();
    ASSERT_EQ(got.size(), 4u) << "one send each, in the order asked";
    const std::string id = hex_id(asker.request_id);
    EXPECT_EQ(got[0], "got " + id + "00");
    EXPECT_EQ(got[1], "got " + id + "030500");
    EXPECT_EQ(got[2], "got " + id + "02983a0000");
    EXPECT_EQ(got[3], "got " + id + "02993a0000");
}

TEST_F(asker_fixture, a_silent_peer_delays_neither_another_asker_nor_a_second_waiter) {
    python_peer silent("asker_peer.py", "--mode silent");
    python_peer echo("asker_peer.py", "--mode echo");
    handed<int> slow;
    {
        // Production pace: this one gives up only after seven and a half seconds.
        asker_inet stuck(mm);
        stuck.get_device_address_async(loopback_peer(silent.number("port")),
            [&](const device_address *) { slow.give(1); });

        asker_inet other(mm, libuv::default_looper, answered_interval_ms);
        // Two threads wait on the same asker at once: both are woken with their own answers.
        std::optional<device_address> first;
        std::optional<device_address> second;
        std::thread t1([&] { first = other.get_device_address(loopback_peer(echo.number("port"))); });
        std::thread t2([&] { second = other.get_device_address(loopback_peer(echo.number("port"))); });
        t1.join();
        t2.join();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first, (device_address{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(*second, *first);
        EXPECT_TRUE(slow.taken().empty()) << "the silent peer's asker is still resending";
        // Destroyed while its request is out: its handler never runs.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(slow.taken().empty());
    EXPECT_EQ(echo.finish().size(), 2u);
    EXPECT_LE(silent.finish().size(), 3u);
}
