#pragma once

// Installation packages written by the package generator (tests/loader/make_sis.py) from JSON
// descriptions, into a scratch folder of the build tree; the tree the generator expects is beside
// each package as NAME.json. Files may carry the E32 images the build wrote with the kit's E32
// writer ("e32": "app.exe" or "calc.dll").

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../common/test_support.h"
#include "support/command_output.h"

namespace ulmaro::test {

struct sis_builder {
    std::filesystem::path folder;

    // A fresh folder of the build tree's scratch space, removed with the builder.
    explicit sis_builder(const std::string &name)
        : folder(std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch"
              / (name + "-packages-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    ~sis_builder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    sis_builder(const sis_builder &) = delete;
    sis_builder &operator=(const sis_builder &) = delete;

    // The package of the description, at folder/name.
    std::filesystem::path build(const std::string &name, const std::string &description) const {
        return build_all({{name, description}}).front();
    }

    // Each package of its description, in one run of the generator.
    std::vector<std::filesystem::path> build_all(
        const std::vector<std::pair<std::string, std::string>> &descriptions) const {
        std::vector<std::filesystem::path> out;
        std::string arguments;
        for (const auto &[name, description] : descriptions) {
            out.push_back(folder / name);
            const std::filesystem::path json = folder / (name + ".description.json");
            std::ofstream(json, std::ios::binary) << description;
            arguments += " " + shell_quoted(json.string()) + " " + shell_quoted(out.back().string());
        }
        const std::string e32 = std::string(ULMARO_E32_DIR);
        python(shell_quoted(std::string(ULMARO_SOURCE_DIR) + "/tests/loader/make_sis.py") + " build" + arguments
            + " --e32 " + shell_quoted(e32 + "/app.exe") + " --e32 " + shell_quoted(e32 + "/calc.dll"));
        return out;
    }

    // Runs a Python program on the package with its tree loaded: `package` is the file opened
    // for update, `tree` the generator's tree of it.
    static void patch(const std::filesystem::path &package, const std::string &code) {
        const std::string program = "import json, struct, sys\n"
                                    "tree = json.load(open(sys.argv[1] + '.json'))\n"
                                    "package = open(sys.argv[1], 'r+b')\n"
            + code + "\npackage.close()\n";
        python("-c " + shell_quoted(program) + " " + shell_quoted(package.string()));
    }

    static void python(const std::string &arguments) {
        int status = 0;
        const std::string output = run_command("python3 " + arguments + " 2>&1", &status);
        ASSERT_EQ(status, 0) << output;
    }
};

} // namespace ulmaro::test
