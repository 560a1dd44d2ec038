// The soravel interpreter on whole guest programs, with the dyncom
// interpreter, the recompiler and qemu-arm run on the same program in the same
// iteration so that their ratios are measured under the same conditions.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Wall time of one run with the output discarded; negative on failure.
double seconds_of(const std::vector<std::string> &command) {
    std::vector<char *> argv;
    for (const auto &arg : command) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed.count() : -1;
}

// The manual time is soravel's; the counters give every backend's mean time
// and each one's time over soravel's (above 1: soravel is faster).
void soravel_beside_the_others(benchmark::State &state, const char *program) {
    const std::string elf = std::string(ULMARO_GUEST_DIR) + "/" + program + ".elf";
    auto runner = [&](const char *cpu) { return std::vector<std::string>{ULMARO_GUEST_RUN, "--cpu", cpu, elf}; };
    double soravel = 0, dyncom = 0, dynarmic = 0, qemu = 0;
    for (auto _ : state) {
        const double s = seconds_of(runner("soravel"));
        const double d = seconds_of(runner("dyncom"));
        const double r = seconds_of(runner("dynarmic"));
        const double q = seconds_of({ULMARO_QEMU_ARM, "-cpu", "arm1136", elf});
        if (s < 0 || d < 0 || r < 0 || q < 0) {
            state.SkipWithError("a run failed");
            break;
        }
        soravel += s;
        dyncom += d;
        dynarmic += r;
        qemu += q;
        state.SetIterationTime(s);
    }
    using counter = benchmark::Counter;
    state.counters["dyncom_s"] = counter(dyncom, counter::kAvgIterations);
    state.counters["dynarmic_s"] = counter(dynarmic, counter::kAvgIterations);
    state.counters["qemu_s"] = counter(qemu, counter::kAvgIterations);
    if (soravel > 0) {
        state.counters["dyncom_over_soravel"] = dyncom / soravel;
        state.counters["dynarmic_over_soravel"] = dynarmic / soravel;
        state.counters["qemu_over_soravel"] = qemu / soravel;
    }
}

#define SORAVEL_PROGRAM(name, program)                                                                               \
    BENCHMARK_CAPTURE(soravel_beside_the_others, name, program)                                                      \
        ->UseManualTime()                                                                                            \
        ->Iterations(3)                                                                                              \
        ->Unit(benchmark::kMillisecond)

SORAVEL_PROGRAM(crc32_arm, "bench_crc32");
SORAVEL_PROGRAM(sort_arm, "bench_sort");
SORAVEL_PROGRAM(dot_product_arm, "bench_dotprod");
SORAVEL_PROGRAM(crc32_thumb, "crc32_thumb");
SORAVEL_PROGRAM(sort_thumb, "sort_thumb");
SORAVEL_PROGRAM(matrix_thumb, "matrix_thumb");
SORAVEL_PROGRAM(dot_product_thumb, "dotprod_thumb");

}  // namespace
