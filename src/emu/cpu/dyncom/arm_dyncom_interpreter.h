#pragma once

#include <cstdint>

#include "cpu/dyncom/armstate.h"

namespace ulmaro::arm {

// Runs translated blocks from the current PC until the budget is used up, the
// core is stopped or a handler ends the run; returns the executed count.
std::uint32_t dyncom_main_loop(armstate &s, std::uint32_t *executed);

} // namespace ulmaro::arm
