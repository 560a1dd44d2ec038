// The location server over real sessions: module queries, positioner handles and ids, update
// options, and position requests scheduled on the time base, whose update events the tests fire
// by moving emulated time by hand; with no location source, and with a fake one pushing fixes from
// a thread of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <thread>

#include "mem/ntimer.h"
#include "services/lbs/lbs.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using test::des8_arg;
using test::desc8_arg;
using test::ipc_args;

namespace {

constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);

// Pushes the same fix over and over from its own thread while started.
class fake_source final : public drivers::location_driver {
public:
    ~fake_source() override { stop(); }
    void start(fix_callback callback) override {
        starts++;
        running = true;
        worker = std::thread([this, callback = std::move(callback)] {
            while (running) {
                callback(fix);
                pushed++;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // The first fix is in before the test goes on.
        while (pushed == 0) {
            std::this_thread::yield();
        }
    }
    void stop() override {
        stops++;
        running = false;
        if (worker.joinable()) {
            worker.join();
        }
    }

    drivers::location_fix fix{60.17, 24.94, 12.5f, 5.f, 7.f, 1.5f, 0.25f, 90.f, 2.f};
    std::atomic<bool> running{false};
    std::atomic<int> pushed{0};
    int starts = 0;
    int stops = 0;
    std::thread worker;
};

template <typename T>
T at(const std::string &bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::string position_record(std::uint32_t classes, std::size_t size) {
    std::string record(size, '\x55');
    std::memcpy(record.data(), &classes, 4);
    return record;
}

std::string options_record(std::int64_t interval, std::int64_t timeout, std::int64_t age, std::uint32_t partial,
    std::size_t size = 44) {
    std::string record(size, '\0');
    std::memcpy(record.data() + 8, &interval, 8);
    std::memcpy(record.data() + 16, &timeout, 8);
    std::memcpy(record.data() + 24, &age, 8);
    if (size >= 44) {
        std::memcpy(record.data() + 40, &partial, 4);
    }
    return record;
}

struct lbs_client {
    explicit lbs_client(std::unique_ptr<drivers::location_driver> driver = nullptr, epocver version = epoc94)
        : client(version) {
        source = static_cast<fake_source *>(driver.get());
        server = client.machine.kern->create<service::lbs_server>(nullptr, std::move(driver));
        ss = connect();
    }

    service::session *connect() {
        service::session *made = client.machine.kern->create<service::session>(server, 8);
        EXPECT_EQ(client.send(made, service::connect_function, ipc_args(1)), 0);
        return made;
    }
    std::int32_t send(std::uint32_t function, kernel::ipc_arg args = {}, service::session *to = nullptr) {
        return client.send(to ? to : ss, static_cast<std::int32_t>(function), args);
    }
    std::uint32_t post(std::uint32_t function, kernel::ipc_arg args, service::session *to = nullptr) {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        EXPECT_EQ((to ? to : ss)->send_receive(static_cast<std::int32_t>(function), args, status), 0);
        server->process_accepted_msg();
        return status;
    }
    // Opens a positioner on the default module; its handle.
    std::uint32_t open(service::session *to = nullptr) {
        const std::uint32_t handle = client.buffer8("", 4);
        EXPECT_EQ(send(0x2001, ipc_args(0, 0, 0, handle, des8_arg(3)), to), 0);
        return at<std::uint32_t>(client.contents<char>(handle), 0);
    }
    std::int32_t set_options(std::uint32_t handle, const std::string &record) {
        return send(0x2007, ipc_args(client.buffer8(record, static_cast<std::uint32_t>(record.size())), 0, 0, handle,
                                desc8_arg(0)));
    }
    // A position request; the status word and the record's descriptor.
    std::pair<std::uint32_t, std::uint32_t> request(std::uint32_t handle, const std::string &record) {
        const std::uint32_t d = client.buffer8(record, static_cast<std::uint32_t>(record.size()));
        return {post(0x200A, ipc_args(d, 0, 0, handle, des8_arg(0))), d};
    }
    // The update events armed, as (time, positioner id), earliest first.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> armed() {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const mem::ntimer::event &e : client.machine.timing.scheduled_events()) {
            if (e.type_id == server->update_event_type()) {
                out.insert(out.begin(), {e.time, e.userdata});
            }
        }
        return out;
    }
    void advance_to(std::uint64_t t) { client.machine.timing.advance_manually(t); }
    std::uint64_t now() { return client.machine.timing.now(); }

    test::ipc_client client;
    fake_source *source = nullptr;
    service::lbs_server *server = nullptr;
    service::session *ss = nullptr;
};

} // namespace

TEST(lbs_server, names_modules_and_server_requests) {
    EXPECT_EQ(lbs_client(nullptr, epoc94).server->name(), "PosServer");
    EXPECT_EQ(lbs_client(nullptr, epoc95).server->name(), "!PosServer");

    test::captured_log log;
    lbs_client c;
    // Both numberings reach the same server requests.
    for (const std::uint32_t number : {0x1003u, 0x40000002u}) {
        const std::uint32_t out = c.client.buffer8("", 4);
        EXPECT_EQ(c.send(number, ipc_args(out, 0, 0, 0, des8_arg(0))), 0) << number;
        EXPECT_EQ(at<std::uint32_t>(c.client.contents<char>(out), 0), 2u) << number;
    }
    const std::uint32_t id = c.client.buffer8("", 4);
    EXPECT_EQ(c.send(0x1002, ipc_args(id, 0, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(at<std::uint32_t>(c.client.contents<char>(id), 0), 0x2000EA21u);

    // Module information by index and by id.
    const std::string blank(436, '\x77');
    const std::uint32_t info = c.client.buffer8(blank, 436);
    EXPECT_EQ(c.send(0x1004, ipc_args(1, info, 0, 0, des8_arg(1))), 0);
    std::string record = c.client.contents<char>(info);
    EXPECT_EQ(at<std::uint32_t>(record, 8), 0x2000EA22u);
    EXPECT_EQ(at<std::uint32_t>(record, 16), 0x30000000u | 14);
    EXPECT_EQ(at<std::uint32_t>(record, 20), 64u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(record.data() + 24), 14), u"Ulmaro Network");
    EXPECT_EQ(at<std::uint32_t>(record, 340), 2u);
    EXPECT_EQ(at<std::uint32_t>(record, 348), 15u);
    EXPECT_EQ(at<std::uint32_t>(record, 376), 1u);
    EXPECT_EQ(at<std::uint32_t>(record, 432), 1u);
    EXPECT_EQ(at<std::uint32_t>(record, 380), 0x77777777u) << "bytes not listed keep what the client sent";
    const std::uint32_t gps = 0x2000EA21;
    const std::string gps_id(reinterpret_cast<const char *>(&gps), 4);
    EXPECT_EQ(c.send(0x1005, ipc_args(c.client.buffer8(gps_id, 4), info, 0, 0, desc8_arg(0) | des8_arg(1))), 0);
    record = c.client.contents<char>(info);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(record.data() + 24), 10), u"Ulmaro GPS");
    EXPECT_EQ(at<std::uint32_t>(record, 340), 1u);

    struct result_case {
        std::uint32_t number;
        kernel::ipc_arg args;
        std::int32_t result;
    };
    const std::uint32_t other = c.client.buffer8(std::string("\x01\x02\x03\x04", 4), 4);
    const std::uint32_t status = c.client.buffer8(std::string(16, '\0'), 16);
    const result_case cases[] = {
        {0x1004, ipc_args(2, info, 0, 0, des8_arg(1)), -1},
        {0x1004, ipc_args(0, c.client.buffer8(std::string(435, '\0'), 436), 0, 0, des8_arg(1)), -6},
        {0x1005, ipc_args(other, info, 0, 0, desc8_arg(0) | des8_arg(1)), -1},
        {0x1005, ipc_args(gps, info, 0, 0, des8_arg(1)), -1},  // a plain value, not a descriptor
        {0x1006, ipc_args(c.client.buffer8(gps_id, 4), status, 0, 0, desc8_arg(0) | des8_arg(1)), 0},
        {0x1006, ipc_args(c.client.buffer8(gps_id, 4), c.client.buffer8("", 15), 0, 0, desc8_arg(0) | des8_arg(1)),
            -6},
        {0x1006, ipc_args(other, status, 0, 0, desc8_arg(0) | des8_arg(1)), -1},
        {0x1001, ipc_args(), 0},
        {0x1008, ipc_args(), 0},
        {0x1009, ipc_args(), -5},
        {0x1000, ipc_args(0x1007), -1},  // nothing pending
        {0x1000, ipc_args(0x1234), -5},
        {0x3000, ipc_args(), -5},
    };
    for (const result_case &rc : cases) {
        EXPECT_EQ(c.send(rc.number, rc.args), rc.result) << std::hex << rc.number;
    }
    const std::string status_record = c.client.contents<char>(status);
    EXPECT_EQ(at<std::uint32_t>(status_record, 8), 6u);
    EXPECT_EQ(at<std::uint32_t>(status_record, 12), 1u);
    EXPECT_EQ(log.count("Unimplemented location server request 9"), 1);
    EXPECT_EQ(log.count("Unimplemented location server opcode 0x3000"), 1);

    // The status event waits until cancelled, by either numbering; a second one is refused.
    const std::uint32_t event = c.post(0x40000006, ipc_args());
    EXPECT_EQ(c.client.read(event), pending);
    EXPECT_EQ(c.send(0x1007), -14);
    EXPECT_EQ(c.send(0x40000000, ipc_args(0x40000006)), 0);
    EXPECT_EQ(c.client.read(event), -3);
    const std::uint32_t again = c.post(0x1007, ipc_args());
    EXPECT_EQ(c.send(0x1000, ipc_args(0x3EE)), 0);
    EXPECT_EQ(c.client.read(again), -3);
}

TEST(lbs_server, positioner_handles_ids_and_options) {
    test::captured_log log;
    lbs_client c;
    EXPECT_EQ(c.open(), 1u);
    EXPECT_EQ(c.open(), 2u);
    service::session *other = c.connect();
    EXPECT_EQ(c.open(other), 1u) << "handles count per session";

    // Module choice when opening.
    const std::uint32_t network = 0x2000EA22;
    const std::uint32_t handle = c.client.buffer8("", 4);
    const std::uint32_t module = c.client.buffer8(std::string(reinterpret_cast<const char *>(&network), 4), 4);
    EXPECT_EQ(c.send(0x2002, ipc_args(module, 0, 0, handle, desc8_arg(0) | des8_arg(3))), 0);
    EXPECT_EQ(at<std::uint32_t>(c.client.contents<char>(handle), 0), 3u);
    EXPECT_EQ(c.send(0x2002, ipc_args(c.client.buffer8("abcd", 4), 0, 0, handle, desc8_arg(0) | des8_arg(3))), -1);
    EXPECT_EQ(c.send(0x2003, ipc_args(0, 0, 0, handle, des8_arg(3))), 0);
    EXPECT_EQ(at<std::uint32_t>(c.client.contents<char>(handle), 0), 4u);

    // An unknown handle gives -8 whatever the request.
    for (const std::uint32_t number : {0x2000u, 0x2004u, 0x2007u, 0x200Bu, 0x2063u, 0x4000100Au}) {
        EXPECT_EQ(c.send(number, ipc_args(0, 0, 0, 99)), -8) << std::hex << number;
    }
    EXPECT_EQ(c.send(0x2005, ipc_args(0, 0, 0, 1)), 0);
    EXPECT_EQ(c.send(0x200B, ipc_args(0, 0, 0, 1)), -5);
    EXPECT_EQ(c.send(0x2063, ipc_args(0, 0, 0, 1)), -5);
    EXPECT_EQ(log.count("Unimplemented positioner request 11"), 0);
    EXPECT_EQ(log.count("Unimplemented positioner request 99"), 1);

    struct options_case {
        std::int64_t interval, timeout, age;
        std::size_t size;
        std::int32_t result;
    };
    const options_case cases[] = {
        {0, 0, 0, 44, 0},
        {100, 200, 50, 44, 0},
        {100, 0, 99, 40, 0},
        {-1, 0, 0, 44, -6},
        {0, -1, 0, 44, -6},
        {0, 0, -1, 44, -6},
        {200, 200, 0, 44, -6},  // the interval must be below the timeout
        {100, 0, 100, 44, -6},  // the age must be below the interval
        {0, 100, 500, 44, 0},
        {0, 0, 0, 39, -6},
    };
    for (const options_case &oc : cases) {
        EXPECT_EQ(c.set_options(1, options_record(oc.interval, oc.timeout, oc.age, 1, oc.size)), oc.result)
            << oc.interval << " " << oc.timeout << " " << oc.age << " " << oc.size;
    }
    EXPECT_EQ(c.set_options(1, options_record(100, 200, 50, 1)), 0);
    const std::uint32_t read = c.client.buffer8(std::string(44, '\xFF'), 44);
    EXPECT_EQ(c.send(0x2008, ipc_args(read, 0, 0, 1, des8_arg(0))), 0);
    const std::string options = c.client.contents<char>(read);
    EXPECT_EQ(at<std::int64_t>(options, 8), 100);
    EXPECT_EQ(at<std::int64_t>(options, 16), 200);
    EXPECT_EQ(at<std::int64_t>(options, 24), 50);
    EXPECT_EQ(at<std::uint32_t>(options, 40), 1u);
    EXPECT_EQ(at<std::uint32_t>(options, 0), 0xFFFFFFFFu);
    EXPECT_EQ(c.send(0x2008, ipc_args(c.client.buffer8(std::string(39, '\0'), 44), 0, 0, 1, des8_arg(0))), -6);

    EXPECT_EQ(c.send(0x2004, ipc_args(0, 0, 0, 1)), 0);
    EXPECT_EQ(c.send(0x2005, ipc_args(0, 0, 0, 1)), -8) << "closed";
    EXPECT_EQ(c.open(), 5u) << "handles are not reused";
}

TEST(lbs_server, position_requests_without_a_source) {
    using armed_list = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    lbs_client c;
    const std::uint32_t p = c.open();
    EXPECT_EQ(c.send(0x2009, ipc_args(c.client.buffer8(position_record(1, 112), 112), 0, 0, p, des8_arg(0))), -19);

    // A timeout of 500 ms: the first check comes at the deadline, which ends it with -33.
    ASSERT_EQ(c.set_options(p, options_record(0, 500000, 0, 0)), 0);
    const std::string untouched = position_record(1, 112);
    const auto [timed, timed_record] = c.request(p, untouched);
    EXPECT_EQ(c.client.read(timed), pending);
    EXPECT_EQ(c.armed(), (armed_list{{500000, 1}}));
    EXPECT_EQ(c.send(0x200A, ipc_args(c.client.buffer8(untouched, 112), 0, 0, p, des8_arg(0))), -14);
    EXPECT_EQ(c.send(0x200A, ipc_args(c.client.buffer8("", 31), 0, 0, 2, des8_arg(0))), -8);
    c.advance_to(499999);
    EXPECT_EQ(c.client.read(timed), pending);
    c.advance_to(500000);
    EXPECT_EQ(c.client.read(timed), -33);
    EXPECT_EQ(c.client.contents<char>(timed_record), untouched);
    EXPECT_TRUE(c.armed().empty());

    // No timeout and no partial updates: it waits, checked again every second, until cancelled.
    ASSERT_EQ(c.set_options(p, options_record(0, 0, 0, 0)), 0);
    const std::uint32_t waiting = c.request(p, untouched).first;
    EXPECT_EQ(c.armed(), (armed_list{{1500000, 1}}));
    c.advance_to(1500000);
    EXPECT_EQ(c.client.read(waiting), pending);
    EXPECT_EQ(c.armed(), (armed_list{{2500000, 1}}));
    EXPECT_EQ(c.send(0x2000, ipc_args(0x1234, 0, 0, p)), -1);
    EXPECT_EQ(c.send(0x2000, ipc_args(0x456, 0, 0, p)), 0);
    EXPECT_EQ(c.client.read(waiting), -3);
    EXPECT_TRUE(c.armed().empty());
    EXPECT_EQ(c.send(0x2000, ipc_args(0x200A, 0, 0, p)), -1) << "nothing pending";

    // Partial updates: 2 after one second, every value a quiet NaN, the time filled in.
    ASSERT_EQ(c.set_options(p, options_record(0, 0, 0, 1)), 0);
    const auto [partial, partial_record] = c.request(p, position_record(1 | 4, 152));
    c.advance_to(2500000);
    EXPECT_EQ(c.client.read(partial), 2);
    const std::string filled = c.client.contents<char>(partial_record);
    EXPECT_EQ(at<std::uint32_t>(filled, 8), 0x2000EA21u);
    EXPECT_EQ(at<std::uint32_t>(filled, 12), 1u);
    EXPECT_EQ(at<std::uint64_t>(filled, 32), 0x7FF8000000000000u);
    EXPECT_EQ(at<std::uint64_t>(filled, 40), 0x7FF8000000000000u);
    for (const std::size_t offset : {48, 60, 64, 112, 116, 120, 124, 128, 132}) {
        EXPECT_EQ(at<std::uint32_t>(filled, offset), 0x7FC00000u) << offset;
    }
    EXPECT_EQ(at<std::uint64_t>(filled, 88), c.client.machine.kern->universal_time());
    EXPECT_EQ(at<std::uint32_t>(filled, 52), 0x55555555u);

    // A 40-byte record gets the module id and the update type only.
    const auto [small, small_record] = c.request(p, position_record(1 | 4, 40));
    c.advance_to(3500000);
    EXPECT_EQ(c.client.read(small), 2);
    std::string expected = position_record(1 | 4, 40);
    const std::uint32_t head[2] = {0x2000EA21, 1};
    std::memcpy(expected.data() + 8, head, 8);
    EXPECT_EQ(c.client.contents<char>(small_record), expected);

    // With an interval the next update comes no sooner than the last one plus the interval.
    ASSERT_EQ(c.set_options(p, options_record(3000000, 0, 0, 1)), 0);
    const std::uint32_t spaced = c.request(p, untouched).first;
    EXPECT_EQ(c.armed(), (armed_list{{6500000, 1}}));
    EXPECT_EQ(c.send(0x2004, ipc_args(0, 0, 0, p)), 0);
    EXPECT_EQ(c.client.read(spaced), -3);
    EXPECT_TRUE(c.armed().empty());

    // A session that ends drops its requests without completing them.
    const std::uint32_t q = c.open();
    const std::uint32_t dropped = c.request(q, untouched).first;
    EXPECT_EQ(c.armed(), (armed_list{{4500000, 2}}));
    EXPECT_EQ(c.send(static_cast<std::uint32_t>(kernel::disconnect_function)), 0);
    EXPECT_EQ(c.client.read(dropped), pending);
    EXPECT_TRUE(c.armed().empty());
}

TEST(lbs_server, fixes_from_a_source_thread) {
    lbs_client c(std::make_unique<fake_source>());
    const drivers::location_fix &fix = c.source->fix;
    const std::uint32_t p = c.open();
    EXPECT_EQ(c.source->starts, 0) << "opening starts nothing";
    EXPECT_EQ(c.send(0x2009, ipc_args(c.client.buffer8(position_record(1, 112), 112), 0, 0, p, des8_arg(0))), -19);

    // Even with a fix at hand the update comes one second after the request.
    const auto [full, full_record] = c.request(p, position_record(1 | 4, 152));
    EXPECT_EQ(c.source->starts, 1);
    EXPECT_EQ(c.armed(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1000000, 1}}));
    c.advance_to(1000000);
    EXPECT_EQ(c.client.read(full), 0);
    std::string got = c.client.contents<char>(full_record);
    EXPECT_EQ(at<double>(got, 32), fix.latitude);
    EXPECT_EQ(at<double>(got, 40), fix.longitude);
    EXPECT_EQ(at<float>(got, 48), fix.altitude);
    EXPECT_EQ(at<float>(got, 60), fix.horizontal_accuracy);
    EXPECT_EQ(at<float>(got, 64), fix.vertical_accuracy);
    EXPECT_EQ(at<float>(got, 112), fix.speed);
    EXPECT_EQ(at<float>(got, 116), fix.heading);
    EXPECT_EQ(at<float>(got, 120), fix.speed_accuracy);
    EXPECT_EQ(at<float>(got, 124), fix.heading_accuracy);
    EXPECT_EQ(at<float>(got, 128), fix.heading);
    EXPECT_EQ(at<float>(got, 132), fix.heading_accuracy);

    // 112 to 151 bytes: the position part only; the course bit alone: the course part only.
    const auto [position_only, position_record_d] = c.request(p, position_record(1 | 4, 151));
    c.advance_to(2000000);
    EXPECT_EQ(c.client.read(position_only), 0);
    got = c.client.contents<char>(position_record_d);
    EXPECT_EQ(at<double>(got, 32), fix.latitude);
    EXPECT_EQ(at<std::uint32_t>(got, 112), 0x55555555u);
    const auto [course_only, course_record] = c.request(p, position_record(4, 152));
    c.advance_to(3000000);
    EXPECT_EQ(c.client.read(course_only), 0);
    got = c.client.contents<char>(course_record);
    EXPECT_EQ(at<std::uint32_t>(got, 32), 0x55555555u);
    EXPECT_EQ(at<float>(got, 112), fix.speed);

    // A deadline before the second's check brings the update at the deadline, with the fix.
    ASSERT_EQ(c.set_options(p, options_record(0, 200000, 0, 0)), 0);
    const std::uint32_t early = c.request(p, position_record(1, 112)).first;
    EXPECT_EQ(c.armed(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3200000, 1}}));
    c.advance_to(3200000);
    EXPECT_EQ(c.client.read(early), 0);

    // The last known position names module 0; closing the last positioner stops the source and
    // keeps the last known fix.
    const std::uint32_t last = c.client.buffer8(position_record(1, 112), 112);
    EXPECT_EQ(c.send(0x2009, ipc_args(last, 0, 0, p, des8_arg(0))), 0);
    EXPECT_EQ(at<std::uint32_t>(c.client.contents<char>(last), 8), 0u);
    EXPECT_EQ(at<double>(c.client.contents<char>(last), 32), fix.latitude);
    const std::uint32_t second = c.open();
    EXPECT_EQ(c.send(0x2004, ipc_args(0, 0, 0, p)), 0);
    EXPECT_EQ(c.source->stops, 0) << "another positioner is open";
    EXPECT_EQ(c.send(0x2004, ipc_args(0, 0, 0, second)), 0);
    EXPECT_EQ(c.source->stops, 1);
    EXPECT_FALSE(c.source->running);
    const std::uint32_t third = c.open();
    EXPECT_EQ(c.send(0x2009, ipc_args(last, 0, 0, third, des8_arg(0))), 0);
}
