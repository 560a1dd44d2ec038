#pragma once

// What a shell command writes to its standard output, for tests that ask a
// reference program on the machine (llvm-mc, python3).

#include <cstdio>
#include <string>

namespace ulmaro::test {

// The text as one word of a shell command line.
inline std::string shell_quoted(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Empty when the command cannot be started.
inline std::string command_output(const std::string &command) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

}  // namespace ulmaro::test
