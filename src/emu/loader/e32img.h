#pragma once

// E32 images: the file form of guest executables and DLLs that do not run in
// place from the ROM. The reader takes the header of either kernel generation,
// decompresses the body (deflate or byte-pair), checks every section it indexes
// against the image and collects the export directory, the import blocks and
// the relocation sections. It loads nothing into guest memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/epocver.h"

namespace ulmaro::common {
class ro_stream;
} // namespace ulmaro::common

namespace ulmaro::loader {

inline constexpr std::uint32_t e32_signature = 0x434F5045; // "EPOC"
inline constexpr std::uint32_t e32_compression_none = 0;
inline constexpr std::uint32_t e32_compression_deflate = 0x101F7AFC;
inline constexpr std::uint32_t e32_compression_bytepair = 0x102822AA;
// The processor types that mark the header layout of the first kernel generation.
inline constexpr std::uint32_t e32_eka1_cpu_x86 = 0x1000;
inline constexpr std::uint32_t e32_eka1_cpu_arm = 0x2000;
inline constexpr std::uint32_t e32_uid_executable = 0x1000007A;

// Header formats, in bits 24-27 of the flags.
inline constexpr std::uint32_t e32_format_basic = 0;
inline constexpr std::uint32_t e32_format_compressed = 1;
inline constexpr std::uint32_t e32_format_v = 2;

// Relocation entry types, the top 4 bits of an entry.
inline constexpr std::uint16_t e32_reloc_padding = 0x0000;
inline constexpr std::uint16_t e32_reloc_code = 0x1000;
inline constexpr std::uint16_t e32_reloc_data = 0x2000;
inline constexpr std::uint16_t e32_reloc_inferred = 0x3000;

struct e32img_tools_version {
    std::uint8_t major;
    std::uint8_t minor;
    std::uint16_t build;
};

// The 124 bytes every E32 file starts with, in file order. Images of the first
// kernel generation leave header_crc, module_version and the time words zero and
// keep their processor type in cpu.
struct e32img_header {
    std::uint32_t uid1;
    std::uint32_t uid2;
    std::uint32_t uid3;
    std::uint32_t uid_checksum;
    std::uint32_t signature;
    std::uint32_t header_crc;
    std::uint32_t module_version;
    std::uint32_t compression_type;
    e32img_tools_version tools_version;
    std::uint32_t time_lo;
    std::uint32_t time_hi;
    std::uint32_t flags;
    std::uint32_t code_size;
    std::uint32_t data_size;
    std::uint32_t heap_size_min;
    std::uint32_t heap_size_max;
    std::uint32_t stack_size;
    std::uint32_t bss_size;
    std::uint32_t entry_point;
    std::uint32_t code_base;
    std::uint32_t data_base;
    std::uint32_t dll_ref_table_count;
    std::uint32_t export_dir_offset;
    std::uint32_t export_dir_count;
    std::uint32_t text_size;
    std::uint32_t code_offset;
    std::uint32_t data_offset;
    std::uint32_t import_offset;
    std::uint32_t code_reloc_offset;
    std::uint32_t data_reloc_offset;
    std::uint16_t priority;
    std::uint16_t cpu;

    std::uint32_t header_format() const { return (flags >> 24) & 0xF; }
};

static_assert(sizeof(e32img_header) == 0x7C);
static_assert(offsetof(e32img_header, header_crc) == 0x14);
static_assert(offsetof(e32img_header, compression_type) == 0x1C);
static_assert(offsetof(e32img_header, tools_version) == 0x20);
static_assert(offsetof(e32img_header, flags) == 0x2C);
static_assert(offsetof(e32img_header, code_size) == 0x30);
static_assert(offsetof(e32img_header, bss_size) == 0x44);
static_assert(offsetof(e32img_header, dll_ref_table_count) == 0x54);
static_assert(offsetof(e32img_header, text_size) == 0x60);
static_assert(offsetof(e32img_header, data_reloc_offset) == 0x74);
static_assert(offsetof(e32img_header, priority) == 0x78);
static_assert(offsetof(e32img_header, cpu) == 0x7A);

// The guest's 16-byte security information: secure id, vendor id and the
// capability set (bit n of the 64 bits is capability n).
struct e32img_security_info {
    std::uint32_t secure_id;
    std::uint32_t vendor_id;
    std::uint32_t caps[2];
};

static_assert(sizeof(e32img_security_info) == 16);

// What a V-format header (format 2) adds at 0x80.
struct e32img_header_extended {
    e32img_security_info security_info;
    // Offset of the exception descriptor in the code section plus 1; bit 0 clear means none.
    std::uint32_t exception_descriptor;
    std::uint32_t spare2;
    std::uint16_t export_desc_size;
    std::uint8_t export_desc_type;
    std::uint8_t export_desc;
};

static_assert(sizeof(e32img_header_extended) == 0x1C);
static_assert(offsetof(e32img_header_extended, exception_descriptor) == 0x10);
static_assert(offsetof(e32img_header_extended, export_desc_size) == 0x18);

struct e32img_import_block {
    std::uint32_t dll_name_offset = 0; // from the start of the import section
    std::int32_t number_of_imports = 0;
    // Where the block's entries and its DLL's name lie in the image, which keeps them: blocks
    // that name one DLL share its bytes. Second generation: an entry is the code-section offset
    // of an import slot holding the ordinal in its low 16 bits and an addend above. First
    // generation: an entry is an ordinal; the slots follow the text one after another.
    std::uint32_t entries_at = 0;
    std::uint32_t dll_name_at = 0;
    std::uint32_t dll_name_length = 0;
};

struct e32img_import_section {
    std::uint32_t size = 0;
    std::vector<e32img_import_block> imports;
};

struct e32img_reloc_block {
    std::uint32_t virtual_address = 0; // page offset within the relocated section
    std::uint32_t block_size = 0;      // including its 8-byte head
    std::uint32_t entries_at = 0;      // where its (block_size - 8) / 2 entries lie in the image
};

struct e32img_reloc_section {
    std::uint32_t size = 0;
    std::uint32_t number_of_relocs = 0; // padding entries not counted
    // The blocks that hold a relocation; blocks of padding alone are left out.
    std::vector<e32img_reloc_block> blocks;
};

struct e32img {
    epocver epoc_ver = epoc94; // epoc6 for the first generation's header layout
    e32img_header header{};
    e32img_header_extended header_extended{};
    // Link-time addresses, ordinal 1 first; offsets from code_base in images of
    // the first generation.
    std::vector<std::uint32_t> export_directory;
    // The whole image, body decompressed; every header offset indexes it.
    std::vector<std::uint8_t> data;
    std::uint32_t uncompressed_size = 0;
    e32img_import_section import_section;
    e32img_reloc_section code_reloc_section;
    e32img_reloc_section data_reloc_section;
    bool has_extended_header = false;

    // The code and initialised data sections inside data; parsing has checked
    // that both lie wholly inside the image.
    std::span<const std::uint8_t> code_section() const;
    std::span<const std::uint8_t> data_section() const;

    // An import block's DLL name and its entries, as the image holds them.
    std::string_view import_name(const e32img_import_block &block) const;
    std::uint32_t import_entry(const e32img_import_block &block, std::uint32_t index) const;

    // Calls visit(offset, type) for every relocation of one of the image's sections in file
    // order: the offset within the relocated section and the entry's type (its top 4 bits).
    // Padding entries (type 0) are no relocations and are left out.
    template <typename Visit>
    void for_each_relocation(const e32img_reloc_section &section, Visit &&visit) const {
        for (const e32img_reloc_block &block : section.blocks) {
            const std::uint8_t *entry = data.data() + block.entries_at;
            for (std::uint32_t i = 0; i < (block.block_size - 8) / 2; i++, entry += 2) {
                const auto value = static_cast<std::uint16_t>(entry[0] | (entry[1] << 8));
                // An address past 4 GiB names no place in the image, and is not wrapped round.
                const std::uint64_t offset = std::uint64_t(block.virtual_address) + (value & 0xFFF);
                if ((value & 0xF000) != e32_reloc_padding && offset <= 0xFFFFFFFFu) {
                    visit(static_cast<std::uint32_t>(offset), static_cast<std::uint16_t>(value & 0xF000));
                }
            }
        }
    }
};

// Whether the stream holds the "EPOC" signature at 0x10. The three UIDs go to
// uids when given; the UID checksum is not checked. The stream is left at 0.
bool is_e32img(common::ro_stream &stream, std::uint32_t *uids = nullptr);

// Reads the header: 0; -6 for a null stream; -20 when the signature or the UID
// checksum is wrong or the header is cut short. uncompressed_size is filled only
// for a non-zero header format and the extended header only for format 2.
std::int32_t parse_e32img_header(common::ro_stream *stream, e32img_header &header,
    e32img_header_extended &extended, std::uint32_t &uncompressed_size, epocver &version);

// Reads the whole image; nothing on any failure. The relocation sections are
// read only when asked for.
std::optional<e32img> parse_e32img(common::ro_stream *stream, bool read_relocations);

// Reads the relocation section at an offset of the image into the record; an offset of 0
// leaves it empty. False, with a log line, when the section does not hold what it claims: its
// size past the image, a block past the section, or fewer relocations than its count.
bool read_e32img_relocations(const e32img &image, e32img_reloc_section &section, std::uint32_t offset);

} // namespace ulmaro::loader
