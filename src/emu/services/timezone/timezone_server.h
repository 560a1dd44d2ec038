#pragma once

// The time zone server ("!TzServer", from epoc95 on): the current zone, conversions between UTC
// and local time, daylight saving and the zone's rules, all from the host's time zone. Only the
// current zone is served; questions about another zone are refused with -5.

#include <cstdint>
#include <string>
#include <vector>

#include "services/framework/held_request.h"
#include "services/framework/typical_server.h"
#include "services/timezone/tzdb.h"

namespace ulmaro::service {

inline constexpr const char *timezone_server_name = "!TzServer";

class timezone_server;

class timezone_session final : public typical_session {
public:
    using typical_session::typical_session;
    // A pending change notification completes with -3 when its thread still lives.
    ~timezone_session() override;

    void fetch(ipc_context *ctx) override;

    void get_current_zone(ipc_context *ctx);
    void convert_time(ipc_context *ctx, bool named_zone);
    void prepare_rules(ipc_context *ctx, bool named_zone);
    void get_rules(ipc_context *ctx);
    void notify_change(ipc_context *ctx);
    void cancel_notify_change(ipc_context *ctx);
    void get_offsets_for_zone_ids(ipc_context *ctx);
    void is_daylight_saving_on(ipc_context *ctx);

    held_request pending_change;
    std::vector<std::uint8_t> rules;

private:
    timezone_server &owner();
    void end_pending_change();
};

class timezone_server final : public typical_server {
public:
    timezone_server(kernel_system *kern, system *sys);
    ~timezone_server() override;

    // Brings the current zone up to date, then makes the client's session.
    void connect(ipc_context &ctx) override;
    void refresh_host_zone();

    const guest_time_zone &current_zone() const { return zone; }

private:
    guest_time_zone zone;
};

// Guest time (microseconds since year 0) from UTC to local time (direction 0) or back (1, 2),
// by the host's offsets.
std::int64_t convert_guest_time(std::int64_t guest_time, std::uint32_t direction);

} // namespace ulmaro::service
