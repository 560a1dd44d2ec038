#pragma once

// The procedure-call reference of guest/abi_probe.elf (tests/guest/programs/abi_probe.c) run
// under qemu-arm: for each probe the argument registers and stack words its caller left and the
// line its C callee printed of the arguments it received; for each result type the r0 a caller
// saw. Tests hand the same registers and stack to bridged handlers and compare.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ulmaro::test {

struct abi_probe_record {
    std::uint32_t regs[4] = {};
    std::vector<std::uint32_t> stack;
    std::string args;
};

struct abi_reference {
    std::map<int, abi_probe_record> probes;
    std::map<std::string, std::uint32_t> results;
};

inline std::vector<std::uint32_t> abi_words_of(std::istringstream &in) {
    std::vector<std::uint32_t> out;
    std::string token;
    while (in >> token) {
        out.push_back(static_cast<std::uint32_t>(std::stoul(token, nullptr, 16)));
    }
    return out;
}

// Runs the probe program (an ELF path) under qemu-arm and reads what it prints.
inline abi_reference run_abi_reference(const std::string &qemu, const std::string &elf) {
    abi_reference ref;
    const std::string command = qemu + " -cpu arm1136 " + elf;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return ref;
    }
    char buffer[1024];
    while (std::fgets(buffer, sizeof(buffer), pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "ret") {
            std::string name;
            in >> name;
            ref.results[name] = abi_words_of(in).at(0);
            continue;
        }
        int n = 0;
        in >> n;
        abi_probe_record &record = ref.probes[n];
        if (what == "regs") {
            const auto regs = abi_words_of(in);
            std::copy(regs.begin(), regs.end(), record.regs);
        } else if (what == "stack") {
            record.stack = abi_words_of(in);
        } else if (what == "args") {
            record.args = line;
        }
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return ref;
}

}  // namespace ulmaro::test
