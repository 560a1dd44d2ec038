#pragma once

// DLLs that import each other, written from the E32 layout for tests, benchmarks and fuzz
// targets of the loader: an uncompressed second-generation DLL (or executable) whose code is two
// instructions, one import slot per import block and, for a DLL, one export (the first
// instruction, ordinal 1).

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/crc.h"

namespace ulmaro::test {

struct graph_image {
    // The DLL names of the import blocks, one block each, importing ordinal 1 into a slot of
    // the block's own at code offset 8 + 4 * block.
    std::vector<std::string> imports;
    std::uint32_t data_size = 0;
    std::uint32_t bss_size = 0;
    bool exe = false;
    // Zero words after the code's own, making the image as large as a test needs.
    std::uint32_t padding_words = 0;
};

inline constexpr std::uint32_t graph_image_header_size = 0x9C;

inline std::vector<std::uint8_t> write_graph_image(const graph_image &spec) {
    const auto put = [](std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t value) {
        std::memcpy(out.data() + at, &value, 4);
    };
    const auto append = [&put](std::vector<std::uint8_t> &out, std::uint32_t value) {
        out.resize(out.size() + 4);
        put(out, out.size() - 4, value);
    };
    std::vector<std::uint8_t> code;
    append(code, 0xE3A00000);
    append(code, 0xE12FFF1E);
    for (std::size_t i = 0; i < spec.imports.size(); i++) {
        append(code, 1);
    }
    const auto export_at = static_cast<std::uint32_t>(code.size());
    if (!spec.exe) {
        append(code, 0x8000);
    }
    code.resize(code.size() + 4 * std::size_t{spec.padding_words}, 0);

    std::vector<std::uint8_t> section;
    if (!spec.imports.empty()) {
        const auto blocks = static_cast<std::uint32_t>(4 + 12 * spec.imports.size());
        std::string names;
        append(section, 0);
        for (std::size_t i = 0; i < spec.imports.size(); i++) {
            append(section, blocks + static_cast<std::uint32_t>(names.size()));
            append(section, 1);
            append(section, static_cast<std::uint32_t>(4 * (2 + i)));
            names += spec.imports[i];
            names.push_back('\0');
        }
        names.resize((names.size() + 3) & ~std::size_t{3}, '\0');
        section.insert(section.end(), names.begin(), names.end());
        put(section, 0, static_cast<std::uint32_t>(section.size()));
    }

    const std::uint32_t header_size = graph_image_header_size;
    std::vector<std::uint8_t> image(header_size, 0);
    const std::uint32_t uids[3] = {spec.exe ? 0x1000007Au : 0x10000079u, spec.exe ? 0x100039CEu : 0u, 0x10203050};
    std::memcpy(image.data(), uids, sizeof(uids));
    put(image, 0x0C, common::uid_checksum(uids));
    put(image, 0x10, 0x434F5045);
    put(image, 0x18, 0x000A0000);
    put(image, 0x20, 0x00000102);
    put(image, 0x2C, (2u << 24) | (spec.exe ? 0 : 1));
    put(image, 0x30, static_cast<std::uint32_t>(code.size()));
    put(image, 0x34, spec.data_size);
    if (spec.exe) {
        put(image, 0x38, 0x1000);
        put(image, 0x3C, 0x100000);
        put(image, 0x40, 0x5000);
    }
    put(image, 0x44, spec.bss_size);
    put(image, 0x4C, 0x8000);
    put(image, 0x50, 0x400000);
    put(image, 0x54, static_cast<std::uint32_t>(spec.imports.size()));
    put(image, 0x58, spec.exe ? 0 : header_size + export_at);
    put(image, 0x5C, spec.exe ? 0 : 1);
    put(image, 0x60, static_cast<std::uint32_t>(code.size()));
    put(image, 0x64, header_size);
    put(image, 0x68, spec.data_size ? header_size + static_cast<std::uint32_t>(code.size()) : 0);
    put(image, 0x6C,
        spec.imports.empty() ? 0 : header_size + static_cast<std::uint32_t>(code.size()) + spec.data_size);
    put(image, 0x78, 350 | (0x2001u << 16));
    put(image, 0x7C, static_cast<std::uint32_t>(code.size() + spec.data_size + section.size()));
    put(image, 0x80, uids[2]);
    image.insert(image.end(), code.begin(), code.end());
    image.resize(image.size() + spec.data_size, 0x5A);
    image.insert(image.end(), section.begin(), section.end());
    return image;
}

inline void write_graph_file(const std::filesystem::path &path, const graph_image &spec) {
    const std::vector<std::uint8_t> image = write_graph_image(spec);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
}

// The name of a lattice DLL: level, then position in the level.
inline std::string lattice_name(std::uint32_t level, std::uint32_t position) {
    return "l" + std::to_string(level) + "_" + std::to_string(position) + ".dll";
}

// A lattice of `levels` levels of `width` DLLs in the folder, each importing every DLL of the
// level below, and an executable lattice.exe importing the top level.
inline void write_lattice(const std::filesystem::path &folder, std::uint32_t levels, std::uint32_t width) {
    std::filesystem::create_directories(folder);
    for (std::uint32_t level = 0; level < levels; level++) {
        graph_image spec;
        if (level + 1 < levels) {
            for (std::uint32_t k = 0; k < width; k++) {
                spec.imports.push_back(lattice_name(level + 1, k));
            }
        }
        for (std::uint32_t position = 0; position < width; position++) {
            write_graph_file(folder / lattice_name(level, position), spec);
        }
    }
    graph_image head;
    head.exe = true;
    for (std::uint32_t k = 0; k < width; k++) {
        head.imports.push_back(lattice_name(0, k));
    }
    write_graph_file(folder / "lattice.exe", head);
}

// What a walk from the root reaches in a graph whose DLLs each list the indices they import
// (`imports`; the graph's size stands for a DLL no drive holds), the root included; `missing`
// when that takes in a DLL no drive holds. The model a loader's results are checked against.
template <typename Dll>
std::set<std::uint32_t> reach_of(const std::vector<Dll> &graph, std::uint32_t root, bool &missing) {
    std::set<std::uint32_t> seen{root};
    std::vector<std::uint32_t> pending{root};
    missing = false;
    while (!pending.empty()) {
        const std::uint32_t at = pending.back();
        pending.pop_back();
        for (const std::uint32_t to : graph[at].imports) {
            if (to == graph.size()) {
                missing = true;
            } else if (seen.insert(to).second) {
                pending.push_back(to);
            }
        }
    }
    return seen;
}

}  // namespace ulmaro::test
