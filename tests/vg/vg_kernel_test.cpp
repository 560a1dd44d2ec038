// The blur kernels: weights beside a Python re-implementation of the weight search for every
// diameter, the folded samples of the known diameters, and every tap kept.

#include "dispatch/libraries/vg/gnuVG_gaussianblur.h"
#include "vg_fixture.h"

#include <gtest/gtest.h>

#include <numeric>

namespace ulmaro::test {
namespace {

using namespace gnuVG;

TEST(vg_kernel, weights_match_the_reference_for_every_diameter) {
    std::string diameters;
    for (std::uint32_t n = 1; n <= 255; n += 2) {
        diameters += " " + std::to_string(n);
    }
    const auto expected = reference("kernel" + diameters);
    ASSERT_EQ(expected.size(), 128u);
    for (std::uint32_t n = 1; n <= 255; n += 2) {
        SCOPED_TRACE(n);
        const std::vector<float> w = gauss_kernel_weights(n);
        const std::vector<double> &e = expected[n / 2];
        ASSERT_EQ(w.size(), e.size());
        for (std::size_t i = 0; i < w.size(); i++) {
            EXPECT_NEAR(w[i], e[i], 1e-6 + 1e-4 * e[i]) << i;
        }
    }
}

TEST(vg_kernel, folded_samples_keep_every_tap) {
    struct known {
        std::uint32_t n;
        std::vector<const char *> lines;
    };
    const std::vector<known> table = {
        {3, {"const int stepCount = 1;", " gWeights[0] = 0.5;", " gOffsets[0] = 0.0174168;"}},
        {7, {"const int stepCount = 2;", " gWeights[0] = 0.44908;", " gWeights[1] = 0.0509202;",
                " gOffsets[0] = 0.538049;", " gOffsets[1] = 2.06278;"}},
        // The outermost taps of 5 are sampled alone rather than dropped.
        {5, {"const int stepCount = 2;", " gWeights[0] = 0.49551;", " gOffsets[0] = 0.367857;", " gOffsets[1] = 2.0;"}},
        {1, {"const int stepCount = 1;", " gWeights[0] = 0.5;", " gOffsets[0] = 0.0;"}},
    };
    for (const known &k : table) {
        const std::string text = gauss_kernel_text(k.n);
        for (const char *line : k.lines) {
            EXPECT_NE(text.find(std::string("    ") + line + "\n"), std::string::npos) << k.n << ": " << line << "\n"
                                                                                     << text;
        }
    }
    for (std::uint32_t n = 1; n <= 255; n += 2) {
        const gauss_steps steps = gauss_kernel_steps(n);
        const float sum = std::accumulate(steps.weights.begin(), steps.weights.end(), 0.0f);
        // Every step samples both sides of the centre.
        EXPECT_NEAR(2 * sum, 1.0f, 1e-5f) << n;
    }
    // Sizes past 255 stay at 255 instead of wrapping; even sizes round up.
    EXPECT_NE(GenerateGaussFunctionCode(257).find("// Kernel diameter 255\n"), std::string::npos);
    EXPECT_NE(GenerateGaussFunctionCode(4).find("// Kernel diameter 5\n"), std::string::npos);
}

}  // namespace
}  // namespace ulmaro::test
