#pragma once

// The accelerometer driver: while a channel listens, a sampler publishes the acceleration as a
// 3-byte publish-and-subscribe property every 40 ms of emulated time. The values come from the
// host's accelerometer channel when the host sensor driver has one, else from the last
// acceleration the host pushed, else from one standard gravity along z.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ldd/channel_factory.h"

namespace ulmaro::drivers {
class sensor;
}
namespace ulmaro::mem {
class ntimer;
}

namespace ulmaro::ldd {

inline constexpr std::int32_t accelerometer_property_category = 0x20000581;
inline constexpr std::int32_t accelerometer_property_key = 0;
inline constexpr std::uint64_t accelerometer_sample_period_us = 40000;

// The sampler the factory and its channels share.
class accelerometer_stream {
public:
    accelerometer_stream(kernel_system *kern, system_port *sys);
    ~accelerometer_stream();
    accelerometer_stream(const accelerometer_stream &) = delete;
    accelerometer_stream &operator=(const accelerometer_stream &) = delete;

    // Registers the two event types; `owner` is the stream's own shared owner, of which the
    // callbacks keep a weak reference.
    void init(const std::shared_ptr<accelerometer_stream> &owner);
    void add_listener();
    void remove_listener();
    std::uint32_t listener_count() const { return listeners; }
    // The measuring range of the host channel in m/s², two standard gravities without one.
    double measuring_range();

    // The timing thread's events and the host sensor's data.
    void on_sample_due();
    void request_host_sample();
    void on_host_data(const std::vector<std::uint8_t> &items, std::size_t count, std::uint64_t asked_generation,
        double scale);
    void publish_sample();

private:
    void start_host_listening();
    void stop_host_listening();
    void schedule_sample();

    std::weak_ptr<accelerometer_stream> self;
    kernel_system *kern;
    system_port *sys;
    mem::ntimer *timing;
    int sample_due_event = -1;
    int host_rearm_event = -1;
    std::uint32_t listeners = 0;
    std::mutex sensor_lock;
    std::unique_ptr<drivers::sensor> sensor;
    double range;
    std::mutex sample_lock;
    double sample[3] = {};
    bool has_sample = false;
    std::uint64_t generation = 0;
};

class accelerometer_channel : public channel {
public:
    accelerometer_channel(kernel_system *kern, system_port *sys, std::uint32_t version,
        std::shared_ptr<accelerometer_stream> stream);

    int destroy() override;
    std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) override;
    std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) override;

    void stop();
    bool is_listening() const { return listening; }

private:
    std::shared_ptr<accelerometer_stream> stream;
    bool listening = false;
};

class accelerometer_factory : public factory {
public:
    accelerometer_factory(kernel_system *kern, system_port *sys);

    void install() override;
    std::unique_ptr<channel> create(std::uint32_t version) override;

    const std::shared_ptr<accelerometer_stream> &get_stream() const { return stream; }

private:
    std::shared_ptr<accelerometer_stream> stream;
};

}  // namespace ulmaro::ldd
