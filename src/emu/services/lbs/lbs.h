#pragma once

// The location server ("PosServer", "!PosServer" from epoc 13 on): two built-in positioning
// modules, positioner subsessions inside a session, and position requests answered on a schedule
// of the emulated time base. Fixes come from a host location driver on its own thread, under the
// fix mutex; update events run on the time base's thread under the kernel lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/location/location_driver.h"
#include "services/framework/held_request.h"
#include "services/framework/typical_server.h"

namespace ulmaro::mem {
class ntimer;
}

namespace ulmaro::service {

inline constexpr std::uint32_t lbs_gps_module = 0x2000EA21;
inline constexpr std::uint32_t lbs_network_module = 0x2000EA22;

struct lbs_module {
    std::uint32_t id;
    const char16_t *name;
    std::uint32_t technology;
};
inline constexpr lbs_module lbs_modules[] = {
    {lbs_gps_module, u"Ulmaro GPS", 1},
    {lbs_network_module, u"Ulmaro Network", 2},
};

// Class-type bits of a position record.
inline constexpr std::uint32_t lbs_position_part = 1;
inline constexpr std::uint32_t lbs_course_part = 4;

// Fills a position record in place: module id and update type always, the position part when
// asked for and the record holds 112 bytes, the course part likewise at 152; every value a quiet
// NaN without a fix.
void lbs_fill_position_info(std::vector<std::uint8_t> &record, const std::optional<drivers::location_fix> &fix,
    std::uint32_t module_id, std::uint64_t universal_time);

struct lbs_positioner {
    std::uint64_t id = 0;
    std::uint32_t module_id = 0;
    std::int64_t update_interval = 0;
    std::int64_t update_timeout = 0;
    std::int64_t max_update_age = 0;
    bool accept_partial = false;
    held_request pending;
    std::uint64_t deadline = 0;
    std::uint64_t last_update_time = 0;
    bool served = false;
};

class lbs_server;

class lbs_client_session final : public typical_session {
public:
    using typical_session::typical_session;
    ~lbs_client_session() override;

    void fetch(ipc_context *ctx) override;

    std::map<std::uint32_t, std::unique_ptr<lbs_positioner>> positioners;
    std::uint32_t handle_counter = 0;
    held_request pending_status;

private:
    lbs_server &owner() const;
    void handle_server_request(ipc_context *ctx, std::uint32_t n);
    void handle_positioner_request(ipc_context *ctx, std::uint32_t n);
    void cancel_request(ipc_context *ctx);
    void get_module_info(ipc_context *ctx, std::optional<std::size_t> index);
    void get_module_status(ipc_context *ctx);
    void open_positioner(ipc_context *ctx, std::uint32_t module_id);
    lbs_positioner *get_positioner(ipc_context *ctx);
    void cancel_positioner_request(ipc_context *ctx, lbs_positioner &pos);
    void close_positioner(ipc_context *ctx, lbs_positioner &pos);
    void set_update_options(ipc_context *ctx, lbs_positioner &pos);
    void get_update_options(ipc_context *ctx, lbs_positioner &pos);
    void get_last_known_position(ipc_context *ctx);
    void notify_position_update(ipc_context *ctx, lbs_positioner &pos);
};

class lbs_server final : public typical_server {
public:
    // The driver is the system's (none) unless one is given.
    lbs_server(kernel_system *kern, system *sys, std::unique_ptr<drivers::location_driver> driver);
    lbs_server(kernel_system *kern, system *sys);
    ~lbs_server() override;

    void connect(ipc_context &ctx) override;

    void start_location();
    // A new positioner with the next server-wide id, entered in the server's map.
    std::unique_ptr<lbs_positioner> add_positioner(std::uint32_t module_id);
    void remove_positioner(lbs_positioner &pos);
    void schedule_update(lbs_positioner &pos);
    void arm_update(lbs_positioner &pos, std::uint64_t at);
    // The time base's event: completes or re-arms the positioner's pending request.
    void deliver_update(std::uint64_t positioner_id);
    void cancel_updates(const lbs_positioner &pos);

    std::optional<drivers::location_fix> last_known_fix();
    int update_event_type() const { return update_event; }

private:
    mem::ntimer *timer;
    int update_event = -1;
    std::map<std::uint64_t, lbs_positioner *> positioners;
    std::uint64_t positioner_counter = 0;
    std::unique_ptr<drivers::location_driver> driver;
    bool location_started = false;
    std::mutex fix_mutex;
    std::optional<drivers::location_fix> current_fix;
    std::optional<drivers::location_fix> last_fix;
};

} // namespace ulmaro::service
