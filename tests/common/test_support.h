#pragma once

// Helpers shared by the common tests: a captured log, running host tools and
// scratch folders.

#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ulmaro::test {

// Runs a shell command and returns its standard output; status receives the exit code.
inline std::string run_command(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) {
            *status = -1;
        }
        return out;
    }
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        out.append(buf, n);
    }
    const int rc = pclose(pipe);
    if (status) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

inline bool have_tool(const std::string &name) {
    int status = 0;
    run_command("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

// A fresh folder below the build tree, removed with the object.
struct scratch_dir {
    std::filesystem::path path;
    explicit scratch_dir(const std::string &name) {
        path = std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" /
               (name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string &leaf) const { return (path / leaf).string(); }
};

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The bytes the regular files below a folder occupy on the host (their blocks, as a status query
// gives them), links not followed: a walk of the tests' own beside the system's.
inline std::uint64_t occupied_below(const std::string &folder) {
    std::uint64_t used = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            used += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
    }
    return used;
}

inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v) {
        b = static_cast<std::uint8_t>(rng() % alphabet);
    }
    return v;
}

inline std::string to_hex(const std::uint8_t *data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; i++) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

inline std::vector<std::uint8_t> from_hex(const std::string &hex) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        v.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return v;
}

// Text as little-endian UTF-16 bytes.
inline std::vector<std::uint8_t> utf16le(const std::u16string &text) {
    std::vector<std::uint8_t> out;
    for (const char16_t unit : text) {
        out.push_back(static_cast<std::uint8_t>(unit));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

// Bytes converted by ICU's uconv from one of its encodings to another.
inline std::vector<std::uint8_t> uconv(const std::string &from, const std::string &to,
    const std::vector<std::uint8_t> &input) {
    scratch_dir dir("uconv");
    write_file(dir / "in", std::string(input.begin(), input.end()));
    int status = 0;
    const std::string out = run_command("uconv -f " + from + " -t " + to + " '" + (dir / "in") + "'", &status);
    EXPECT_EQ(status, 0);
    return {out.begin(), out.end()};
}

} // namespace ulmaro::test
