#pragma once

// The GLSL function GaussianBlur that the blur passes of the OpenVG programs call: the weights
// of a kernel of odd diameter, folded pairwise into linearly filtered samples, written as arrays
// inside the function.

#include <cstdint>
#include <string>
#include <vector>

namespace ulmaro::gnuVG {

// The largest diameter a program key carries.
inline constexpr std::uint32_t gauss_max_kernel_diameter = 255;

// The n normalised weights of a kernel of diameter n (odd, 1 to 255), symmetric around tap n/2.
std::vector<float> gauss_kernel_weights(std::uint32_t n);

// The folded samples of the half kernel, from the centre outwards: the centre weight halved,
// then the taps n/2 - 1 down to 0, taken two at a time; an outermost tap left alone gets a
// sample of its own, so every tap counts.
struct gauss_steps {
    std::vector<float> weights;
    std::vector<float> offsets;
};
gauss_steps gauss_kernel_steps(std::uint32_t n);

// The declaration block of stepCount, gWeights and gOffsets.
std::string gauss_kernel_text(std::uint32_t n);

// The whole function for the diameter (kernel_size OR 1), kernel_size clamped to 255.
std::string GenerateGaussFunctionCode(std::uint32_t kernel_size);

}  // namespace ulmaro::gnuVG
