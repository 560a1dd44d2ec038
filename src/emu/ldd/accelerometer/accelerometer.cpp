/*
 * Publishes the acceleration as three signed bytes in a guest property while at least one channel
 * is listening. Channels share one stream and are counted as its listeners: the first opens the
 * host sensor and starts a periodic event, and the last to leave stops both. Sensor deliveries
 * just store the newest sample, which the periodic event turns into the property value. After each
 * accepted delivery a second event sets the sensor callback again from the timing side. Where both
 * locks are needed, sensor_lock is taken before sample_lock.
 */
#include "ldd/accelerometer/accelerometer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/log.h"
#include "drivers/sensor/sensor_driver.h"
#include "kernel/kernel.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "ldd/system_port.h"
#include "mem/ntimer.h"

namespace ulmaro::ldd {

namespace {

constexpr double standard_gravity = 9.80665;
constexpr double default_range = 19.6133;   // two standard gravities
constexpr double smallest_range = standard_gravity;
constexpr double largest_range = 156.9064;  // sixteen standard gravities
constexpr double units_per_gravity = 56;
constexpr std::uint32_t accelerometer_channel_type = 0x1020507E;
constexpr std::uint32_t measure_range_property = 5;
constexpr std::uint32_t host_item_size = 24;
// Three 32-bit axes are read from here, so they take up bytes 8 to 19 of the 24-byte item.
constexpr std::uint32_t host_item_x_offset = 8;

enum accelerometer_opcode : std::int32_t {
    accelerometer_stop = 0,
    accelerometer_start = 6,
};

std::int8_t to_units(double acceleration) {
    const double units = std::round(acceleration / standard_gravity * units_per_gravity);
    // One gravity gives 56 and two give 112, but three would give 168, which does not fit the type
    // and is held at 127.
    return static_cast<std::int8_t>(std::clamp(units, -128.0, 127.0));
}

}  // namespace

accelerometer_stream::accelerometer_stream(kernel_system *kern, system_port *sys)
    : kern(kern)
    , sys(sys)
    , timing(sys->get_ntimer())
    , range(default_range) {}

accelerometer_stream::~accelerometer_stream() {
    for (int type : {sample_due_event, host_rearm_event}) {
        // The ids stay negative if init() was not run. Cancelling repeats until nothing is found,
        // as several events of one type may be queued, and the type is dropped after that.
        if (type >= 0) {
            while (timing->cancel_event(type, 0)) {
            }
            timing->drop_event_type(type);
        }
    }
    stop_host_listening();
}

// Separate from the constructor because the callbacks need a weak reference to the shared owner.
// It must run before the first listener, which uses the event types. A strong reference in them
// would keep the stream alive through its own events.
void accelerometer_stream::init(const std::shared_ptr<accelerometer_stream> &owner) {
    self = owner;
    const std::weak_ptr<accelerometer_stream> weak = owner;
    sample_due_event = timing->define_event_type("AccelerometerSampleDue", [weak](std::uint64_t, std::int32_t) {
        if (std::shared_ptr<accelerometer_stream> stream = weak.lock()) {
            stream->on_sample_due();
        }
    }, false);
    host_rearm_event = timing->define_event_type("AccelerometerHostRearm", [weak](std::uint64_t, std::int32_t) {
        if (std::shared_ptr<accelerometer_stream> stream = weak.lock()) {
            stream->request_host_sample();
        }
    }, false);
}

void accelerometer_stream::add_listener() {
    if (listeners++ != 0) {
        return;
    }
    start_host_listening();
    // Publishing at once gives the guest a value before the first period has passed.
    publish_sample();
    schedule_sample();
}

void accelerometer_stream::remove_listener() {
    // The zero test keeps an unmatched removal from taking the count below zero.
    if (listeners == 0 || --listeners != 0) {
        return;
    }
    while (timing->cancel_event(sample_due_event, 0)) {
    }
    stop_host_listening();
}

double accelerometer_stream::measuring_range() {
    std::lock_guard guard(sensor_lock);
    return range;
}

// Schedules a single event; on_sample_due() calls this again to keep the period going.
void accelerometer_stream::schedule_sample() {
    timing->add_event(accelerometer_sample_period_us, sample_due_event, 0);
}

// Each early return leaves the sensor unset. Listening still goes on then, with publish_sample()
// using its other sources.
void accelerometer_stream::start_host_listening() {
    drivers::sensor_driver *driver = sys->get_sensor_driver();
    if (!driver) {
        return;
    }
    drivers::sensor_info query;
    query.channel_type = accelerometer_channel_type;
    query.data_type_id = accelerometer_channel_type;
    const std::vector<drivers::sensor_info> channels = driver->find_channels(query);
    if (channels.empty()) {
        return;
    }
    std::unique_ptr<drivers::sensor> opened = driver->new_sensor(channels.front().channel_id);
    // on_host_data() reads the items by fixed offsets, so a sensor with another item size is not
    // used.
    if (!opened || opened->data_item_size() != host_item_size) {
        return;
    }
    double measured = default_range;
    drivers::sensor_property_data info;
    // The first read yields an index in int_value when array_index is -2, and the second fetches
    // the range at that index. A missing, mistyped or out-of-bounds value leaves the default of
    // 19.6133.
    if (opened->get_property(measure_range_property, -1, -1, info) &&
        info.data_type == drivers::sensor_property_data::type_int && info.array_index == -2 && info.int_value >= 0) {
        drivers::sensor_property_data value;
        if (opened->get_property(measure_range_property, -1, info.int_value, value) &&
            value.data_type == drivers::sensor_property_data::type_real && value.real_value >= smallest_range &&
            value.real_value <= largest_range) {
            measured = value.real_value;
        }
    }
    if (!opened->start_data_listening(1, 1, 0)) {
        LOG_WARN(kernel, "Unable to listen to the host accelerometer");
        return;
    }
    {
        std::lock_guard guard(sensor_lock);
        sensor = std::move(opened);
        range = measured;
    }
    // Called after the block above has released sensor_lock, since this method takes it again.
    request_host_sample();
}

void accelerometer_stream::stop_host_listening() {
    std::unique_ptr<drivers::sensor> stopping;
    {
        std::lock_guard guard(sensor_lock);
        stopping = std::move(sensor);
    }
    // Told outside the lock: the sensor may be delivering to us meanwhile.
    if (stopping) {
        stopping->stop_data_listening();
        stopping.reset();
    }
    std::lock_guard guard(sample_lock);
    has_sample = false;
    // A delivery asked for before this point carries the old number and is ignored, so it cannot
    // bring back a sample from the ended session.
    generation++;
}

void accelerometer_stream::request_host_sample() {
    std::lock_guard guard(sensor_lock);
    // A re-arm event may still arrive after listening has stopped; it ends here.
    if (!sensor) {
        return;
    }
    std::uint64_t asked_generation = 0;
    {
        std::lock_guard sample_guard(sample_lock);
        asked_generation = generation;
    }
    // A raw value of 127 stands for the full range: with the default range, 64 becomes about 9.88,
    // which to_units() makes 56. The scale travels with the callback, so the delivery needs no
    // sensor_lock.
    const double scale = range / 127;
    const std::weak_ptr<accelerometer_stream> weak = self;
    sensor->set_data_callback([weak, asked_generation, scale](const std::vector<std::uint8_t> &items,
                                  std::size_t count) {
        if (std::shared_ptr<accelerometer_stream> stream = weak.lock()) {
            stream->on_host_data(items, count, asked_generation, scale);
        }
    });
}

void accelerometer_stream::on_host_data(const std::vector<std::uint8_t> &items, std::size_t count,
    std::uint64_t asked_generation, double scale) {
    // Bounded by the bytes present as well as by the count: a count of 4 with 50 bytes gives 2
    // items.
    const std::size_t delivered = std::min(count, items.size() / host_item_size);
    {
        std::lock_guard guard(sample_lock);
        if (asked_generation != generation) {
            return;
        }
        if (delivered > 0) {
            std::int32_t axes[3] = {};
            // Takes the last item delivered: with 2 items the axes start at byte 24 + 8 = 32. An
            // empty delivery keeps the old sample but still asks for the next.
            std::memcpy(axes, items.data() + (delivered - 1) * host_item_size + host_item_x_offset, sizeof(axes));
            for (int i = 0; i < 3; i++) {
                sample[i] = axes[i] * scale;
            }
            has_sample = true;
        }
    }
    // The next request is made from the timing thread, never from inside the sensor's call.
    timing->add_event(0, host_rearm_event, 0);
}

void accelerometer_stream::on_sample_due() {
    std::lock_guard guard(kern->lock());
    // Returning without a new event ends the periodic chain.
    if (kern->is_shutting_down() || listeners == 0) {
        return;
    }
    publish_sample();
    schedule_sample();
}

void accelerometer_stream::publish_sample() {
    double x = 0;
    double y = 0;
    // With neither a sensor sample nor a reading from the driver, the device counts as lying at
    // rest, which the guest sees as 0, 0, -56.
    double z = standard_gravity;
    bool chosen = false;
    {
        // The axes are copied under the lock, so that they come from one delivery.
        std::lock_guard guard(sample_lock);
        if (has_sample) {
            x = sample[0];
            y = sample[1];
            z = sample[2];
            chosen = true;
        }
    }
    if (!chosen) {
        if (drivers::sensor_driver *driver = sys->get_sensor_driver()) {
            if (const std::optional<std::array<double, 3>> host = driver->get_host_acceleration()) {
                x = (*host)[0];
                y = (*host)[1];
                z = (*host)[2];
            }
        }
    }
    // The guest's axes: x and z point the other way.
    const std::int8_t units[3] = {to_units(-x), to_units(y), to_units(-z)};
    service::property *prop = kern->properties().find(accelerometer_property_category, accelerometer_property_key);
    if (!prop) {
        prop = kern->properties().create(accelerometer_property_category, accelerometer_property_key);
    }
    if (!prop->is_defined()) {
        prop->define(service::property_bin, sizeof(units));
    }
    prop->set(reinterpret_cast<const std::uint8_t *>(units), sizeof(units));
}

accelerometer_channel::accelerometer_channel(kernel_system *kern, system_port *sys, std::uint32_t version,
    std::shared_ptr<accelerometer_stream> stream)
    : channel(kern, sys, version)
    , stream(std::move(stream)) {}

int accelerometer_channel::destroy() {
    // The listener must be given back while the stream is still referenced, or the count would
    // stay up and sampling would go on.
    stop();
    stream.reset();
    return channel::destroy();
}

void accelerometer_channel::stop() {
    // The flag makes a channel count as one listener at most, however often the guest starts or
    // stops it.
    if (listening && stream) {
        listening = false;
        stream->remove_listener();
    }
}

std::int32_t accelerometer_channel::do_control(kernel::thread *, std::int32_t opcode, std::uint32_t, std::uint32_t) {
    switch (opcode) {
    case accelerometer_start:
        if (!listening && stream) {
            listening = true;
            stream->add_listener();
        }
        return 0;
    case accelerometer_stop:
        stop();
        return 0;
    default:
        LOG_WARN(kernel, "Unimplemented accelerometer control opcode {}", opcode);
        return -5;
    }
}

std::int32_t accelerometer_channel::do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t,
    std::uint32_t) {
    if (opcode == 0 || opcode == 7 || opcode == 9) {
        request.complete(0);
        return 0;
    }
    LOG_WARN(kernel, "Unimplemented accelerometer request opcode {}", opcode);
    // An unknown opcode is reported through the request's status; the call itself returns 0 as
    // well.
    request.complete(-5);
    return 0;
}

accelerometer_factory::accelerometer_factory(kernel_system *kern, system_port *sys)
    : factory(kern, sys)
    , stream(std::make_shared<accelerometer_stream>(kern, sys)) {
    // Runs after make_shared has finished, because the stream needs its owner to form weak
    // references.
    stream->init(stream);
}

void accelerometer_factory::install() {
    rename("accelerometer");
}

std::unique_ptr<channel> accelerometer_factory::create(std::uint32_t version) {
    // Channels get the same stream, so several of them use one host sensor and one periodic event.
    return std::make_unique<accelerometer_channel>(kern, sys, version, stream);
}

}  // namespace ulmaro::ldd
