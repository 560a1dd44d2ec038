#include "guest_program_run.h"

#include "bare_machine.h"
#include "elf_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ulmaro::test {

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
    // The program writes to the standard output; keep it in a file of this process meanwhile.
    const std::string capture = ::testing::TempDir() + "guest_output_" + std::to_string(getpid());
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
    std::remove(capture.c_str());
    return result;
}

std::vector<std::filesystem::path> guest_suite_programs() {
    std::vector<std::filesystem::path> programs;
    const std::filesystem::path dir = std::filesystem::path(ULMARO_BINARY_DIR) / "guest";
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".elf" && name.rfind("bench_", 0) != 0) {
            programs.push_back(entry.path());
        }
    }
    std::sort(programs.begin(), programs.end());
    return programs;
}

} // namespace ulmaro::test
