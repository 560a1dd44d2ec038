// The runner's ELF loader over any bytes: it refuses or gives segments that lie inside the
// file and the 32-bit address space, each with no more file bytes than memory.

#include "elf_image.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

#include "mem/address_space.h"

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    guest::elf_image image;
    std::string error;
    if (!guest::parse_elf_image(file, image, error)) {
        fuzz::require(!error.empty(), "a refusal says why");
        return 0;
    }
    fuzz::require(!image.segments.empty(), "an image has a segment");
    for (const auto &segment : image.segments) {
        fuzz::require(segment.bytes.size() <= segment.memory_size, "file bytes fit the segment");
        fuzz::require(std::uint64_t{segment.address} + segment.memory_size <= mem::address_space_size,
            "a segment lies in the address space");
    }
    return 0;
}
