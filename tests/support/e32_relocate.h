#pragma once

// Relocating an E32 image's code and data to new addresses the way a code
// loader does, for tests that check the writer's relocations or place images
// in guest memory.

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "loader/e32img.h"

namespace ulmaro::test {

// The relocation entries of one of the image's sections as (offset, type), padding left out.
inline std::map<std::uint32_t, std::uint16_t> e32_relocations_of(const loader::e32img &img,
    const loader::e32img_reloc_section &section) {
    std::map<std::uint32_t, std::uint16_t> out;
    img.for_each_relocation(section, [&](std::uint32_t offset, std::uint16_t type) { out[offset] = type; });
    return out;
}

// Moves the image's code and data sections (copies given) to the new bases;
// false at an entry of unknown type or outside its section.
inline bool relocate_e32(const loader::e32img &img, std::vector<std::uint8_t> &code, std::vector<std::uint8_t> &data,
    std::uint32_t new_code, std::uint32_t new_data) {
    const std::uint32_t code_delta = new_code - img.header.code_base;
    const std::uint32_t data_delta = new_data - img.header.data_base;
    const auto apply = [&](const loader::e32img_reloc_section &section, std::vector<std::uint8_t> &target) {
        for (const auto &[offset, type] : e32_relocations_of(img, section)) {
            if (std::uint64_t{offset} + 4 > target.size()) {
                return false;
            }
            std::uint32_t w;
            std::memcpy(&w, target.data() + offset, 4);
            if (type == loader::e32_reloc_code) {
                w += code_delta;
            } else if (type == loader::e32_reloc_data) {
                w += data_delta;
            } else if (type == loader::e32_reloc_inferred) {
                w += (w - img.header.code_base < img.header.code_size) ? code_delta : data_delta;
            } else {
                return false;
            }
            std::memcpy(target.data() + offset, &w, 4);
        }
        return true;
    };
    return apply(img.code_reloc_section, code) && apply(img.data_reloc_section, data);
}

}  // namespace ulmaro::test
