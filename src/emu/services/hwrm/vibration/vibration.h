#pragma once

// The vibration service of a hardware resource session: start and stop reach the host vibrator
// it owns from construction to destruction.

#include <memory>

#include "drivers/hwrm/vibrator.h"
#include "services/hwrm/resource.h"

namespace ulmaro::epoc {

class vibration_resource final : public resource_interface {
public:
    vibration_resource(kernel_system &kern, std::unique_ptr<drivers::hwrm::vibrator> vibrator)
        : vibrator(std::move(vibrator))
        , kern(kern) {}

    void execute_command(service::ipc_context &ctx) override;

    std::unique_ptr<drivers::hwrm::vibrator> vibrator;

private:
    kernel_system &kern;
};

} // namespace ulmaro::epoc
