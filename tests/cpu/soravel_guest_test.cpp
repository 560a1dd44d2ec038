// The guest suite on the soravel core with the page engines on and with the
// general path alone: output, exit status and executed count must agree (the
// suite's CTest entries compare the engine run with qemu-arm).

#include "bare_machine.h"
#include "cpu/cpu_backend.h"
#include "cpu/soravel/soravel_interpreter.h"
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

outcome run_program(const std::string &path, bool engines) {
    outcome result;
    guest::elf_image image;
    std::string error;
    if (!guest::load_elf_image(path, image, error)) {
        ADD_FAILURE() << path << ": " << error;
        return result;
    }
    guest::bare_machine machine(static_cast<std::int32_t>(arm::cpu_backend::soravel));
    if (!machine.ok()) {
        ADD_FAILURE() << machine.error();
        return result;
    }
    dynamic_cast<arm::soravel::interpreter &>(machine.cpu()).set_page_engines(engines);
    if (!machine.load(image, {path})) {
        ADD_FAILURE() << "cannot load " << path;
        return result;
    }
    // The program writes to the standard output; keep it in a file meanwhile.
    const std::string capture = ::testing::TempDir() + "soravel_guest_output";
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

}  // namespace

TEST(soravel_guest, suite_is_the_same_on_the_page_engines_and_the_general_path) {
    const std::filesystem::path dir = std::filesystem::path(ULMARO_BINARY_DIR) / "guest";
    int programs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".elf" || name.rfind("bench_", 0) == 0) {
            continue;
        }
        SCOPED_TRACE(name);
        const outcome general = run_program(entry.path().string(), false);
        const outcome engines = run_program(entry.path().string(), true);
        EXPECT_EQ(general.status, engines.status);
        EXPECT_EQ(general.executed, engines.executed);
        EXPECT_EQ(general.output, engines.output);
        EXPECT_GT(general.executed, 0u);
        programs++;
    }
    EXPECT_GT(programs, 20);
}
