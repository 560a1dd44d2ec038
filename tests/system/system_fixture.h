#pragma once

// A data folder for one test with a configuration that names it, and file helpers for the
// dumps the tests lay out in it.

#include "common/test_support.h"
#include "config/state.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace ulmaro::system_test {

using test::run_command;

struct data_folder {
    test::scratch_dir scratch;
    std::filesystem::path path;
    config::state conf;

    explicit data_folder(const std::string &name)
        : scratch(name)
        , path(scratch.path / "data") {
        std::filesystem::create_directories(path);
        conf.data_storage = common::host_path(path.string());
    }
    std::filesystem::path operator/(const std::string &relative) const { return path / relative; }
};

// Writes the bytes, creating the missing folders above the file.
inline void put_file(const std::filesystem::path &file, const std::string &bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string file_text(const std::filesystem::path &file) {
    return test::read_file(file.string());
}

// UTF-16LE with a byte-order mark, for ASCII text.
inline std::string utf16le_with_bom(const std::string &ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Runs a Python snippet with the arguments (each quoted) and returns its standard output.
inline std::string run_python(const std::string &code, const std::string &argument, int *status) {
    const std::filesystem::path script = std::filesystem::temp_directory_path() /
                                         ("ulmaro_system_snippet_" + std::to_string(::getpid()) + ".py");
    put_file(script, code);
    const std::string out = run_command("python3 '" + script.string() + "' '" + argument + "'", status);
    std::filesystem::remove(script);
    return out;
}

} // namespace ulmaro::system_test
