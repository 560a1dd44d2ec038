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

// A program's uniform values are the program's, whichever context gave them: a draw sees the
// values given last before it, also when another context's list that gave its own values reaches
// the driver between two lists of the drawer, or after the drawer's own list that gave older
// ones. Mesa's draws see only values their own context gave, so GL's rule is the reference.
TEST(gl_identity_sweep, draws_see_the_uniform_values_another_context_gave_last) {
    using namespace test::sweep;
    emulated_side side(false);
    unsigned program = 0;
    side.on(0, [&] {
        program = side.create_program();
        for (const std::uint32_t type : {0u, 1u}) {
            const unsigned shader = side.create_shader(type == 0 ? 0x8B31 : 0x8B30);
            side.shader_source(shader, shader_text(type, uniform_variant));
            side.compile(shader);
            side.attach(program, shader);
        }
        side.bind_position(program);
        side.link(program);
        side.use(program);
        side.uniform_colour(program, 0);
        const std::array<float, 12> quad = cell_quad(0);
        side.positions(quad.data());
        side.draw();
    });
    // The other context's values reach the driver while the first context's list still records.
    side.on(1, [&] {
        side.use(program);
        side.uniform_colour(program, 1);
        const std::array<float, 12> quad = cell_quad(1);
        side.positions(quad.data());
        side.draw();
        side.flush();
    });
    const auto pixel = [](const std::vector<std::uint8_t> &pixels, std::uint32_t cell) {
        const int x = int(cell % 4) * 4 + 2;
        const int y = int(cell / 4) * 4 + 2;
        std::uint32_t value = 0;
        std::memcpy(&value, &pixels[std::size_t(y * side_size + x) * 4], 4);
        return value;
    };
    side.on(0, [&] {
        const std::array<float, 12> quad = cell_quad(2);
        side.positions(quad.data());
        side.draw();
        side.flush();
        const std::vector<std::uint8_t> pixels = side.read();
        EXPECT_EQ(pixel(pixels, 0), packed(0)) << "the draw before the other context's values";
        EXPECT_EQ(pixel(pixels, 2), packed(1)) << "the draw after them";
        EXPECT_EQ(side.error(), 0u);
    });
    side.on(1, [&] {
        const std::array<float, 12> quad = cell_quad(3);
        side.positions(quad.data());
        side.draw();
        side.flush();
        EXPECT_EQ(pixel(side.read(), 3), packed(1)) << "the other context after the first one's list ran";
    });
}
