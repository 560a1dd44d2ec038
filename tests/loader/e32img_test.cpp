// The E32 reader against images that the test kit's writer made from guest ELFs
// at build time. What the images must hold comes from the ELFs themselves, read
// with binutils (nm, readelf, objcopy); relocations are checked by applying them
// and comparing with the same program linked at other addresses.

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/stream.h"
#include "loader/e32img.h"
#include "support/e32_relocate.h"
#include "support/memory_bound.h"

using namespace ulmaro;

namespace {

using bytes = std::vector<std::uint8_t>;

std::string e32_path(const std::string &name) {
    return std::string(ULMARO_E32_DIR) + "/" + name;
}

bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<loader::e32img> parse(const bytes &image, bool relocations = true) {
    common::ro_buf_stream stream(image.data(), image.size());
    return loader::parse_e32img(&stream, relocations);
}

std::optional<loader::e32img> parse_file(const std::string &name) {
    return parse(read_bytes(e32_path(name)));
}

std::uint32_t word_at(const bytes &raw, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, raw.data() + at, 4);
    return v;
}

std::uint32_t word_at(std::span<const std::uint8_t> raw, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, raw.data() + at, 4);
    return v;
}

void put_word(bytes &raw, std::size_t at, std::uint32_t v) {
    std::memcpy(raw.data() + at, &v, 4);
}

// An import block's entries, as the image holds them.
std::vector<std::uint32_t> entries_of(const loader::e32img &img, const loader::e32img_import_block &block) {
    std::vector<std::uint32_t> entries;
    for (std::int32_t i = 0; i < block.number_of_imports; i++) {
        entries.push_back(img.import_entry(block, static_cast<std::uint32_t>(i)));
    }
    return entries;
}

std::string tool(const std::string &command) {
    int status = 0;
    const std::string out = test::run_command(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Symbol values as the symbol table holds them (Thumb functions with bit 0 set).
std::map<std::string, std::uint32_t> elf_symbols(const std::string &elf) {
    std::map<std::string, std::uint32_t> symbols;
    std::istringstream in(tool("arm-none-eabi-readelf -sW " + elf));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, value, size, type, bind, visibility, index, name;
        if (fields >> number >> value >> size >> type >> bind >> visibility >> index >> name && number.back() == ':' && number != "Num:") {
            symbols[name] = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
        }
    }
    return symbols;
}

struct elf_reloc {
    std::string section; // the relocation section, ".rel.text"
    std::uint32_t offset;
    std::string type;
    std::uint32_t symbol_value;
};

std::vector<elf_reloc> elf_relocations(const std::string &elf) {
    std::vector<elf_reloc> relocs;
    std::istringstream in(tool("arm-none-eabi-readelf -rW " + elf));
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.rfind("Relocation section '", 0) == 0) {
            section = line.substr(20, line.find('\'', 20) - 20);
            continue;
        }
        std::istringstream fields(line);
        std::string offset, info, type, value;
        if (fields >> offset >> info >> type >> value && type.rfind("R_ARM_", 0) == 0) {
            relocs.push_back({section, static_cast<std::uint32_t>(std::stoul(offset, nullptr, 16)), type,
                static_cast<std::uint32_t>(std::stoul(value, nullptr, 16))});
        }
    }
    return relocs;
}

// The bytes of some sections of an ELF as objcopy lays them out, gaps zero.
bytes elf_sections(const std::string &elf, const std::string &sections) {
    test::scratch_dir dir("e32-objcopy");
    const std::string out = dir / "sections.bin";
    tool("arm-none-eabi-objcopy -O binary " + sections + " " + elf + " " + out);
    return read_bytes(out);
}

const std::string code_sections = "-j .text -j .ARM.exidx -j .e32_imports";

std::uint32_t export_bytes(const loader::e32img &img) {
    return 4 * img.header.export_dir_count;
}

} // namespace

TEST(e32_image, dll_holds_the_elf_code_data_and_exports) {
    const std::string elf = e32_path("calc.dll.elf");
    const bytes file = read_bytes(e32_path("calc.dll"));
    const auto img = parse(file);
    ASSERT_TRUE(img);
    const auto &h = img->header;
    EXPECT_EQ(img->epoc_ver, epoc94);
    EXPECT_TRUE(img->has_extended_header);
    EXPECT_EQ(h.header_format(), loader::e32_format_v);
    EXPECT_EQ(h.uid1, 0x10000079u);
    EXPECT_EQ(h.uid3, 0x10203040u);
    EXPECT_EQ(h.compression_type, loader::e32_compression_none);
    EXPECT_EQ(img->uncompressed_size, file.size());
    EXPECT_EQ(img->data, file);
    EXPECT_EQ(img->header_extended.security_info.secure_id, 0x10203040u);
    EXPECT_EQ(img->header_extended.security_info.caps[0], 3u);
    EXPECT_EQ(img->header_extended.security_info.caps[1], 1u);

    const auto symbols = elf_symbols(elf);
    EXPECT_EQ(h.entry_point, symbols.at("_start") - h.code_base); // an offset into the code
    EXPECT_EQ(h.code_base, 0x8000u);
    EXPECT_EQ(h.data_base, 0x400000u);
    const bytes code = elf_sections(elf, code_sections);
    const auto section = img->code_section();
    ASSERT_EQ(section.size(), code.size() + export_bytes(*img));
    EXPECT_TRUE(std::equal(code.begin(), code.end(), section.begin()));
    EXPECT_EQ(h.text_size, h.code_size - export_bytes(*img)); // no import slots
    const bytes data = elf_sections(elf, "-j .data");
    EXPECT_EQ(bytes(img->data_section().begin(), img->data_section().end()), data);
    // readelf -SW: "[Nr] .bss NOBITS address offset size ...".
    std::istringstream bss(tool("arm-none-eabi-readelf -SW " + elf + " | grep ' .bss '"));
    std::string name, type, address, offset, length;
    bss.ignore(8);
    ASSERT_TRUE(bss >> name >> type >> address >> offset >> length);
    EXPECT_EQ(h.bss_size, std::stoul(length, nullptr, 16));

    // Ordinal n at index n-1; the gap at ordinal 4 is an empty word.
    EXPECT_EQ(img->export_directory, (std::vector<std::uint32_t>{symbols.at("calc_add"), symbols.at("calc_scale"),
                                          symbols.at("calc_counter"), 0, symbols.at("calc_sum_table")}));
    EXPECT_EQ(h.export_dir_offset, h.code_offset + code.size());
    EXPECT_EQ(img->export_directory[0] & 1, 1u); // a Thumb function keeps its bit

    // Every absolute word of the ELF is a relocation of its section, typed by the
    // section it points into; odd blocks end with a padding entry.
    std::map<std::uint32_t, std::uint16_t> code_relocs, data_relocs;
    for (const auto &r : elf_relocations(elf)) {
        if (r.type != "R_ARM_ABS32" || r.section.find("ulmaro") != std::string::npos || r.section.find("debug") != std::string::npos) {
            continue;
        }
        const std::uint16_t type = r.symbol_value >= h.data_base ? loader::e32_reloc_data : loader::e32_reloc_code;
        if (r.section == ".rel.data") {
            data_relocs[r.offset - h.data_base] = type;
        } else {
            code_relocs[r.offset - h.code_base] = type;
        }
    }
    ASSERT_FALSE(code_relocs.empty());
    ASSERT_FALSE(data_relocs.empty());
    EXPECT_EQ(test::e32_relocations_of(*img, img->code_reloc_section), code_relocs);
    EXPECT_EQ(test::e32_relocations_of(*img, img->data_reloc_section), data_relocs);
    EXPECT_EQ(img->code_reloc_section.number_of_relocs, code_relocs.size());
    EXPECT_EQ(img->data_reloc_section.number_of_relocs, data_relocs.size());
    for (const auto *section : {&img->code_reloc_section, &img->data_reloc_section}) {
        std::uint32_t total = 8;
        for (const auto &block : section->blocks) {
            EXPECT_EQ(block.block_size % 4, 0u);
            total += block.block_size;
        }
        EXPECT_EQ(section->size, total);
    }
    EXPECT_TRUE(parse(file, false)->code_reloc_section.blocks.empty());
}

TEST(e32_image, exe_imports_its_dll_by_ordinal) {
    const std::string elf = e32_path("app.exe.elf");
    const auto img = parse_file("app.exe");
    ASSERT_TRUE(img);
    const auto &h = img->header;
    EXPECT_EQ(h.uid1, loader::e32_uid_executable);
    EXPECT_EQ(h.uid2, 0x100039CEu);
    EXPECT_EQ(h.stack_size, 0x5000u);
    EXPECT_EQ(h.export_dir_offset, 0u);
    EXPECT_TRUE(img->export_directory.empty());

    const auto symbols = elf_symbols(elf);
    EXPECT_EQ(h.text_size, symbols.at("__e32_iat") - h.code_base);
    ASSERT_EQ(h.dll_ref_table_count, 1u);
    ASSERT_EQ(img->import_section.imports.size(), 1u);
    const auto &block = img->import_section.imports[0];
    EXPECT_EQ(img->import_name(block), "calc{000a0000}.dll");
    EXPECT_EQ(block.number_of_imports, 4);
    const std::vector<std::uint32_t> entries = entries_of(*img, block);
    const char *slots[] = {"__imp_calc_add", "__imp_calc_scale", "__imp_calc_counter", "__imp_calc_sum_table"};
    const std::uint32_t ordinals[] = {1, 2, 3, 5};
    ASSERT_EQ(entries.size(), 4u);
    for (int i = 0; i < 4; i++) {
        // Second generation: the entry is the slot's code offset; the slot holds the ordinal.
        EXPECT_EQ(entries[i], symbols.at(slots[i]) - h.code_base) << slots[i];
        EXPECT_EQ(word_at(img->code_section(), entries[i]), ordinals[i]) << slots[i];
    }
    EXPECT_EQ(img->import_section.size, h.code_reloc_offset - h.import_offset);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(img->data.data() + h.import_offset + block.dll_name_offset)),
        img->import_name(block));
}

TEST(e32_image, relocated_images_equal_the_program_linked_elsewhere) {
    const struct {
        const char *image;
        const char *moved_elf; // linked with -Ttext and -Tdata at these addresses
        std::uint32_t code;
        std::uint32_t data;
    } cases[] = {
        {"calc.dll", "calc_moved.dll.elf", 0x20000, 0x600000},
        {"calc_inferred.dll", "calc_moved.dll.elf", 0x20000, 0x600000},
        {"calc_bytepair.dll", "calc_moved.dll.elf", 0x20000, 0x600000},
        {"calc_eka1.dll", "calc_moved.dll.elf", 0x20000, 0x600000},
        {"app.exe", "app_moved.exe.elf", 0x30000, 0x700000},
        {"app_eka1.exe", "app_moved.exe.elf", 0x30000, 0x700000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        const auto img = parse_file(c.image);
        ASSERT_TRUE(img);
        const std::string moved = e32_path(c.moved_elf);
        const auto section = img->code_section();
        bytes code(section.begin(), section.end() - export_bytes(*img));
        bytes data(img->data_section().begin(), img->data_section().end());
        ASSERT_TRUE(test::relocate_e32(*img, code, data, c.code, c.data));
        EXPECT_EQ(code, elf_sections(moved, code_sections));
        EXPECT_EQ(data, elf_sections(moved, "-j .data"));
    }
    // The inferred variant really uses the type the loader decides by value.
    const auto inferred = parse_file("calc_inferred.dll");
    ASSERT_TRUE(inferred);
    for (const auto &[offset, type] : test::e32_relocations_of(*inferred, inferred->code_reloc_section)) {
        EXPECT_EQ(type, loader::e32_reloc_inferred) << offset;
    }
}

TEST(e32_image, compressed_bodies_give_the_uncompressed_image) {
    const struct {
        const char *compressed;
        const char *plain;
        std::uint32_t type;
    } cases[] = {
        {"calc_deflate.dll", "calc.dll", loader::e32_compression_deflate},
        {"calc_bytepair.dll", "calc.dll", loader::e32_compression_bytepair},
        {"app_bytepair.exe", "app.exe", loader::e32_compression_bytepair},
        {"calc_eka1_deflate.dll", "calc_eka1.dll", loader::e32_compression_deflate},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.compressed);
        const bytes file = read_bytes(e32_path(c.compressed));
        const auto packed = parse(file);
        const auto plain = parse_file(c.plain);
        ASSERT_TRUE(packed);
        ASSERT_TRUE(plain);
        EXPECT_EQ(packed->header.compression_type, c.type);
        EXPECT_LT(file.size(), plain->data.size());
        const std::uint32_t start = plain->header.code_offset;
        EXPECT_EQ(packed->uncompressed_size, plain->data.size() - start);
        ASSERT_EQ(packed->data.size(), plain->data.size());
        EXPECT_TRUE(std::equal(packed->data.begin() + start, packed->data.end(), plain->data.begin() + start));
        EXPECT_EQ(packed->export_directory, plain->export_directory);
        EXPECT_EQ(test::e32_relocations_of(*packed, packed->code_reloc_section),
            test::e32_relocations_of(*plain, plain->code_reloc_section));
    }
    // The first generation's deflate body starts after the uncompressed-size word.
    const bytes eka1 = read_bytes(e32_path("calc_eka1_deflate.dll"));
    const auto img = parse(eka1);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->header.code_offset, 0x7Cu);
    EXPECT_EQ(img->header.header_format(), loader::e32_format_compressed);
    EXPECT_EQ(word_at(eka1, 0x7C), img->uncompressed_size);
}

TEST(e32_image, first_generation_layout) {
    const bytes file = read_bytes(e32_path("calc_eka1.dll"));
    const auto img = parse(file);
    const auto eka2 = parse_file("calc.dll");
    ASSERT_TRUE(img);
    ASSERT_TRUE(eka2);
    const auto &h = img->header;
    EXPECT_EQ(img->epoc_ver, epoc6);
    EXPECT_FALSE(img->has_extended_header);
    EXPECT_EQ(h.cpu, loader::e32_eka1_cpu_arm);
    EXPECT_EQ(h.header_crc, 0u);
    EXPECT_EQ(h.priority, 350);
    EXPECT_EQ(h.code_offset, 0x7Cu);
    EXPECT_EQ(img->header_extended.security_info.secure_id, 0u);
    // Export words are offsets from the code base.
    ASSERT_EQ(img->export_directory.size(), eka2->export_directory.size());
    EXPECT_EQ(img->export_directory[0], eka2->export_directory[0] - h.code_base);
    EXPECT_EQ(img->export_directory[3], 0u);

    // Import entries are ordinals; the slots follow the text one after another.
    const auto app = parse_file("app_eka1.exe");
    ASSERT_TRUE(app);
    const auto &block = app->import_section.imports.at(0);
    EXPECT_EQ(app->import_name(block), "calc.dll");
    EXPECT_EQ(entries_of(*app, block), (std::vector<std::uint32_t>{1, 2, 3, 5}));
    for (std::uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(word_at(app->code_section(), app->header.text_size + 4 * k), entries_of(*app, block)[k]);
    }

    // Format 0 reports no compression whatever the word at 0x1C holds; a processor
    // type of 0x1000 is the first generation too.
    bytes patched = file;
    put_word(patched, 0x1C, loader::e32_compression_deflate);
    put_word(patched, 0x14, loader::e32_eka1_cpu_x86);
    const auto uncompressed = parse(patched);
    ASSERT_TRUE(uncompressed);
    EXPECT_EQ(uncompressed->epoc_ver, epoc6);
    EXPECT_EQ(uncompressed->header.compression_type, 0u);
    EXPECT_EQ(uncompressed->header.cpu, loader::e32_eka1_cpu_x86);

    // Any other word at 0x14 is the second generation's header checksum.
    bytes second = read_bytes(e32_path("app.exe"));
    put_word(second, 0x14, 0x2001);
    const auto eka2_app = parse(second);
    ASSERT_TRUE(eka2_app);
    EXPECT_EQ(eka2_app->epoc_ver, epoc94);
    EXPECT_EQ(eka2_app->header.header_crc, 0x2001u);
}

TEST(e32_image, header_signature_checksum_and_format) {
    const bytes file = read_bytes(e32_path("app.exe"));
    loader::e32img_header header{};
    loader::e32img_header_extended extended{};
    std::uint32_t size = 0;
    epocver version = epoc6;
    EXPECT_EQ(loader::parse_e32img_header(nullptr, header, extended, size, version), -6);
    EXPECT_FALSE(loader::parse_e32img(nullptr, true));

    // The writer's checksum (binascii.crc_hqx of the odd and the even UID bytes) is
    // accepted; any changed UID byte is refused, though is_e32img still answers true.
    for (std::size_t at : {std::size_t(0), std::size_t(5), std::size_t(11)}) {
        bytes bad = file;
        bad[at] ^= 0x40;
        common::ro_buf_stream stream(bad.data(), bad.size());
        EXPECT_EQ(loader::parse_e32img_header(&stream, header, extended, size, version), -20) << at;
        EXPECT_FALSE(parse(bad)) << at;
        std::uint32_t uids[3] = {};
        stream.seek(7, common::seek_where::beg);
        EXPECT_TRUE(loader::is_e32img(stream, uids));
        EXPECT_EQ(stream.tell(), 0u);
        EXPECT_EQ(uids[2], word_at(bad, 8));
    }
    bytes unsigned_file = file;
    unsigned_file[0x10] = 'X';
    common::ro_buf_stream not_e32(unsigned_file.data(), unsigned_file.size());
    EXPECT_FALSE(loader::is_e32img(not_e32));
    EXPECT_EQ(loader::parse_e32img_header(&not_e32, header, extended, size, version), -20);

    // Format 1 fills the uncompressed size and leaves the extended header alone.
    bytes format1 = file;
    put_word(format1, 0x2C, (word_at(file, 0x2C) & ~0x0F000000u) | 0x01000000u);
    common::ro_buf_stream stream(format1.data(), format1.size());
    extended.spare2 = 0xDEADBEEF;
    size = 0;
    EXPECT_EQ(loader::parse_e32img_header(&stream, header, extended, size, version), 0);
    EXPECT_EQ(version, epoc94);
    EXPECT_EQ(size, word_at(file, 0x7C));
    EXPECT_EQ(extended.spare2, 0xDEADBEEFu);
    EXPECT_EQ(extended.security_info.secure_id, 0u);
    EXPECT_EQ(stream.tell(), 0x80u);

    // A header cut short is refused, not read as zeros.
    for (std::size_t keep : {std::size_t(100), std::size_t(0x7E), std::size_t(0x90)}) {
        test::captured_log log;
        const bytes cut(file.begin(), file.begin() + keep);
        EXPECT_FALSE(parse(cut)) << keep;
        EXPECT_EQ(log.count("E32Image is corrupt"), 1) << keep;
    }
}

TEST(e32_image, sections_must_fit_the_image) {
    const bytes dll = read_bytes(e32_path("calc.dll"));
    const bytes exe = read_bytes(e32_path("app.exe"));
    const auto dll_img = parse(dll);
    const std::uint32_t size = dll.size();
    const std::uint32_t exe_size = exe.size();
    const auto &h = dll_img->header;
    const std::string past = " bytes, past the " + std::to_string(size) + "-byte image";
    const std::string exe_past = " bytes, past the " + std::to_string(exe_size) + "-byte image";
    const std::uint32_t exports = 4 * h.export_dir_count;
    const struct {
        bool exe;
        std::size_t field;
        std::uint32_t value;
        std::string message; // empty: the image is read
    } cases[] = {
        {false, 0x60, h.code_size, ""},
        {false, 0x60, h.code_size + 1,
            "E32Image is corrupt: text section (" + std::to_string(h.code_size + 1) + ") is larger than the code section (" +
                std::to_string(h.code_size) + ")"},
        {false, 0x30, size - h.code_offset, ""},
        {false, 0x30, size - h.code_offset + 1,
            "E32Image is corrupt: code at " + std::to_string(h.code_offset) + " spans " +
                std::to_string(size - h.code_offset + 1) + past},
        {false, 0x34, size - h.data_offset, ""},
        {false, 0x34, size - h.data_offset + 1,
            "E32Image is corrupt: data at " + std::to_string(h.data_offset) + " spans " +
                std::to_string(size - h.data_offset + 1) + past},
        {false, 0x58, size - exports, ""},
        {false, 0x58, size - exports + 1,
            "E32Image is corrupt: export directory at " + std::to_string(size - exports + 1) + " spans " +
                std::to_string(exports) + past},
        {true, 0x6C, exe_size - 3, "E32Image is corrupt: import section at " + std::to_string(exe_size - 3) + " spans 4" + exe_past},
        // Sections past their 8-byte heads are the relocation tests' cases.
        {false, 0x70, size - 7, "E32Image is corrupt: code relocations at " + std::to_string(size - 7) + " spans 8" + past},
        {false, 0x74, size - 7, "E32Image is corrupt: data relocations at " + std::to_string(size - 7) + " spans 8" + past},
    };
    for (const auto &c : cases) {
        bytes patched = c.exe ? exe : dll;
        put_word(patched, c.field, c.value);
        test::captured_log log;
        const auto img = parse(patched);
        EXPECT_EQ(bool(img), c.message.empty()) << c.field << " = " << c.value << ": " << log.text();
        if (!c.message.empty()) {
            EXPECT_TRUE(log.has(c.message)) << log.text();
        }
    }
}

TEST(e32_image, compressed_bodies_that_cannot_be_read) {
    const bytes deflate = read_bytes(e32_path("calc_deflate.dll"));
    const bytes bytepair = read_bytes(e32_path("calc_bytepair.dll"));
    const struct {
        const bytes *file;
        std::size_t keep; // 0: whole file
        std::size_t field;
        std::uint32_t value;
        const char *message;
    } cases[] = {
        {&deflate, 0, 0x7C, 0xFFFFFF00, "compressed bytes cannot hold 4294967040 bytes"},
        {&deflate, 0, 0x1C, 0x1234, "E32Image uses an unknown compression type 0x1234"},
        {&deflate, deflate.size() - 20, 0, 0, "its deflate body gives"},
        {&deflate, 0, 0x64, 0x10000, "before its compressed body"},
        {&bytepair, bytepair.size() - 20, 0, 0, "its byte-pair data block gives"},
        {&bytepair, 0x9C + 40, 0, 0, "its byte-pair code block gives"},
    };
    for (const auto &c : cases) {
        bytes patched(c.file->begin(), c.keep ? c.file->begin() + c.keep : c.file->end());
        if (c.field) {
            put_word(patched, c.field, c.value);
        }
        test::captured_log log;
        EXPECT_FALSE(parse(patched)) << c.message;
        EXPECT_GE(log.count(c.message), 1) << log.text();
    }
}

// Import sections written by hand at the end of an executable: every block and name must lie
// inside the section its size word gives, and the section inside the image; blocks that name one
// DLL share its bytes.
TEST(e32_image, import_sections_hold_what_they_claim) {
    const bytes file = read_bytes(e32_path("app.exe"));
    const auto at = static_cast<std::uint32_t>(file.size());
    // The section's words, then its names; size 0 stands for the section's own length.
    auto with_section = [&](std::uint32_t blocks, std::vector<std::uint32_t> words, const std::string &names,
                            std::uint32_t size = 0) {
        bytes patched = file;
        put_word(patched, 0x54, blocks);
        put_word(patched, 0x6C, at);
        patched.resize(at + 4 + 4 * words.size());
        std::memcpy(patched.data() + at + 4, words.data(), 4 * words.size());
        patched.insert(patched.end(), names.begin(), names.end());
        put_word(patched, at, size ? size : static_cast<std::uint32_t>(patched.size() - at));
        return patched;
    };
    const std::string names("lib.dll\0other.dll\0", 18);
    const auto name = [](std::uint32_t blocks_bytes, std::uint32_t within) { return 4 + blocks_bytes + within; };
    const struct {
        const char *what;
        bytes image;
        const char *message; // empty: read
    } cases[] = {
        {"two blocks naming one DLL, one with no entries, one negative",
            with_section(4, {name(44, 0), 1, 0, name(44, 0), 2, 4, 8, 7, 0, 7, 0xFFFFFFFF}, names), ""},
        {"a section past the image", with_section(1, {name(12, 0), 1, 0}, names, 0x1000),
            "import section at "},
        {"more blocks than the section holds", with_section(4, {name(12, 0), 1, 0}, names),
            "4 import blocks cannot fit in the 34-byte import section"},
        {"entries past the section", with_section(1, {name(12, 0), 1000, 0}, names),
            "the import block at "},
        {"a name outside the section", with_section(1, {0x8000, 1, 0}, names),
            "lies outside the 34-byte import section"},
        {"a name that runs past the section", with_section(1, {name(12, 0), 1, 0}, "lib.dll"),
            "runs past the 23-byte import section"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::captured_log log;
        const auto img = parse(c.image);
        EXPECT_EQ(bool(img), !*c.message) << log.text();
        if (*c.message) {
            EXPECT_EQ(log.count(c.message), 1) << log.text();
            EXPECT_EQ(log.count("E32Image is corrupt"), 1) << log.text();
            continue;
        }
        ASSERT_TRUE(img);
        const auto &imports = img->import_section.imports;
        ASSERT_EQ(imports.size(), 4u);
        EXPECT_EQ(img->import_name(imports[0]), "lib.dll");
        EXPECT_EQ(entries_of(*img, imports[0]), std::vector<std::uint32_t>{0});
        EXPECT_EQ(img->import_name(imports[1]), "lib.dll");
        EXPECT_EQ(imports[1].dll_name_at, imports[0].dll_name_at);
        EXPECT_EQ(entries_of(*img, imports[1]), (std::vector<std::uint32_t>{4, 8}));
        for (const auto *block : {&imports[2], &imports[3]}) {
            EXPECT_TRUE(img->import_name(*block).empty());
            EXPECT_TRUE(entries_of(*img, *block).empty());
        }
    }
}

// Import blocks that all name one long run of bytes: a name is at most a file name's 256
// characters, a run past it refuses the image, and blocks that name one DLL share its bytes, so
// that what the reader holds follows the section's bytes.
TEST(e32_image, import_names_stay_within_a_file_name) {
    const bytes file = read_bytes(e32_path("app.exe"));
    // A new import section at the end: every block names the same run, which follows the blocks.
    auto with_imports = [&](std::size_t name_length, std::uint32_t blocks) {
        bytes patched = file;
        const auto at = static_cast<std::uint32_t>(patched.size());
        put_word(patched, 0x54, blocks);
        put_word(patched, 0x6C, at);
        const std::uint32_t name_at = 4 + 12 * blocks;
        patched.resize(at + name_at + name_length + 1, 'a');
        patched.back() = 0;
        put_word(patched, at, name_at + static_cast<std::uint32_t>(name_length) + 1);
        for (std::uint32_t i = 0; i < blocks; i++) {
            put_word(patched, at + 4 + 12 * i, name_at);
            put_word(patched, at + 8 + 12 * i, 1);
            put_word(patched, at + 12 + 12 * i, i);
        }
        return patched;
    };
    const struct {
        std::size_t name_length;
        std::uint32_t blocks;
        bool read;
    } cases[] = {
        {256, 4, true},
        {257, 4, false},
        // Unbounded, 20,000 copies of a 64 KiB name: 1.3 GB from a 300 KB file.
        {64 << 10, 20000, false},
        // A copy of the name for every block: 300 bytes a block, 25 times the section.
        {255, 400000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name_length);
        const bytes patched = with_imports(c.name_length, c.blocks);
        const test::bounded_run run = test::run_bounded(512 << 20, [&] {
            test::captured_log log;
            const auto img = parse(patched);
            if (!img) {
                return !c.read && log.count("an import's DLL name at") == 1;
            }
            const auto &imports = img->import_section.imports;
            return c.read && imports.size() == c.blocks &&
                img->import_name(imports.back()) == std::string(c.name_length, 'a') &&
                entries_of(*img, imports.back()) == std::vector<std::uint32_t>{c.blocks - 1};
        });
        EXPECT_TRUE(run.completed);
        EXPECT_LT(run.peak_growth, 4 * patched.size() + (16 << 20));
    }
}

TEST(e32_image, relocation_blocks) {
    // A relocation section appended to a writer image, pointed at by the code
    // relocation offset: words as the table says, then the reader's view.
    const bytes file = read_bytes(e32_path("calc.dll"));
    auto with_section = [&](const std::vector<std::uint32_t> &words, std::size_t cut = 0) {
        bytes patched = file;
        put_word(patched, 0x70, static_cast<std::uint32_t>(patched.size()));
        const std::size_t at = patched.size();
        patched.resize(at + 4 * words.size());
        std::memcpy(patched.data() + at, words.data(), 4 * words.size());
        patched.resize(patched.size() - cut);
        return parse(patched);
    };
    auto entry_pair = [](std::uint16_t a, std::uint16_t b) { return std::uint32_t(a) | (std::uint32_t(b) << 16); };

    // Every type, an odd block's padding not counted, a block of padding alone and an empty block
    // left out, and reading ending once the count is reached.
    auto img = with_section({68, 5, 0, 16, entry_pair(0x1004, 0x2008), entry_pair(0x300C, 0x0000), 0x1000, 8, 0x2000,
        12, entry_pair(0x4010, 0x0000), 0x4000, 12, entry_pair(0, 0), 0x3000, 12, entry_pair(0x1000, 0x1004)});
    ASSERT_TRUE(img);
    auto &s = img->code_reloc_section;
    EXPECT_EQ(s.size, 68u);
    EXPECT_EQ(s.number_of_relocs, 5u);
    ASSERT_EQ(s.blocks.size(), 3u);
    EXPECT_EQ(s.blocks[2].virtual_address, 0x3000u);
    EXPECT_EQ(test::e32_relocations_of(*img, s), (std::map<std::uint32_t, std::uint16_t>{{0x004, 0x1000},
                                                     {0x008, 0x2000}, {0x00C, 0x3000}, {0x2010, 0x4000},
                                                     {0x3000, 0x1000}, {0x3004, 0x1000}}));

    const struct {
        std::vector<std::uint32_t> words;
        std::size_t cut;
        const char *refused; // null: read
        std::uint32_t count;
        std::size_t blocks;
    } cases[] = {
        {{8, 3, 0, 12, entry_pair(0x1004, 0x1008)}, 0, nullptr, 0, 0}, // a section of 8 bytes or less is empty
        {{20, 0, 0, 12, entry_pair(0x1004, 0x1008)}, 0, nullptr, 0, 0}, // no relocations to read
        {{20, 2, 0, 12, entry_pair(0x1004, 0x1008)}, 0, nullptr, 2, 1},
        {{20, 2, 0, 11, entry_pair(0x1004, 0x1008)}, 0, "the relocation block at", 0, 0},  // odd block size
        {{20, 2, 0, 6, entry_pair(0x1004, 0x1008)}, 0, "the relocation block at", 0, 0},   // smaller than its head
        {{20, 2, 0, 16, entry_pair(0x1004, 0x1008), 0}, 0, "the relocation block at", 0, 0}, // past the section
        {{20, 2, 0, 12, entry_pair(0x1004, 0x1008)}, 2, "spans 20 bytes, past the", 0, 0},  // past the image
        {{20, 3, 0, 12, entry_pair(0x1004, 0x1008)}, 0, "claims 3 relocations and holds 2", 0, 0},
        // Padding only, however much: no relocation, and a count of them that cannot be met.
        {{32, 0xFFFFFFFF, 0, 12, 0, 0, 12, 0}, 0, "claims 4294967295 relocations and holds 0", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refused ? c.refused : "read");
        test::captured_log log;
        img = with_section(c.words, c.cut);
        EXPECT_EQ(bool(img), c.refused == nullptr) << log.text();
        if (c.refused) {
            EXPECT_EQ(log.count(c.refused), 1) << log.text();
            continue;
        }
        ASSERT_TRUE(img);
        EXPECT_EQ(img->code_reloc_section.number_of_relocs, c.count) << c.words[0];
        EXPECT_EQ(img->code_reloc_section.blocks.size(), c.blocks) << c.words[3];
    }

    // An entry whose block's address and offset pass 4 GiB names no place: it is not wrapped
    // round to the start of the section.
    img = with_section({20, 2, 0xFFFFF800, 12, entry_pair(0x1804, 0x1004)});
    ASSERT_TRUE(img);
    EXPECT_EQ(test::e32_relocations_of(*img, img->code_reloc_section),
        (std::map<std::uint32_t, std::uint16_t>{{0xFFFFF804, 0x1000}}));
}

// Damaged images written by hand (make_e32.py): each is refused, or read, without the reader
// sizing anything by its claims or holding more than a small multiple of the image. The reading
// runs in a child whose memory is bounded.
TEST(e32_image, damaged_size_claims_stay_within_memory) {
    const struct {
        const char *file;
        bool read;
        const char *message;     // logged when refused
        std::uint64_t expanded;  // the image's size once decompressed, when it is read that far
    } cases[] = {
        {"claims_4gib.dll", false, "E32Image claims 4294963200 bytes once decompressed, more than the 67108864", 0},
        {"claims_too_much.dll", false, "its deflate body gives 65552 of 62914560 bytes", 0},
        {"huge_bss.dll", false, "its data (16 bytes) and BSS (4294967281 bytes) exceed the address space", 0},
        {"empty_exports.dll", true, nullptr, 0},
        // Unbounded, a name copied for each of 2 million blocks and a block list sized by the
        // count: 2.5 GB; and blocks of padding walked to the image's end: 1 GB.
        {"shared_import_names.exe", true, nullptr, 32 << 20},
        {"padding_relocations.exe", false, "claims 4294967295 relocations and holds 0", 32 << 20},
        {"relocations_past_end.exe", false, "relocation section at 172 spans 4096 bytes, past the 192-byte image", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const bytes file = read_bytes(std::string(ULMARO_TEST_E32_DIR) + "/" + c.file);
        const test::bounded_run run = test::run_bounded(256 << 20, [&] {
            test::captured_log log;
            const auto img = parse(file);
            if (bool(img) != c.read || (c.message && log.count(c.message) == 0)) {
                std::fprintf(stderr, "%s: %s\n", img ? "read" : "refused", log.text().c_str());
                return false;
            }
            return !img || img->export_directory.empty();
        });
        EXPECT_TRUE(run.completed);
        // The image and its body's copy, no more.
        EXPECT_LT(run.peak_growth, 3 * std::max<std::uint64_t>(file.size(), c.expanded) + (16 << 20));
    }
}
