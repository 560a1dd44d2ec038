#pragma once

// The light service of a hardware resource session. Lights are not emulated: every command is
// accepted and changes nothing; the supported targets are all of them.

#include "services/hwrm/resource.h"

namespace ulmaro::epoc {

class light_resource final : public resource_interface {
public:
    explicit light_resource(kernel_system &kern)
        : kern(kern) {}

    // Numbers 2000 to 2999 act as the number 1000 lower.
    void execute_command(service::ipc_context &ctx) override;

private:
    kernel_system &kern;
};

} // namespace ulmaro::epoc
