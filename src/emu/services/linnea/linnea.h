#pragma once

// The Linnea server of epoc70 ("LinneaApplicationServer"): a client opens the one plugin it
// knows (0x1A87) and starts or stops the vibration motor through it.

#include <cstdint>
#include <memory>
#include <set>

#include "drivers/hwrm/vibrator.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *linnea_server_name = "LinneaApplicationServer";
inline constexpr std::uint32_t linnea_vibration_plugin = 0x1A87;

class linnea_server;

class linnea_session final : public typical_session {
public:
    using typical_session::typical_session;

    void fetch(ipc_context *ctx) override;
    void open_plugin(ipc_context *ctx);
    void control_vibration(ipc_context *ctx, bool start);

    // Handles count from 1 and are never given out twice in a session.
    std::set<std::int32_t> plugins;
    std::int32_t next_handle = 1;

private:
    linnea_server &owner();
};

class linnea_server final : public typical_server {
public:
    linnea_server(kernel_system *kern, system *sys);
    ~linnea_server() override;

    void connect(ipc_context &ctx) override;
    drivers::hwrm::vibrator &vibrator() { return *motor; }
    // Tests hand in a recording motor.
    void set_vibrator(std::unique_ptr<drivers::hwrm::vibrator> given) { motor = std::move(given); }

private:
    std::unique_ptr<drivers::hwrm::vibrator> motor;
};

} // namespace ulmaro::service
