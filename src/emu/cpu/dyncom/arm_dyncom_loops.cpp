#include "cpu/dyncom/arm_dyncom_loops.h"

namespace ulmaro::arm {

bool recognize_copy_fill_loop(armstate &, std::uint32_t) { return false; }
bool recognize_counted_loop(armstate &, std::uint32_t) { return false; }
void run_copy_fill_loop(armstate &, const copy_fill_inst &, std::uint32_t &) {}
void run_counted_loop(armstate &, const counted_loop_inst &, std::uint32_t &) {}

} // namespace ulmaro::arm
