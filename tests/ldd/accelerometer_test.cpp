// The accelerometer driver: listeners, the 40 ms sampler on the emulated clock, the published
// property, and the host sensor channel with its measuring range and its data generations.

#include <cstring>

#include <gtest/gtest.h>

#include "drivers/sensor/sensor_driver.h"
#include "fake_system_port.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "ldd/accelerometer/accelerometer.h"
#include "support/captured_log.h"

using namespace ulmaro;

namespace {

// Runs the accelerometer driver against a fake host whose sensor channels hand over data when a
// test calls deliver. Control opcode 6 starts a channel listening and 0 stops it; the listening
// channels of a factory share one stream, which publishes three signed bytes as a kernel property.
// The samples come from a host channel if one can be used, else from the host's plain reading,
// else from a resting default. Tests call on_sample_due themselves rather than wait for the clock,
// and a fake driver's prototype has to be set up before the first opcode 6, since that is when it
// is copied.
constexpr std::uint32_t axis_data = 0x1020507E;

// What a host channel was asked; it outlives the channel, which the driver may drop.
struct sensor_record {
    bool listening = false;
    std::array<std::int32_t, 3> listen_args{};
    int stops = 0;
    int requests = 0;
    // Kept so that a test can deliver through it later, even after the listening period it belongs
    // to has ended.
    drivers::sensor::data_callback pending;
};

// A host accelerometer channel that keeps the data callback it was handed last.
class fake_sensor : public drivers::sensor {
public:
    bool get_property(std::uint32_t property_id, std::int32_t, std::int32_t array_index,
        drivers::sensor_property_data &out) override {
        // Answers for property 5 alone; with has_range off even that is refused, which leaves the
        // driver without a range.
        if (property_id != 5 || !has_range) {
            return false;
        }
        out = {};
        // Index -1 yields the integer 1, and element 1 is the one that holds the range; the other
        // elements read 0, so taking the wrong one would show in the measured range.
        if (array_index == -1) {
            out.data_type = drivers::sensor_property_data::type_int;
            out.array_index = -2;
            out.int_value = 1;
        } else {
            out.data_type = drivers::sensor_property_data::type_real;
            out.array_index = array_index;
            out.real_value = array_index == 1 ? range : 0;
        }
        return true;
    }
    bool start_data_listening(std::int32_t desired, std::int32_t maximum, std::int32_t period) override {
        // Noted before the answer, so a refused attempt leaves its arguments behind too.
        record->listen_args = {desired, maximum, period};
        record->listening = listen_ok;
        return listen_ok;
    }
    bool stop_data_listening() override {
        record->listening = false;
        record->stops++;
        return true;
    }
    void set_data_callback(data_callback callback) override {
        // Nothing is delivered from here; the count tells how often the driver has asked for data.
        record->requests++;
        record->pending = std::move(callback);
    }
    std::uint32_t data_item_size() override { return item_size; }

    bool has_range = true;
    // 39.2266 is 4 * 9.80665, a range of 4 g.
    double range = 39.2266;
    bool listen_ok = true;
    std::uint32_t item_size = 24;
    // Points into the fake driver's records, which own it; it is null in the prototype and set on
    // the copy.
    sensor_record *record = nullptr;
};

// Delivers one 24-byte item per sample, in the host's raw units, through the callback.
void deliver(const drivers::sensor::data_callback &callback, std::initializer_list<std::array<std::int32_t, 3>> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 24);
    std::size_t at = 0;
    for (const auto &axes : samples) {
        // The three axes take bytes 8 to 19 of an item; the rest stays zero.
        std::memcpy(bytes.data() + at * 24 + 8, axes.data(), 12);
        at++;
    }
    callback(bytes, samples.size());
}

class fake_sensor_driver : public drivers::sensor_driver {
public:
    std::vector<drivers::sensor_info> find_channels(const drivers::sensor_info &query) override {
        // Kept even when no channel is offered, so the fallback tests can still check what was
        // asked.
        queries.push_back(query);
        if (!offer) {
            return {};
        }
        drivers::sensor_info found;
        found.channel_type = axis_data;
        found.channel_id = 77;
        return {found};
    }
    std::unique_ptr<drivers::sensor> new_sensor(std::uint32_t channel_id) override {
        opened_ids.push_back(channel_id);
        // Each record is allocated on its own, so the pointers given out stay valid when the
        // vector grows with a second channel.
        records.push_back(std::make_unique<sensor_record>());
        auto made = std::make_unique<fake_sensor>(prototype);
        made->record = records.back().get();
        return made;
    }
    sensor_record *last() { return records.empty() ? nullptr : records.back().get(); }

    bool offer = true;
    fake_sensor prototype;
    std::vector<std::unique_ptr<sensor_record>> records;
    std::vector<drivers::sensor_info> queries;
    std::vector<std::uint32_t> opened_ids;
};

// Puts a system port, a guest client and the driver's factory together. The members are built in
// the order of their declaration, and the client and the factory both use the machine inside sys,
// so sys has to come first.
struct accelerometer_fixture {
    accelerometer_fixture()
        : client(sys.machine)
        , factory(sys.machine.kern.get(), &sys) {}

    std::unique_ptr<ldd::channel> open() { return factory.create(0); }

    std::vector<std::int8_t> published() {
        service::property *prop = sys.machine.kern->properties().find(ldd::accelerometer_property_category, 0);
        // An empty result means that nothing has been published yet, as after a mere open.
        if (!prop) {
            return {};
        }
        std::vector<std::int8_t> out;
        for (std::uint8_t byte : prop->get_bin()) {
            // The property holds raw bytes but the axes are signed: the byte 200 reads as -56.
            out.push_back(static_cast<std::int8_t>(byte));
        }
        return out;
    }

    // Sample events on the clock, as (due time, user data).
    std::vector<std::uint64_t> sample_times() {
        const int type = sys.machine.timing.find_event_type("AccelerometerSampleDue");
        std::vector<std::uint64_t> times;
        for (const auto &event : sys.machine.timing.scheduled_events()) {
            // Other events share the clock, so the list is narrowed to the sampler's type.
            if (event.type_id == type) {
                EXPECT_EQ(event.userdata, 0u);
                times.push_back(event.time);
            }
        }
        return times;
    }
    std::size_t rearms() {
        const int type = sys.machine.timing.find_event_type("AccelerometerHostRearm");
        std::size_t count = 0;
        for (const auto &event : sys.machine.timing.scheduled_events()) {
            // The comparison adds 1 for a rearm event and 0 for another.
            count += event.type_id == type;
        }
        return count;
    }
    void set_now(std::uint64_t now) { sys.machine.timing.restore_events(now, sys.machine.timing.save_events()); }

    test::fake_system_port sys;
    test::driver_client client;
    ldd::accelerometer_factory factory;
};

using bytes = std::vector<std::int8_t>;

}  // namespace

TEST(accelerometer, resting_default_published_at_once_and_every_40_ms) {
    accelerometer_fixture f;
    f.factory.install();
    EXPECT_EQ(f.factory.name(), "accelerometer");
    auto channel = f.open();
    EXPECT_EQ(f.sys.machine.kern->properties().find(ldd::accelerometer_property_category, 0), nullptr);
    EXPECT_TRUE(f.sample_times().empty());

    f.set_now(1000);
    EXPECT_EQ(channel->do_control(f.client.thr, 6, 0, 0), 0);
    service::property *prop = f.sys.machine.kern->properties().find(ldd::accelerometer_property_category, 0);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->get_type(), service::property_bin);
    EXPECT_EQ(prop->size(), 3u);
    EXPECT_EQ(f.published(), (bytes{0, 0, -56}));
    // The first sample is due 40000 us after the start at 1000.
    EXPECT_EQ(f.sample_times(), (std::vector<std::uint64_t>{41000}));

    // The sample that falls due publishes again, and the next one is 40 ms on.
    f.sys.sensors = nullptr;
    // Overwrites the published value so that a new publication can be told from the old one, which
    // would have the same bytes.
    prop->set(reinterpret_cast<const std::uint8_t *>("\1\1\1"), 3);
    f.set_now(41000);
    // The sampler is called by hand next, so its pending event is removed first; otherwise 41000
    // would still stand in the list beside 81000.
    f.sys.machine.timing.cancel_event(f.sys.machine.timing.find_event_type("AccelerometerSampleDue"), 0);
    f.factory.get_stream()->on_sample_due();
    EXPECT_EQ(f.published(), (bytes{0, 0, -56}));
    EXPECT_EQ(f.sample_times(), (std::vector<std::uint64_t>{81000}));

    // Stopping cancels the sampler; a late firing publishes nothing.
    EXPECT_EQ(channel->do_control(f.client.thr, 0, 0, 0), 0);
    EXPECT_TRUE(f.sample_times().empty());
    prop->set(reinterpret_cast<const std::uint8_t *>("\1\1\1"), 3);
    // Plays a firing that was already under way when the listening stopped; the marker bytes must
    // survive and no new event may appear.
    f.factory.get_stream()->on_sample_due();
    EXPECT_EQ(f.published(), (bytes{1, 1, 1}));
    EXPECT_TRUE(f.sample_times().empty());
}

TEST(accelerometer, listeners_are_counted_per_channel) {
    accelerometer_fixture f;
    auto first = f.open();
    auto second = f.open();
    // Both channels come from one factory and count into this one stream.
    const auto &stream = f.factory.get_stream();

    // Stopping a channel that isn't listening leaves the count at 0 instead of taking one off.
    EXPECT_EQ(first->do_control(f.client.thr, 0, 0, 0), 0);
    EXPECT_EQ(stream->listener_count(), 0u);
    first->do_control(f.client.thr, 6, 0, 0);
    // A channel counts once however often it starts, so a single stop is enough to end its
    // listening.
    first->do_control(f.client.thr, 6, 0, 0);
    EXPECT_EQ(stream->listener_count(), 1u);
    EXPECT_EQ(f.sample_times().size(), 1u);
    second->do_control(f.client.thr, 6, 0, 0);
    EXPECT_EQ(stream->listener_count(), 2u);
    // A second listener joins the running sampler; a second event would publish at twice the rate.
    EXPECT_EQ(f.sample_times().size(), 1u);

    first->do_control(f.client.thr, 0, 0, 0);
    // The repeated stop must not take away the listening of the second channel.
    first->do_control(f.client.thr, 0, 0, 0);
    EXPECT_EQ(stream->listener_count(), 1u);
    EXPECT_EQ(f.sample_times().size(), 1u);
    // A channel that goes stops its listening too.
    EXPECT_EQ(second->destroy(), 0);
    EXPECT_EQ(stream->listener_count(), 0u);
    EXPECT_TRUE(f.sample_times().empty());
}

TEST(accelerometer, unknown_opcodes_and_requests) {
    accelerometer_fixture f;
    auto channel = f.open();
    test::captured_log log;
    EXPECT_EQ(channel->do_control(f.client.thr, 5, 0, 0), -5);
    EXPECT_EQ(log.count("Unimplemented accelerometer control opcode 5"), 1);
    // A request returns 0 and gives its result through the status word, unlike a control, whose
    // error is the return value.
    for (std::int32_t opcode : {0, 7, 9}) {
        EXPECT_EQ(channel->do_request(f.client.request(), opcode, 0, 0), 0);
        EXPECT_EQ(f.client.status(), 0) << opcode;
    }
    EXPECT_EQ(channel->do_request(f.client.request(), 3, 0, 0), 0);
    EXPECT_EQ(f.client.status(), -5);
    EXPECT_EQ(log.count("Unimplemented accelerometer request opcode 3"), 1);
}

TEST(accelerometer, host_reading_in_guest_units) {
    // 1 g is 56 units, with x and z turned round: half a g on x gives -28, an eighth on z gives
    // -7. 5 g would be 280 units and is held to the signed byte, so it reads -128 or 127 according
    // to its sign.
    const struct {
        double x, y, z;
        bytes expected;
    } cases[] = {
        {9.80665, 9.80665, 0, {-56, 56, 0}},
        {5 * 9.80665, -5 * 9.80665, -5 * 9.80665, {-128, -128, 127}},
        {-5 * 9.80665, 5 * 9.80665, 5 * 9.80665, {127, 127, -128}},
        {9.80665 / 2, -9.80665 / 4, 9.80665 / 8, {-28, -14, -7}},
    };
    for (const auto &c : cases) {
        // Declared before the fixture and so destroyed after it, since the fixture's port keeps a
        // plain pointer to the driver.
        fake_sensor_driver driver;
        accelerometer_fixture f;
        // With no channel to open, the stream has to take the host's plain reading.
        driver.offer = false;
        f.sys.sensors = &driver;
        const double reading[3] = {c.x, c.y, c.z};
        driver.set_host_acceleration(reading);
        auto channel = f.open();
        channel->do_control(f.client.thr, 6, 0, 0);
        EXPECT_EQ(f.published(), c.expected) << c.x << " " << c.y << " " << c.z;
        // The query asked for axis data and matched anything else.
        ASSERT_EQ(driver.queries.size(), 1u);
        EXPECT_EQ(driver.queries[0].channel_type, axis_data);
        EXPECT_EQ(driver.queries[0].data_type_id, axis_data);
        EXPECT_EQ(driver.queries[0].quantity, 0);
        EXPECT_TRUE(driver.queries[0].name.empty());
    }
}

TEST(accelerometer, measuring_range_of_the_host_channel) {
    // A range counts from 1 g, 9.80665, to 16 g, 156.9064, both ends included. 9.8 lies just below
    // and 160 just above, so they give way to 19.6133, which is 2 g, as does a channel without a
    // range.
    const struct {
        bool has_range;
        double range;
        double expected;
    } cases[] = {
        {true, 39.2266, 39.2266},
        {true, 9.80665, 9.80665},
        {true, 156.9064, 156.9064},
        {true, 9.8, 19.6133},
        {true, 160, 19.6133},
        {false, 0, 19.6133},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        fake_sensor_driver driver;
        accelerometer_fixture f;
        driver.prototype.has_range = c.has_range;
        driver.prototype.range = c.range;
        f.sys.sensors = &driver;
        auto channel = f.open();
        channel->do_control(f.client.thr, 6, 0, 0);
        EXPECT_EQ(driver.opened_ids, std::vector<std::uint32_t>{77});
        EXPECT_DOUBLE_EQ(f.factory.get_stream()->measuring_range(), c.expected);
        ASSERT_NE(driver.last(), nullptr);
        // The arguments are the desired count, the maximum count and the period.
        EXPECT_EQ(driver.last()->listen_args, (std::array<std::int32_t, 3>{1, 1, 0}));
        EXPECT_EQ(driver.last()->requests, 1);
    }
}

TEST(accelerometer, host_channel_samples_and_their_generations) {
    fake_sensor_driver driver;
    accelerometer_fixture f;
    driver.prototype.range = 4 * 9.80665;
    f.sys.sensors = &driver;
    auto channel = f.open();
    channel->do_control(f.client.thr, 6, 0, 0);
    // The record belongs to the fake driver, so it can still be read after the stop below, when
    // the channel itself may be gone.
    sensor_record *host = driver.last();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->listening);
    // Nothing delivered yet: the resting default.
    EXPECT_EQ(f.published(), (bytes{0, 0, -56}));

    // 127 raw units are the whole range of 4 g; the last item delivered counts.
    deliver(host->pending, {{0, 0, 0}, {127 / 4, 0, -127 / 2}});
    // The delivery doesn't ask for more data itself but leaves an event on the clock to do so.
    EXPECT_EQ(f.rearms(), 1u);
    f.factory.get_stream()->on_sample_due();
    EXPECT_EQ(f.published(), (bytes{-55, 0, 111}));

    // The rearm asks again, from the timing thread.
    f.factory.get_stream()->request_host_sample();
    EXPECT_EQ(host->requests, 2);

    // Stopping tells the host channel; data of the listening period that ended is dropped.
    const drivers::sensor::data_callback stale = host->pending;
    channel->do_control(f.client.thr, 0, 0, 0);
    EXPECT_FALSE(host->listening);
    EXPECT_EQ(host->stops, 1);
    channel->do_control(f.client.thr, 6, 0, 0);
    // Starting again opens a new host channel with its own record, so host still describes the old
    // one.
    ASSERT_EQ(driver.records.size(), 2u);
    // Had this been taken, the axes would be at the full 4 g and the bytes at their limits instead
    // of the resting default.
    deliver(stale, {{127, 127, 127}});
    f.factory.get_stream()->on_sample_due();
    EXPECT_EQ(f.published(), (bytes{0, 0, -56}));
    // The current period's data counts.
    deliver(driver.last()->pending, {{0, 127 / 4, 0}});
    f.factory.get_stream()->on_sample_due();
    EXPECT_EQ(f.published(), (bytes{0, 55, 0}));
}

TEST(accelerometer, host_channel_refusals_fall_back_to_the_reading) {
    // Variant 0 offers items of 16 bytes, which don't fit the 24-byte layout; variant 1 refuses to
    // listen.
    for (int variant = 0; variant < 2; variant++) {
        SCOPED_TRACE(variant);
        fake_sensor_driver driver;
        accelerometer_fixture f;
        if (variant == 0) {
            driver.prototype.item_size = 16;
        } else {
            driver.prototype.listen_ok = false;
        }
        f.sys.sensors = &driver;
        const double reading[3] = {0, 9.80665, 0};
        driver.set_host_acceleration(reading);
        test::captured_log log;
        auto channel = f.open();
        channel->do_control(f.client.thr, 6, 0, 0);
        // The count equals the variant: a wrong item size is passed over without this message, a
        // refusal logs it once.
        EXPECT_EQ(log.count("Unable to listen to the host accelerometer"), variant);
        EXPECT_EQ(f.published(), (bytes{0, 56, 0}));
        // The channel was opened in both variants and given up afterwards, before it was asked for
        // data.
        ASSERT_NE(driver.last(), nullptr);
        EXPECT_EQ(driver.last()->requests, 0);
    }
}
