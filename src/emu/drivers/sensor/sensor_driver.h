#pragma once

// The host side of the phone's sensors: a driver that lists sensor channels and opens one sensor
// object per channel, and that keeps the last acceleration sample the host pushed. Only the
// interfaces live here; the host sensor drivers implement them.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ulmaro::drivers {

// A sensor channel; in a query, zero numbers and empty texts match anything.
struct sensor_info {
    std::uint32_t channel_type = 0;
    std::uint32_t data_type_id = 0;
    std::int32_t quantity = 0;
    std::string name;
    std::string vendor;
    std::string location;
    std::uint32_t channel_id = 0;
    std::uint32_t data_item_size = 0;
};

// One property of a sensor: an integer, a real number or a byte string, a single value
// (array index -1), an array's information record (-2) or an array element.
struct sensor_property_data {
    enum type : std::int32_t {
        type_int = 0,
        type_real = 1,
        type_buffer = 2,
    };

    std::uint32_t property_id = 0;
    std::int32_t data_type = type_int;
    std::int32_t array_index = -1;
    std::int32_t item_index = -1;
    std::int32_t int_value = 0;
    std::int32_t int_min = 0;
    std::int32_t int_max = 0;
    double real_value = 0;
    double real_min = 0;
    double real_max = 0;
    std::string buffer_value;

    // The value setters make a single value (array index -1) of their type; none touches the
    // property id. A range setter keeps the value, so a record is a value then a range.
    void set_int(std::int32_t value, std::int32_t item) {
        data_type = type_int;
        array_index = -1;
        item_index = item;
        int_value = value;
    }
    void set_double(double value, std::int32_t item) {
        data_type = type_real;
        array_index = -1;
        item_index = item;
        real_value = value;
    }
    void set_buffer(const std::string &value, std::int32_t item) {
        data_type = type_buffer;
        array_index = -1;
        item_index = item;
        buffer_value = value;
    }
    // An array's information record: the element in use, range 0 to count - 1.
    void set_array_info(std::int32_t type, std::int32_t count, std::int32_t in_use) {
        data_type = type;
        array_index = -2;
        item_index = -1;
        int_value = in_use;
        int_min = 0;
        int_max = count - 1;
    }
    void set_int_range(std::int32_t minimum, std::int32_t maximum) {
        data_type = type_int;
        int_min = minimum;
        int_max = maximum;
    }
    void set_double_range(double minimum, double maximum) {
        data_type = type_real;
        real_min = minimum;
        real_max = maximum;
    }
};

class sensor {
public:
    // Data items as bytes and their count; runs on a thread of the sensor's choosing.
    using data_callback = std::function<void(const std::vector<std::uint8_t> &items, std::size_t count)>;

    virtual ~sensor() = default;

    virtual bool get_property(std::uint32_t property_id, std::int32_t item_index, std::int32_t array_index,
        sensor_property_data &out) = 0;
    // A sensor that stores nothing accepts every record.
    virtual bool set_property(const sensor_property_data &) { return true; }
    // The properties with the id, or all of them without one.
    virtual std::vector<sensor_property_data> get_all_properties(std::optional<std::uint32_t> = std::nullopt) {
        return {};
    }
    virtual bool start_data_listening(std::int32_t desired_count, std::int32_t maximum_count,
        std::int32_t buffering_period) = 0;
    virtual bool stop_data_listening() = 0;
    // Asks for the next data: the callback runs once data is available.
    virtual void set_data_callback(data_callback callback) = 0;
    virtual std::uint32_t data_item_size() = 0;

    // Told of a property the sensor changed on its own; set by the sensor server. A sensor calls
    // it on the emulator thread, under the kernel lock (inside set_property for the null sensors).
    std::function<void(const sensor_property_data &)> property_changed;
};

class sensor_driver {
public:
    virtual ~sensor_driver() = default;

    virtual std::vector<sensor_info> find_channels(const sensor_info &query) = 0;
    // Null for a channel the driver does not have.
    virtual std::unique_ptr<sensor> new_sensor(std::uint32_t channel_id) = 0;
    // Not called by the system; the null driver answers true, true and nothing.
    virtual bool initialise() { return true; }
    virtual bool wait_ready() { return true; }
    virtual void shutdown() {}

    // The acceleration along three axes in m/s² that the host pushed last, or none.
    void set_host_acceleration(const double *sample) {
        std::lock_guard guard(host_acceleration_lock);
        if (sample) {
            host_acceleration = {sample[0], sample[1], sample[2]};
        } else {
            host_acceleration.reset();
        }
        host_acceleration_active.store(sample != nullptr, std::memory_order_release);
    }
    // A quick test without the lock.
    bool has_host_acceleration() const { return host_acceleration_active.load(std::memory_order_acquire); }
    std::optional<std::array<double, 3>> get_host_acceleration() {
        std::lock_guard guard(host_acceleration_lock);
        return host_acceleration;
    }

private:
    std::atomic<bool> host_acceleration_active{false};
    std::mutex host_acceleration_lock;
    std::optional<std::array<double, 3>> host_acceleration;
};

}  // namespace ulmaro::drivers
