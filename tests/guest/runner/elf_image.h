#pragma once

// A static 32-bit little-endian ARM executable: its entry point and the
// segments to load.

#include <cstdint>
#include <string>
#include <vector>

namespace ulmaro::guest {

struct elf_segment {
    std::uint32_t address = 0;
    std::uint32_t memory_size = 0;
    std::uint32_t permission = 0;  // 1 read, 2 write, 4 execute
    std::vector<std::uint8_t> bytes;  // the file part; the rest is zero
};

struct elf_image {
    std::uint32_t entry = 0;
    std::vector<elf_segment> segments;
};

// False with a reason when the file is not a static ARM executable or a
// segment lies outside the file.
bool load_elf_image(const std::string &path, elf_image &image, std::string &error);
// The same over the file's bytes.
bool parse_elf_image(const std::vector<std::uint8_t> &file, elf_image &image, std::string &error);

}  // namespace ulmaro::guest
