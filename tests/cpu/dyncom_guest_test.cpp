// The guest suite on the dyncom core with loop records and fused pairs on and
// off: output, exit status and the executed instruction count must agree.

#include "bare_machine.h"
#include "cpu/cpu_backend.h"
#include "cpu/dyncom/dyncom_core.h"
#include "elf_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace ulmaro;

namespace {

struct outcome {
    int status = -1;
    std::uint64_t executed = 0;
    std::string output;
};

outcome run_program(const std::string &path, bool accelerated) {
    outcome result;
    guest::elf_image image;
    std::string error;
    if (!guest::load_elf_image(path, image, error)) {
        ADD_FAILURE() << path << ": " << error;
        return result;
    }
    guest::bare_machine machine(static_cast<std::int32_t>(arm::cpu_backend::dyncom));
    if (!machine.ok()) {
        ADD_FAILURE() << machine.error();
        return result;
    }
    auto &state = dynamic_cast<arm::dyncom_core &>(machine.cpu()).cpu_state();
    state.loop_acceleration = accelerated;
    state.fused_pairs = accelerated;
    if (!machine.load(image, {path})) {
        ADD_FAILURE() << "cannot load " << path;
        return result;
    }
    // The program writes to the standard output; keep it in a file meanwhile.
    const std::string capture = ::testing::TempDir() + "dyncom_guest_output";
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE *file = std::fopen(capture.c_str(), "w");
    dup2(fileno(file), 1);
    result.status = machine.run();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(file);
    std::ifstream in(capture);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    result.executed = machine.executed_instructions();
    return result;
}

} // namespace

TEST(dyncom_guest, suite_is_the_same_with_and_without_loop_records_and_fused_pairs) {
    const std::filesystem::path dir = std::filesystem::path(ULMARO_BINARY_DIR) / "guest";
    int programs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".elf" || name.rfind("bench_", 0) == 0)
            continue;
        SCOPED_TRACE(name);
        const outcome plain = run_program(entry.path().string(), false);
        const outcome fast = run_program(entry.path().string(), true);
        EXPECT_EQ(plain.status, fast.status);
        EXPECT_EQ(plain.executed, fast.executed);
        EXPECT_EQ(plain.output, fast.output);
        EXPECT_GT(plain.executed, 0u);
        programs++;
    }
    EXPECT_GT(programs, 20);
}
