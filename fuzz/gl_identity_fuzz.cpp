// The sweep of object identity (tests/egl/gl_identity_sweep.h) for new sequences: an input of up
// to five bytes names a seed (four bytes, little-endian) and the API (the fifth byte's low bit:
// OpenGL ES 1.1), and runs the seed's sequence as the test does; a longer input is the choices
// themselves, one byte each, after the API byte. The emulator's trace must equal Mesa's.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The fixtures' checks stop a fuzzing run as a failed sweep does.
#define EXPECT_TRUE(condition) ((condition) ? static_cast<void>(0) : std::abort())

#include "egl/gl_identity_sweep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace ulmaro::test::sweep;
    constexpr std::size_t steps = 300;
    std::string difference;
    if (size <= 5) {
        std::uint32_t seed = 0;
        for (std::size_t i = 0; i < size && i < 4; i++) {
            seed |= std::uint32_t(data[i]) << (8 * i);
        }
        seeded_choices pick(seed);
        difference = sweep_gl(pick, size == 5 && (data[4] & 1), steps);
    } else {
        byte_choices pick(data + 1, size - 1);
        difference = sweep_gl(pick, data[0] & 1, steps);
    }
    if (!difference.empty()) {
        std::fprintf(stderr, "%s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
