#pragma once

// The hardware resource server ("!HWRMServer"): a session creates a light or a vibration
// service (requests 1 and 0) and sends it commands (1000 and above). The state the guest reads
// lives in properties: the power state from start-up, the light and vibration status from the
// first connect of any client.

#include <functional>
#include <memory>

#include "drivers/hwrm/vibrator.h"
#include "services/framework/typical_server.h"
#include "services/hwrm/light/light_data.h"
#include "services/hwrm/power/power_data.h"
#include "services/hwrm/resource.h"
#include "services/hwrm/vibration/vibration_data.h"

namespace ulmaro::service {

inline constexpr const char *hwrm_server_name = "!HWRMServer";

class hwrm_session final : public typical_session {
public:
    using typical_session::typical_session;

    void fetch(ipc_context *ctx) override;

    // The resource the session created last.
    std::unique_ptr<epoc::resource_interface> resource;
};

class hwrm_server final : public typical_server {
public:
    hwrm_server(kernel_system *kern, system *sys);
    ~hwrm_server() override;

    void connect(ipc_context &ctx) override;
    // The light data, then the vibration data, each replacing the one held.
    void init_shared_data();

    std::unique_ptr<epoc::light_data> light;
    std::unique_ptr<epoc::vibration_data> vibration;
    std::unique_ptr<epoc::power_data> power;
    // Makes the vibrator of each new vibration service.
    std::function<std::unique_ptr<drivers::hwrm::vibrator>()> make_vibrator = drivers::hwrm::new_vibrator;
};

} // namespace ulmaro::service
