// The haptics server over real sessions with a recording vibrator: arbitration by priority,
// the reservation queue and its status notifications, the asynchronous open-device result, the
// descriptor checks of the replies and the clean-up.

#include <gtest/gtest.h>

#include "haptics_packets.h"
#include "services/hwrm/haptics/haptics_server.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using namespace ulmaro::test;

namespace {

constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);

struct vibration_call {
    std::string what;
    std::uint32_t duration;
    std::int32_t intensity;
    bool operator==(const vibration_call &) const = default;
};

class recording_vibrator final : public drivers::hwrm::vibrator {
public:
    explicit recording_vibrator(std::vector<vibration_call> &calls)
        : calls(calls) {}
    void vibrate(std::uint32_t duration, std::int32_t intensity) override {
        calls.push_back({"vibrate", duration, intensity});
    }
    void stop_vibrate() override { calls.push_back({"stop", 0, 0}); }

private:
    std::vector<vibration_call> &calls;
};

struct notification {
    std::uint32_t status;
    std::uint32_t kind;
    std::uint32_t value;
    std::uint32_t third;
};

struct haptics_client {
    haptics_client() {
        server = client.machine.kern->create<service::haptics_server>(nullptr);
        server->make_vibrator = [this] { return std::make_unique<recording_vibrator>(calls); };
    }

    service::session *connect() {
        service::session *ss = client.machine.kern->create<service::session>(server, 8);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1)), 0);
        return ss;
    }
    // An opened session with its device open.
    service::session *open_device() {
        service::session *ss = connect();
        EXPECT_EQ(client.send(ss, 2001), 0);
        EXPECT_EQ(command(ss, 2004, open_packet(), 1), 0);
        return ss;
    }
    // Sends the packet in argument 0 with a reply buffer in argument 1; the reply's first word.
    std::int32_t command(service::session *ss, std::int32_t function, const haptics_packet &packet,
        std::uint32_t async_arg = 0, std::uint32_t *answer = nullptr) {
        const std::uint32_t in = client.buffer8(std::string(packet.begin(), packet.end()), 64);
        const std::uint32_t out = client.buffer8("", 16);
        const std::int32_t status =
            client.send(ss, function, ipc_args(in, out, async_arg, 0, desc8_arg(0) | des8_arg(1)));
        if (answer) {
            *answer = word_of(client.contents<char>(out));
        }
        return status;
    }
    std::int32_t play(service::session *ss, const effect_params &e, std::uint32_t *handle = nullptr) {
        return command(ss, 2002, play_packet(e), 0, handle);
    }
    std::int32_t status_of(service::session *ss) {
        const std::uint32_t out = client.buffer8("", 4);
        EXPECT_EQ(client.send(ss, 2009, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
        return static_cast<std::int32_t>(word_of(client.contents<char>(out)));
    }

    // A notification request in the given mode, left to complete later.
    struct posted {
        std::uint32_t status, kind, value, third;
    };
    posted notify(service::session *ss, std::uint32_t mode) {
        posted p{client.alloc(8), client.buffer8("", 4), client.buffer8("", 4), client.buffer8("", 4)};
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(p.status, waiting, 8);
        EXPECT_EQ(ss->send_receive(2010, ipc_args(mode, p.kind, p.value, p.third,
                                                   des8_arg(1) | des8_arg(2) | des8_arg(3)),
                      p.status),
            0);
        server->process_accepted_msg();
        return p;
    }
    notification read(const posted &p) {
        return {static_cast<std::uint32_t>(client.read(p.status)), word_of(client.contents<char>(p.kind)),
            word_of(client.contents<char>(p.value)), word_of(client.contents<char>(p.third))};
    }
    static std::uint32_t word_of(const std::string &bytes) {
        std::uint32_t value = 0xDEADBEEF;
        if (bytes.size() >= 4) {
            std::memcpy(&value, bytes.data(), 4);
        }
        return value;
    }

    // Before the machine: the sessions stop the vibrator when the machine's end destroys them.
    std::vector<vibration_call> calls;
    test::ipc_client client;
    service::haptics_server *server = nullptr;
};

} // namespace

TEST(haptics_server, higher_priority_keeps_the_vibrator_and_equal_takes_over) {
    haptics_client c;
    service::session *a = c.open_device();
    service::session *b = c.open_device();
    EXPECT_EQ(c.command(a, 2000, set_int_property(1, 5)), 0);
    EXPECT_EQ(c.command(b, 2000, set_int_property(1, 3)), 0);

    std::uint32_t handle = 0;
    EXPECT_EQ(c.play(a, {.duration = 1000, .magnitude = 8000}, &handle), 0);
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(c.play(b, {.duration = 500, .magnitude = 4000}, &handle), 0);
    EXPECT_EQ(handle, 1u) << "the weaker claim still gets its effect";
    EXPECT_EQ(c.calls, (std::vector<vibration_call>{{"vibrate", 1000, 80}}));

    EXPECT_EQ(c.command(b, 2000, set_int_property(1, 5)), 0);
    EXPECT_EQ(c.play(b, {.duration = 500, .magnitude = 4000}), 0);
    EXPECT_EQ(c.calls.back(), (vibration_call{"vibrate", 500, 40}));

    // Once A's effect is over, B at a lower priority may play again.
    c.client.machine.timing.advance_manually(2000000);
    EXPECT_EQ(c.command(b, 2000, set_int_property(1, 0)), 0);
    EXPECT_EQ(c.play(b, {.duration = 300, .magnitude = 10000}), 0);
    EXPECT_EQ(c.calls.back(), (vibration_call{"vibrate", 300, 100}));

    // Stopping the playing effect stops the vibrator.
    EXPECT_EQ(c.command(b, 2000, effect_packet(7, 3)), 0);
    EXPECT_EQ(c.calls.back(), (vibration_call{"stop", 0, 0}));

    EXPECT_EQ(c.command(a, 2000, play_packet({})), -6) << "a play packet needs request 2002";
    EXPECT_EQ(c.command(a, 2000, open_packet()), -6) << "an open-device packet needs request 2004";
    EXPECT_EQ(c.command(a, 2004, device_packet(8), 1), -6);
}

TEST(haptics_server, reservations_and_status_notifications) {
    haptics_client c;
    service::session *a = c.connect();
    EXPECT_EQ(c.client.send(a, 2001), 0);
    // Mode 2 right after opening reports the status at once.
    haptics_client::posted first = c.notify(a, 2);
    EXPECT_EQ(c.read(first).status, 0u);
    EXPECT_EQ(c.read(first).kind, 0u);
    EXPECT_EQ(c.read(first).value, 0u);

    EXPECT_EQ(c.client.send(a, 2006, ipc_args(1)), -21);
    EXPECT_EQ(c.client.send(a, 2006), 0);
    EXPECT_EQ(c.status_of(a), 0);

    service::session *b = c.connect();
    EXPECT_EQ(c.client.send(b, 2001), 0);
    EXPECT_EQ(c.status_of(b), 1);
    EXPECT_EQ(c.read(c.notify(b, 0)).value, 1u);
    EXPECT_EQ(c.client.send(b, 2006), 0);
    EXPECT_EQ(c.status_of(b), 2);
    EXPECT_EQ(c.read(c.notify(b, 0)).value, 2u);
    // Mode 0 leaves the asynchronous result aside: the next one waits, and a second is refused.
    EXPECT_EQ(c.command(b, 2004, open_packet(), 1), 0);
    haptics_client::posted waiting = c.notify(b, 0);
    EXPECT_EQ(c.read(waiting).status, static_cast<std::uint32_t>(pending));
    EXPECT_EQ(c.read(c.notify(b, 0)).status, static_cast<std::uint32_t>(-14));
    EXPECT_EQ(c.read(c.notify(a, 3)).status, static_cast<std::uint32_t>(-6));

    // B waits in the queue: its play succeeds and plays nothing; A still holds the device.
    EXPECT_EQ(c.play(b, {}), 0);
    EXPECT_TRUE(c.calls.empty());

    // A releases: B heads the queue and hears of it.
    EXPECT_EQ(c.client.send(a, 2007), 0);
    EXPECT_EQ(c.read(waiting).status, 0u);
    EXPECT_EQ(c.read(waiting).kind, 0u);
    EXPECT_EQ(c.read(waiting).value, 0u);
    EXPECT_EQ(c.status_of(b), 0);
    EXPECT_EQ(c.status_of(a), 1);
    EXPECT_EQ(c.command(a, 2004, open_packet(), 1), 0);
    EXPECT_EQ(c.play(a, {}), -14) << "outside a queue another session holds";
}

TEST(haptics_server, asynchronous_open_device_result) {
    haptics_client c;
    service::session *a = c.connect();
    EXPECT_EQ(c.client.send(a, 2001), 0);
    EXPECT_EQ(c.read(c.notify(a, 0)).kind, 0u) << "takes the status change of the open";
    haptics_client::posted async = c.notify(a, 1);
    EXPECT_EQ(c.read(async).status, static_cast<std::uint32_t>(pending));

    EXPECT_EQ(c.command(a, 2004, open_packet(), 3), -5);
    std::uint32_t reply = 0;
    EXPECT_EQ(c.command(a, 2004, open_packet(), 1, &reply), 0);
    EXPECT_EQ(reply, 1u) << "01 00 00 00";
    const notification done = c.read(async);
    EXPECT_EQ(done.status, 0u);
    EXPECT_EQ(done.kind, 1u);
    EXPECT_EQ(done.value, 2u);
    EXPECT_EQ(done.third, 1u);

    // A second open fails and reports nothing asynchronously.
    EXPECT_EQ(c.command(a, 2004, open_packet(), 2), -11);
    EXPECT_EQ(c.read(c.notify(a, 1)).status, static_cast<std::uint32_t>(pending));
}

TEST(haptics_server, reply_descriptors_and_cleanup) {
    haptics_client c;
    service::session *a = c.connect();
    EXPECT_EQ(c.client.send(a, 2003), -8) << "not opened";
    EXPECT_EQ(c.client.send(a, 2001), 0);
    EXPECT_EQ(c.client.send(a, 2001), -11);
    EXPECT_EQ(c.client.send(a, 1999), -5);
    EXPECT_EQ(c.client.send(a, 2011), -5);

    const std::uint32_t good = c.client.buffer8("", 4);
    EXPECT_EQ(c.client.send(a, 2003, ipc_args(good, 0, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(haptics_client::word_of(c.client.contents<char>(good)), 3u);
    EXPECT_EQ(c.client.send(a, 2003, ipc_args(c.client.buffer8("", 4), 0, 0, 0, desc8_arg(0))), -38);
    EXPECT_EQ(c.client.send(a, 2003, ipc_args(c.client.buffer8("", 2), 0, 0, 0, des8_arg(0))), -9);

    // A reply too long for argument 1 keeps the player as it was.
    const haptics_packet open = open_packet();
    const std::uint32_t in = c.client.buffer8(std::string(open.begin(), open.end()), 8);
    EXPECT_EQ(c.client.send(a, 2004, ipc_args(in, c.client.buffer8("", 2), 1, 0, desc8_arg(0) | des8_arg(1))), -9);
    EXPECT_EQ(c.command(a, 2004, open_packet(), 1), 0) << "the device was not opened by the failed request";

    EXPECT_EQ(c.client.send(a, 2006), 0);
    EXPECT_EQ(c.play(a, {.duration = 0x7FFFFFFF}), 0);
    // The status change of the open comes first, then the asynchronous result; then one waits.
    EXPECT_EQ(c.read(c.notify(a, 2)).kind, 0u);
    EXPECT_EQ(c.read(c.notify(a, 2)).kind, 1u);
    haptics_client::posted waiting = c.notify(a, 2);
    EXPECT_EQ(c.read(waiting).status, static_cast<std::uint32_t>(pending));
    EXPECT_EQ(c.client.send(a, 2008), 0);
    EXPECT_EQ(c.read(waiting).status, static_cast<std::uint32_t>(-3));
    EXPECT_EQ(c.calls.back(), (vibration_call{"stop", 0, 0}));
    EXPECT_TRUE(c.server->queue.empty());
    for (const std::int32_t number : {2000, 2003, 2006, 2008, 2010}) {
        EXPECT_EQ(c.client.send(a, number), -8) << number;
    }
    EXPECT_EQ(c.client.send(a, 2001), 0);
}
