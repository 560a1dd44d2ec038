// The sweep of object identity over a fixed set of seeds (see gl_identity_sweep.h): each seed's
// sequence through the emulator and on Mesa's own OpenGL ES gives the same errors and pixels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl_identity_sweep.h"

using namespace ulmaro;

namespace {

constexpr std::size_t steps_per_sequence = 300;

// The seeds CI runs, each sequence taking a fraction of a second on both sides: the first 18
// ES 2.0 seeds and the first 17 ES 1.1 ones.
constexpr std::uint32_t es2_seeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
constexpr std::uint32_t es1_seeds[] = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
    1014, 1015, 1016, 1017};

// The seeds of the list, or the one ULMARO_SWEEP_SEED names (to look into it; ULMARO_SWEEP_ALL_STEPS
// then shows every step before the difference).
template <std::size_t n> std::vector<std::uint32_t> seeds(const std::uint32_t (&listed)[n]) {
    if (const char *given = std::getenv("ULMARO_SWEEP_SEED")) {
        return {static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))};
    }
    return std::vector<std::uint32_t>(listed, listed + n);
}

}  // namespace

TEST(gl_identity_sweep, es2_sequences_over_a_share_group_match_mesa) {
    for (const std::uint32_t seed : seeds(es2_seeds)) {
        test::sweep::seeded_choices pick(seed);
        EXPECT_EQ(test::sweep::sweep_gl(pick, false, steps_per_sequence), "") << "seed " << seed;
    }
}

TEST(gl_identity_sweep, es1_sequences_over_a_share_group_match_mesa) {
    for (const std::uint32_t seed : seeds(es1_seeds)) {
        test::sweep::seeded_choices pick(seed);
        EXPECT_EQ(test::sweep::sweep_gl(pick, true, steps_per_sequence), "") << "seed " << seed;
    }
}
