#pragma once

// The emulated OS version. Values above 6 are the EKA2 kernels; 0 and 7 name no version.

#include <cstdint>

namespace ulmaro {

enum epocver : std::int32_t {
    epocu6 = 1,
    epoc6 = 2,
    epoc70 = 3,
    epoc7 = 4,
    epoc80 = 5,
    epoc81a = 6,
    epoc81b = 8,
    epoc91 = 9,
    epoc93fp1 = 10,
    epoc93fp2 = 11,
    epoc94 = 12,
    epoc95 = 13,
    epoc100 = 14,
};

} // namespace ulmaro
