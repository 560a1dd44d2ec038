/*
 * Writes the given lines to a source file in a fresh temporary folder, runs the assembler on it
 * through the shell, and picks the encodings out of the listing it prints. Diagnostics go to a
 * second file, read back before the folder is removed. A missing tool or folder gives no words and
 * a message in the errors, so callers check those first.
 */
#pragma once

// ARM encodings from llvm-mc, the reference that generated and emitted guest code is compared
// with: the lines are assembled in one run and every instruction's word is returned.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/command_output.h"

namespace ulmaro::test {

inline std::string find_llvm_mc() {
    for (const char *path : {"/usr/bin/llvm-mc", "/usr/lib/llvm-14/bin/llvm-mc"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// A line that yields no encoding leaves no gap in the words, so later ones move up an index.
struct assembled {
    std::vector<std::uint32_t> words;
    std::string errors;
};

// One word per instruction, in line order; the errors name what llvm-mc refused.
inline assembled assemble_arm(const std::vector<std::string> &lines) {
    assembled result;
    const std::string mc = find_llvm_mc();
    if (mc.empty()) {
        result.errors = "llvm-mc not found";
        return result;
    }
    // mkdtemp fills in the X's in place, so this must be a writable array; `dir` points into it.
    char dir_template[] = "/tmp/llvm_mc_XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (!dir) {
        result.errors = "cannot make a temporary folder";
        return result;
    }
    const std::string source = std::string(dir) + "/in.s";
    const std::string errors = std::string(dir) + "/err.txt";
    {
        // The inner scope closes the stream, so the source is flushed before the command reads it.
        std::ofstream out(source);
        for (const auto &line : lines) {
            out << line << '\n';
        }
    }
    const std::string command = mc + " -triple=armv7a-none-eabi -mattr=+neon,+vfp4,+hwdiv-arm,+mp -show-encoding " +
        source + " 2>" + errors;
    const std::string output = command_output(command);
    {
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        result.errors = text.str();
    }
    // rmdir takes only an empty folder, so both files go first.
    std::remove(source.c_str());
    std::remove(errors.c_str());
    rmdir(dir);

    static const std::regex encoding(
        R"(encoding: \[0x([0-9a-f]{2}),0x([0-9a-f]{2}),0x([0-9a-f]{2}),0x([0-9a-f]{2})\])");
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, encoding)) {
            std::uint32_t word = 0;
            for (int i = 0; i < 4; ++i) {
                // The listing gives bytes lowest address first: [0x01,0x00,0xa0,0xe3] becomes
                // 0xe3a00001.
                word |= static_cast<std::uint32_t>(std::stoul(m[i + 1].str(), nullptr, 16)) << (8 * i);
            }
            result.words.push_back(word);
        }
    }
    return result;
}

}  // namespace ulmaro::test
