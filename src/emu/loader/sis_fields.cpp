#include "loader/sis_fields.h"

#include "common/flate.h"
#include "common/log.h"
#include "common/stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ulmaro::loader {

namespace {

// Keeps the nesting count of one recursive reader.
class depth_scope {
public:
    explicit depth_scope(sis_parser &parser)
        : parser_(parser)
        , entered_(parser.enter()) {}
    ~depth_scope() {
        if (entered_) {
            parser_.leave();
        }
    }
    depth_scope(const depth_scope &) = delete;
    depth_scope &operator=(const depth_scope &) = delete;

    explicit operator bool() const { return entered_; }

private:
    sis_parser &parser_;
    bool entered_;
};

// The members of a controller's body, from the parser's position.
void read_controller_members(sis_parser &parser, sis_controller &field);

// The low bytes of a text's first units, for a log line: a target may be megabytes long.
std::string narrow_low_bytes(const std::u16string &text) {
    constexpr std::size_t shown_units = 256;
    std::string out;
    out.reserve(std::min(text.size(), shown_units));
    for (std::size_t i = 0; i < text.size() && i < shown_units; i++) {
        out.push_back(static_cast<char>(text[i] & 0xFF));
    }
    if (text.size() > shown_units) {
        out += "...";
    }
    return out;
}

template <typename T, typename Reader>
void append_element(sis_parser &parser, sis_array &array, Reader reader) {
    T element = reader(parser);
    if (parser.failed()) {
        return;
    }
    element.type = array.element_type;
    array.fields.push_back(std::make_shared<T>(std::move(element)));
}

bool read_element(sis_parser &parser, sis_array &array) {
    switch (array.element_type) {
    case sis_field_type::string:
        append_element<sis_string>(parser, array, [](sis_parser &p) { return parse_sis_string(p, true); });
        return true;
    case sis_field_type::language:
        append_element<sis_supported_lang>(
            parser, array, [](sis_parser &p) { return parse_sis_supported_lang(p, true); });
        return true;
    case sis_field_type::controller:
        append_element<sis_controller>(parser, array, [](sis_parser &p) {
            std::optional<sis_controller> controller = parse_sis_controller(p, true);
            return controller ? std::move(*controller) : sis_controller{};
        });
        return true;
    case sis_field_type::dependency:
        append_element<sis_dependency>(parser, array, [](sis_parser &p) { return parse_sis_dependency(p, true); });
        return true;
    case sis_field_type::property:
        append_element<sis_property>(parser, array, [](sis_parser &p) { return parse_sis_property(p, true); });
        return true;
    case sis_field_type::file_description:
        append_element<sis_file_des>(parser, array, [](sis_parser &p) { return parse_sis_file_des(p, true); });
        return true;
    case sis_field_type::if_block:
        append_element<sis_if>(parser, array, [](sis_parser &p) { return parse_sis_if(p, true); });
        return true;
    case sis_field_type::else_if:
        append_element<sis_else_if>(parser, array, [](sis_parser &p) { return parse_sis_else_if(p, true); });
        return true;
    case sis_field_type::expression:
        append_element<sis_expression>(parser, array, [](sis_parser &p) { return parse_sis_expression(p, true); });
        return true;
    case sis_field_type::data_unit:
        append_element<sis_data_unit>(parser, array, [](sis_parser &p) { return parse_sis_data_unit(p, true); });
        return true;
    case sis_field_type::file_data:
        append_element<sis_file_data>(parser, array, [](sis_parser &p) { return parse_sis_file_data(p, true); });
        return true;
    case sis_field_type::supported_option:
        append_element<sis_supported_option>(
            parser, array, [](sis_parser &p) { return parse_sis_supported_option(p, true); });
        return true;
    case sis_field_type::signature:
        append_element<sis_sig>(parser, array, [](sis_parser &p) { return parse_sis_sig(p, true); });
        return true;
    default:
        return false;
    }
}

// An array at a place of the layout that names its element type: elements of another type
// would be taken for structs they are not.
sis_array parse_typed_array(sis_parser &parser, sis_field_type expected) {
    sis_array array = parse_sis_array(parser);
    if (!parser.failed() && !array.fields.empty() && array.element_type != expected) {
        parser.fail("an array holds elements of the wrong type");
    }
    return array;
}

// Reads the parser from bytes in memory while it lives, then from the stream it read before.
class memory_scope {
public:
    memory_scope(sis_parser &parser, std::shared_ptr<const std::vector<std::uint8_t>> bytes)
        : parser_(parser)
        , stream_(std::move(parser.stream))
        , buffer_(std::move(parser.buffer)) {
        parser.stream = std::make_shared<common::ro_buf_stream>(bytes->data(), bytes->size());
        parser.buffer = std::move(bytes);
    }
    ~memory_scope() {
        parser_.stream = std::move(stream_);
        parser_.buffer = std::move(buffer_);
    }
    memory_scope(const memory_scope &) = delete;
    memory_scope &operator=(const memory_scope &) = delete;

private:
    sis_parser &parser_;
    std::shared_ptr<common::ro_stream> stream_;
    std::shared_ptr<const std::vector<std::uint8_t>> buffer_;
};

bool inflate_controller(sis_compressed &field) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    std::uint32_t produced = 0;
    const bool ended = flate::inflate_data(&stream, field.compressed_data.data(), field.raw_data.data(),
        static_cast<std::uint32_t>(field.compressed_data.size()), static_cast<std::uint32_t>(field.raw_data.size()),
        &produced);
    inflateEnd(&stream);
    return ended && produced == field.raw_data.size();
}

} // namespace

sis_parser::sis_parser(const common::host_path &path)
    : stream(std::make_shared<common::ro_std_file_stream>(path)) {}

sis_parser::sis_parser(std::shared_ptr<common::ro_stream> stream)
    : stream(std::move(stream)) {}

void sis_parser::fail(const char *why) {
    if (!failed_) {
        LOG_WARN(loader, "Malformed SIS package at position {}: {}", position(), why);
    }
    failed_ = true;
}

bool sis_parser::enter() {
    if (depth_ >= sis_max_depth) {
        fail("fields nest too deeply");
        return false;
    }
    depth_++;
    return true;
}

std::uint64_t sis_parser::position() const {
    return stream ? stream->tell() : 0;
}

bool sis_parser::read(void *buffer, std::uint64_t size) {
    if (size == 0) {
        return !failed_;
    }
    if (failed_ || !stream || stream->read(buffer, size) != size) {
        std::memset(buffer, 0, size);
        fail("the data ends inside a field");
        return false;
    }
    return true;
}

bool sis_parser::check_left(std::uint64_t n, const char *what) {
    if (failed_ || !stream || n > stream->left()) {
        fail(what);
        return false;
    }
    return true;
}

sis_field_type sis_parser::peek_type() {
    std::uint32_t word = 0;
    if (failed_ || !stream || peek_sis(&word, sizeof(word), 1, *stream) != sizeof(word)) {
        return sis_field_type::none;
    }
    return static_cast<sis_field_type>(word);
}

void sis_parser::read_field_header(sis_field &field, bool type_known) {
    if (!type_known) {
        field.type = static_cast<sis_field_type>(read_value<std::uint32_t>());
    }
    const auto first = read_value<std::uint32_t>();
    field.len = first;
    if (first & 0x80000000u) {
        const auto second = read_value<std::uint32_t>();
        field.len = (first & 0x7FFFFFFFu) + (static_cast<std::uint64_t>(second) << 31);
    }
    check_left(field.len, "a field is longer than the data left");
}

void sis_parser::align() {
    if (failed_ || !stream) {
        return;
    }
    const std::uint64_t at = stream->tell();
    if (at % 4 != 0) {
        stream->seek(static_cast<std::int64_t>(4 - at % 4), common::seek_where::cur);
    }
}

void sis_parser::skip(std::uint64_t n) {
    if (check_left(n, "skipped data runs past the end")) {
        stream->seek(static_cast<std::int64_t>(n), common::seek_where::cur);
    }
}

std::uint64_t peek_sis(void *buffer, std::uint64_t size, std::uint64_t count, common::ro_stream &stream) {
    const std::uint64_t start = stream.tell();
    const std::uint64_t got = stream.read(buffer, size * count);
    stream.seek(static_cast<std::int64_t>(start), common::seek_where::beg);
    return got;
}

std::optional<sis_type> identify_sis_type(const common::host_path &path) {
    common::ro_std_file_stream file(path);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    if (!file.valid() || !common::read_value(file, first) || !common::read_value(file, second)) {
        return std::nullopt;
    }
    if (first == static_cast<std::uint32_t>(sis_field_type::controller)) {
        return sis_type::stub;
    }
    if (first == sisx_uid1) {
        return sis_type::sisx;
    }
    if (second == sis_old_uid2_gen1 || second == sis_old_uid2_gen2) {
        return sis_type::old_format;
    }
    return std::nullopt;
}

std::optional<sis_contents> parse_sis(const common::host_path &path, bool controller_only) {
    sis_parser parser(path);
    if (!parser.stream->valid()) {
        return std::nullopt;
    }
    sis_contents contents;
    if (controller_only) {
        std::optional<sis_controller> controller = parse_sis_controller(parser, false);
        if (!controller) {
            return std::nullopt;
        }
        contents.controller = std::move(*controller);
        return contents;
    }
    parse_sis_header(parser);
    contents = parse_sis_contents(parser);
    if (parser.failed()) {
        return std::nullopt;
    }
    return contents;
}

sis_header parse_sis_header(sis_parser &parser) {
    sis_header header;
    header.uid1 = parser.read_value<std::uint32_t>();
    header.uid2 = parser.read_value<std::uint32_t>();
    header.uid3 = parser.read_value<std::uint32_t>();
    header.uid_checksum = parser.read_value<std::uint32_t>();
    LOG_INFO(loader, "Header UID: 0x{:x}", header.uid3);
    return header;
}

sis_string parse_sis_string(sis_parser &parser, bool type_known) {
    sis_string field;
    parser.read_field_header(field, type_known);
    if (!parser.failed()) {
        field.str.resize(field.len / 2);
        parser.read(field.str.data(), field.str.size() * 2);
    }
    parser.align();
    return field;
}

sis_array parse_sis_array(sis_parser &parser) {
    sis_array field;
    parser.read_field_header(field, false);
    if (!parser.failed() && field.len < 4) {
        parser.fail("an array is too short for its element type");
    }
    field.element_type = static_cast<sis_field_type>(parser.read_value<std::uint32_t>());
    const std::uint64_t start = parser.position();
    while (!parser.failed() && parser.position() - start < field.len - 4) {
        if (!read_element(parser, field)) {
            break;
        }
        parser.align();
    }
    parser.align();
    return field;
}

sis_compressed parse_sis_compressed(sis_parser &parser, bool skip_data) {
    sis_compressed field;
    parser.read_field_header(field, false);
    if (!parser.failed() && field.len < 12) {
        parser.fail("a compressed field is shorter than its prefix");
    }
    field.algorithm = parser.read_value<std::uint32_t>();
    field.uncompressed_size = parser.read_value<std::uint64_t>();
    field.offset = parser.position();
    if (parser.failed()) {
        return field;
    }
    const std::uint64_t data_len = field.len - 12;
    if (skip_data) {
        parser.skip(data_len);
    } else if (field.uncompressed_size > sis_max_controller_size) {
        parser.fail("a controller is larger than a package may hold");
    } else if (field.algorithm == 1) {
        // Deflate stores what it cannot compress with a few bytes per block, and its costliest
        // codes take 9 bits a byte: compressed data longer than that for its stated size is not
        // an encoder's, and is refused before it is read.
        if (data_len > field.uncompressed_size + field.uncompressed_size / 8 + 1024) {
            parser.fail("compressed data longer than its stated size allows");
            return field;
        }
        field.compressed_data.resize(data_len);
        if (parser.read(field.compressed_data.data(), data_len)) {
            field.raw_data.resize(field.uncompressed_size);
            LOG_INFO(loader, "Inflating chunk, size: {}", data_len);
            if (!inflate_controller(field)) {
                parser.fail("compressed data does not inflate to its stated size");
            }
        }
    } else if (parser.check_left(field.uncompressed_size, "stored data runs past the end")) {
        field.raw_data.resize(field.uncompressed_size);
        parser.read(field.raw_data.data(), field.raw_data.size());
    }
    parser.align();
    return field;
}

namespace {

template <typename T>
T parse_bytes_field(sis_parser &parser) {
    T field;
    parser.read_field_header(field, false);
    if (!parser.failed()) {
        field.raw_data.resize(field.len);
        parser.read(field.raw_data.data(), field.len);
    }
    parser.align();
    return field;
}

} // namespace

sis_blob parse_sis_blob(sis_parser &parser) {
    return parse_bytes_field<sis_blob>(parser);
}

sis_capabilities parse_sis_capabilities(sis_parser &parser) {
    return parse_bytes_field<sis_capabilities>(parser);
}

sis_version parse_sis_version(sis_parser &parser) {
    sis_version field;
    parser.read_field_header(field, false);
    field.major = parser.read_value<std::uint32_t>();
    field.minor = parser.read_value<std::uint32_t>();
    field.build = parser.read_value<std::uint32_t>();
    parser.align();
    return field;
}

sis_version_range parse_sis_version_range(sis_parser &parser) {
    sis_version_range field;
    parser.read_field_header(field, false);
    field.from = parse_sis_version(parser);
    if (parser.peek_type() == sis_field_type::version) {
        field.to = parse_sis_version(parser);
    }
    parser.align();
    return field;
}

sis_date parse_sis_date(sis_parser &parser) {
    sis_date field;
    parser.read_field_header(field, false);
    field.year = parser.read_value<std::uint16_t>();
    field.month = parser.read_value<std::uint8_t>();
    field.day = parser.read_value<std::uint8_t>();
    parser.align();
    return field;
}

sis_time parse_sis_time(sis_parser &parser) {
    sis_time field;
    parser.read_field_header(field, false);
    field.hours = parser.read_value<std::uint8_t>();
    field.minutes = parser.read_value<std::uint8_t>();
    field.secs = parser.read_value<std::uint8_t>();
    parser.align();
    return field;
}

sis_date_time parse_sis_date_time(sis_parser &parser) {
    sis_date_time field;
    parser.read_field_header(field, false);
    field.date = parse_sis_date(parser);
    field.time = parse_sis_time(parser);
    parser.align();
    return field;
}

sis_uid parse_sis_uid(sis_parser &parser) {
    sis_uid field;
    parser.read_field_header(field, false);
    field.uid = parser.read_value<std::uint32_t>();
    parser.align();
    return field;
}

sis_supported_lang parse_sis_supported_lang(sis_parser &parser, bool type_known) {
    sis_supported_lang field;
    parser.read_field_header(field, type_known);
    // The low half of the language word; padding passes over the high half.
    field.lang = parser.read_value<std::uint16_t>();
    parser.align();
    return field;
}

namespace {

template <typename T>
T parse_checksum(sis_parser &parser) {
    T field;
    parser.read_field_header(field, false);
    field.sum = parser.read_value<std::uint16_t>();
    parser.align();
    return field;
}

} // namespace

sis_controller_checksum parse_sis_controller_checksum(sis_parser &parser) {
    return parse_checksum<sis_controller_checksum>(parser);
}

sis_data_checksum parse_sis_data_checksum(sis_parser &parser) {
    return parse_checksum<sis_data_checksum>(parser);
}

sis_data_index parse_sis_data_index(sis_parser &parser) {
    sis_data_index field;
    parser.read_field_header(field, false);
    field.data_index = parser.read_value<std::uint32_t>();
    parser.align();
    return field;
}

sis_contents parse_sis_contents(sis_parser &parser) {
    sis_contents field;
    parser.read_field_header(field, false);
    if (parser.peek_type() == sis_field_type::controller_checksum) {
        field.controller_checksum = parse_sis_controller_checksum(parser);
    }
    if (parser.peek_type() == sis_field_type::data_checksum) {
        field.data_checksum = parse_sis_data_checksum(parser);
    }
    sis_compressed compressed = parse_sis_compressed(parser, false);
    if (parser.failed()) {
        return field;
    }
    // The controller and the controllers it embeds view the inflated bytes, which they keep.
    auto body = std::make_shared<const std::vector<std::uint8_t>>(std::move(compressed.raw_data));
    std::vector<std::uint8_t>().swap(compressed.compressed_data);
    std::optional<sis_controller> controller;
    {
        const memory_scope in_memory(parser, std::move(body));
        controller = parse_sis_controller(parser, false);
        LOG_INFO(loader, "Current stream position: {}, compressed data size: {}", parser.position(),
            compressed.uncompressed_size);
    }
    if (!controller) {
        return field;
    }
    field.controller = std::move(*controller);
    LOG_INFO(loader, "Pos after reading controller: {}", parser.position());
    field.data = parse_sis_data(parser);
    parser.align();
    return field;
}

sis_data parse_sis_data(sis_parser &parser) {
    sis_data field;
    parser.read_field_header(field, false);
    field.data_units = parse_typed_array(parser, sis_field_type::data_unit);
    parser.align();
    return field;
}

sis_data_unit parse_sis_data_unit(sis_parser &parser, bool type_known) {
    sis_data_unit field;
    parser.read_field_header(field, type_known);
    field.data_unit = parse_typed_array(parser, sis_field_type::file_data);
    parser.align();
    return field;
}

sis_file_data parse_sis_file_data(sis_parser &parser, bool type_known) {
    sis_file_data field;
    parser.read_field_header(field, type_known);
    field.raw_data = parse_sis_compressed(parser, true);
    parser.align();
    return field;
}

std::optional<sis_controller> parse_sis_controller(sis_parser &parser, bool type_known) {
    const depth_scope scope(parser);
    if (!scope) {
        return std::nullopt;
    }
    sis_controller field;
    parser.read_field_header(field, type_known);
    if (parser.failed()) {
        return std::nullopt;
    }
    // The body is kept as it stands (the registry stores it), then parsed from its first byte.
    if (parser.buffer) {
        // Inside bytes in memory (the field header checked that the body lies in them): a view.
        field.body_bytes = parser.buffer;
        field.raw_data = std::span<const std::uint8_t>(parser.buffer->data() + parser.position(), field.len);
        read_controller_members(parser, field);
    } else {
        if (field.len > sis_max_controller_size) {
            parser.fail("a controller is larger than a package may hold");
            return std::nullopt;
        }
        auto body = std::make_shared<std::vector<std::uint8_t>>(field.len);
        if (!parser.read(body->data(), field.len)) {
            return std::nullopt;
        }
        field.body_bytes = body;
        field.raw_data = std::span<const std::uint8_t>(*body);
        // Parsed from memory, so that the controllers it embeds view its bytes; the body starts on
        // a multiple of 4, so its fields align there as they do in the file.
        const memory_scope in_memory(parser, std::move(body));
        read_controller_members(parser, field);
    }
    parser.align();
    if (parser.failed()) {
        return std::nullopt;
    }
    return field;
}

namespace {

void read_controller_members(sis_parser &parser, sis_controller &field) {
    field.info = parse_sis_info(parser);
    field.options = parse_sis_supported_options(parser);
    field.langs = parse_sis_supported_langs(parser);
    LOG_INFO(loader, "Prequisites read position: {}", parser.position());
    field.prerequisites = parse_sis_prerequisites(parser);
    field.properties = parse_sis_properties(parser);
    if (parser.peek_type() == sis_field_type::logo) {
        field.logo = parse_sis_logo(parser);
    }
    field.install_block = parse_sis_install_block(parser);
    while (!parser.failed() && parser.peek_type() == sis_field_type::signature_certificate_chain) {
        field.sigs.push_back(parse_sis_sig_cert_chain(parser));
    }
    field.idx = parse_sis_data_index(parser);
}

} // namespace

sis_info parse_sis_info(sis_parser &parser) {
    sis_info field;
    parser.read_field_header(field, false);
    field.uid = parse_sis_uid(parser);
    field.vendor_name = parse_sis_string(parser, false);
    field.names = parse_typed_array(parser, sis_field_type::string);
    field.vendor_names = parse_typed_array(parser, sis_field_type::string);
    field.version = parse_sis_version(parser);
    field.creation_date = parse_sis_date_time(parser);
    field.install_type = parser.read_value<std::uint8_t>();
    field.install_flags = parser.read_value<std::uint8_t>();
    LOG_INFO(loader, "UID: 0x{:x}", field.uid.uid);
    const sis_date &date = field.creation_date.date;
    const sis_time &time = field.creation_date.time;
    LOG_INFO(loader, "Creation date: {}/{}/{}", date.year, date.month, date.day);
    LOG_INFO(loader, "Creation time: {}:{}:{}", time.hours, time.minutes, time.secs);
    parser.align();
    return field;
}

sis_supported_options parse_sis_supported_options(sis_parser &parser) {
    sis_supported_options field;
    parser.read_field_header(field, false);
    field.options = parse_typed_array(parser, sis_field_type::supported_option);
    parser.align();
    return field;
}

sis_supported_option parse_sis_supported_option(sis_parser &parser, bool type_known) {
    sis_supported_option field;
    parser.read_field_header(field, type_known);
    field.name = parse_sis_string(parser, false);
    parser.align();
    return field;
}

sis_supported_langs parse_sis_supported_langs(sis_parser &parser) {
    sis_supported_langs field;
    parser.read_field_header(field, false);
    field.langs = parse_typed_array(parser, sis_field_type::language);
    parser.align();
    return field;
}

sis_prerequisites parse_sis_prerequisites(sis_parser &parser) {
    sis_prerequisites field;
    parser.read_field_header(field, false);
    field.target_devices = parse_typed_array(parser, sis_field_type::dependency);
    LOG_INFO(loader, "Position after reading targets pres: {}", parser.position());
    field.dependencies = parse_typed_array(parser, sis_field_type::dependency);
    LOG_INFO(loader, "Position after reading all pres: {}", parser.position());
    parser.align();
    return field;
}

sis_dependency parse_sis_dependency(sis_parser &parser, bool type_known) {
    sis_dependency field;
    parser.read_field_header(field, type_known);
    field.uid = parse_sis_uid(parser);
    field.ver_range = parse_sis_version_range(parser);
    field.dependency_names = parse_typed_array(parser, sis_field_type::string);
    parser.align();
    return field;
}

sis_properties parse_sis_properties(sis_parser &parser) {
    LOG_INFO(loader, "Properties read position: {}", parser.position());
    sis_properties field;
    parser.read_field_header(field, false);
    field.properties = parse_typed_array(parser, sis_field_type::property);
    parser.align();
    return field;
}

sis_property parse_sis_property(sis_parser &parser, bool type_known) {
    sis_property field;
    parser.read_field_header(field, type_known);
    field.key = parser.read_value<std::int32_t>();
    field.val = parser.read_value<std::int32_t>();
    parser.align();
    return field;
}

sis_logo parse_sis_logo(sis_parser &parser) {
    sis_logo field;
    parser.read_field_header(field, false);
    field.logo_file = parse_sis_file_des(parser, false);
    parser.align();
    return field;
}

sis_file_des parse_sis_file_des(sis_parser &parser, bool type_known) {
    sis_file_des field;
    parser.read_field_header(field, type_known);
    field.target = parse_sis_string(parser, false);
    field.mime_type = parse_sis_string(parser, false);
    if (parser.peek_type() == sis_field_type::capabilities) {
        field.capabilities = parse_sis_capabilities(parser);
    }
    field.hash = parse_sis_hash(parser);
    LOG_INFO(loader, "File detected: {}", narrow_low_bytes(field.target.str));
    field.operation = parser.read_value<std::uint32_t>();
    field.operation_options = parser.read_value<std::uint32_t>();
    field.compressed_len = parser.read_value<std::uint64_t>();
    field.uncompressed_len = parser.read_value<std::uint64_t>();
    field.index = parser.read_value<std::uint32_t>();
    parser.align();
    return field;
}

sis_hash parse_sis_hash(sis_parser &parser) {
    sis_hash field;
    parser.read_field_header(field, false);
    field.hash_method = parser.read_value<std::uint32_t>();
    field.hash_data = parse_sis_blob(parser);
    parser.align();
    return field;
}

sis_install_block parse_sis_install_block(sis_parser &parser) {
    sis_install_block field;
    parser.read_field_header(field, false);
    field.files = parse_typed_array(parser, sis_field_type::file_description);
    field.controllers = parse_typed_array(parser, sis_field_type::controller);
    field.if_blocks = parse_typed_array(parser, sis_field_type::if_block);
    parser.align();
    return field;
}

sis_if parse_sis_if(sis_parser &parser, bool type_known) {
    sis_if field;
    const depth_scope scope(parser);
    if (!scope) {
        return field;
    }
    parser.read_field_header(field, type_known);
    field.expr = parse_sis_expression(parser, false);
    field.install_block = parse_sis_install_block(parser);
    field.else_ifs = parse_typed_array(parser, sis_field_type::else_if);
    parser.align();
    return field;
}

sis_else_if parse_sis_else_if(sis_parser &parser, bool type_known) {
    sis_else_if field;
    const depth_scope scope(parser);
    if (!scope) {
        return field;
    }
    parser.read_field_header(field, type_known);
    field.expr = parse_sis_expression(parser, false);
    field.install_block = parse_sis_install_block(parser);
    parser.align();
    return field;
}

sis_expression parse_sis_expression(sis_parser &parser, bool type_known) {
    sis_expression field;
    const depth_scope scope(parser);
    if (!scope) {
        return field;
    }
    parser.read_field_header(field, type_known);
    field.op = parser.read_value<std::uint32_t>();
    field.int_val = parser.read_value<std::int32_t>();
    const std::uint32_t op = field.op;
    if (op == 10 || op == 13) {
        field.val = parse_sis_string(parser, false);
    }
    if ((op >= 1 && op <= 9) || op == 11 || op == 12) {
        field.left_expr = std::make_shared<sis_expression>(parse_sis_expression(parser, false));
    }
    if ((op >= 1 && op <= 8) || op == 11) {
        field.right_expr = std::make_shared<sis_expression>(parse_sis_expression(parser, false));
    }
    parser.align();
    return field;
}

sis_sig_cert_chain parse_sis_sig_cert_chain(sis_parser &parser) {
    sis_sig_cert_chain field;
    parser.read_field_header(field, false);
    field.sigs = parse_typed_array(parser, sis_field_type::signature);
    field.cert_chain = parse_sis_cert_chain(parser);
    parser.align();
    return field;
}

sis_sig parse_sis_sig(sis_parser &parser, bool type_known) {
    sis_sig field;
    parser.read_field_header(field, type_known);
    field.algorithm = parse_sis_sig_algorithm(parser);
    field.signature_data = parse_sis_blob(parser);
    parser.align();
    return field;
}

sis_sig_algorithm parse_sis_sig_algorithm(sis_parser &parser) {
    sis_sig_algorithm field;
    parser.read_field_header(field, false);
    field.algorithm = parse_sis_string(parser, false);
    parser.align();
    return field;
}

sis_cert_chain parse_sis_cert_chain(sis_parser &parser) {
    sis_cert_chain field;
    parser.read_field_header(field, false);
    field.cert_data = parse_sis_blob(parser);
    parser.align();
    return field;
}

namespace {

// One field of a controller's body as bytes: its type (none inside arrays), where its body
// starts, how long it is and where the next field starts.
struct field_extent {
    std::uint32_t type = 0;
    std::size_t body = 0;
    std::uint64_t length = 0;
    std::size_t end = 0;
};

constexpr std::uint32_t install_block_type = 28;
constexpr std::uint32_t array_type = 2;
constexpr std::uint32_t logo_type = static_cast<std::uint32_t>(sis_field_type::logo);

class body_rewriter {
public:
    explicit body_rewriter(std::span<const std::uint8_t> bytes)
        : bytes_(bytes) {}

    // The body's fields by position, as the reader takes them: five, a logo when one is there,
    // the install block, then the rest as it is.
    std::optional<std::vector<std::uint8_t>> run() {
        std::vector<std::uint8_t> out;
        std::size_t at = 0;
        field_extent field;
        for (int i = 0; i < 5; i++) {
            if (!read_header(at, true, field)) {
                return std::nullopt;
            }
            copy(at, field.end, out);
            at = field.end;
        }
        if (!read_header(at, true, field)) {
            return std::nullopt;
        }
        if (field.type == logo_type) {
            copy(at, field.end, out);
            at = field.end;
            if (!read_header(at, true, field)) {
                return std::nullopt;
            }
        }
        if (!install_block(field, out, 0)) {
            return std::nullopt;
        }
        copy(field.end, bytes_.size(), out);
        return out;
    }

private:
    std::uint32_t word(std::size_t at) const {
        return bytes_[at] | bytes_[at + 1] << 8 | bytes_[at + 2] << 16 | std::uint32_t{bytes_[at + 3]} << 24;
    }

    bool read_header(std::size_t at, bool typed, field_extent &field) const {
        const std::size_t head = typed ? 8 : 4;
        if (bytes_.size() - at < head) {
            return false;
        }
        field.type = typed ? word(at) : 0;
        at += typed ? 4 : 0;
        const std::uint32_t first = word(at);
        at += 4;
        field.length = first;
        if (first & 0x80000000u) {
            if (bytes_.size() - at < 4) {
                return false;
            }
            field.length = (first & 0x7FFFFFFFu) + (static_cast<std::uint64_t>(word(at)) << 31);
            at += 4;
        }
        if (field.length > bytes_.size() - at) {
            return false;
        }
        field.body = at;
        const std::uint64_t end = at + field.length;
        field.end = static_cast<std::size_t>(std::min<std::uint64_t>((end + 3) & ~std::uint64_t{3}, bytes_.size()));
        return true;
    }

    void copy(std::size_t from, std::size_t to, std::vector<std::uint8_t> &out) const {
        out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(from),
            bytes_.begin() + static_cast<std::ptrdiff_t>(to));
    }

    static void put_word(std::vector<std::uint8_t> &out, std::uint32_t value) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }

    // Writes a field around a body written by fill, padded to a multiple of 4.
    template <typename Fill>
    static bool wrap(std::vector<std::uint8_t> &out, std::optional<std::uint32_t> type, Fill fill) {
        if (type) {
            put_word(out, *type);
        }
        const std::size_t length_at = out.size();
        put_word(out, 0);
        put_word(out, 0);
        const std::size_t start = out.size();
        if (!fill()) {
            return false;
        }
        const std::uint64_t length = out.size() - start;
        // The long form always: the body's length is known only once it is written.
        const std::uint32_t first = 0x80000000u | static_cast<std::uint32_t>(length & 0x7FFFFFFFu);
        const auto second = static_cast<std::uint32_t>(length >> 31);
        for (int i = 0; i < 4; i++) {
            out[length_at + i] = static_cast<std::uint8_t>(first >> (8 * i));
            out[length_at + 4 + i] = static_cast<std::uint8_t>(second >> (8 * i));
        }
        while (out.size() % 4) {
            out.push_back(0);
        }
        return true;
    }

    // An array field at its header; each element is rewritten by element (or copied when none).
    template <typename Element>
    bool array(std::size_t at, std::vector<std::uint8_t> &out, std::size_t &next, Element element) {
        field_extent field;
        if (!read_header(at, true, field) || field.length < 4) {
            return false;
        }
        next = field.end;
        return wrap(out, array_type, [&] {
            put_word(out, word(field.body));
            const std::size_t end = field.body + static_cast<std::size_t>(field.length);
            for (std::size_t item = field.body + 4; item < end;) {
                field_extent e;
                if (!read_header(item, false, e) || e.body + e.length > end) {
                    return false;
                }
                if (!element(e, out)) {
                    return false;
                }
                item = e.end;
            }
            return true;
        });
    }

    bool install_block(const field_extent &block, std::vector<std::uint8_t> &out, int depth) {
        if (depth > sis_max_depth) {
            return false;
        }
        return wrap(out, install_block_type, [&] {
            std::size_t at = block.body;
            std::size_t next = 0;
            // The files, as they are.
            field_extent files;
            if (!read_header(at, true, files)) {
                return false;
            }
            copy(at, files.end, out);
            at = files.end;
            // The embedded controllers, left out.
            field_extent controllers;
            if (!read_header(at, true, controllers) || controllers.length < 4) {
                return false;
            }
            const std::uint32_t element_type = word(controllers.body);
            wrap(out, array_type, [&] {
                put_word(out, element_type);
                return true;
            });
            at = controllers.end;
            // The conditional blocks, each with its own left out.
            return array(at, out, next, [&](const field_extent &branch, std::vector<std::uint8_t> &o) {
                return wrap(o, std::nullopt, [&] { return conditional(branch, o, depth + 1, true); });
            });
        });
    }

    // An if block's or else-if's body: its expression, its install block, and for an if block
    // its else-ifs.
    bool conditional(const field_extent &branch, std::vector<std::uint8_t> &out, int depth, bool with_else) {
        std::size_t at = branch.body;
        field_extent expression;
        if (!read_header(at, true, expression)) {
            return false;
        }
        copy(at, expression.end, out);
        at = expression.end;
        field_extent block;
        if (!read_header(at, true, block) || !install_block(block, out, depth)) {
            return false;
        }
        at = block.end;
        if (!with_else) {
            return true;
        }
        std::size_t next = 0;
        return array(at, out, next, [&](const field_extent &other, std::vector<std::uint8_t> &o) {
            return wrap(o, std::nullopt, [&] { return conditional(other, o, depth + 1, false); });
        });
    }

    std::span<const std::uint8_t> bytes_;
};

} // namespace

std::optional<std::vector<std::uint8_t>> own_controller_bytes(std::span<const std::uint8_t> body) {
    std::optional<std::vector<std::uint8_t>> own = body_rewriter(body).run();
    if (!own || own->size() > 0x7FFFFFFFu) {
        return std::nullopt;
    }
    // Fields whose lengths say other than what the reader takes from them are not rewritten: the
    // own form must read back as a controller without embedded ones.
    auto stored = std::make_shared<std::vector<std::uint8_t>>(4 + own->size());
    const auto length = static_cast<std::uint32_t>(own->size());
    for (int i = 0; i < 4; i++) {
        (*stored)[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    std::copy(own->begin(), own->end(), stored->begin() + 4);
    sis_parser parser(std::make_shared<common::ro_buf_stream>(stored->data(), stored->size()));
    const std::optional<sis_controller> read = parse_sis_controller(parser, true);
    if (!read || !read->install_block.controllers.fields.empty()) {
        return std::nullopt;
    }
    return own;
}

} // namespace ulmaro::loader
