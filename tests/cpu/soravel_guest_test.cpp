// The guest suite on the soravel core with the page engines on and with the
// general path alone: output, exit status and executed count must agree (the
// suite's CTest entries compare the engine run with qemu-arm).

#include "guest_program_run.h"

#include "cpu/cpu_backend.h"
#include "cpu/soravel/soravel_interpreter.h"

#include <gtest/gtest.h>

using namespace ulmaro;

namespace {

test::guest_outcome run_program(const std::string &path, bool engines) {
    return test::run_guest_program(path, static_cast<std::int32_t>(arm::cpu_backend::soravel),
        [engines](arm::core &cpu) { dynamic_cast<arm::soravel::interpreter &>(cpu).set_page_engines(engines); });
}

} // namespace

TEST(soravel_guest, suite_is_the_same_on_the_page_engines_and_the_general_path) {
    const auto programs = test::guest_suite_programs();
    EXPECT_GT(programs.size(), 20u);
    for (const auto &path : programs) {
        SCOPED_TRACE(path.filename().string());
        const auto general = run_program(path.string(), false);
        const auto engines = run_program(path.string(), true);
        EXPECT_EQ(general.status, engines.status);
        EXPECT_EQ(general.executed, engines.executed);
        EXPECT_EQ(general.output, engines.output);
        EXPECT_GT(general.executed, 0u);
    }
}
