#pragma once

// The two executive calls that lead to the guest call dispatcher, which
// serves the replaced graphics, media and utility libraries.

#include <cstdint>

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// 0xC10000: the dispatch number comes in r0.
void hle_dispatch(kernel_system *kern, std::uint32_t number);
// 0xC10001: the dispatch number is the word after the instruction that
// follows the SVC (the trampolines lay out SVC, return, number).
void hle_dispatch_2(kernel_system *kern);

void register_dispatch_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
