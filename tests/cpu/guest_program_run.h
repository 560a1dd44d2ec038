#pragma once

// Runs the guest suite's programs on a bare machine inside the test process, so a
// test can set up the core between creating it and running the program.

#include "cpu/arm_interface.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ulmaro::test {

struct guest_outcome {
    int status = -1;
    std::uint64_t executed = 0;
    std::string output;
};

// Loads and runs one program on the backend; configure sees the core before the program loads.
guest_outcome run_guest_program(const std::string &path, std::int32_t backend,
    const std::function<void(arm::core &)> &configure);

// The suite's programs (benchmarks left out) in the build's guest folder.
std::vector<std::filesystem::path> guest_suite_programs();

// Runs every program of the suite on the backend twice, configured by first and by second, and
// expects the same exit status, executed count and output of both runs. The runs go side by side
// on a few threads, each on a machine of its own.
void expect_suite_runs_agree(std::int32_t backend, const std::function<void(arm::core &)> &first,
    const std::function<void(arm::core &)> &second);

} // namespace ulmaro::test
