/*
 * Builds a fixed table of sensor channels and answers property requests from records made in
 * advance or on the spot. A client filters the table with find_channels, then passes a channel_id
 * from the result to new_sensor, which picks the sensor class by channel type. Each sensor copies
 * its channel and fills its own property list while it is constructed, so sensors share no state
 * with the driver or each other. The magnetometer answers most properties from a switch and falls
 * back to that list.
 */
#include "drivers/sensor/backend/null/sensor_null.h"

#include "common/log.h"

namespace ulmaro::drivers {

namespace {

// Used by both the channel table and new_sensor, so the row and the class chosen for it stay in
// step.
constexpr std::uint32_t magnetometer_channel = 0x2000BEE0;

sensor_property_data make_record(std::uint32_t id) {
    sensor_property_data data;
    data.property_id = id;
    return data;
}

// The value goes in before the range because set_int leaves the limits alone. The record is a
// single value, with array index -1.
sensor_property_data int_record(std::uint32_t id, std::int32_t item, std::int32_t value, std::int32_t minimum,
    std::int32_t maximum) {
    sensor_property_data data = make_record(id);
    data.set_int(value, item);
    data.set_int_range(minimum, maximum);
    return data;
}

}  // namespace

sensor_null_base::sensor_null_base(const sensor_info &channel)
    : info(channel) {
    sensor_property_data name = make_record(0x13);
    name.set_buffer(info.vendor + " - " + info.name, -1);
    properties.push_back(name);
    // Two records share id 0x02: this one has array index -2 and item -1, the next array index -1
    // and item 0. Lookups must therefore compare the indexes as well as the id. A count of 1 gives
    // the range 0 to 0.
    sensor_property_data array = make_record(0x02);
    array.set_array_info(sensor_property_data::type_int, 1, 0);
    properties.push_back(array);
    properties.push_back(int_record(0x02, 0, 10, 0, 0));
    properties.push_back(int_record(0x12, 0, 1, 0, 0));
}

// The first record that matches id, item and array index wins, so a later duplicate would never be
// returned. With no match only the property id of the output is written; its other fields keep
// what the caller passed in.
bool sensor_null_base::get_property(std::uint32_t property_id, std::int32_t item_index, std::int32_t array_index,
    sensor_property_data &out) {
    out.property_id = property_id;
    for (const sensor_property_data &record : properties) {
        if (record.property_id == property_id && record.item_index == item_index &&
            record.array_index == array_index) {
            out = record;
            out.item_index = item_index;
            out.array_index = array_index;
            return true;
        }
    }
    LOG_WARN(driver_sensor, "Unhandled sensor property to retrieve (id=0x{:X})", property_id);
    return true;
}

// Matches on id alone and keeps list order, so 0x02 yields both its records; an id not in the list
// yields an empty vector.
std::vector<sensor_property_data> sensor_null_base::get_all_properties(std::optional<std::uint32_t> property_id) {
    if (!property_id) {
        return properties;
    }
    std::vector<sensor_property_data> found;
    for (const sensor_property_data &record : properties) {
        if (record.property_id == *property_id) {
            found.push_back(record);
        }
    }
    return found;
}

sensor_accelerometer_null::sensor_accelerometer_null(const sensor_info &channel)
    : sensor_null_base(channel) {
    for (std::int32_t item = 1; item <= 3; item++) {
        properties.push_back(int_record(0x1001, item, 0, 0, 1));
    }
    sensor_property_data rate = make_record(0x05);
    rate.set_double(50.0, -1);
    // Must follow set_double, which resets the array index to -1. This record is found only when
    // asked for with array index -2.
    rate.array_index = -2;
    properties.push_back(rate);
    sensor_property_data format = make_record(0x10);
    format.set_int(10, -1);
    properties.push_back(format);
}

bool sensor_magnetometer_null::get_property(std::uint32_t property_id, std::int32_t item_index,
    std::int32_t array_index, sensor_property_data &out) {
    // Clears whatever the caller left in the record, since the setters below write only the fields
    // of their own type. The switch ignores the requested indexes: its answers carry -1 for both.
    out = sensor_property_data{};
    out.property_id = property_id;
    switch (property_id) {
    case 0x04:
        out.set_int(1, -1);
        out.set_int_range(0, 1);
        return true;
    case 0x05:
        // These limits are 0.3 times those of 0x07: 4095 x 0.3 = 1228.5 and -4096 x 0.3 = -1228.8.
        out.set_double(1228.5, -1);
        out.set_double_range(-1228.8, 1228.5);
        return true;
    case 0x06:
        out.set_int(2, -1);
        return true;
    case 0x07:
        out.set_int(4095, -1);
        out.set_int_range(-4096, 4095);
        return true;
    case 0x09:
        out.set_int(-6, -1);
        return true;
    case 0x10:
        out.set_int(12, -1);
        return true;
    case 0x1006:
    case 0x1008:
        out.set_int(1, -1);
        out.set_int_range(0, 1);
        return true;
    case 0x1007:
        out.set_int(3, -1);
        out.set_int_range(0, 3);
        return true;
    default:
        return sensor_null_base::get_property(property_id, item_index, array_index, out);
    }
}

bool sensor_magnetometer_null::set_property(const sensor_property_data &data) {
    if (data.property_id == 0x1006 && data.data_type == sensor_property_data::type_int && data.int_value == 1) {
        // Matches the answer get_property gives for 0x1007, so a listener and a later query see
        // the same value and range. The callback runs before this call returns, and calling an
        // empty std::function would throw, hence the test.
        const sensor_property_data changed = int_record(0x1007, -1, 3, 0, 3);
        if (property_changed) {
            property_changed(changed);
        }
        return true;
    }
    return sensor_null_base::set_property(data);
}

sensor_driver_null::sensor_driver_null() {
    struct row {
        std::uint32_t type;
        std::int32_t quantity;
        const char *name;
        const char *vendor;
    };
    static constexpr row table[] = {
        {0x1020507E, 10, "Ulmaro Accelerometer Sensor Stub", "Dog"},
        {0x2000BF16, -1, "Ulmaro Ambient Light Sensor Stub", "Lamp"},
        {0x2000BEDF, 15, "Ulmaro Magnectic North Angle Stub", "North Pole"},
        {magnetometer_channel, 14, "Ulmaro Magnegtometer Stub", "Magnet"},
        {0x2000E585, 16, "Ulmaro Proximoty Stub", "Local restaurant"},
        {0x10205089, 13, "Ulmaro Rotation Stub", "Football"},
        {0x10205088, 12, "Ulmaro Orientation Stub", "British"},
    };
    // Ids start at 1 and follow table order, which new_sensor relies on to index the vector;
    // moving a row changes its id.
    std::uint32_t id = 1;
    for (const row &r : table) {
        sensor_info channel;
        channel.channel_type = r.type;
        channel.data_type_id = r.type;
        channel.quantity = r.quantity;
        channel.name = r.name;
        channel.vendor = r.vendor;
        channel.channel_id = id++;
        channels.push_back(channel);
    }
}

std::vector<sensor_info> sensor_driver_null::find_channels(const sensor_info &query) {
    std::vector<sensor_info> found;
    for (const sensor_info &channel : channels) {
        // Fields left at zero or empty don't filter, so a default query returns the whole table. A
        // quantity of -1 is a real value here and matches just the ambient light row. Location,
        // channel id and item size in the query are ignored.
        if ((query.data_type_id == 0 || query.data_type_id == channel.data_type_id) &&
            (query.quantity == 0 || query.quantity == channel.quantity) &&
            (query.channel_type == 0 || query.channel_type == channel.channel_type) &&
            (query.name.empty() || query.name == channel.name) &&
            (query.vendor.empty() || query.vendor == channel.vendor)) {
            found.push_back(channel);
        }
    }
    return found;
}

std::unique_ptr<sensor> sensor_driver_null::new_sensor(std::uint32_t channel_id) {
    // Zero is refused first because channel_id - 1 is unsigned and would wrap. The highest valid
    // id equals the table size: 7 reads channels[6], while 8 gives null.
    if (channel_id == 0 || channel_id > channels.size()) {
        return nullptr;
    }
    const sensor_info &channel = channels[channel_id - 1];
    if (channel.channel_type == magnetometer_channel) {
        return std::make_unique<sensor_magnetometer_null>(channel);
    }
    return std::make_unique<sensor_accelerometer_null>(channel);
}

std::unique_ptr<sensor_driver> new_sensor_driver() {
    return std::make_unique<sensor_driver_null>();
}

}  // namespace ulmaro::drivers
