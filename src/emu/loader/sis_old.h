#pragma once

// Installation packages of the first kernel generation (the older SIS format): the fixed header,
// the file records, the if/else-if/else/end-if records that choose between them, their condition
// expressions, the languages and the component names. Texts and file data lie elsewhere in the
// file, addressed by a byte length and an absolute offset; every such range must lie inside the
// file. Records are stored last first; the reader rebuilds the block tree in logical order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader {

// How deep conditional blocks, and condition expressions, may nest.
inline constexpr std::size_t sis_old_max_depth = 64;
// The texts a file's records copy (names, MIME types, condition strings) may add up to this
// multiple of the file's size: every record may point at one shared text, and a file that
// expands further is refused.
inline constexpr std::uint64_t sis_old_max_text_expansion = 4;

// The first 68 bytes of the file, kept whole. Only the language and record counts, the options,
// the UIDs 1 and 2 and the language, record and component name pointers are read.
struct sis_old_header {
    std::uint32_t uid1;
    std::uint32_t uid2;
    std::uint32_t uid3;
    std::uint32_t uid4;
    std::uint16_t checksum;
    std::uint16_t language_count;
    std::uint16_t record_count;
    std::uint16_t requisite_count;
    std::uint16_t install_language;
    std::uint16_t install_files;
    std::uint16_t install_drive;
    std::uint16_t capability_count;
    std::uint32_t installer_version;
    // Bit 3 set: file data is stored; clear: every file is a zlib stream.
    std::uint16_t options;
    std::uint16_t package_type;
    std::uint16_t major;
    std::uint16_t minor;
    std::uint32_t variant;
    std::uint32_t language_ptr;
    std::uint32_t record_ptr;
    std::uint32_t requisite_ptr;
    std::uint32_t certificate_ptr;
    std::uint32_t component_name_ptr;
};

static_assert(sizeof(sis_old_header) == 68);
static_assert(offsetof(sis_old_header, language_count) == 18);
static_assert(offsetof(sis_old_header, record_count) == 20);
static_assert(offsetof(sis_old_header, options) == 36);
static_assert(offsetof(sis_old_header, language_ptr) == 48);
static_assert(offsetof(sis_old_header, record_ptr) == 52);
static_assert(offsetof(sis_old_header, component_name_ptr) == 64);

inline constexpr std::uint16_t sis_old_option_stored = 0x8;

enum sis_old_record_type : std::uint32_t {
    sis_old_simple_file = 0,
    sis_old_multi_language_file = 1,
    sis_old_options = 2,
    sis_old_if = 3,
    sis_old_else_if = 4,
    sis_old_else = 5,
    sis_old_end_if = 6,
    // Only in memory: every expression, and every block of the tree.
    sis_old_expression_record = 7,
    sis_old_block_record = 8,
};

enum sis_old_expression_type : std::uint32_t {
    sis_old_equal = 0,
    sis_old_not_equal = 1,
    sis_old_greater = 2,
    sis_old_less = 3,
    sis_old_greater_equal = 4,
    sis_old_less_equal = 5,
    sis_old_and = 6,
    sis_old_or = 7,
    sis_old_exists = 8,
    sis_old_devcap = 9,
    sis_old_appcap = 10,
    sis_old_not = 11,
    sis_old_string = 12,
    sis_old_attribute = 13,
    sis_old_number = 14,
};

// File types the installer acts on.
inline constexpr std::uint32_t sis_old_file_plain = 0;
inline constexpr std::uint32_t sis_old_file_embedded_package = 2;

struct sis_old_file_record {
    explicit sis_old_file_record(std::uint32_t type = 0)
        : type(type) {}
    virtual ~sis_old_file_record() = default;

    std::uint32_t type;
};

struct sis_old_file_entry {
    std::uint32_t length = 0;
    std::uint32_t offset = 0;
    std::uint32_t uncompressed_length = 0;
};

struct sis_old_file : sis_old_file_record {
    using sis_old_file_record::sis_old_file_record;

    std::uint32_t file_type = 0;
    std::uint32_t file_details = 0;
    // One entry, or one per language for a multi-language file.
    std::vector<sis_old_file_entry> entries;
    std::u16string source;
    std::u16string destination;
    std::u16string mime_type;
};

struct sis_old_expression : sis_old_file_record {
    explicit sis_old_expression(std::uint32_t expression_type)
        : sis_old_file_record(sis_old_expression_record)
        , expression_type(expression_type) {}

    std::uint32_t expression_type;
};

struct sis_old_unary_expression : sis_old_expression {
    using sis_old_expression::sis_old_expression;
    std::unique_ptr<sis_old_expression> operand;
};

struct sis_old_binary_expression : sis_old_expression {
    using sis_old_expression::sis_old_expression;
    std::unique_ptr<sis_old_expression> left;
    std::unique_ptr<sis_old_expression> right;
};

struct sis_old_string_expression : sis_old_expression {
    using sis_old_expression::sis_old_expression;
    std::u16string text;
};

struct sis_old_number_expression : sis_old_expression {
    using sis_old_expression::sis_old_expression;
    std::uint32_t value = 0;
};

struct sis_old_attribute_expression : sis_old_expression {
    using sis_old_expression::sis_old_expression;
    std::uint32_t attribute = 0;
};

struct sis_old_block : sis_old_file_record {
    explicit sis_old_block(std::uint32_t type = sis_old_block_record)
        : sis_old_file_record(type) {}

    // Absent for the root.
    std::unique_ptr<sis_old_expression> condition;
    // Files and nested blocks, in logical order.
    std::vector<std::unique_ptr<sis_old_file_record>> then_records;
    std::vector<std::unique_ptr<sis_old_file_record>> else_records;
    std::uint32_t in_else = 0;
};

struct sis_old {
    sis_old_header header{};
    sis_old_block root;
    // 1 when UID 2 is 0x1000006D; 2 adds uncompressed lengths and MIME types to file records.
    int generation = 1;
    std::vector<std::u16string> component_names;
    std::vector<std::uint32_t> languages;
};

// Nothing when the file does not open or is malformed.
std::optional<sis_old> parse_sis_old(const common::host_path &path);

// The expression at the stream's position, its text ranges checked against the stream's size;
// nothing when it is invalid, nests deeper than sis_old_max_depth or holds more text than
// sis_old_max_text_expansion times the stream's size.
std::unique_ptr<sis_old_expression> parse_sis_old_expression(common::ro_stream &stream, std::size_t depth = 1);

} // namespace ulmaro::loader
