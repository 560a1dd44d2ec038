#include "loader/e32img.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "common/bytepair.h"
#include "common/crc.h"
#include "common/flate.h"
#include "common/log.h"
#include "common/stream.h"

namespace ulmaro::loader {

// The header records are filled straight from the file's little-endian bytes.
static_assert(std::endian::native == std::endian::little);

namespace {

// No body decodes to more than this many bytes per stored byte: a deflate match
// costs at least two bits for at most 258 bytes, and a byte-pair page needs
// several bytes of head for at most 4096. A larger claim is a damaged header,
// refused before anything that size is allocated.
constexpr std::uint64_t max_expansion = 1032;
// No executable or DLL of the phones comes near this once decompressed; a larger
// claim is refused whatever the body could expand to.
constexpr std::uint32_t max_uncompressed_size = 0x4000000;
// A file name on the phones is at most this many characters; an import's DLL name
// with no end within it is damage.
constexpr std::uint32_t max_import_name = 256;
// The body is decoded into the image in steps of this many bytes, so that the
// memory held follows what the decoder produces, not what the header claims.
constexpr std::uint32_t decode_step = 0x100000;

std::uint32_t le32(const std::uint8_t *raw) {
    std::uint32_t value;
    std::memcpy(&value, raw, 4);
    return value;
}

// Logs the section that does not fit and answers false.
bool fits(const char *what, std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    if (offset + length <= size) {
        return true;
    }
    LOG_ERROR(loader, "E32Image is corrupt: {} at {} spans {} bytes, past the {}-byte image", what, offset, length,
        size);
    return false;
}

bool validate(const e32img &image) {
    const e32img_header &h = image.header;
    const std::uint64_t size = image.data.size();
    if (h.text_size > h.code_size) {
        LOG_ERROR(loader, "E32Image is corrupt: text section ({}) is larger than the code section ({})", h.text_size,
            h.code_size);
        return false;
    }
    if (!fits("code", h.code_offset, h.code_size, size)) {
        return false;
    }
    // The code segment copies the data section out of the image, so it must lie inside too.
    if (h.data_size != 0 && !fits("data", h.data_offset, h.data_size, size)) {
        return false;
    }
    // Data and BSS become one chunk of a 32-bit address space.
    if (std::uint64_t(h.data_size) + h.bss_size > 0xFFFFFFFFu) {
        LOG_ERROR(loader, "E32Image is corrupt: its data ({} bytes) and BSS ({} bytes) exceed the address space",
            h.data_size, h.bss_size);
        return false;
    }
    if (h.export_dir_offset != 0 &&
        !fits("export directory", h.export_dir_offset, 4 * std::uint64_t(h.export_dir_count), size)) {
        return false;
    }
    if (h.dll_ref_table_count != 0 && !fits("import section", h.import_offset, 4, size)) {
        return false;
    }
    if (h.code_reloc_offset != 0 && !fits("code relocations", h.code_reloc_offset, 8, size)) {
        return false;
    }
    if (h.data_reloc_offset != 0 && !fits("data relocations", h.data_reloc_offset, 8, size)) {
        return false;
    }
    return true;
}

// Grows the image by up to one decode step for a decoder to write into.
std::uint8_t *grow(std::vector<std::uint8_t> &data, std::uint64_t end) {
    const std::size_t at = data.size();
    data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(end, at + decode_step)));
    return data.data() + at;
}

bool inflate_body(const std::vector<std::uint8_t> &body, e32img &image) {
    flate::bit_input input(body.data(), static_cast<std::int64_t>(body.size()) * 8, 0);
    auto inflater = std::make_unique<flate::inflater>(input);
    if (!inflater->init()) {
        LOG_ERROR(loader, "E32Image is corrupt: its deflate body has no usable code tables");
        return false;
    }
    const std::uint64_t start = image.data.size();
    const std::uint64_t end = start + image.uncompressed_size;
    while (image.data.size() < end) {
        const std::size_t before = image.data.size();
        std::uint8_t *dest = grow(image.data, end);
        const auto want = static_cast<std::uint32_t>(image.data.size() - before);
        const std::uint32_t produced = inflater->read(dest, want);
        if (produced != want || inflater->failed() || input.underflowed()) {
            LOG_ERROR(loader, "E32Image is corrupt: its deflate body gives {} of {} bytes",
                before - start + produced, image.uncompressed_size);
            return false;
        }
    }
    return true;
}

// One byte-pair block of pages appended to the image, at most limit bytes; the bytes
// produced, or -1 when the block cannot be read.
std::int64_t unpair_block(common::bytepair_reader &reader, e32img &image, std::uint32_t limit) {
    if (!reader.read_table()) {
        return -1;
    }
    const std::uint64_t start = image.data.size();
    const std::uint64_t end = start + limit;
    const std::uint32_t pages = reader.index().header.page_count;
    for (std::uint32_t page = 0; page < pages; page++) {
        const std::size_t at = image.data.size();
        image.data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(end, at + common::bytepair_page_size)));
        const std::int64_t produced =
            reader.read_page(image.data.data() + at, page, static_cast<std::uint32_t>(image.data.size() - at));
        if (produced < 0) {
            return -1;
        }
        image.data.resize(at + static_cast<std::size_t>(produced));
    }
    return static_cast<std::int64_t>(image.data.size() - start);
}

// The byte-pair body is two blocks: the code section, then everything after it.
bool unpair_body(const std::vector<std::uint8_t> &body, e32img &image) {
    const e32img_header &h = image.header;
    common::ro_buf_stream stream(body.data(), body.size());
    common::bytepair_reader reader(&stream);
    const std::uint32_t code_limit = std::min(h.code_size, image.uncompressed_size);
    const std::int64_t code_bytes = unpair_block(reader, image, code_limit);
    if (code_bytes != code_limit) {
        LOG_ERROR(loader, "E32Image is corrupt: its byte-pair code block gives {} of {} bytes", code_bytes, code_limit);
        return false;
    }
    const std::uint32_t rest = image.uncompressed_size - code_limit;
    if (rest == 0) {
        return true;
    }
    const std::int64_t rest_bytes = unpair_block(reader, image, rest);
    if (rest_bytes != rest) {
        LOG_ERROR(loader, "E32Image is corrupt: its byte-pair data block gives {} of {} bytes", rest_bytes, rest);
        return false;
    }
    return true;
}

bool read_body(common::ro_stream &stream, std::uint64_t file_size, e32img &image) {
    const e32img_header &h = image.header;
    if (h.compression_type != e32_compression_deflate && h.compression_type != e32_compression_bytepair) {
        LOG_ERROR(loader, "E32Image uses an unknown compression type 0x{:X}", h.compression_type);
        return false;
    }
    // The first generation's code offset does not count the uncompressed-size word
    // in front of a deflate body; a byte-pair body always starts at the code offset.
    const std::uint64_t generation_start = std::uint64_t(h.code_offset) + (image.epoc_ver == epoc6 ? 4 : 0);
    if (file_size < generation_start) {
        LOG_ERROR(loader, "E32Image is corrupt: the file ends at {}, before its compressed body", file_size);
        return false;
    }
    const std::uint64_t body_start =
        h.compression_type == e32_compression_bytepair ? std::uint64_t(h.code_offset) : generation_start;
    const std::uint64_t body_size = file_size - body_start;
    if (image.uncompressed_size > max_expansion * body_size) {
        LOG_ERROR(loader, "E32Image is corrupt: {} compressed bytes cannot hold {} bytes", body_size,
            image.uncompressed_size);
        return false;
    }
    if (image.uncompressed_size > max_uncompressed_size) {
        LOG_ERROR(loader, "E32Image claims {} bytes once decompressed, more than the {} an image may hold",
            image.uncompressed_size, max_uncompressed_size);
        return false;
    }

    // Reserved, not filled: the pages are only touched as the decoder reaches them.
    image.data.reserve(std::uint64_t(h.code_offset) + image.uncompressed_size);
    image.data.resize(h.code_offset);
    stream.seek(0, common::seek_where::beg);
    if (!read_exact(stream, image.data.data(), h.code_offset)) {
        LOG_ERROR(loader, "File reading improperly");
        return false;
    }
    std::vector<std::uint8_t> body(body_size);
    stream.seek(static_cast<std::int64_t>(body_start), common::seek_where::beg);
    const std::uint64_t got = stream.read(body.data(), body_size);
    if (got < body_size) {
        LOG_ERROR(loader, "File reading improperly");
        body.resize(got);
    }
    if (h.compression_type == e32_compression_deflate) {
        return inflate_body(body, image);
    }
    return unpair_body(body, image);
}

// The import section, bounded by its own size word, which must lie inside the image: every
// block and every DLL name lies inside the section, and the blocks keep where their entries and
// names are instead of copying them. False, with a log line, when the section does not hold
// what it claims.
bool read_imports(e32img &image) {
    const e32img_header &h = image.header;
    e32img_import_section &section = image.import_section;
    if (h.dll_ref_table_count == 0) {
        return true;
    }
    const std::uint8_t *data = image.data.data();
    const std::uint64_t start = h.import_offset;
    section.size = le32(data + start);
    if (!fits("import section", start, section.size, image.data.size())) {
        return false;
    }
    // Every import block takes at least 8 bytes after the size word: a count the section cannot
    // hold is damage, and would otherwise size the block list far beyond the file.
    if (4 + 8 * std::uint64_t(h.dll_ref_table_count) > section.size) {
        LOG_ERROR(loader, "E32Image is corrupt: {} import blocks cannot fit in the {}-byte import section",
            h.dll_ref_table_count, section.size);
        return false;
    }
    const std::uint64_t end = start + section.size;
    section.imports.resize(h.dll_ref_table_count);
    std::uint64_t at = start + 4;
    const auto runs_past = [&](std::uint64_t block_at) {
        LOG_ERROR(loader, "E32Image is corrupt: the import block at {} runs past the {}-byte import section", block_at,
            section.size);
        return false;
    };
    for (e32img_import_block &block : section.imports) {
        const std::uint64_t block_at = at;
        if (end - at < 8) {
            return runs_past(block_at);
        }
        block.dll_name_offset = le32(data + at);
        block.number_of_imports = static_cast<std::int32_t>(le32(data + at + 4));
        at += 8;
        if (block.number_of_imports <= 0) {
            continue;
        }
        const std::uint64_t entries = 4 * std::uint64_t(block.number_of_imports);
        if (entries > end - at) {
            return runs_past(block_at);
        }
        block.entries_at = static_cast<std::uint32_t>(at);
        at += entries;
        const std::uint64_t name_at = start + block.dll_name_offset;
        if (block.dll_name_offset >= section.size) {
            LOG_ERROR(loader, "E32Image is corrupt: an import's DLL name at {} lies outside the {}-byte import section",
                name_at, section.size);
            return false;
        }
        const std::uint8_t *name = data + name_at;
        const std::uint8_t *limit = data + std::min(end, name_at + max_import_name + 1);
        const std::uint8_t *name_end = std::find(name, limit, 0);
        if (name_end == limit) {
            if (limit == data + end) {
                LOG_ERROR(loader,
                    "E32Image is corrupt: an import's DLL name at {} runs past the {}-byte import section", name_at,
                    section.size);
            } else {
                LOG_ERROR(loader, "E32Image is corrupt: an import's DLL name at {} runs past {} characters", name_at,
                    max_import_name);
            }
            return false;
        }
        block.dll_name_at = static_cast<std::uint32_t>(name_at);
        block.dll_name_length = static_cast<std::uint32_t>(name_end - name);
    }
    return true;
}

} // namespace

std::span<const std::uint8_t> e32img::code_section() const {
    return {data.data() + header.code_offset, header.code_size};
}

std::span<const std::uint8_t> e32img::data_section() const {
    if (header.data_size == 0) {
        return {};
    }
    return {data.data() + header.data_offset, header.data_size};
}

std::string_view e32img::import_name(const e32img_import_block &block) const {
    return {reinterpret_cast<const char *>(data.data()) + block.dll_name_at, block.dll_name_length};
}

std::uint32_t e32img::import_entry(const e32img_import_block &block, std::uint32_t index) const {
    return le32(data.data() + block.entries_at + 4 * std::size_t(index));
}

bool is_e32img(common::ro_stream &stream, std::uint32_t *uids) {
    stream.seek(0, common::seek_where::beg);
    std::uint8_t raw[20] = {};
    stream.read(raw, sizeof(raw));
    if (uids) {
        std::memcpy(uids, raw, 12);
    }
    stream.seek(0, common::seek_where::beg);
    return le32(raw + 16) == e32_signature;
}

std::int32_t parse_e32img_header(common::ro_stream *stream, e32img_header &header,
    e32img_header_extended &extended, std::uint32_t &uncompressed_size, epocver &version) {
    if (!stream) {
        return -6;
    }
    stream->seek(0, common::seek_where::beg);
    std::uint8_t raw[sizeof(e32img_header)] = {};
    const std::uint64_t got = stream->read(raw, sizeof(raw));
    if (le32(raw + 0x10) != e32_signature || common::uid_checksum(raw) != le32(raw + 0x0C)) {
        return -20;
    }
    std::memcpy(&header, raw, sizeof(header));
    const std::uint32_t word14 = le32(raw + 0x14);
    if (word14 == e32_eka1_cpu_x86 || word14 == e32_eka1_cpu_arm) {
        // The first generation's layout: a processor type at 0x14, words of its own at
        // 0x18 and 0x24-0x2B, and a 32-bit priority at 0x78 of which the low half is kept.
        version = epoc6;
        header.header_crc = 0;
        header.module_version = 0;
        header.time_lo = 0;
        header.time_hi = 0;
        header.cpu = static_cast<std::uint16_t>(word14);
        if (header.header_format() == e32_format_basic) {
            header.compression_type = e32_compression_none;
        }
    } else {
        version = epoc94;
    }
    if (got < sizeof(raw)) {
        LOG_ERROR(loader, "E32Image is corrupt: its header is cut short at {} bytes", got);
        return -20;
    }

    const std::uint32_t format = header.header_format();
    if (format == e32_format_basic) {
        return 0;
    }
    std::uint8_t size_raw[4];
    if (!read_exact(*stream, size_raw, 4)) {
        LOG_ERROR(loader, "E32Image is corrupt: its header ends before the uncompressed size");
        return -20;
    }
    uncompressed_size = le32(size_raw);
    if (format == e32_format_v) {
        e32img_header_extended ext;
        if (!read_exact(*stream, &ext, sizeof(ext))) {
            LOG_ERROR(loader, "E32Image is corrupt: its extended header is cut short");
            return -20;
        }
        extended = ext;
    }
    return 0;
}

std::optional<e32img> parse_e32img(common::ro_stream *stream, bool read_relocations) {
    if (!stream) {
        return std::nullopt;
    }
    const std::uint64_t file_size = stream->size();
    e32img image;
    if (parse_e32img_header(stream, image.header, image.header_extended, image.uncompressed_size, image.epoc_ver) !=
        0) {
        return std::nullopt;
    }
    image.has_extended_header = image.header.header_format() != e32_format_basic;

    if (image.header.compression_type == e32_compression_none) {
        image.uncompressed_size = static_cast<std::uint32_t>(file_size);
        image.data.resize(file_size);
        stream->seek(0, common::seek_where::beg);
        if (!read_exact(*stream, image.data.data(), file_size)) {
            LOG_ERROR(loader, "File reading improperly");
            return std::nullopt;
        }
    } else if (!read_body(*stream, file_size, image)) {
        return std::nullopt;
    }

    if (!validate(image)) {
        return std::nullopt;
    }
    const e32img_header &h = image.header;
    if (h.export_dir_offset != 0 && h.export_dir_count != 0) {
        image.export_directory.resize(h.export_dir_count);
        std::memcpy(image.export_directory.data(), image.data.data() + h.export_dir_offset, 4 * std::size_t(h.export_dir_count));
    }
    if (!read_imports(image)) {
        return std::nullopt;
    }
    if (read_relocations && (!read_e32img_relocations(image, image.code_reloc_section, h.code_reloc_offset) ||
                                !read_e32img_relocations(image, image.data_reloc_section, h.data_reloc_offset))) {
        return std::nullopt;
    }
    return image;
}

bool read_e32img_relocations(const e32img &image, e32img_reloc_section &section, std::uint32_t offset) {
    section = {};
    if (offset == 0) {
        return true;
    }
    const std::uint8_t *data = image.data.data();
    if (!fits("relocation section", offset, 8, image.data.size())) {
        return false;
    }
    section.size = le32(data + offset);
    section.number_of_relocs = le32(data + offset + 4);
    if (section.size <= 8) {
        section.number_of_relocs = 0;
        return true;
    }
    // The walk ends at the section's own end, never on its claimed count alone, which padding
    // does not advance.
    if (!fits("relocation section", offset, section.size, image.data.size())) {
        return false;
    }
    const std::uint64_t end = std::uint64_t(offset) + section.size;
    std::uint64_t at = std::uint64_t(offset) + 8;
    std::uint64_t counted = 0;
    while (counted < section.number_of_relocs && end - at >= 8) {
        const e32img_reloc_block block{le32(data + at), le32(data + at + 4), static_cast<std::uint32_t>(at + 8)};
        if (block.block_size < 8 || (block.block_size & 1) || block.block_size > end - at) {
            LOG_ERROR(loader, "E32Image is corrupt: the relocation block at {} of {} bytes does not fit its {}-byte "
                "section", at, block.block_size, section.size);
            return false;
        }
        std::uint32_t held = 0;
        for (std::uint64_t entry = at + 8; entry < at + block.block_size; entry += 2) {
            held += (data[entry + 1] & 0xF0) != 0;
        }
        if (held != 0) {
            section.blocks.push_back(block);
            counted += held;
        }
        at += block.block_size;
    }
    if (counted < section.number_of_relocs) {
        LOG_ERROR(loader, "E32Image is corrupt: the relocation section at {} claims {} relocations and holds {}",
            offset, section.number_of_relocs, counted);
        return false;
    }
    return true;
}

} // namespace ulmaro::loader
