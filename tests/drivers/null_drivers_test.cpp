// The null camera collection and camera description, the stub sensor driver's channels,
// sensors and properties, the property record setters, and the null vibrator and location
// drivers, as tables of cases.

#include <gtest/gtest.h>

#include <cstring>

#include "drivers/camera/camera.h"
#include "drivers/hwrm/vibrator.h"
#include "drivers/location/location_driver.h"
#include "drivers/sensor/backend/null/sensor_null.h"
#include "support/captured_log.h"

using namespace ulmaro;
using drivers::sensor_property_data;

// The collection is one shared object: two calls must give the same address, not just equal
// contents. It reports zero cameras, so index 0 is already out of range, and asking for it gives
// null just as index 5 does.
TEST(camera_driver, the_null_collection_opens_nothing) {
    drivers::camera::collection &first = drivers::camera::get_collection();
    EXPECT_EQ(&first, &drivers::camera::get_collection());
    EXPECT_EQ(first.number_of_cameras(), 0);
    EXPECT_EQ(first.make_camera(0), nullptr);
    EXPECT_EQ(first.make_camera(5), nullptr);

    // The default-made record is copied out as raw 32-bit words, which checks its layout along
    // with its defaults. A field added, removed or moved within the first 80 bytes shifts the
    // words and can fail the loop below, even if each default keeps its value. The record must be
    // at least 80 bytes long, or the copy would read past it.
    const drivers::camera::info info;
    std::uint32_t words[20];
    std::memcpy(words, &info, sizeof(words));
    const float one = 1.0f;
    std::uint32_t one_bits = 0;
    std::memcpy(&one_bits, &one, 4);
    for (int i = 0; i < 20; i++) {
        // Words 10 to 12 must hold the bit pattern of the float 1.0, which is 0x3F800000, while
        // words 18 and 19 hold the integer 1. Comparing bits keeps the two kinds of one apart.
        const std::uint32_t expected = (i >= 10 && i <= 12) ? one_bits : (i == 18 || i == 19) ? 1 : 0;
        EXPECT_EQ(words[i], expected) << "word " << i;
    }
}

TEST(sensor_driver_null, channels_match_queries_field_by_field) {
    drivers::sensor_driver_null driver;
    ASSERT_EQ(driver.channels.size(), 7u);
    struct query_case {
        drivers::sensor_info query;
        std::vector<std::uint32_t> ids;
    };
    // Sets just the five fields the searches vary; the rest of the query keeps its defaults.
    const auto q = [](std::uint32_t type, std::uint32_t data, std::int32_t quantity, const char *name,
                       const char *vendor) {
        drivers::sensor_info info;
        info.channel_type = type;
        info.data_type_id = data;
        info.quantity = quantity;
        info.name = name;
        info.vendor = vendor;
        return info;
    };
    // A zero number or an empty string leaves its field out of the match, so the first row returns
    // all seven channels. The other fields must all agree: 14 as the quantity finds channel 4
    // alone, and "Magnet" finds it as a vendor but nothing as a name. The row with two different
    // type ids finds nothing, since on each channel the two are equal.
    const query_case table[] = {
        {q(0, 0, 0, "", ""), {1, 2, 3, 4, 5, 6, 7}},
        {q(0x1020507E, 0x1020507E, 0, "", ""), {1}},
        {q(0, 0, 14, "", ""), {4}},
        {q(0, 0, 0, "", "Magnet"), {4}},
        {q(0, 0, 0, "Magnet", ""), {}},
        {q(0, 0, 0, "Ulmaro Rotation Stub", ""), {6}},
        {q(0x10205088, 0x10205089, 0, "", ""), {}},
        {q(0, 0, -1, "", "Lamp"), {2}},
    };
    for (const query_case &c : table) {
        std::vector<std::uint32_t> ids;
        for (const drivers::sensor_info &found : driver.find_channels(c.query)) {
            ids.push_back(found.channel_id);
            EXPECT_EQ(found.data_type_id, found.channel_type);
            EXPECT_EQ(found.data_item_size, 0u);
        }
        // The vectors are compared in order, so the search has to return channels by ascending id,
        // not just the right set.
        EXPECT_EQ(ids, c.ids) << c.query.name << "/" << c.query.vendor;
    }
}

TEST(sensor_driver_null, sensors_by_channel_and_their_properties) {
    drivers::sensor_driver_null driver;
    // Channel ids start at 1, so 0 and 8 are the nearest values on either side of the seven.
    EXPECT_EQ(driver.new_sensor(0), nullptr);
    EXPECT_EQ(driver.new_sensor(8), nullptr);
    ASSERT_NE(dynamic_cast<drivers::sensor_magnetometer_null *>(driver.new_sensor(4).get()), nullptr);
    ASSERT_NE(dynamic_cast<drivers::sensor_accelerometer_null *>(driver.new_sensor(2).get()), nullptr);
    EXPECT_EQ(driver.new_sensor(1)->data_item_size(), 100u);
    EXPECT_EQ(driver.new_sensor(4)->data_item_size(), 32u);

    // The item and array members are the indices asked for, and item_out and array_out those the
    // answer must carry. The three value members are doubles so that one table can hold both
    // integer and real properties; the type member picks which fields of the record are compared.
    struct property_case {
        std::uint32_t channel;
        std::uint32_t id;
        std::int32_t item;
        std::int32_t array;
        std::int32_t type;
        double value;
        double minimum;
        double maximum;
        std::int32_t item_out;
        std::int32_t array_out;
    };
    // The array index takes part in the lookup: on channel 6, property 0x02 asked with item 0 and
    // array -1 gives 10, but with item -1 and array -2 gives 0. Channel 4 answers 0x05 with both
    // indices at -1 even when asked for item 7 and array 3, so there the answer doesn't echo the
    // request.
    const property_case table[] = {
        {6, 0x02, 0, -1, 0, 10, 0, 0, 0, -1},
        {6, 0x02, -1, -2, 0, 0, 0, 0, -1, -2},
        {6, 0x12, 0, -1, 0, 1, 0, 0, 0, -1},
        {1, 0x1001, 2, -1, 0, 0, 0, 1, 2, -1},
        {1, 0x05, -1, -2, 1, 50.0, 0, 0, -1, -2},
        {1, 0x10, -1, -1, 0, 10, 0, 0, -1, -1},
        {4, 0x05, 7, 3, 1, 1228.5, -1228.8, 1228.5, -1, -1},
        {4, 0x07, -1, -1, 0, 4095, -4096, 4095, -1, -1},
        {4, 0x09, -1, -1, 0, -6, 0, 0, -1, -1},
        {4, 0x1007, -1, -1, 0, 3, 0, 3, -1, -1},
        {4, 0x02, 0, -1, 0, 10, 0, 0, 0, -1},
    };
    for (const property_case &c : table) {
        SCOPED_TRACE(testing::Message() << c.channel << " 0x" << std::hex << c.id);
        // A new sensor for each row keeps the rows independent of their order.
        const std::unique_ptr<drivers::sensor> sensor = driver.new_sensor(c.channel);
        sensor_property_data out;
        ASSERT_TRUE(sensor->get_property(c.id, c.item, c.array, out));
        EXPECT_EQ(out.property_id, c.id);
        EXPECT_EQ(out.data_type, c.type);
        EXPECT_EQ(out.item_index, c.item_out);
        EXPECT_EQ(out.array_index, c.array_out);
        if (c.type == sensor_property_data::type_int) {
            EXPECT_EQ(out.int_value, static_cast<std::int32_t>(c.value));
            EXPECT_EQ(out.int_min, static_cast<std::int32_t>(c.minimum));
            EXPECT_EQ(out.int_max, static_cast<std::int32_t>(c.maximum));
        } else {
            // Real values are compared with no tolerance. A limit such as -1228.8, which no double
            // holds exactly, has to be the same rounded double on both sides.
            EXPECT_EQ(out.real_value, c.value);
            EXPECT_EQ(out.real_min, c.minimum);
            EXPECT_EQ(out.real_max, c.maximum);
        }
    }

    sensor_property_data name;
    ASSERT_TRUE(driver.new_sensor(6)->get_property(0x13, -1, -1, name));
    EXPECT_EQ(name.data_type, sensor_property_data::type_buffer);
    EXPECT_EQ(name.buffer_value, "Football - Ulmaro Rotation Stub");

    test::captured_log log;
    sensor_property_data unknown;
    // An unhandled id still returns true with the id filled in, so callers can't take the result
    // as a sign that the property exists. The log line is what tells the two apart.
    EXPECT_TRUE(driver.new_sensor(1)->get_property(0x03, -1, -1, unknown));
    EXPECT_EQ(unknown.property_id, 0x03u);
    EXPECT_EQ(log.count("Unhandled sensor property to retrieve (id=0x3)"), 1) << log.text();

    const std::unique_ptr<drivers::sensor> accelerometer = driver.new_sensor(1);
    // Without an id the list holds all nine records; with one it holds the records under that id,
    // which differ by their indices: three for 0x1001 and two for 0x02.
    EXPECT_EQ(accelerometer->get_all_properties(std::nullopt).size(), 9u);
    EXPECT_EQ(accelerometer->get_all_properties(0x1001u).size(), 3u);
    EXPECT_EQ(accelerometer->get_all_properties(0x02u).size(), 2u);
    EXPECT_EQ(driver.new_sensor(4)->get_all_properties(std::nullopt).size(), 4u) << "the fixed answers are no records";
    EXPECT_TRUE(accelerometer->start_data_listening(1, 1, 0));
    EXPECT_TRUE(accelerometer->stop_data_listening());
}

TEST(sensor_driver_null, magnetometer_reports_its_changed_property) {
    drivers::sensor_driver_null driver;
    const std::unique_ptr<drivers::sensor> sensor = driver.new_sensor(4);
    std::vector<sensor_property_data> told;
    sensor->property_changed = [&](const sensor_property_data &data) { told.push_back(data); };
    sensor_property_data set;
    set.property_id = 0x1006;
    set.set_int(1, -1);
    // Setting 0x1006 to 1 reports a different property, 0x1007, with value 3. The callback has to
    // run before set_property returns, because the count is checked straight after.
    EXPECT_TRUE(sensor->set_property(set));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].property_id, 0x1007u);
    EXPECT_EQ(told[0].int_value, 3);
    EXPECT_EQ(told[0].int_max, 3);
    sensor_property_data now;
    sensor->get_property(0x1006, -1, -1, now);
    EXPECT_EQ(now.int_value, 1) << "nothing stored";
    // Setting 0 succeeds too but reports nothing, so the count stays at one.
    set.set_int(0, -1);
    EXPECT_TRUE(sensor->set_property(set));
    EXPECT_EQ(told.size(), 1u);
}

TEST(sensor_driver_null, host_acceleration_set_and_cleared) {
    const std::unique_ptr<drivers::sensor_driver> driver = drivers::new_sensor_driver();
    const double sample[3] = {1.0, -2.0, 9.81};
    driver->set_host_acceleration(sample);
    EXPECT_TRUE(driver->has_host_acceleration());
    ASSERT_TRUE(driver->get_host_acceleration().has_value());
    EXPECT_EQ((*driver->get_host_acceleration())[2], 9.81);
    // A null pointer clears the sample. The flag and the optional have to change together, so a
    // caller may test either one.
    driver->set_host_acceleration(nullptr);
    EXPECT_FALSE(driver->has_host_acceleration());
    EXPECT_FALSE(driver->get_host_acceleration().has_value());
}

TEST(sensor_property_data, setters_fill_their_type) {
    sensor_property_data record;
    record.property_id = 0x42;
    // The second argument is a count and the third the current index; the record stores 0 as the
    // minimum and count - 1 as the maximum. A count of 1 gives a maximum of 0, and the count of 4
    // below gives 3. Array index -2 marks the record as describing the array, not one of its
    // elements.
    record.set_array_info(sensor_property_data::type_int, 1, 0);
    EXPECT_EQ(record.array_index, -2);
    EXPECT_EQ(record.item_index, -1);
    EXPECT_EQ(record.int_value, 0);
    EXPECT_EQ(record.int_min, 0);
    EXPECT_EQ(record.int_max, 0);
    record.set_array_info(sensor_property_data::type_real, 4, 2);
    EXPECT_EQ(record.data_type, sensor_property_data::type_real);
    // The index and its range go to the integer fields even when the elements are reals, because
    // they count elements.
    EXPECT_EQ(record.int_value, 2);
    EXPECT_EQ(record.int_max, 3);

    // The same record is reused without a reset, so set_int itself must bring the array index back
    // from -2 to -1.
    record.set_int(3, -1);
    record.set_int_range(0, 3);
    EXPECT_EQ(record.data_type, sensor_property_data::type_int);
    EXPECT_EQ(record.array_index, -1);
    EXPECT_EQ(record.int_value, 3);
    EXPECT_EQ(record.int_max, 3);

    record.set_double(2.5, 4);
    record.set_double_range(-1.0, 8.0);
    EXPECT_EQ(record.data_type, sensor_property_data::type_real);
    EXPECT_EQ(record.item_index, 4);
    EXPECT_EQ(record.real_value, 2.5);
    EXPECT_EQ(record.real_min, -1.0);

    record.set_buffer("abc", 1);
    EXPECT_EQ(record.data_type, sensor_property_data::type_buffer);
    EXPECT_EQ(record.buffer_value, "abc");
    EXPECT_EQ(record.item_index, 1);
    EXPECT_EQ(record.property_id, 0x42u) << "no setter touches the id";
}

TEST(null_drivers, vibrator_ignores_and_location_is_absent) {
    const std::unique_ptr<drivers::hwrm::vibrator> vibrator = drivers::hwrm::new_vibrator();
    // The two absences differ: the vibrator is a real object whose calls can be made without a
    // check, while the location driver is a null pointer that callers must test for.
    ASSERT_NE(vibrator, nullptr);
    vibrator->vibrate(1000, -100);
    vibrator->vibrate(0, 100);
    vibrator->stop_vibrate();
    EXPECT_EQ(drivers::new_location_driver(), nullptr);
    EXPECT_EQ(drivers::new_location_driver(), nullptr);
}
