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

} // namespace ulmaro::test
