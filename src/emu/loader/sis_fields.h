#pragma once

// SISX installation packages (Symbian OS 9 and later): the field tree of a package, a stub (a
// bare controller) or a registry controller file, and the probe that tells package kinds apart.
//
// Every field is a type word (absent inside arrays), a length (a second word follows when its top
// bit is set), the body and padding to the next multiple of 4 counted from the start of the
// stream being read. Fields are read by position; type words are compared only where a field is
// optional or an array dispatches on its element type. A file's data stays in the package: the
// tree keeps where it lies, and the installer reads it from there.
//
// The readers check what they read against the stream: a length past the bytes left, a short
// read, a controller that does not inflate to its stated size or nesting deeper than
// sis_max_depth fails the parse, and the entry operations then answer nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/path.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader {

inline constexpr std::uint32_t sisx_uid1 = 0x10201A7A;
inline constexpr std::uint32_t sis_old_uid2_gen1 = 0x1000006D;
inline constexpr std::uint32_t sis_old_uid2_gen2 = 0x10003A12;

// How deep embedded controllers, conditional blocks and expressions may nest together.
inline constexpr int sis_max_depth = 64;
// The largest controller a package may inflate to.
inline constexpr std::uint64_t sis_max_controller_size = 32u << 20;

enum class sis_field_type : std::uint32_t {
    none = 0,
    string = 1,
    version = 4,
    language = 11,
    controller = 13,
    dependency = 18,
    property = 20,
    logo = 23,
    file_description = 24,
    if_block = 26,
    else_if = 27,
    expression = 29,
    data_unit = 31,
    file_data = 32,
    supported_option = 33,
    controller_checksum = 34,
    data_checksum = 35,
    signature = 36,
    signature_certificate_chain = 39,
    capabilities = 41,
};

// What identify_sis_type finds.
enum class sis_type : std::int32_t {
    old_format = 0,
    sisx = 1,
    stub = 2,
};

struct sis_field {
    sis_field_type type = sis_field_type::none;
    std::uint64_t len = 0;
};

using sis_field_ptr = std::shared_ptr<sis_field>;

struct sis_array : sis_field {
    sis_field_type element_type = sis_field_type::none;
    // Each element is allocated as the struct its element type names.
    std::vector<sis_field_ptr> fields;

    template <typename T>
    const T &at(std::size_t index) const {
        return static_cast<const T &>(*fields.at(index));
    }
};

struct sis_string : sis_field {
    std::u16string str;
};

struct sis_compressed : sis_field {
    // 1: deflate in the zlib format; anything else: stored.
    std::uint32_t algorithm = 0;
    std::uint64_t uncompressed_size = 0;
    // Inflated or stored bytes; empty when the data was skipped.
    std::vector<std::uint8_t> raw_data;
    // The deflate input; empty for stored or skipped data.
    std::vector<std::uint8_t> compressed_data;
    // Absolute position of the first data byte in the stream it was read from.
    std::uint64_t offset = 0;
};

struct sis_blob : sis_field {
    std::vector<std::uint8_t> raw_data;
};

struct sis_capabilities : sis_field {
    std::vector<std::uint8_t> raw_data;
};

struct sis_version : sis_field {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
};

struct sis_version_range : sis_field {
    sis_version from;
    // All zero when the range has no upper bound.
    sis_version to;
};

struct sis_date : sis_field {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
};

struct sis_time : sis_field {
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t secs = 0;
};

struct sis_date_time : sis_field {
    sis_date date;
    sis_time time;
};

struct sis_uid : sis_field {
    std::uint32_t uid = 0;
};

struct sis_supported_lang : sis_field {
    std::uint16_t lang = 0;
};

struct sis_controller_checksum : sis_field {
    std::uint16_t sum = 0;
};

struct sis_data_checksum : sis_field {
    std::uint16_t sum = 0;
};

struct sis_data_index : sis_field {
    std::uint32_t data_index = 0;
};

struct sis_file_data : sis_field {
    // Read with its data skipped: offset and len tell where the bytes lie.
    sis_compressed raw_data;
};

struct sis_data_unit : sis_field {
    sis_array data_unit;
};

struct sis_data : sis_field {
    sis_array data_units;
};

struct sis_info : sis_field {
    sis_uid uid;
    sis_string vendor_name;
    sis_array names;
    sis_array vendor_names;
    sis_version version;
    sis_date_time creation_date;
    std::uint8_t install_type = 0;
    std::uint8_t install_flags = 0;
};

struct sis_supported_option : sis_field {
    sis_string name;
};

struct sis_supported_options : sis_field {
    sis_array options;
};

struct sis_supported_langs : sis_field {
    sis_array langs;
};

struct sis_dependency : sis_field {
    sis_uid uid;
    sis_version_range ver_range;
    sis_array dependency_names;
};

struct sis_prerequisites : sis_field {
    // The second array of the field.
    sis_array dependencies;
    // The first array of the field.
    sis_array target_devices;
};

struct sis_property : sis_field {
    std::int32_t key = 0;
    std::int32_t val = 0;
};

struct sis_properties : sis_field {
    sis_array properties;
};

struct sis_hash : sis_field {
    std::uint32_t hash_method = 0;
    sis_blob hash_data;
};

struct sis_file_des : sis_field {
    sis_string target;
    sis_string mime_type;
    sis_capabilities capabilities;
    sis_hash hash;
    std::uint32_t operation = 0;
    std::uint32_t operation_options = 0;
    std::uint64_t compressed_len = 0;
    std::uint64_t uncompressed_len = 0;
    // Which file data element of the controller's data unit holds the bytes.
    std::uint32_t index = 0;
};

struct sis_logo : sis_field {
    sis_file_des logo_file;
};

struct sis_install_block : sis_field {
    sis_array files;
    sis_array controllers;
    sis_array if_blocks;
};

struct sis_expression : sis_field {
    std::uint32_t op = 0;
    std::int32_t int_val = 0;
    sis_string val;
    std::shared_ptr<sis_expression> left_expr;
    std::shared_ptr<sis_expression> right_expr;
};

struct sis_if : sis_field {
    sis_expression expr;
    sis_install_block install_block;
    sis_array else_ifs;
};

struct sis_else_if : sis_field {
    sis_expression expr;
    sis_install_block install_block;
};

struct sis_sig_algorithm : sis_field {
    sis_string algorithm;
};

struct sis_sig : sis_field {
    sis_sig_algorithm algorithm;
    sis_blob signature_data;
};

struct sis_cert_chain : sis_field {
    sis_blob cert_data;
};

struct sis_sig_cert_chain : sis_field {
    sis_array sigs;
    sis_cert_chain cert_chain;
};

struct sis_controller : sis_field {
    sis_info info;
    sis_supported_options options;
    sis_supported_langs langs;
    sis_prerequisites prerequisites;
    sis_properties properties;
    sis_logo logo;
    sis_install_block install_block;
    std::vector<sis_sig_cert_chain> sigs;
    sis_data_index idx;
    // The language the installer chose for this package.
    std::uint16_t chosen_lang = 1;
    // The len bytes of the controller's body, viewed in body_bytes: the outermost controller
    // read holds its body there, and the controllers it embeds view the same bytes, so that
    // nesting costs no copy per level.
    std::span<const std::uint8_t> raw_data;
    std::shared_ptr<const std::vector<std::uint8_t>> body_bytes;
};

struct sis_contents : sis_field {
    sis_controller_checksum controller_checksum;
    sis_data_checksum data_checksum;
    sis_controller controller;
    sis_data data;
};

struct sis_header {
    std::uint32_t uid1 = 0;
    std::uint32_t uid2 = 0;
    std::uint32_t uid3 = 0;
    std::uint32_t uid_checksum = 0;
};

// The reading state: the current stream and, while a controller's body is read from memory
// (a SISX file's inflated controller, or the body of a stub's or a controller file's), the bytes
// behind it. Once a read fails the parser stays failed: every further read delivers nothing and
// every loop ends.
class sis_parser {
public:
    explicit sis_parser(const common::host_path &path);
    explicit sis_parser(std::shared_ptr<common::ro_stream> stream);

    void read_field_header(sis_field &field, bool type_known);
    // Moves up to the next multiple of 4.
    void align();
    // Moves forward by n bytes, which must lie in the stream.
    void skip(std::uint64_t n);

    // Fills the buffer whole or fails the parse.
    bool read(void *buffer, std::uint64_t size);
    template <typename T>
    T read_value() {
        T value{};
        read(&value, sizeof(T));
        return value;
    }
    // The next type word without consuming it; none when fewer than 4 bytes are left.
    sis_field_type peek_type();
    // Fails the parse unless n more bytes lie in the stream.
    bool check_left(std::uint64_t n, const char *what);
    std::uint64_t position() const;

    // Marks the parse malformed (logged once).
    void fail(const char *why);
    bool failed() const { return failed_; }

    // One more level of nesting; false (and the parse failed) past sis_max_depth.
    bool enter();
    void leave() { depth_--; }

    std::shared_ptr<common::ro_stream> stream;
    // The bytes the stream reads when it reads from memory, which controllers view; else none.
    std::shared_ptr<const std::vector<std::uint8_t>> buffer;

private:
    bool failed_ = false;
    int depth_ = 0;
};

// Reads size times count bytes and seeks back to where it started; answers the bytes read.
std::uint64_t peek_sis(void *buffer, std::uint64_t size, std::uint64_t count, common::ro_stream &stream);

std::optional<sis_type> identify_sis_type(const common::host_path &path);

// A SISX file (header and contents) or, with controller_only, a stub: a controller at offset 0,
// the other members left empty. Nothing when the file does not open or is malformed.
std::optional<sis_contents> parse_sis(const common::host_path &path, bool controller_only);

// A controller field at the parser's position: in a stub, a registry controller file, a SISX
// file's inflated controller, or (type_known) an embedded package. Nothing when malformed.
std::optional<sis_controller> parse_sis_controller(sis_parser &parser, bool type_known);

sis_header parse_sis_header(sis_parser &parser);

// A controller's body (what follows its field's type and length) with the bodies of the
// controllers it embeds left out: every install block's array of embedded controllers, also in
// its conditional blocks, emptied. What the registry stores for each package of a package file,
// so that each controller is stored once, however deep they nest. The body is taken to start on
// a multiple of 4; nothing when it is not well formed, nests deeper than sis_max_depth, or its
// fields' lengths say other than what the reader takes from them (the form would not read back).
std::optional<std::vector<std::uint8_t>> own_controller_bytes(std::span<const std::uint8_t> body);

// The field readers. Each reads its header (the type word unless type_known), its members in
// order, and pads; after a failure the result is incomplete and parser.failed() is set.
sis_string parse_sis_string(sis_parser &parser, bool type_known);
sis_array parse_sis_array(sis_parser &parser);
sis_compressed parse_sis_compressed(sis_parser &parser, bool skip_data);
sis_blob parse_sis_blob(sis_parser &parser);
sis_capabilities parse_sis_capabilities(sis_parser &parser);
sis_version parse_sis_version(sis_parser &parser);
sis_version_range parse_sis_version_range(sis_parser &parser);
sis_date parse_sis_date(sis_parser &parser);
sis_time parse_sis_time(sis_parser &parser);
sis_date_time parse_sis_date_time(sis_parser &parser);
sis_uid parse_sis_uid(sis_parser &parser);
sis_supported_lang parse_sis_supported_lang(sis_parser &parser, bool type_known);
sis_controller_checksum parse_sis_controller_checksum(sis_parser &parser);
sis_data_checksum parse_sis_data_checksum(sis_parser &parser);
sis_data_index parse_sis_data_index(sis_parser &parser);
sis_contents parse_sis_contents(sis_parser &parser);
sis_data parse_sis_data(sis_parser &parser);
sis_data_unit parse_sis_data_unit(sis_parser &parser, bool type_known);
sis_file_data parse_sis_file_data(sis_parser &parser, bool type_known);

sis_info parse_sis_info(sis_parser &parser);
sis_supported_options parse_sis_supported_options(sis_parser &parser);
sis_supported_option parse_sis_supported_option(sis_parser &parser, bool type_known);
sis_supported_langs parse_sis_supported_langs(sis_parser &parser);
sis_prerequisites parse_sis_prerequisites(sis_parser &parser);
sis_dependency parse_sis_dependency(sis_parser &parser, bool type_known);
sis_properties parse_sis_properties(sis_parser &parser);
sis_property parse_sis_property(sis_parser &parser, bool type_known);
sis_logo parse_sis_logo(sis_parser &parser);
sis_file_des parse_sis_file_des(sis_parser &parser, bool type_known);
sis_hash parse_sis_hash(sis_parser &parser);
sis_install_block parse_sis_install_block(sis_parser &parser);
sis_if parse_sis_if(sis_parser &parser, bool type_known);
sis_else_if parse_sis_else_if(sis_parser &parser, bool type_known);
sis_expression parse_sis_expression(sis_parser &parser, bool type_known);
sis_sig_cert_chain parse_sis_sig_cert_chain(sis_parser &parser);
sis_sig parse_sis_sig(sis_parser &parser, bool type_known);
sis_sig_algorithm parse_sis_sig_algorithm(sis_parser &parser);
sis_cert_chain parse_sis_cert_chain(sis_parser &parser);

} // namespace ulmaro::loader
