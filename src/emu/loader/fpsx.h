#pragma once

// FPSX firmware images: a header of typed TLV entries, then blocks of flash
// content, each with a typed header naming its length and flash address. The
// reader groups the blocks into contiguous images and tells what the file holds.
// Lengths, counts and addresses are big-endian; other 16-bit fields are kept as
// stored.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader::firmware {

class block_header {
public:
    virtual ~block_header() = default;
    // Reads the header length byte; each kind then reads its own fields. False on a short read.
    virtual bool read(common::ro_stream &stream);

    std::uint8_t header_length = 0; // bytes of the header after this byte
    std::uint32_t address = 0;
    std::uint32_t content_length = 0;
};

// Type 0x17.
class block_header_binary : public block_header {
public:
    bool read(common::ro_stream &stream) override;

    std::uint8_t unknown1 = 0;
    std::uint16_t unknown2 = 0;
    std::uint16_t unknown3 = 0;
    std::uint8_t unknown4 = 0; // must be 1
};

// Type 0x27.
class block_header_rofs_hash : public block_header {
public:
    bool read(common::ro_stream &stream) override;
    // The description up to its first NUL, at most 12 characters.
    std::string description_text() const;

    std::uint8_t hash[20] = {};
    char description[12] = {};
    std::uint8_t unknown1 = 0;
    std::uint16_t unknown2 = 0;
    std::uint16_t unknown3 = 0;
};

// Type 0x28.
class block_header_core_cert : public block_header_rofs_hash {
public:
    bool read(common::ro_stream &stream) override;

    std::uint8_t unknown4[20] = {};
    std::uint16_t unknown5 = 0;
};

// Type 0x2E.
class block_header_h2e : public block_header {
public:
    bool read(common::ro_stream &stream) override;

    std::uint8_t unknown1 = 0;
    std::uint16_t unknown2 = 0;
    std::uint16_t unknown3 = 0;
    std::uint8_t unknown4[12] = {};
};

// Type 0x30.
class block_header_h30 : public block_header {
public:
    bool read(common::ro_stream &stream) override;

    std::uint8_t unknown1 = 0;
    std::uint16_t unknown2 = 0;
    std::uint16_t unknown3 = 0;
    std::uint8_t unknown4[8] = {};
};

// Type 0x3A: no length or address.
class block_header_h3a : public block_header {
public:
    bool read(common::ro_stream &stream) override;

    std::uint8_t unknown1 = 0;
    std::uint16_t unknown2 = 0; // must be 0x1C08 (the bytes 08 1C)
    std::uint16_t unknown3 = 0;
    std::uint8_t unknown4[12] = {};
};

// Type 0x49.
class block_header_h49 : public block_header {
public:
    bool read(common::ro_stream &stream) override;

    std::uint16_t unknown1 = 0;
    std::uint8_t unknown2[18] = {};
};

class tlv_entry {
public:
    virtual ~tlv_entry() = default;
    // Reads the length and the data; true when all data bytes came.
    virtual bool read(common::ro_stream &stream);

    std::uint8_t type = 0;
    std::uint16_t length = 0;
    std::vector<std::uint8_t> data;
};

// Types 0xE4, 0xE5, 0xEA, 0xF3: a 2-byte length.
class tlv_entry_large : public tlv_entry {
public:
    bool read(common::ro_stream &stream) override;
};

// Type 0xEE: a count byte, then that many nested entries. The data holds the count byte
// alone: the nested entries keep their own.
class tlv_entry_array : public tlv_entry_large {
public:
    bool read(common::ro_stream &stream) override;

    std::vector<std::unique_ptr<tlv_entry>> entries;
    // How many arrays this one lies in; reading refuses arrays nested too deep.
    int depth = 0;
};

// Type 0x12.
class tlv_entry_erase_area_bb5 : public tlv_entry {
public:
    bool read(common::ro_stream &stream) override;

    std::uint8_t unknown[2] = {};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> areas;
};

// Types 0xC2, 0xC3, 0xF4: texts each ended by a 0 byte.
class tlv_entry_string_collection : public tlv_entry {
public:
    bool read(common::ro_stream &stream) override;

    std::vector<std::string> texts;
};

// Type 0xE6. Data shorter than 4 bytes gives 0.
class tlv_entry_time_since_epoch : public tlv_entry {
public:
    bool read(common::ro_stream &stream) override;

    std::uint32_t time = 0;
};

struct block {
    char kind = 0; // 'T', ']' or 'V'
    std::uint8_t header_type = 0;
    std::uint8_t byte_after_header = 0;
    std::uint64_t content_offset = 0;
    std::unique_ptr<block_header> header;
};

struct block_group {
    std::vector<block> t_blocks;
    std::vector<block> bracket_blocks; // the ']' blocks
    std::vector<block> v_blocks;
};

enum fpsx_kind : std::uint32_t {
    fpsx_unknown = 0,
    fpsx_single_group = 1, // one group without ']' blocks
    fpsx_rofs = 2,
    fpsx_rofx = 3,
    fpsx_core_cert = 4,
};

struct fpsx_header {
    std::uint8_t first_byte = 0;
    std::uint32_t header_size = 0; // bytes from offset 5 up to the first block
    std::uint32_t kind = fpsx_unknown;
    std::vector<std::unique_ptr<tlv_entry>> tlv_entries;
    std::vector<block_group> groups;
    bool valid = false;

    // The first group whose ']' blocks begin with a ROFS hash block whose description
    // contains the text (any such group for an empty text); null for none.
    const block_group *find_group_by_description(std::string_view text) const;
    // Places a block into the last group or a new one: a ']' after a 'T' block, or an
    // address outside the last block's range, starts a new group.
    void add_block(block new_block);

    struct last_block_info {
        char kind;
        std::uint32_t address;
        std::uint32_t content_length;
    };
    std::optional<last_block_info> last_block;
};

fpsx_header parse_fpsx(common::ro_stream &stream);

// Reads as many entries as the vector has slots; false on a short or bad entry. depth is the
// number of arrays the entries lie in.
bool read_tlv_entries(common::ro_stream &stream, std::vector<std::unique_ptr<tlv_entry>> &entries, int depth = 0);

} // namespace ulmaro::loader::firmware
