/*
 * Draws each number from a new Mersenne Twister seeded by std::random_device, so calls share no
 * generator state.
 */
#include "common/random.h"

#include <random>

namespace ulmaro::common {

std::uint32_t random_range(std::uint32_t min, std::uint32_t max) {
    std::random_device device("default");
    std::mt19937 generator(device());
    return std::uniform_int_distribution<std::uint32_t>(min, max)(generator);
}

std::uint32_t random() {
    return random_range(0, 0xFFFFFFFFu);
}

} // namespace ulmaro::common
