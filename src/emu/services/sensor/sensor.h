#pragma once

// The sensor server ("!SensorServer"): a session finds the host sensor driver's channels, opens
// them, starts and stops their data, reads and sets their properties and waits for property
// changes. Data arrives on the driver's threads: each delivery takes the kernel lock and reaches
// the session through a callback state the session clears when it ends, so late callbacks do
// nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/sensor/sensor_driver.h"
#include "services/framework/held_request.h"
#include "services/framework/typical_server.h"

namespace ulmaro::epoc {

// An 8-bit modifiable buffer descriptor inside a record: type and length word, maximum, data.
template <std::size_t N>
struct sensor_des8_buffer {
    std::uint32_t length_word = 0x30000000;
    std::uint32_t max_length = N;
    std::uint8_t data[N] = {};
};

struct sensor_channel_info {
    std::uint32_t channel_id = 0;
    std::uint32_t context_type = 0;
    std::int32_t quantity = 0;
    std::uint32_t channel_type = 0;
    sensor_des8_buffer<16> location;
    sensor_des8_buffer<16> vendor_id;
    std::uint32_t data_item_size = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t data_type_id = 0;
    std::uint32_t reserved2[2] = {};
};
static_assert(sizeof(sensor_channel_info) == 84);
static_assert(offsetof(sensor_channel_info, location) == 16);
static_assert(offsetof(sensor_channel_info, vendor_id) == 40);
static_assert(offsetof(sensor_channel_info, data_item_size) == 64);
static_assert(offsetof(sensor_channel_info, data_type_id) == 72);

enum sensor_property_type : std::uint32_t {
    sensor_property_int = 1,
    sensor_property_real = 2,
    sensor_property_buffer = 3,
};

struct sensor_property {
    std::uint32_t property_id = 0;
    std::int32_t item_index = 0;
    std::int16_t array_index = 0;
    std::uint8_t unused1[6] = {};
    // A 32-bit integer in the first four bytes, or a 64-bit real; the same for maximum and minimum.
    std::uint8_t value[8] = {};
    sensor_des8_buffer<20> buffer;
    std::uint8_t unused2[4] = {};
    std::uint8_t maximum[8] = {};
    std::uint8_t minimum[8] = {};
    std::uint32_t property_type = 0;
    std::uint8_t unused3[20] = {};
};
static_assert(sizeof(sensor_property) == 96);
static_assert(offsetof(sensor_property, array_index) == 8);
static_assert(offsetof(sensor_property, value) == 16);
static_assert(offsetof(sensor_property, buffer) == 24);
static_assert(offsetof(sensor_property, maximum) == 56);
static_assert(offsetof(sensor_property, minimum) == 64);
static_assert(offsetof(sensor_property, property_type) == 72);

struct sensor_listening_parameters {
    std::uint32_t desired_count = 0;
    std::uint32_t maximum_count = 0;
    std::int32_t buffering_period = 0;
};
static_assert(sizeof(sensor_listening_parameters) == 12);

struct sensor_data_count {
    std::uint32_t count = 0;
    std::uint32_t lost = 0;
};
static_assert(sizeof(sensor_data_count) == 8);

// The driver's property into a guest record, keeping the fields its type does not set.
void to_guest_property(const drivers::sensor_property_data &from, sensor_property &to);
// A guest record into a driver property; minimum and maximum are not passed.
drivers::sensor_property_data from_guest_property(const sensor_property &from);

} // namespace ulmaro::epoc

namespace ulmaro::service {

inline constexpr const char *sensor_server_name = "!SensorServer";

class sensor_client_session;

// What a data callback reaches: the session is cleared when it ends.
struct sensor_client_session_callback_state {
    kernel_system *kern = nullptr;
    sensor_client_session *session = nullptr;
};

class sensor_client_session final : public typical_session {
public:
    sensor_client_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~sensor_client_session() override;

    void fetch(ipc_context *ctx) override;

    // A delivery from the driver, under the kernel lock.
    void on_channel_data(std::uint32_t channel, const std::vector<std::uint8_t> &data, std::size_t count);
    void queue_property_change(std::uint32_t channel, const drivers::sensor_property_data &property);

    std::shared_ptr<sensor_client_session_callback_state> callback_state;

private:
    struct property_listener {
        held_request pending;
        std::deque<drivers::sensor_property_data> queue;
    };

    drivers::sensor_driver *driver() const;
    drivers::sensor *find_channel(std::uint32_t channel);

    void query_channels(ipc_context *ctx);
    void open_channel(ipc_context *ctx, std::uint32_t channel);
    void close_channel(ipc_context *ctx, std::uint32_t channel);
    void start_listening(ipc_context *ctx, std::uint32_t channel);
    void stop_listening(ipc_context *ctx, std::uint32_t channel);
    void channel_data(ipc_context *ctx, std::uint32_t channel);
    void get_property(ipc_context *ctx, std::uint32_t channel);
    void property_listening(ipc_context *ctx, std::uint32_t channel);
    void get_all_properties(ipc_context *ctx, std::uint32_t channel);
    void set_property(ipc_context *ctx, std::uint32_t channel);

    void deliver_property_change(std::uint32_t channel);
    void remove_property_listener(std::uint32_t channel);
    // Completes the channel's pending data request with -3 and forgets its time.
    void cancel_data_request(std::uint32_t channel);

    std::map<std::uint32_t, std::unique_ptr<drivers::sensor>> channels;
    std::map<std::uint32_t, held_request> pending_data;
    std::map<std::uint32_t, std::uint64_t> data_request_times;
    std::map<std::uint32_t, property_listener> listeners;
};

class sensor_server final : public typical_server {
public:
    sensor_server(kernel_system *kern, system *sys);
    ~sensor_server() override;

    void connect(ipc_context &ctx) override;

    // The host sensor driver, or null: the system's by default.
    std::function<drivers::sensor_driver *()> find_driver;
};

} // namespace ulmaro::service
