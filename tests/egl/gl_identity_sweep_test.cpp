// The sweep of object identity over a fixed set of seeds (see gl_identity_sweep.h): each seed's
// sequence through the emulator and on Mesa's own OpenGL ES gives the same errors and pixels.

#include <gtest/gtest.h>

#include "gl_identity_sweep.h"

using namespace ulmaro;

namespace {

constexpr std::size_t steps_per_sequence = 300;

}  // namespace



// ULMARO_SWEEP_SEED runs that seed alone, to look into it.
std::uint32_t only_seed() {
    const char *given = std::getenv("ULMARO_SWEEP_SEED");
    return given ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)) : 0;
}

// ULMARO_SWEEP_DUMP=seed prints the steps of the seed's sequence and stops.
TEST(gl_identity_sweep, dump) {
    const char *given = std::getenv("ULMARO_SWEEP_DUMP");
    if (!given) {
        GTEST_SKIP();
    }
    test::sweep::seeded_choices pick(static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)));
    test::sweep::generator made(pick, std::getenv("ULMARO_SWEEP_ES1") != nullptr);
    const std::vector<test::sweep::step> steps = made.sequence(steps_per_sequence);
    for (std::size_t i = 0; i < steps.size(); i++) {
        std::printf("%zu: %s\n", i, steps[i].describe().c_str());
    }
}

TEST(gl_identity_sweep, es2_sequences_over_a_share_group_match_mesa) {
    for (std::uint32_t seed = only_seed() ? only_seed() : 1; seed <= (only_seed() ? only_seed() : 12); seed++) {
        test::sweep::seeded_choices pick(seed);
        const std::string difference = test::sweep::sweep_gl(pick, false, steps_per_sequence);
        EXPECT_EQ(difference, "") << "seed " << seed;
    }
}

TEST(gl_identity_sweep, es1_sequences_over_a_share_group_match_mesa) {
    // A graphics budget that holds a few generated programs, so that the cache evicts programs
    // the other context's list may still draw with.
    for (std::uint32_t seed = 1; seed <= 8; seed++) {
        test::sweep::seeded_choices pick(1000 + seed);
        const std::string difference = test::sweep::sweep_gl(pick, true, steps_per_sequence, 12ull << 20);
        EXPECT_EQ(difference, "") << "seed " << seed;
    }
}
