#include "services/centralrepo/cenrep_text.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale.h>

#include "common/cvt.h"
#include "common/log.h"
#include "common/text_file_reader.h"
#include "services/centralrepo/central_repo.h"

namespace ulmaro::service {

namespace {

bool is_blank(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == u' ';
}

bool is_decimal(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The value of a digit in bases up to 16, or 16 for anything else.
std::uint32_t digit_value(char16_t c) {
    if (is_decimal(c)) {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return 16;
}

std::string lowered(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Reals are read in the C locale whatever locale the frontend set: "1.5" is one and a half.
locale_t c_numeric_locale() {
    static const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return made;
}

bool read_text(const std::string &path, std::u16string &text) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > central_repo_max_file_size) {
        LOG_ERROR(service_cenrep, "Repository text of {} bytes is larger than any repository, skipping: {}", size, path);
        return false;
    }
    common::text_file_reader reader(path);
    if (reader.failed()) {
        return false;
    }
    if (reader.encoding() == common::text_file_reader::narrow) {
        std::string line;
        while (reader.get_line(line)) {
            for (const char c : line) {
                text += static_cast<char16_t>(static_cast<unsigned char>(c));
            }
            text += u'\n';
        }
    } else {
        std::u16string line;
        while (reader.get_line_u16(line)) {
            text += line;
            text += u'\n';
        }
    }
    if (!text.empty() && text[0] == u'\uFEFF') {
        text.erase(0, 1);
    }
    return true;
}

// The character a backslash gives before c.
char16_t escaped(char16_t c) {
    switch (c) {
    case u'a':
        return 0x07;
    case u'b':
        return 0x08;
    case u'f':
        return 0x0C;
    case u'n':
        return 0x0A;
    case u'r':
        return 0x0D;
    case u'v':
        return 0x0B;
    case u't':
        return 0x09;
    case u'0':
        return 0x00;
    default:
        return c;
    }
}

bool read_string_value(cenrep_text_cursor &cursor, std::u16string &value) {
    std::u16string &text = cursor.text;
    const bool quoted = !cursor.at_end() && (text[cursor.pos] == u'"' || text[cursor.pos] == u'\'');
    const char16_t quote = quoted ? text[cursor.pos++] : 0;
    while (true) {
        if (cursor.at_end()) {
            return !quoted;
        }
        const char16_t c = text[cursor.pos];
        if (quoted && c == quote) {
            cursor.pos++;
            return true;
        }
        if (!quoted && is_blank(c)) {
            return true;
        }
        cursor.pos++;
        if (c == u'\\') {
            if (cursor.at_end()) {
                return !quoted;
            }
            value += escaped(text[cursor.pos++]);
        } else {
            value += c;
        }
    }
}

bool read_int_value(cenrep_text_cursor &cursor, central_repo_entry_variant &value) {
    if (cursor.at_end() || cursor.text[cursor.pos] != u'-') {
        std::uint32_t number = 0;
        if (!cursor.read_number(number)) {
            return false;
        }
        value.intd = static_cast<std::int32_t>(number);
        return true;
    }
    cursor.pos++;
    std::uint32_t magnitude = 0;
    std::size_t digits = 0;
    for (; !cursor.at_end() && is_decimal(cursor.text[cursor.pos]); cursor.pos++, digits++) {
        magnitude = magnitude * 10 + (cursor.text[cursor.pos] - u'0');
    }
    value.intd = static_cast<std::int32_t>(0u - magnitude);
    return digits != 0;
}

bool read_real_value(cenrep_text_cursor &cursor, central_repo_entry_variant &value) {
    const std::string token = narrow_to_ascii(cursor.read_token());
    if (token.empty()) {
        return false;
    }
    char *end = nullptr;
    value.reald = strtod_l(token.c_str(), &end, c_numeric_locale());
    return end != token.c_str();
}

bool read_binary_value(cenrep_text_cursor &cursor, central_repo_entry_variant &value) {
    const std::u16string token = cursor.read_token();
    if (token == u"-") {
        return true;
    }
    if (token.empty() || token.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < token.size(); i += 2) {
        const std::uint32_t high = digit_value(token[i]);
        const std::uint32_t low = digit_value(token[i + 1]);
        if (high > 15 || low > 15) {
            return false;
        }
        value.strd += static_cast<char>(high * 16 + low);
    }
    return true;
}

bool read_value(cenrep_text_cursor &cursor, const std::string &type, central_repo_entry_variant &value) {
    if (type == "int") {
        value.etype = central_repo_entry_type::integer;
        return read_int_value(cursor, value);
    }
    if (type == "real") {
        value.etype = central_repo_entry_type::real;
        return read_real_value(cursor, value);
    }
    value.etype = central_repo_entry_type::string;
    if (type == "binary") {
        return read_binary_value(cursor, value);
    }
    std::u16string text;
    if (!read_string_value(cursor, text)) {
        return false;
    }
    if (type == "string8") {
        // An unpaired surrogate, which UTF-8 cannot carry, becomes U+FFFD.
        value.strd = common::utf16_to_utf8_replacing(text);
    } else {
        for (const char16_t unit : text) {
            value.strd += static_cast<char>(unit & 0xFF);
            value.strd += static_cast<char>(unit >> 8);
        }
    }
    return true;
}

bool is_known_type(const std::string &type) {
    return type == "int" || type == "real" || type == "string" || type == "string8" || type == "binary";
}

void read_setting(cenrep_text_cursor &cursor, central_repo &repo) {
    std::uint32_t key = 0;
    if (!cursor.read_number(key)) {
        LOG_ERROR(service_cenrep, "Setting of repo 0x{:X} has an invalid key, skipping it", repo.uid);
        cursor.skip_line();
        return;
    }
    cursor.skip_spaces_and_tabs();
    const std::string type = lowered(narrow_to_ascii(cursor.read_token()));
    if (!is_known_type(type)) {
        LOG_ERROR(service_cenrep, "Setting 0x{:X} of repo 0x{:X} has unknown type {}, skipping it", key, repo.uid, type);
        cursor.skip_line();
        return;
    }
    cursor.skip_spaces_and_tabs();
    const std::size_t value_start = cursor.pos;
    central_repo_entry_variant value;
    if (!read_value(cursor, type, value)) {
        cursor.pos = value_start;
        LOG_ERROR(service_cenrep, "Setting 0x{:X} of repo 0x{:X} has an invalid {} value, skipping it", key, repo.uid,
            type);
        cursor.skip_line();
        return;
    }
    cursor.skip_spaces_and_tabs();
    std::uint32_t meta = 0;
    const bool line_ends = cursor.at_end() || cursor.text[cursor.pos] == u'\r' || cursor.text[cursor.pos] == u'\n';
    if (!line_ends && cursor.read_number(meta)) {
        repo.add_new_entry_with_meta(key, value, meta);
    } else {
        repo.add_new_entry(key, value);
    }
    cursor.skip_line();
}

} // namespace

std::string narrow_to_ascii(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char16_t unit : text) {
        out += unit > 127 ? '?' : static_cast<char>(unit);
    }
    return out;
}

void cenrep_text_cursor::skip_blanks() {
    while (!at_end() && is_blank(text[pos])) {
        pos++;
    }
}

void cenrep_text_cursor::skip_spaces_and_tabs() {
    while (!at_end() && (text[pos] == u' ' || text[pos] == u'\t')) {
        pos++;
    }
}

void cenrep_text_cursor::skip_line() {
    const std::size_t feed = text.find(u'\n', pos);
    pos = feed == std::u16string::npos ? text.size() : feed + 1;
}

void cenrep_text_cursor::skip_blanks_and_comments() {
    while (true) {
        skip_blanks();
        if (at_end() || text[pos] != u'#') {
            return;
        }
        skip_line();
    }
}

bool cenrep_text_cursor::read_number(std::uint32_t &value) {
    const std::size_t start = pos;
    std::uint32_t base = 10;
    if (pos + 1 < text.size() && text[pos] == u'0' && (text[pos + 1] == u'x' || text[pos + 1] == u'X')) {
        base = 16;
        pos += 2;
    }
    std::uint32_t result = 0;
    std::size_t digits = 0;
    for (; !at_end() && digit_value(text[pos]) < base; pos++, digits++) {
        result = result * base + digit_value(text[pos]);
    }
    if (digits == 0) {
        pos = start;
        return false;
    }
    value = result;
    return true;
}

std::u16string cenrep_text_cursor::read_token() {
    const std::size_t start = pos;
    while (!at_end() && !is_blank(text[pos])) {
        pos++;
    }
    return text.substr(start, pos - start);
}

bool cenrep_text_cursor::expect_keyword(std::string_view keyword) {
    const std::size_t start = pos;
    skip_blanks_and_comments();
    if (lowered(narrow_to_ascii(read_token())) == keyword) {
        return true;
    }
    pos = start;
    return false;
}

bool cenrep_text_cursor::skip_to_main_section() {
    while (true) {
        const std::size_t before = pos;
        skip_blanks_and_comments();
        if (at_end()) {
            return false;
        }
        if (lowered(narrow_to_ascii(read_token())) == "[main]") {
            pos = before;
            return true;
        }
    }
}

bool parse_default_meta_section(cenrep_text_cursor &cursor, central_repo &repo, const std::string &path) {
    cursor.skip_blanks_and_comments();
    cursor.read_number(repo.default_meta);
    std::vector<central_repo_meta_range> ranges = repo.meta_ranges();
    while (true) {
        cursor.skip_blanks_and_comments();
        central_repo_meta_range range;
        if (cursor.at_end() || !cursor.read_number(range.low_key)) {
            return repo.set_meta_ranges(std::move(ranges));
        }
        cursor.skip_blanks();
        if (!cursor.at_end() && is_decimal(cursor.text[cursor.pos])) {
            if (!cursor.read_number(range.high_key)) {
                LOG_ERROR(service_cenrep, "Invalid end of metadata range in {}", path);
                return false;
            }
        } else {
            cursor.skip_blanks_and_comments();
            const std::size_t word_start = cursor.pos;
            while (!cursor.at_end() && !is_blank(cursor.text[cursor.pos]) && cursor.text[cursor.pos] != u'=') {
                cursor.pos++;
            }
            const std::u16string_view word(cursor.text.data() + word_start, cursor.pos - word_start);
            if (lowered(narrow_to_ascii(word)) != "mask") {
                LOG_ERROR(service_cenrep, "Missing 'mask' keyword in metadata section of {}", path);
                return false;
            }
            cursor.skip_blanks();
            if (cursor.at_end() || cursor.text[cursor.pos] != u'=') {
                LOG_ERROR(service_cenrep, "Missing '=' after 'mask' in metadata section of {}", path);
                return false;
            }
            cursor.pos++;
            cursor.skip_blanks();
            if (!cursor.read_number(range.key_mask)) {
                LOG_ERROR(service_cenrep, "Invalid metadata mask in {}", path);
                return false;
            }
        }
        cursor.skip_blanks();
        if (!cursor.read_number(range.default_meta)) {
            LOG_ERROR(service_cenrep, "Metadata range without a default value in {}", path);
            return false;
        }
        ranges.push_back(range);
    }
}

bool parse_cenrep_ini_file(const std::string &path, central_repo &repo) {
    cenrep_text_cursor cursor;
    if (!read_text(path, cursor.text)) {
        return false;
    }
    if (!cursor.expect_keyword("cenrep")) {
        return false;
    }
    if (!cursor.expect_keyword("version")) {
        LOG_ERROR(service_cenrep, "Central repo INI {} declares no version", path);
        return false;
    }
    cursor.skip_blanks();
    std::uint32_t version = 0;
    if (!cursor.read_number(version)) {
        LOG_ERROR(service_cenrep, "Central repo INI {} declares an invalid version", path);
        return false;
    }
    repo.version = static_cast<std::uint8_t>(version);
    if (cursor.expect_keyword("protected")) {
        repo.protected_flag = 1;
    }

    repo.owner_uid = repo.uid;
    if (cursor.expect_keyword("[owner]")) {
        cursor.skip_blanks_and_comments();
        if (!cursor.read_number(repo.owner_uid)) {
            LOG_ERROR(service_cenrep, "Central repo INI {} has an invalid owner UID", path);
        }
    }

    if (cursor.expect_keyword("[timestamp]")) {
        cursor.skip_blanks_and_comments();
        const std::size_t start = cursor.pos;
        std::uint64_t stamp = 0;
        for (; !cursor.at_end() && is_decimal(cursor.text[cursor.pos]); cursor.pos++) {
            stamp = stamp * 10 + (cursor.text[cursor.pos] - u'0');
        }
        if (cursor.pos != start && !cursor.at_end() && is_blank(cursor.text[cursor.pos])) {
            repo.timestamp = stamp;
        } else {
            cursor.pos = start;
            cursor.read_token();
        }
    }

    if (cursor.expect_keyword("[defaultmeta]") && !parse_default_meta_section(cursor, repo, path)) {
        return false;
    }
    if (cursor.expect_keyword("[platsec]")) {
        cursor.skip_to_main_section();
    }
    if (!cursor.expect_keyword("[main]") && !(cursor.skip_to_main_section() && cursor.expect_keyword("[main]"))) {
        LOG_ERROR(service_cenrep, "Central repo INI {} has no main section", path);
        return false;
    }

    while (true) {
        cursor.skip_blanks_and_comments();
        if (cursor.at_end() || cursor.text[cursor.pos] == u'[') {
            return true;
        }
        read_setting(cursor, repo);
    }
}

} // namespace ulmaro::service
