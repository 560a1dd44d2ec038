// The sweep of object identity (tests/egl/gl_identity_sweep.h, tests/egl/vg_identity_sweep.h) for
// new sequences: an input of up to five bytes names a seed (four bytes, little-endian) and the API
// (the fifth byte: bit 0 OpenGL ES 1.1, bit 1 OpenVG, bit 2 OpenVG under a program budget of a
// few programs), and runs the seed's sequence as the tests do; a longer input is the choices
// themselves, one byte each, after the API byte. The emulator's OpenGL ES trace must equal Mesa's;
// its deferred OpenVG trace must equal the one finished after every call, and every check against
// a known value must hold.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The fixtures' checks stop a fuzzing run as a failed sweep does.
#define EXPECT_TRUE(condition) ((condition) ? static_cast<void>(0) : std::abort())

#include "egl/vg_identity_sweep.h"

namespace {

std::string sweep(ulmaro::test::sweep::choices &pick, std::uint8_t api) {
    using namespace ulmaro::test::sweep;
    constexpr std::size_t steps = 300;
    if (api & 6) {
        return vg::sweep_vg(pick, steps, api & 4 ? 4ull << 20 : 0);
    }
    return sweep_gl(pick, api & 1, steps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace ulmaro::test::sweep;
    std::string difference;
    if (size <= 5) {
        std::uint32_t seed = 0;
        for (std::size_t i = 0; i < size && i < 4; i++) {
            seed |= std::uint32_t(data[i]) << (8 * i);
        }
        seeded_choices pick(seed);
        difference = sweep(pick, size == 5 ? data[4] : 0);
    } else {
        byte_choices pick(data + 1, size - 1);
        difference = sweep(pick, data[0]);
    }
    if (!difference.empty()) {
        std::fprintf(stderr, "%s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
