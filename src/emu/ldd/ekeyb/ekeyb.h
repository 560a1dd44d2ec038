#pragma once

// The keyboard driver: a channel for guest code that opens one; it does nothing.

#include "ldd/channel_factory.h"

namespace ulmaro::ldd {

class ekeyb_channel : public channel {
public:
    using channel::channel;

    std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) override;
    std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) override;
};

class ekeyb_factory : public channel_factory<ekeyb_channel> {
public:
    ekeyb_factory(kernel_system *kern, system_port *sys) : channel_factory(kern, sys, "EKeyB") {}
};

}  // namespace ulmaro::ldd
