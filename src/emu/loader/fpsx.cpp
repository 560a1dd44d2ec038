#include "loader/fpsx.h"

#include <cstring>

#include "common/byteswap.h"
#include "common/log.h"
#include "common/stream.h"

namespace ulmaro::loader::firmware {

namespace {

constexpr std::uint64_t content_alignment = 512;
// The images of the format nest their TLV arrays a few levels deep; deeper nesting is
// damage, refused before it can exhaust the stack.
constexpr int max_tlv_depth = 8;

bool read_bytes(common::ro_stream &stream, void *buffer, std::uint64_t size) {
    return stream.read(buffer, size) == size;
}

bool read_u8(common::ro_stream &stream, std::uint8_t &value) {
    return read_bytes(stream, &value, 1);
}

// A 16-bit field kept as stored.
bool read_u16(common::ro_stream &stream, std::uint16_t &value) {
    return read_bytes(stream, &value, 2);
}

bool read_be16(common::ro_stream &stream, std::uint16_t &value) {
    if (!read_bytes(stream, &value, 2)) {
        return false;
    }
    value = common::byte_swap16(value);
    return true;
}

bool read_be32(common::ro_stream &stream, std::uint32_t &value) {
    if (!read_bytes(stream, &value, 4)) {
        return false;
    }
    value = common::byte_swap32(value);
    return true;
}

std::uint32_t be32_at(const std::uint8_t *raw) {
    return (std::uint32_t(raw[0]) << 24) | (std::uint32_t(raw[1]) << 16) | (std::uint32_t(raw[2]) << 8) | raw[3];
}

std::unique_ptr<block_header> make_block_header(std::uint8_t type) {
    switch (type) {
    case 0x17:
        return std::make_unique<block_header_binary>();
    case 0x27:
        return std::make_unique<block_header_rofs_hash>();
    case 0x28:
        return std::make_unique<block_header_core_cert>();
    case 0x2E:
        return std::make_unique<block_header_h2e>();
    case 0x30:
        return std::make_unique<block_header_h30>();
    case 0x3A:
        return std::make_unique<block_header_h3a>();
    case 0x49:
        return std::make_unique<block_header_h49>();
    default:
        return nullptr;
    }
}

std::unique_ptr<tlv_entry> make_tlv_entry(std::uint8_t type, int depth) {
    switch (type) {
    case 0x12:
        return std::make_unique<tlv_entry_erase_area_bb5>();
    case 0xC2:
    case 0xC3:
    case 0xF4:
        return std::make_unique<tlv_entry_string_collection>();
    case 0xE4:
    case 0xE5:
    case 0xEA:
    case 0xF3:
        return std::make_unique<tlv_entry_large>();
    case 0xE6:
        return std::make_unique<tlv_entry_time_since_epoch>();
    case 0xEE: {
        auto array = std::make_unique<tlv_entry_array>();
        array->depth = depth;
        return array;
    }
    default:
        return std::make_unique<tlv_entry>();
    }
}

bool read_length_and_address(common::ro_stream &stream, block_header &header) {
    return read_be32(stream, header.content_length) && read_be32(stream, header.address);
}

bool read_three(common::ro_stream &stream, std::uint8_t &a, std::uint16_t &b, std::uint16_t &c) {
    return read_u8(stream, a) && read_u16(stream, b) && read_u16(stream, c);
}

const block_header_rofs_hash *leading_rofs_hash(const block_group &group) {
    if (group.bracket_blocks.empty() || group.bracket_blocks.front().header_type != 0x27) {
        return nullptr;
    }
    return static_cast<const block_header_rofs_hash *>(group.bracket_blocks.front().header.get());
}

std::uint32_t classify(const fpsx_header &header) {
    if (header.groups.empty()) {
        return fpsx_unknown;
    }
    for (const auto &group : header.groups) {
        for (const auto &b : group.bracket_blocks) {
            if (b.header_type == 0x28) {
                return fpsx_core_cert;
            }
        }
    }
    for (const auto &group : header.groups) {
        if (const auto *hash = leading_rofs_hash(group)) {
            const std::string description = hash->description_text();
            if (description.find("ROFS") != std::string::npos) {
                return fpsx_rofs;
            }
            if (description.find("ROFX") != std::string::npos) {
                return fpsx_rofx;
            }
        }
    }
    if (header.groups.size() == 1 && header.groups.front().bracket_blocks.empty()) {
        return fpsx_single_group;
    }
    return fpsx_unknown;
}

} // namespace

bool block_header::read(common::ro_stream &stream) {
    return read_u8(stream, header_length);
}

bool block_header_binary::read(common::ro_stream &stream) {
    return block_header::read(stream) && read_three(stream, unknown1, unknown2, unknown3) &&
        read_u8(stream, unknown4) && unknown4 == 1 && read_length_and_address(stream, *this);
}

bool block_header_rofs_hash::read(common::ro_stream &stream) {
    return block_header::read(stream) && read_bytes(stream, hash, sizeof(hash)) &&
        read_bytes(stream, description, sizeof(description)) && read_three(stream, unknown1, unknown2, unknown3) &&
        read_length_and_address(stream, *this);
}

std::string block_header_rofs_hash::description_text() const {
    return std::string(description, strnlen(description, sizeof(description)));
}

bool block_header_core_cert::read(common::ro_stream &stream) {
    return block_header_rofs_hash::read(stream) && read_bytes(stream, unknown4, sizeof(unknown4)) &&
        read_u16(stream, unknown5);
}

bool block_header_h2e::read(common::ro_stream &stream) {
    return block_header::read(stream) && read_three(stream, unknown1, unknown2, unknown3) &&
        read_bytes(stream, unknown4, sizeof(unknown4)) && read_length_and_address(stream, *this);
}

bool block_header_h30::read(common::ro_stream &stream) {
    return block_header::read(stream) && read_three(stream, unknown1, unknown2, unknown3) &&
        read_bytes(stream, unknown4, sizeof(unknown4)) && read_length_and_address(stream, *this);
}

bool block_header_h3a::read(common::ro_stream &stream) {
    if (!block_header::read(stream) || !read_u8(stream, unknown1) || !read_u16(stream, unknown2)) {
        return false;
    }
    if (unknown2 != 0x1C08) {
        LOG_ERROR(loader, "Unk2 BlockH3A != 0x1C08 (real value = 0x{:X})", unknown2);
        return false;
    }
    return read_u16(stream, unknown3) && read_bytes(stream, unknown4, sizeof(unknown4));
}

bool block_header_h49::read(common::ro_stream &stream) {
    return block_header::read(stream) && read_be32(stream, content_length) && read_u16(stream, unknown1) &&
        read_bytes(stream, unknown2, sizeof(unknown2)) && read_be32(stream, address);
}

bool tlv_entry::read(common::ro_stream &stream) {
    std::uint8_t short_length = 0;
    if (!read_u8(stream, short_length)) {
        return false;
    }
    length = short_length;
    data.resize(length);
    return read_bytes(stream, data.data(), length);
}

bool tlv_entry_large::read(common::ro_stream &stream) {
    if (!read_be16(stream, length)) {
        return false;
    }
    data.resize(length);
    return read_bytes(stream, data.data(), length);
}

// The nested entries are read in place, through a window over the array's bytes: copying
// the bytes first would copy the rest of the array again at every level. Only the count
// byte is kept as the array's data.
bool tlv_entry_array::read(common::ro_stream &stream) {
    if (!read_be16(stream, length) || length == 0 || length > stream.left()) {
        return false;
    }
    if (depth >= max_tlv_depth) {
        LOG_ERROR(loader, "FPSX TLV arrays nest deeper than {} levels", max_tlv_depth);
        return false;
    }
    const std::uint64_t start = stream.tell();
    data.resize(1);
    if (!read_bytes(stream, data.data(), 1)) {
        return false;
    }
    common::ro_window_ref_stream nested(stream, start + 1, length - 1);
    entries.resize(data[0]);
    const bool read = read_tlv_entries(nested, entries, depth + 1);
    // Relative: the stream may itself be a window, whose positions are its parent's.
    stream.seek(static_cast<std::int64_t>(start + length) - static_cast<std::int64_t>(stream.tell()),
        common::seek_where::cur);
    return read;
}

bool tlv_entry_erase_area_bb5::read(common::ro_stream &stream) {
    if (!tlv_entry::read(stream) || data.size() < 3) {
        return false;
    }
    unknown[0] = data[0];
    unknown[1] = data[1];
    areas.clear();
    for (std::size_t i = 0; i < (data.size() - 3) / 8; i++) {
        const std::uint8_t *raw = data.data() + 3 + 8 * i;
        areas.emplace_back(be32_at(raw), be32_at(raw + 4));
    }
    return true;
}

bool tlv_entry_string_collection::read(common::ro_stream &stream) {
    if (!tlv_entry::read(stream)) {
        return false;
    }
    texts.clear();
    std::string text;
    for (const std::uint8_t byte : data) {
        if (byte == 0) {
            texts.push_back(std::move(text));
            text.clear();
        } else {
            text.push_back(static_cast<char>(byte));
        }
    }
    return true;
}

bool tlv_entry_time_since_epoch::read(common::ro_stream &stream) {
    if (!tlv_entry::read(stream)) {
        return false;
    }
    time = data.size() >= 4 ? be32_at(data.data()) : 0;
    return true;
}

bool read_tlv_entries(common::ro_stream &stream, std::vector<std::unique_ptr<tlv_entry>> &entries, int depth) {
    for (auto &slot : entries) {
        std::uint8_t type = 0;
        if (!read_u8(stream, type)) {
            return false;
        }
        auto entry = make_tlv_entry(type, depth);
        entry->type = type;
        if (!entry->read(stream)) {
            return false;
        }
        slot = std::move(entry);
    }
    return true;
}

const block_group *fpsx_header::find_group_by_description(std::string_view text) const {
    for (const auto &group : groups) {
        const auto *hash = leading_rofs_hash(group);
        if (hash && hash->description_text().find(text) != std::string::npos) {
            return &group;
        }
    }
    return nullptr;
}

void fpsx_header::add_block(block new_block) {
    const std::uint32_t address = new_block.header->address;
    bool opens = !last_block || (last_block->kind == 'T' && new_block.kind == ']');
    if (!opens) {
        const std::uint32_t end = last_block->address + last_block->content_length;
        opens = address < last_block->address || address > end;
    }
    if (opens) {
        groups.emplace_back();
    }
    std::vector<block> *list = nullptr;
    switch (new_block.kind) {
    case 'T':
        list = &groups.back().t_blocks;
        break;
    case ']':
        list = &groups.back().bracket_blocks;
        break;
    case 'V':
        list = &groups.back().v_blocks;
        break;
    default:
        // Not stored; a group it opened stays empty and the next block starts another.
        if (opens) {
            last_block.reset();
        }
        return;
    }
    last_block = last_block_info{new_block.kind, address, new_block.header->content_length};
    list->push_back(std::move(new_block));
}

fpsx_header parse_fpsx(common::ro_stream &stream) {
    fpsx_header result;
    std::uint32_t count = 0;
    if (!read_u8(stream, result.first_byte) || !read_be32(stream, result.header_size) || !read_be32(stream, count)) {
        return result;
    }
    // Every entry takes at least two bytes; a count the file cannot hold is damage.
    if (count > stream.left() / 2) {
        LOG_ERROR(loader, "FPSX header claims {} TLV entries, more than the file holds", count);
        return result;
    }
    result.tlv_entries.resize(count);
    if (!read_tlv_entries(stream, result.tlv_entries)) {
        result.tlv_entries.clear();
        return result;
    }
    const std::uint64_t blocks_start = 5 + std::uint64_t(result.header_size);
    if (stream.tell() < blocks_start) {
        LOG_TRACE(loader, "Unknown {} skipped", blocks_start - stream.tell());
    }
    stream.seek(static_cast<std::int64_t>(blocks_start), common::seek_where::beg);

    while (stream.valid()) {
        const std::uint64_t start = stream.tell();
        std::uint8_t head[3];
        if (!read_bytes(stream, head, sizeof(head))) {
            break;
        }
        block b;
        b.kind = static_cast<char>(head[0]);
        b.header_type = head[2];
        b.header = make_block_header(b.header_type);
        if (!b.header) {
            LOG_ERROR(loader, "Unrecognised block type {}", b.header_type);
            break;
        }
        if (!b.header->read(stream)) {
            break;
        }
        stream.seek(static_cast<std::int64_t>(start + 4 + b.header->header_length), common::seek_where::beg);
        if (!read_u8(stream, b.byte_after_header)) {
            break;
        }
        b.content_offset = stream.tell();
        // The content must be in the file; a length past its end is damage that readers of
        // the block would otherwise size their buffers by.
        if (b.header->content_length > stream.left()) {
            LOG_ERROR(loader, "FPSX block at {} claims {} bytes of content, {} are left in the file", start,
                b.header->content_length, stream.left());
            break;
        }
        const std::uint64_t padded =
            (std::uint64_t(b.header->content_length) + content_alignment - 1) / content_alignment * content_alignment;
        stream.seek(static_cast<std::int64_t>(padded), common::seek_where::cur);
        result.add_block(std::move(b));
    }
    result.kind = classify(result);
    result.valid = true;
    return result;
}

} // namespace ulmaro::loader::firmware
