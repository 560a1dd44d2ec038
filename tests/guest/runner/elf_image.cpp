/*
 * Turns the bytes of an ELF file into an entry point and a list of segments, refusing what the
 * runner can't load. load_elf_image() only reads the file and hands it to parse_elf_image(), which
 * checks the header, then the program header table, then each segment before copying its bytes.
 * The image is meaningful only when the result is true, as a late failure leaves it partly filled.
 */
#include "elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "mem/address_space.h"

namespace ulmaro::guest {

namespace {

// Copies instead of casting, since an offset may be misaligned for T. It checks no bounds, so
// callers must do so first, and it reads in the host's byte order.
template <typename T>
T get(const std::vector<std::uint8_t> &file, std::size_t offset) {
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

}  // namespace

bool load_elf_image(const std::string &path, elf_image &image, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "can't open " + path;
        return false;
    }
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_elf_image(file, image, error);
}

bool parse_elf_image(const std::vector<std::uint8_t> &file, elf_image &image, std::string &error) {
    constexpr std::size_t header_size = 52;
    if (file.size() < header_size || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0) {
        error = "not an ELF file";
        return false;
    }
    if (file[4] != 1 || file[5] != 1) {
        error = "not a 32-bit little-endian ELF file";
        return false;
    }
    // Type 2 is a fixed-address executable and machine 40 is ARM; a position-independent file has
    // type 3 and is refused.
    if (get<std::uint16_t>(file, 16) != 2 || get<std::uint16_t>(file, 18) != 40) {
        error = "not a static ARM executable";
        return false;
    }
    image.entry = get<std::uint32_t>(file, 24);
    const std::uint32_t ph_offset = get<std::uint32_t>(file, 28);
    const std::uint16_t ph_size = get<std::uint16_t>(file, 42);
    const std::uint16_t ph_count = get<std::uint16_t>(file, 44);
    // The sum is made in 64 bits so that a huge offset can't wrap past the test. The minimum of 32
    // bytes keeps every field read below inside its header.
    if (ph_size < 32 || std::uint64_t{ph_offset} + std::uint64_t{ph_size} * ph_count > file.size()) {
        error = "program headers lie outside the file";
        return false;
    }
    image.segments.clear();
    for (std::uint16_t i = 0; i < ph_count; i++) {
        const std::size_t ph = ph_offset + std::size_t{i} * ph_size;
        if (get<std::uint32_t>(file, ph) != 1) {  // PT_LOAD
            continue;
        }
        const std::uint32_t offset = get<std::uint32_t>(file, ph + 4);
        const std::uint32_t file_size = get<std::uint32_t>(file, ph + 16);
        elf_segment segment;
        segment.address = get<std::uint32_t>(file, ph + 8);
        segment.memory_size = get<std::uint32_t>(file, ph + 20);
        const std::uint32_t flags = get<std::uint32_t>(file, ph + 24);
        // ELF orders the bits the other way round, 4 for read and 1 for execute, so flags 6 (read
        // and write) become 3.
        segment.permission = ((flags & 4) ? 1 : 0) | ((flags & 2) ? 2 : 0) | ((flags & 1) ? 4 : 0);
        // The middle test keeps the file bytes within memory_size, which the loader relies on when
        // it copies them into the chunk.
        if (std::uint64_t{offset} + file_size > file.size() || file_size > segment.memory_size ||
            std::uint64_t{segment.address} + segment.memory_size > mem::address_space_size) {
            error = "segment " + std::to_string(i) + " lies outside the file or the address space";
            return false;
        }
        segment.bytes.assign(file.begin() + offset, file.begin() + offset + file_size);
        image.segments.push_back(std::move(segment));
    }
    if (image.segments.empty()) {
        error = "no loadable segment";
        return false;
    }
    return true;
}

}  // namespace ulmaro::guest
