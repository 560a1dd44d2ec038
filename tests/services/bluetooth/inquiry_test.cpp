// Device inquiry over the network: the link manager's host resolver asks the devices that the
// middle man knows for their addresses and names. The devices are UDP sockets of a Python peer
// written from the query protocol's tables (inquiry_peer.py); guest requests are made under the
// kernel lock into guest memory, as the socket server makes them, and emulated time is stepped
// by hand, so the two seconds of an inquiry's end are exact. Stranger discovery (mode 2) runs
// in a private network namespace, with the middle man's LAN discovery replaced by a list.

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/event.h"
#include "config/state.h"
#include "kernel/kernel.h"
#include "looper/looper.h"
#include "services/bluetooth/protocols/asker_inet.h"
#include "services/bluetooth/protocols/btlink/btlink_inet.h"
#include "services/bluetooth/protocols/btlink/resolver_inet.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "private_network.h"
#include "python_peer.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "support/loopback.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt;
using ulmaro::epoc::socket::saddress;
using ulmaro::test::captured_log;
using ulmaro::test::in_private_network;
using ulmaro::test::ipc_client;
using ulmaro::test::on_loop;
using ulmaro::test::python_peer;

namespace {

constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);
constexpr std::uint32_t record_size = 564;

std::string hex_of(const std::uint8_t *bytes, std::size_t count) {
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < count; i++) {
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

std::string hex_text(const std::string &text) {
    return hex_of(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

saddress loopback(std::uint32_t port) {
    saddress a{epoc::socket::family_inet6, port, {}};
    a.user_data[10] = 0xFF;
    a.user_data[11] = 0xFF;
    inet_pton(AF_INET, "127.0.0.1", a.user_data + 12);
    return a;
}

// What the resolver left in a guest name record.
struct record_view {
    std::uint32_t name_word = 0;
    std::u16string name;
    std::uint32_t family = 0;
    std::string address;   // 8 bytes, hex
    std::string device_class;   // offsets 546..549, hex
};

// A list of discovered peers in place of the middle man's mDNS discovery.
struct fake_lan final : lan_peer_source {
    std::vector<lan_peer> peers() override {
        const std::lock_guard guard(m);
        return list;
    }
    void add(std::uint32_t port, std::uint8_t last) {
        lan_peer peer;
        peer.address = saddress{epoc::socket::family_inet, port, {}};
        const std::uint32_t ipv4 = 0x7F000001;
        std::memcpy(peer.address.user_data, &ipv4, 4);
        peer.device_record = {0xCC, 0, 0, 0, 0, last, 0, 0};
        const std::lock_guard guard(m);
        list.push_back(peer);
    }
    std::mutex m;
    std::vector<lan_peer> list;
};

struct inquiry_fixture {
    // The middle man runs in the discovery mode with the peer's sockets as its friends (mode
    // 1) or with a replaced LAN discovery that knows none of them yet (mode 2).
    inquiry_fixture(std::uint32_t mode, const std::vector<std::string> &peers)
        : peer("inquiry_peer.py", arguments(peers))
        , kern(*client.machine.kern) {
        config::state conf;
        conf.btnet_discovery_mode = mode;
        conf.internet_bluetooth_port = 0;
        conf.enable_upnp = false;
        if (mode == 1) {
            for (std::size_t i = 0; i < peers.size(); i++) {
                conf.friends.push_back({"127.0.0.1", port_of(i)});
            }
        }
        mm = std::make_unique<midman_inet>(conf, &kern.lock());
        if (mode >= 2) {
            on_loop([] {});
            mm->make_lan_discovery = [this](const device_address &, const std::string &, std::uint16_t,
                                         std::function<void()>) -> std::unique_ptr<lan_peer_source> {
                auto made = std::make_unique<fake_lan>();
                lan = made.get();
                return made;
            };
            on_loop([&] { mm->setup_lan_discovery(); });
        }
        protocol = std::make_unique<btlink_inet_protocol>(false, mm.get(), nullptr);
        const std::lock_guard guard(kern.lock());
        std::unique_ptr<epoc::socket::host_resolver> made = protocol->make_host_resolver(0x101, 0x99);
        resolver.reset(dynamic_cast<btlink_inet_host_resolver *>(made.release()));
    }
    ~inquiry_fixture() {
        destroy();
        finish();
    }

    static std::string arguments(const std::vector<std::string> &peers) {
        std::string out;
        for (const std::string &p : peers) {
            out += " --peer " + p;
        }
        return out;
    }
    std::uint32_t port_of(std::size_t index) const {
        return static_cast<std::uint32_t>(peer.number("peer" + std::to_string(index)));
    }
    void destroy() {
        const std::lock_guard guard(kern.lock());
        resolver.reset();
    }
    std::vector<std::string> finish() { return peer.finish(static_cast<int>(port_of(0))); }

    epoc::notify_info request() {
        const std::uint32_t at = client.alloc(8);
        const std::uint32_t initial[2] = {0x80000001u, 2};
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(at, initial, 8);
        return epoc::notify_info(at, client.thr);
    }
    // A name record whose name buffer is a modifiable buffer (type 3) of the capacity.
    epoc::socket::guest_range record(std::uint32_t capacity = 256) {
        const std::uint32_t at = client.alloc(record_size);
        std::vector<std::uint8_t> blank(record_size, 0xEE);
        const std::uint32_t header[2] = {3u << 28, capacity};
        std::memcpy(blank.data(), header, 8);
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(at, blank.data(), record_size);
        return epoc::socket::guest_range{client.pr, at, record_size};
    }
    record_view read(const epoc::socket::guest_range &r) {
        std::vector<std::uint8_t> bytes(record_size);
        {
            const std::lock_guard guard(kern.lock());
            client.pr->get_memory().read(r.address, bytes.data(), record_size);
        }
        record_view view;
        std::memcpy(&view.name_word, bytes.data(), 4);
        const std::uint32_t length = std::min<std::uint32_t>(view.name_word & 0xFFFFFF, 256);
        view.name.resize(length);
        std::memcpy(view.name.data(), bytes.data() + 8, length * 2);
        std::memcpy(&view.family, bytes.data() + 528, 4);
        view.address = hex_of(bytes.data() + 536, 8);
        view.device_class = hex_of(bytes.data() + 546, 4);
        return view;
    }

    epoc::notify_info get_by_address(const epoc::socket::guest_range &r) {
        const epoc::notify_info made = request();
        const std::lock_guard guard(kern.lock());
        resolver->get_by_address(saddress{0x101, 0, {}}, r, made);
        return made;
    }
    epoc::notify_info next(const epoc::socket::guest_range &r) {
        const epoc::notify_info made = request();
        const std::lock_guard guard(kern.lock());
        resolver->next(r, made);
        return made;
    }
    void cancel() {
        const std::lock_guard guard(kern.lock());
        resolver->cancel();
    }
    std::int32_t status(const epoc::notify_info &r) {
        const std::lock_guard guard(kern.lock());
        return client.read(r.sts);
    }
    std::int32_t wait(const epoc::notify_info &r) {
        for (int i = 0; i < 30000; ++i) {
            const std::int32_t s = status(r);
            if (s != pending) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pending;
    }

    // The inquiry's end event, when one is scheduled: its due time.
    std::optional<std::uint64_t> end_event() {
        mem::ntimer &timing = client.machine.timing;
        const int type = timing.find_event_type(search_end_event_name);
        for (const mem::ntimer::event &e : timing.scheduled_events()) {
            if (e.type_id == type) {
                return e.time;
            }
        }
        return std::nullopt;
    }
    // Waits until the end is scheduled (the loop may report it); its due time.
    std::optional<std::uint64_t> wait_for_end_event() {
        for (int i = 0; i < 30000; ++i) {
            if (const std::optional<std::uint64_t> due = end_event()) {
                return due;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }
    // Steps emulated time to just before the end and then to it: the request waits until
    // then and completes with -25.
    void expect_end_after_two_seconds(const epoc::notify_info &r) {
        const std::optional<std::uint64_t> due = wait_for_end_event();
        ASSERT_TRUE(due);
        EXPECT_EQ(*due, client.machine.timing.now() + search_end_delay_us);
        client.machine.timing.advance_manually(*due - 1);
        EXPECT_EQ(status(r), pending);
        client.machine.timing.advance_manually(*due);
        EXPECT_EQ(status(r), -25);
        EXPECT_FALSE(end_event());
    }
    // Reports a stranger to the resolver on the event loop, as the middle man does.
    void stranger(std::size_t peer_index, std::uint32_t index) {
        const saddress address = loopback(port_of(peer_index));
        on_loop([&] { resolver->on_stranger_call(address, index); });
    }

    python_peer peer;
    ipc_client client;
    kernel_system &kern;
    std::unique_ptr<midman_inet> mm;
    fake_lan *lan = nullptr;
    std::unique_ptr<btlink_inet_protocol> protocol;
    std::unique_ptr<btlink_inet_host_resolver> resolver;
};

}  // namespace

TEST(bt_inquiry, friends_are_reported_in_order_a_silent_one_skipped_and_the_end_comes_two_seconds_later) {
    inquiry_fixture f(1, {"silent", "address=0a0b0c0d0e0f1234,name=" + hex_text("Alph\xc3\xa9"),
                             "address=1122334455660000,noname", "address=a1a2a3a4a5a6beef,name=" + hex_text("Gamma")});
    // Friend 0 never answers: the first completion reports friend 1, after the asker gives up
    // on friend 0 (all of them are asked at once).
    const epoc::socket::guest_range first = f.record();
    const epoc::notify_info r1 = f.get_by_address(first);
    EXPECT_EQ(f.status(r1), pending);
    // A second request while one waits is busy at once and leaves the first waiting.
    const epoc::notify_info busy = f.next(f.record());
    EXPECT_EQ(f.status(busy), -16);
    EXPECT_EQ(f.status(r1), pending);
    ASSERT_EQ(f.wait(r1), 0);
    const record_view a = f.read(first);
    EXPECT_EQ(a.name, u"Alph\u00e9");
    EXPECT_EQ(a.name_word, (3u << 28) | 5u) << "the buffer keeps its type";
    EXPECT_EQ(a.family, 0x101u);
    EXPECT_EQ(a.address, "0a0b0c0d0e0f1234") << "the 6 address bytes and the 2 after them";
    EXPECT_EQ(a.device_class, "00020201");
    EXPECT_EQ(f.mm->friends_snapshot()[1].virtual_address, (device_address{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}));

    // Friend 2 gives no name: it was asked beside friend 0, and its give-up came meanwhile.
    const epoc::socket::guest_range second = f.record();
    const epoc::notify_info r2 = f.next(second);
    ASSERT_EQ(f.wait(r2), 0);
    const record_view b = f.read(second);
    EXPECT_EQ(b.name, u"Unknown o_o");
    EXPECT_EQ(b.address, "1122334455660000");

    // A name longer than the buffer leaves the buffer as it was; the rest is written.
    const epoc::socket::guest_range narrow = f.record(4);
    const epoc::notify_info r3 = f.next(narrow);
    ASSERT_EQ(f.wait(r3), 0);
    const record_view c = f.read(narrow);
    EXPECT_EQ(c.name_word, 3u << 28);
    EXPECT_EQ(c.address, "a1a2a3a4a5a6beef");
    EXPECT_EQ(c.device_class, "00020201");

    // No friend is left: the end comes two seconds after the request, then no inquiry runs.
    const epoc::notify_info r4 = f.next(f.record());
    f.expect_end_after_two_seconds(r4);
    EXPECT_TRUE(f.mm->refreshed()) << "the friends' addresses count as known after an inquiry";
    EXPECT_EQ(f.status(f.next(f.record())), -18);

    f.destroy();
    const std::vector<std::string> lines = f.finish();
    const std::multiset<std::string> asked(lines.begin(), lines.end());
    EXPECT_EQ(asked.count("asked peer0 0"), 0u) << "a friend without an address is not asked its name";
    EXPECT_GT(asked.count("asked peer0 1"), 1u) << "the address question was sent again";
    EXPECT_EQ(asked.count("asked peer1 0"), 1u);
    EXPECT_EQ(asked.count("asked peer3 0"), 1u);
}

TEST(bt_inquiry, without_peers_an_inquiry_ends_after_two_seconds_and_the_resolver_answers_its_names) {
    inquiry_fixture f(0, {"silent"});
    const epoc::socket::guest_range entry = f.record();
    EXPECT_EQ(f.status(f.next(entry)), -18) << "no inquiry runs yet";
    const epoc::notify_info r1 = f.get_by_address(entry);
    EXPECT_EQ(f.status(r1), pending);
    f.expect_end_after_two_seconds(r1);
    EXPECT_EQ(f.read(entry).family, 0xEEEEEEEEu) << "an inquiry that finds nothing leaves the record";
    EXPECT_EQ(f.status(f.next(entry)), -18);

    captured_log log;
    const epoc::notify_info by_name = f.request();
    {
        const std::lock_guard guard(f.kern.lock());
        f.resolver->get_by_name(entry, by_name);
        EXPECT_EQ(f.resolver->get_host_name(), f.mm->device_name);
        EXPECT_TRUE(f.resolver->set_host_name(u"Phone B"));
        EXPECT_EQ(f.resolver->get_host_name(), u"Phone B");
    }
    EXPECT_EQ(f.status(by_name), -5);
    EXPECT_EQ(log.count("Get host by name stubbed to not found"), 1);
    EXPECT_EQ(f.mm->device_name, u"Phone B") << "the name the middle man gives to peers";
}

TEST(bt_inquiry, an_end_that_finds_its_request_cancelled_leaves_the_next_inquiry_working) {
    inquiry_fixture f(0, {"silent"});
    const epoc::socket::guest_range entry = f.record();
    const epoc::notify_info r1 = f.get_by_address(entry);
    ASSERT_TRUE(f.wait_for_end_event());
    f.cancel();
    EXPECT_EQ(f.status(r1), -3);
    // While the end is still due, a new inquiry is busy rather than left waiting.
    EXPECT_EQ(f.status(f.get_by_address(entry)), -16);
    const std::optional<std::uint64_t> due = f.end_event();
    ASSERT_TRUE(due);
    f.client.machine.timing.advance_manually(*due);
    EXPECT_FALSE(f.end_event());

    const epoc::notify_info r2 = f.get_by_address(entry);
    EXPECT_EQ(f.status(r2), pending);
    f.expect_end_after_two_seconds(r2);
}

TEST(bt_inquiry, a_resolver_destroyed_while_its_inquiry_waits_cancels_the_request_and_its_end_event) {
    inquiry_fixture f(0, {"silent"});
    const epoc::notify_info r1 = f.get_by_address(f.record());
    ASSERT_TRUE(f.wait_for_end_event());
    f.destroy();
    EXPECT_EQ(f.status(r1), -3);
    EXPECT_FALSE(f.end_event());
    f.client.machine.timing.advance_manually(f.client.machine.timing.now() + 2 * search_end_delay_us);
    EXPECT_EQ(f.status(r1), -3);
}

TEST(bt_inquiry, strangers_are_reported_oldest_first_and_once_each_until_the_call_ends) {
    in_private_network([] {
        inquiry_fixture f(2, {"address=0000000000010000,name=" + hex_text("Zero"),
                                 "address=0000000000020000,name=" + hex_text("One"),
                                 "address=0000000000030000,name=" + hex_text("Two"),
                                 "address=0000000000040000,name=" + hex_text("Late")});
        const epoc::socket::guest_range entry = f.record();
        const epoc::notify_info r1 = f.get_by_address(entry);
        // Two strangers answer, one of them twice, before a device is reported.
        f.stranger(0, 4);
        f.stranger(1, 7);
        f.stranger(0, 4);
        ASSERT_EQ(f.wait(r1), 0);
        EXPECT_EQ(f.read(entry).name, u"Zero");
        const epoc::notify_info r2 = f.next(entry);
        ASSERT_EQ(f.wait(r2), 0);
        EXPECT_EQ(f.read(entry).name, u"One");

        // A stranger that answers while the request waits is reported at once.
        const epoc::notify_info r3 = f.next(entry);
        EXPECT_EQ(f.status(r3), pending);
        f.stranger(2, 9);
        ASSERT_EQ(f.wait(r3), 0);
        EXPECT_EQ(f.read(entry).name, u"Two");
        EXPECT_EQ(f.read(entry).address, "0000000000030000");

        // The middle man's call ends (no LAN peer answered it); a stranger after that is not
        // queued, and the end comes two seconds after it.
        const epoc::notify_info r4 = f.next(entry);
        ASSERT_TRUE(f.wait_for_end_event());
        f.stranger(3, 11);
        f.expect_end_after_two_seconds(r4);

        // A new inquiry offers strangers again.
        const epoc::notify_info r5 = f.get_by_address(entry);
        f.stranger(1, 7);
        ASSERT_EQ(f.wait(r5), 0);
        EXPECT_EQ(f.read(entry).name, u"One");

        f.destroy();
        const std::vector<std::string> lines = f.finish();
        const std::multiset<std::string> asked(lines.begin(), lines.end());
        EXPECT_EQ(asked.count("asked peer0 1"), 1u) << "a stranger reported twice is asked once";
        EXPECT_EQ(asked.count("asked peer3 1"), 0u) << "a stranger after the end is not asked";
    });
}

// Run under ThreadSanitizer with the threaded tests: inquiries on the emulator side while the
// middle man's LAN discovery reports strangers from the loop and the end comes from the time
// base.
TEST(bt_inquiry, mode_2_inquiries_while_strangers_arrive) {
    in_private_network([] {
        constexpr int peers = 6;
        std::vector<std::string> descriptions;
        for (int i = 0; i < peers; i++) {
            descriptions.push_back("address=cc000000000" + std::to_string(i) + "0000,name=" +
                hex_text("peer " + std::to_string(i)));
        }
        inquiry_fixture f(2, descriptions);
        ASSERT_NE(f.lan, nullptr);
        std::atomic<bool> stop{false};
        std::thread arrivals([&] {
            for (int i = 0; i < peers && !stop; i++) {
                f.lan->add(f.port_of(static_cast<std::size_t>(i)), static_cast<std::uint8_t>(i));
                libuv::default_looper->post([&] { f.mm->run_lan_discovery(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        });
        for (int inquiry = 0; inquiry < 2; inquiry++) {
            std::set<std::u16string> seen;
            const epoc::socket::guest_range entry = f.record();
            epoc::notify_info r = f.get_by_address(entry);
            for (int step = 0; step <= peers; step++) {
                std::int32_t code = pending;
                for (int i = 0; i < 30000 && code == pending; i++) {
                    code = f.status(r);
                    if (code == pending && f.end_event()) {
                        f.client.machine.timing.advance_manually(*f.end_event());
                    } else if (code == pending) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                ASSERT_TRUE(code == 0 || code == -25) << code;
                if (code == -25) {
                    break;
                }
                const std::u16string name = f.read(entry).name;
                EXPECT_TRUE(seen.insert(name).second) << "a stranger is offered once per inquiry";
                EXPECT_EQ(name.rfind(u"peer ", 0), 0u);
                r = f.next(entry);
            }
            if (inquiry == 0) {
                EXPECT_FALSE(seen.empty());
            } else {
                // Every peer is known when the second call starts: it is told of all of them.
                EXPECT_EQ(seen.size(), static_cast<std::size_t>(peers));
            }
        }
        stop = true;
        arrivals.join();
        // The discovery runs that the thread posted are done before the middle man goes.
        on_loop([] {});
    });
}

// Strangers that never answer (as a flood of announcements of devices that do not exist
// brings) are asked beside each other and beside the one that answers: the inquiry reports
// that one after a single give-up, not after one give-up per silent stranger before it, and
// ends two seconds after its next request.
TEST(bt_inquiry, silent_strangers_are_asked_at_once_and_cost_one_give_up) {
    in_private_network([] {
        std::vector<std::string> peers(9, "silent");
        peers.push_back("address=00000000000a0000,name=" + hex_text("Real"));
        inquiry_fixture f(2, peers);
        const epoc::socket::guest_range entry = f.record();
        const epoc::notify_info r1 = f.get_by_address(entry);
        for (std::size_t i = 0; i < peers.size(); i++) {
            f.stranger(i, static_cast<std::uint32_t>(i));
        }
        // Asked one after another the silent ones would take 9 give-ups of 7.5 s first.
        ASSERT_EQ(f.wait(r1), 0);
        EXPECT_EQ(f.read(entry).name, u"Real");
        EXPECT_EQ(f.read(entry).address, "00000000000a0000");
        f.expect_end_after_two_seconds(f.next(entry));

        f.destroy();
        const std::vector<std::string> lines = f.finish();
        const auto first = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line); };
        const auto last_of_peer0 = std::find(lines.rbegin(), lines.rend(), "asked peer0 1");
        ASSERT_NE(last_of_peer0, lines.rend());
        for (std::size_t i = 1; i < peers.size(); i++) {
            const auto asked = first("asked peer" + std::to_string(i) + " 1");
            ASSERT_NE(asked, lines.end()) << i;
            EXPECT_LT(asked - lines.begin(), lines.rend() - last_of_peer0 - 1)
                << "peer " << i << " is asked before peer 0 gives up";
        }
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "asked peer1 1"),
            static_cast<std::ptrdiff_t>(asker_inet::max_sends)) << "a silent stranger is asked to the end";
    });
}
