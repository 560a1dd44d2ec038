#pragma once

// The camera driver of the oldest OS versions: every control is answered with success and every
// request completed at once.

#include "ldd/channel_factory.h"

namespace ulmaro::ldd {

class old_camera_channel : public channel {
public:
    using channel::channel;

    std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) override;
    std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) override;
};

class old_camera_factory : public channel_factory<old_camera_channel> {
public:
    old_camera_factory(kernel_system *kern, system_port *sys) : channel_factory(kern, sys, "camera") {}
};

}  // namespace ulmaro::ldd
