#pragma once

// The stub sensor driver: seven fixed channels whose sensors answer properties from fixed lists
// and never deliver data. Nothing in the system installs it, so the system's sensor driver stays
// absent unless a frontend chooses this one.

#include <memory>
#include <vector>

#include "drivers/sensor/sensor_driver.h"

namespace ulmaro::drivers {

class sensor_null_base : public sensor {
public:
    explicit sensor_null_base(const sensor_info &channel);

    bool get_property(std::uint32_t property_id, std::int32_t item_index, std::int32_t array_index,
        sensor_property_data &out) override;
    std::vector<sensor_property_data> get_all_properties(std::optional<std::uint32_t> property_id) override;
    bool start_data_listening(std::int32_t, std::int32_t, std::int32_t) override { return true; }
    bool stop_data_listening() override { return true; }
    void set_data_callback(data_callback) override {}
    std::uint32_t data_item_size() override { return 100; }

    sensor_info info;
    std::vector<sensor_property_data> properties;
};

class sensor_accelerometer_null final : public sensor_null_base {
public:
    explicit sensor_accelerometer_null(const sensor_info &channel);
};

class sensor_magnetometer_null final : public sensor_null_base {
public:
    using sensor_null_base::sensor_null_base;

    bool get_property(std::uint32_t property_id, std::int32_t item_index, std::int32_t array_index,
        sensor_property_data &out) override;
    // 0x1006 set to 1 reports 0x1007 as 3 through property_changed; nothing is stored.
    bool set_property(const sensor_property_data &data) override;
    std::uint32_t data_item_size() override { return 32; }
};

class sensor_driver_null final : public sensor_driver {
public:
    sensor_driver_null();

    std::vector<sensor_info> find_channels(const sensor_info &query) override;
    std::unique_ptr<sensor> new_sensor(std::uint32_t channel_id) override;

    std::vector<sensor_info> channels;
};

std::unique_ptr<sensor_driver> new_sensor_driver();

}  // namespace ulmaro::drivers
