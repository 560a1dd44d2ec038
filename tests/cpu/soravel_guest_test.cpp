// The guest suite on the soravel core with the page engines on and with the
// general path alone: output, exit status and executed count must agree (the
// suite's CTest entries compare the engine run with qemu-arm).

#include "guest_program_run.h"

#include "cpu/cpu_backend.h"
#include "cpu/soravel/soravel_interpreter.h"

#include <gtest/gtest.h>

using namespace ulmaro;

namespace {

std::function<void(arm::core &)> page_engines(bool on) {
    return [on](arm::core &cpu) { dynamic_cast<arm::soravel::interpreter &>(cpu).set_page_engines(on); };
}

} // namespace

TEST(soravel_guest, suite_is_the_same_on_the_page_engines_and_the_general_path) {
    test::expect_suite_runs_agree(static_cast<std::int32_t>(arm::cpu_backend::soravel), page_engines(false),
        page_engines(true));
}
