#pragma once

// The memory card interface driver of EKA1: reports the card's identification from the
// configuration's "mmc-id".

#include <cstddef>
#include <cstdint>

#include "ldd/channel_factory.h"

namespace ulmaro::config {
class state;
}

namespace ulmaro::ldd {

// Guest memory at the identification control's first argument.
struct mmc_card_id {
    std::uint32_t numbers[4];
    std::uint32_t reserved;
};
static_assert(sizeof(mmc_card_id) == 20);
static_assert(offsetof(mmc_card_id, reserved) == 16);

// Fills the four numbers from "mmc-id" (four hexadecimal numbers separated by "-"); a part that
// is not hexadecimal gives 0, and numbers without a part keep their value.
void parse_mmc_id(const config::state &conf, mmc_card_id &record);

class mmcif_channel : public channel {
public:
    using channel::channel;

    std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) override;
    std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) override;
};

class mmcif_factory : public channel_factory<mmcif_channel> {
public:
    mmcif_factory(kernel_system *kern, system_port *sys) : channel_factory(kern, sys, "MmcIf") {}
};

}  // namespace ulmaro::ldd
