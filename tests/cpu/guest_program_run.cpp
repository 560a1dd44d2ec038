/*
 * Runs guest ELF programs on a bare machine and compares two core configurations over the whole
 * suite. Each run gets its own image and machine, which lets worker threads share nothing but a
 * task counter and a table of outcomes.
 */
#include "guest_program_run.h"

#include "bare_machine.h"
#include "elf_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

namespace ulmaro::test {

// A failure to load or set up is recorded as a test failure and returns the outcome as it stands.
// The configure callback runs before the program is loaded, so its settings hold from the first
// guest instruction.
guest_outcome run_guest_program(const std::string &path, std::int32_t backend,
    const std::function<void(arm::core &)> &configure) {
    guest_outcome result;
    guest::elf_image image;
    std::string error;
    if (!guest::load_elf_image(path, image, error)) {
        ADD_FAILURE() << path << ": " << error;
        return result;
    }
    guest::bare_machine machine(backend);
    if (!machine.ok()) {
        ADD_FAILURE() << machine.error();
        return result;
    }
    configure(machine.cpu());
    if (!machine.load(image, {path})) {
        ADD_FAILURE() << "cannot load " << path;
        return result;
    }
    machine.capture_output(&result.output);
    result.status = machine.run();
    result.executed = machine.executed_instructions();
    return result;
}

std::vector<std::filesystem::path> guest_suite_programs() {
    std::vector<std::filesystem::path> programs;
    const std::filesystem::path dir = std::filesystem::path(ULMARO_BINARY_DIR) / "guest";
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // rfind from position 0 matches only a prefix, so bench_x.elf is left out and x_bench_.elf
        // stays.
        if (entry.path().extension() == ".elf" && name.rfind("bench_", 0) != 0) {
            programs.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order.
    std::sort(programs.begin(), programs.end());
    return programs;
}

void expect_suite_runs_agree(std::int32_t backend, const std::function<void(arm::core &)> &first,
    const std::function<void(arm::core &)> &second) {
    const auto programs = guest_suite_programs();
    // An empty or half-built directory would otherwise pass with little compared.
    EXPECT_GT(programs.size(), 20u);
    // Sized before the threads start, so each task writes its own slot without a lock.
    std::vector<std::array<guest_outcome, 2>> outcomes(programs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t task; (task = next++) < 2 * programs.size();) {
            const std::size_t program = task / 2;
            // Even tasks use first, odd ones second: task 7 is program 3 with second. Both
            // callbacks may be called from several threads at once.
            outcomes[program][task % 2] = run_guest_program(programs[program].string(), backend, task % 2 ? second : first);
        }
    };
    // hardware_concurrency may return 0, which the clamp turns into one worker.
    std::vector<std::thread> workers(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    for (std::thread &worker : workers) {
        worker = std::thread(work);
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    for (std::size_t i = 0; i < programs.size(); i++) {
        SCOPED_TRACE(programs[i].filename().string());
        const auto &[a, b] = outcomes[i];
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.executed, b.executed);
        EXPECT_EQ(a.output, b.output);
        // Two runs that executed nothing would agree on everything above.
        EXPECT_GT(a.executed, 0u);
    }
}

} // namespace ulmaro::test
