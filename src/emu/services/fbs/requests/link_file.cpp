/*
 * Turns the text of a font folder's link.ini into typeface groups and hands them to the font
 * store. Control runs one way: the file is read whole under a size limit, its bytes are decoded to
 * UTF-16, the text is split into lines and colon-separated tokens, and the finished groups are
 * registered in turn. Nothing reaches the store until the whole text is parsed, so a file that
 * cannot be read or decoded adds no group.
 */
#include "services/fbs/requests/link_file.h"

#include <stdexcept>
#include <unordered_map>

#include "common/cvt.h"
#include "common/log.h"
#include "services/fbs/requests/font_store.h"
#include "vfs/io_system.h"

namespace ulmaro {

namespace {

bool starts_with(const std::u16string &text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

// A token of blanks alone gives an empty string: the first loop brings begin up to end, and the
// second then has nothing to cut.
std::u16string trim(const std::u16string &token) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    std::size_t begin = 0;
    std::size_t end = token.size();
    while (begin < end && blank(token[begin])) {
        begin++;
    }
    while (end > begin && blank(token[end - 1])) {
        end--;
    }
    return token.substr(begin, end - begin);
}

} // namespace

std::optional<std::u16string> decode_link_file_text(const std::vector<std::uint8_t> &bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string text;
        text.reserve((bytes.size() - 2) / 2);
        // Only whole pairs are taken, so an odd last byte is dropped: FF FE 41 00 42 decodes to
        // "A".
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
        return text;
    }
    try {
        return common::utf8_to_utf16(std::string(bytes.begin(), bytes.end()));
    } catch (const std::range_error &) {
        return std::nullopt;
    }
}

std::vector<linked_typeface_group> parse_link_file(const std::u16string &text) {
    std::vector<linked_typeface_group> groups;
    std::unordered_map<std::u16string, std::size_t> group_positions;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        // Either line ending works: CR LF leaves an empty line between its two characters, which
        // is skipped below. On the last line pos moves past the text's size, which ends the loop.
        const std::size_t stop = text.find_first_of(u"\r\n", pos);
        const std::size_t line_end = stop == std::u16string::npos ? text.size() : stop;
        const std::u16string line = text.substr(pos, line_end - pos);
        pos = line_end + 1;
        if (line.empty() || line.find(u'[') != std::u16string::npos) {
            continue;
        }
        std::u16string group;
        std::optional<std::u16string> typeface;
        bool canonical = false;
        std::size_t from = 0;
        // The keyword tests come before the typeface fallback, so the first token matching none of
        // them is the line's typeface and later ones are ignored. "FNSans:Foo:CANONICAL=1" gives
        // group "Sans", typeface "Foo" and canonical true.
        while (from <= line.size()) {
            const std::size_t colon = line.find(u':', from);
            const std::size_t to = colon == std::u16string::npos ? line.size() : colon;
            const std::u16string token = trim(line.substr(from, to - from));
            from = to + 1;
            if (token.empty() || starts_with(token, u"GROUP")) {
                continue;
            }
            if (starts_with(token, u"CANONICAL")) {
                canonical = token.find(u'1') != std::u16string::npos;
            } else if (starts_with(token, u"FN")) {
                group = token.substr(2);
            } else if (token == u"REGULAR" || token == u"BOLD" || starts_with(token, u"SN")) {
                continue;
            } else if (!typeface) {
                typeface = token;
            }
        }
        if (group.empty() || !typeface) {
            continue;
        }
        // The map holds indexes, not pointers, because push_back may move the groups. A known name
        // keeps its old index, so its lines need not be adjacent.
        const auto [position, added] = group_positions.emplace(group, groups.size());
        if (added) {
            groups.push_back({group, {}, 0});
        }
        linked_typeface_group &found = groups[position->second];
        found.typefaces.push_back(*typeface);
        // The last line marked canonical wins; with none marked the index stays 0, the group's
        // first typeface.
        if (canonical) {
            found.canonical_index = found.typefaces.size() - 1;
        }
    }
    return groups;
}

void load_linked_typefaces(font_store &store, io_system &io, const common::guest_path &folder) {
    const common::guest_path path(folder.text() + u"link.ini");
    std::unique_ptr<file> f = io.open_path(path, read_mode | bin_mode);
    if (!f) {
        return;
    }
    const std::uint64_t size = f->size();
    // Checked before the buffer is allocated; the limit also keeps the size within the signed
    // 32-bit count passed to read.
    if (size == 0 || size > link_file_max_size) {
        if (size != 0) {
            LOG_WARN(service_fbs, "Link file {} is over {} bytes, skipped", path.string(), link_file_max_size);
        }
        f->close();
        return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const std::uint64_t got = f->read(bytes.data(), 1, static_cast<std::int32_t>(size));
    f->close();
    // A short read drops the file rather than parsing a buffer whose tail is still zeros.
    if (got != size) {
        return;
    }
    const std::optional<std::u16string> text = decode_link_file_text(bytes);
    if (!text) {
        LOG_WARN(service_fbs, "Link file {} is neither UTF-16 nor UTF-8, skipped", path.string());
        return;
    }
    for (const linked_typeface_group &group : parse_link_file(*text)) {
        if (store.add_linked_typeface(group.name, group.typefaces, group.canonical_index)) {
            LOG_TRACE(service_fbs, "Registered linked typeface {} from {}", common::utf16_to_utf8_replacing(group.name),
                path.string());
        }
    }
}

} // namespace ulmaro
