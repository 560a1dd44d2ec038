#include "kernel/lib_manager.h"

#include <cstring>

#include "loader/e32img.h"

namespace ulmaro::hle {

std::string codeseg_name_from_path(const common::guest_path &path) {
    std::string name = path.filename().string();
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!name.empty() && name.back() == '\0') {
        name.pop_back();
    }
    return name;
}

std::string strip_import_decoration(std::string name) {
    if (name.empty()) {
        return name;
    }
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::size_t cut = name.find('{');
    if (cut == std::string::npos) {
        cut = name.rfind('[');
        if (cut == std::string::npos) {
            return name;
        }
    }
    return name.substr(0, cut) + (extension.empty() ? std::string(".dll") : extension);
}

std::vector<std::uint64_t> e32_import_list(const loader::e32img &img, std::size_t block, std::uint32_t &slot) {
    const loader::e32img_import_block &imports = img.import_section.imports[block];
    std::vector<std::uint64_t> list;
    list.reserve(imports.ordinals.size());
    const std::span<const std::uint8_t> code = img.code_section();
    for (const std::uint32_t entry : imports.ordinals) {
        if (img.epoc_ver <= epoc81a) {
            list.push_back(kernel::make_import(img.header.text_size + 4 * slot++, entry & 0xFFFF));
            continue;
        }
        // The reader does not check slot offsets; a slot outside the code reads as 0 and is
        // skipped when the imports are linked.
        std::uint32_t word = 0;
        if (std::uint64_t(entry) + 4 <= code.size()) {
            std::memcpy(&word, code.data() + entry, 4);
        }
        list.push_back(kernel::make_import(entry, word));
    }
    return list;
}

kernel::codeseg_create_info e32_create_info(const loader::e32img &img, const common::guest_path &path,
    std::uint32_t fixed_code_addr) {
    const loader::e32img_header &h = img.header;
    kernel::codeseg_create_info info;
    info.full_path = path;
    info.uids[0] = h.uid1;
    info.uids[1] = h.uid2;
    info.uids[2] = h.uid3;
    info.code_base = h.code_base;
    info.data_base = h.data_base;
    info.code_size = h.code_size;
    info.data_size = h.data_size;
    info.text_size = h.text_size;
    info.bss_size = h.bss_size;
    info.entry_point = h.entry_point;
    info.export_table = img.export_directory;
    info.code_pointer = img.data.data() + h.code_offset;
    info.data_pointer = img.data.data() + h.data_offset;
    if (img.epoc_ver <= epoc81a) {
        for (std::uint32_t &address : info.export_table) {
            address += h.code_base;
        }
    }
    if (img.has_extended_header) {
        const loader::e32img_security_info &sec = img.header_extended.security_info;
        info.security_info.secure_id = sec.secure_id;
        info.security_info.vendor_id = sec.vendor_id;
        info.security_info.caps[0] = sec.caps[0];
        info.security_info.caps[1] = sec.caps[1];
        const std::uint32_t descriptor = img.header_extended.exception_descriptor;
        info.exception_descriptor = (descriptor & 1) ? descriptor - 1 : 0;
    }
    const auto add_relocations = [&info](const loader::e32img_reloc_section &section, bool data_section) {
        for (const loader::e32img_reloc_block &block : section.blocks) {
            for (const std::uint16_t e : block.entries) {
                info.relocations.push_back(
                    kernel::make_relocation(block.virtual_address + (e & 0xFFF), e & 0xF000, data_section));
            }
        }
    };
    add_relocations(img.code_reloc_section, false);
    if (h.data_size != 0 || h.bss_size != 0) {
        add_relocations(img.data_reloc_section, true);
    }
    if (fixed_code_addr != 0) {
        info.code_load_addr = fixed_code_addr;
        // The entry point is an offset into the code, which now runs at a fixed address.
        info.entry_point += fixed_code_addr;
        if (info.exception_descriptor != 0) {
            info.exception_descriptor += fixed_code_addr;
        }
    }
    return info;
}

}  // namespace ulmaro::hle
