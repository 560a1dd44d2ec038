#pragma once

// Uniform random numbers from a generator seeded afresh from the host on every call.

#include <cstdint>

namespace ulmaro::common {

// A number from min to max, both included; min must not be above max.
std::uint32_t random_range(std::uint32_t min, std::uint32_t max);
std::uint32_t random();

} // namespace ulmaro::common
