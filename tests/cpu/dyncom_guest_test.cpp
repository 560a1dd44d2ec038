// The guest suite on the dyncom core with loop records and fused pairs on and
// off: output, exit status and the executed instruction count must agree.

#include "guest_program_run.h"

#include "cpu/cpu_backend.h"
#include "cpu/dyncom/dyncom_core.h"

#include <gtest/gtest.h>

using namespace ulmaro;

namespace {

test::guest_outcome run_program(const std::string &path, bool accelerated) {
    return test::run_guest_program(path, static_cast<std::int32_t>(arm::cpu_backend::dyncom),
        [accelerated](arm::core &cpu) {
            auto &state = dynamic_cast<arm::dyncom_core &>(cpu).cpu_state();
            state.loop_acceleration = accelerated;
            state.fused_pairs = accelerated;
        });
}

} // namespace

TEST(dyncom_guest, suite_is_the_same_with_and_without_loop_records_and_fused_pairs) {
    const auto programs = test::guest_suite_programs();
    EXPECT_GT(programs.size(), 20u);
    for (const auto &path : programs) {
        SCOPED_TRACE(path.filename().string());
        const auto plain = run_program(path.string(), false);
        const auto fast = run_program(path.string(), true);
        EXPECT_EQ(plain.status, fast.status);
        EXPECT_EQ(plain.executed, fast.executed);
        EXPECT_EQ(plain.output, fast.output);
        EXPECT_GT(plain.executed, 0u);
    }
}
