#pragma once

// Shared by the generator's tests: state words built field by field, and keys sampled across
// every bit the context's state setters can store.

#include "dispatch/libraries/gles1/gles1_state_words.h"

#include <array>
#include <cstdint>
#include <random>

namespace ulmaro::test {

using dispatch::tex_env_field::combine_alpha_shift;
using dispatch::tex_env_field::combine_rgb_shift;
using dispatch::tex_env_field::operand_alpha_shift;
using dispatch::tex_env_field::operand_rgb_shift;
using dispatch::tex_env_field::src_alpha_shift;
using dispatch::tex_env_field::src_rgb_shift;

constexpr std::uint64_t bit(int n) { return 1ull << n; }

// One environment word from its fields; arguments not given keep their initial values.
struct env_word {
    std::uint64_t word = dispatch::initial_tex_env_word;
    env_word &mode(unsigned m) { return set(0, 3, m); }
    env_word &rgb(int i, unsigned source, unsigned operand) {
        return set(src_rgb_shift(i), 3, source).set(operand_rgb_shift(i), 2, operand);
    }
    env_word &alpha(int i, unsigned source, unsigned operand) {
        return set(src_alpha_shift(i), 3, source).set(operand_alpha_shift(i), 2, operand);
    }
    env_word &combine(unsigned rgb_function, unsigned alpha_function) {
        return set(combine_rgb_shift, 3, rgb_function).set(combine_alpha_shift, 3, alpha_function);
    }
    env_word &set(int shift, int width, unsigned value) {
        const std::uint64_t mask = ((1ull << width) - 1) << shift;
        word = (word & ~mask) | (static_cast<std::uint64_t>(value) << shift & mask);
        return *this;
    }
    operator std::uint64_t() const { return word; }
};

// Keys as the state setters store them: no unused bits, fog modes 0 to 2, coordinate
// replacement only with point sprites, alpha operands GL_SRC_ALPHA or its complement, and
// alpha functions without the DOT3 codes, which OpenGL ES 1.1 refuses for GL_COMBINE_ALPHA.
struct key_sampler {
    std::mt19937_64 random;
    explicit key_sampler(std::uint64_t seed)
        : random(seed) {}

    unsigned below(unsigned n) { return static_cast<unsigned>(random() % n); }
    std::uint64_t vertex_flags() {
        constexpr std::uint64_t stored = 0xffffc1f7; // bits 0-2, 4-8, 14-31
        return random() & stored;
    }
    std::int32_t texture_mask() { return static_cast<std::int32_t>(random() & 0x3f); }
    std::uint64_t fragment_flags() {
        std::uint64_t f = random() & 0x7fff3f; // bits 0-13 stored, 17-22 per draw
        f &= ~(3ull << 6);
        f |= static_cast<std::uint64_t>(below(3)) << 6;
        if (f & bit(17)) {
            f |= random() & (7ull << 14);
        }
        return f;
    }
    std::uint64_t tex_env_word() {
        env_word w;
        w.mode(below(6));
        for (int i = 0; i < 3; i++) {
            w.rgb(i, below(7), below(4)).alpha(i, below(7), 2 + below(2));
        }
        w.combine(below(8), below(6));
        return w;
    }
    std::array<std::uint64_t, 3> tex_env_words() { return {tex_env_word(), tex_env_word(), tex_env_word()}; }
};

} // namespace ulmaro::test
