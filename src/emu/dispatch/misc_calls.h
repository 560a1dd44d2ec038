#pragma once

// The miscellaneous calls, which stand in for exports of the guest's SysUtil (0x1000) and
// feature manager (0x1010 to 0x1012) libraries. They arrive through trampolines, so r0 holds the
// guest caller's first argument, which each takes as a first parameter it does not use.

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

// 0x1000: always 203.
int misc_get_constant(system *sys, unsigned int unused);
// 0x1010 and 0x1011: nothing.
void misc_nop_1010(system *sys, unsigned int unused);
void misc_nop_1011(system *sys, unsigned int unused);
// 0x1012: 1 when the feature manager server ("!FeatMgrServer") says the feature (r1) is
// supported; 0 when it does not, or when there is no such server.
int feature_supported(system *sys, unsigned int unused, int feature_id);

}  // namespace ulmaro::dispatch
