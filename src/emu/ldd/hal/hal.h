#pragma once

// The HAL driver: hands hardware values out through the emulated HAL.

#include "ldd/channel_factory.h"

namespace ulmaro::ldd {

class hal_channel : public channel {
public:
    using channel::channel;

    std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) override;
    std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) override;
};

class hal_factory : public channel_factory<hal_channel> {
public:
    hal_factory(kernel_system *kern, system_port *sys) : channel_factory(kern, sys, "RHalDriver") {}
};

}  // namespace ulmaro::ldd
