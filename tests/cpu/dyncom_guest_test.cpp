// The guest suite on the dyncom core with loop records and fused pairs on and
// off: output, exit status and the executed instruction count must agree.

#include "guest_program_run.h"

#include "cpu/cpu_backend.h"
#include "cpu/dyncom/dyncom_core.h"

#include <gtest/gtest.h>

using namespace ulmaro;

namespace {

std::function<void(arm::core &)> accelerated(bool on) {
    return [on](arm::core &cpu) {
        auto &state = dynamic_cast<arm::dyncom_core &>(cpu).cpu_state();
        state.loop_acceleration = on;
        state.fused_pairs = on;
    };
}

} // namespace

TEST(dyncom_guest, suite_is_the_same_with_and_without_loop_records_and_fused_pairs) {
    test::expect_suite_runs_agree(static_cast<std::int32_t>(arm::cpu_backend::dyncom), accelerated(false),
        accelerated(true));
}
