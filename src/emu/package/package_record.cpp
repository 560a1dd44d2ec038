/*
 * Moves installed-package records to and from their stored bytes and judges the target paths a
 * package names. Each absorb routine passes its fields to the serializer in stored order, and the
 * serializer's mode decides whether they are written, read or measured, so one sequence serves all
 * three. package_record::absorb runs the token first, then the format numbers, on which its last
 * three lists depend. Lists go through absorb_list, whose minimum item sizes are sums of what the
 * item routines store. Changing the order or width of a field in any of them changes the file
 * format.
 */
#include "package/package_record.h"

#include "common/chunkyseri.h"
#include "utils/externalize.h"

#include <cwctype>
#include <stdexcept>

namespace ulmaro::manager {

namespace {

using common::chunkyseri_mode;

bool reading(const common::chunkyseri &seri) {
    return seri.mode == chunkyseri_mode::reading;
}

// A count, then the items. Reading refuses a count that the bytes left could not hold at
// min_item_size bytes an item, so a damaged count never sizes a list beyond its data.
template <typename T, typename Absorb>
void absorb_list(common::chunkyseri &seri, std::vector<T> &items, std::uint64_t min_item_size, Absorb absorb_item) {
    std::uint32_t count = static_cast<std::uint32_t>(items.size());
    seri.absorb(count);
    if (reading(seri)) {
        // The product is taken in 64 bits, so a count of 0xFFFFFFFF cannot wrap round to a small
        // one. Ten files of at least 31 bytes need 310 bytes; with 300 left the read fails here,
        // before the list is resized.
        if (seri.failed || std::uint64_t{count} * min_item_size > seri.bytes_left()) {
            seri.failed = true;
            return;
        }
        items.resize(count);
    }
    for (T &item : items) {
        absorb_item(item);
    }
}

void absorb_words(common::chunkyseri &seri, std::vector<std::uint32_t> &words) {
    absorb_list(seri, words, 4, [&](std::uint32_t &word) { seri.absorb(word); });
}

void absorb_texts(common::chunkyseri &seri, std::vector<std::u16string> &texts) {
    absorb_list(seri, texts, 1, [&](std::u16string &text) { epoc::absorb_des_string16(text, seri); });
}

// The packed version, stored three times; a read fills the whole version each time.
void absorb_packed_version(common::chunkyseri &seri, package_version &version) {
    // Twelve bytes in all, which the minimum sizes of controllers and dependencies include. On a
    // read the last copy is the one that stays.
    for (int i = 0; i < 3; i++) {
        seri.absorb(version);
    }
}

} // namespace

void package_entry::absorb(common::chunkyseri &seri) {
    seri.absorb(uid);
    epoc::absorb_des_string16(package_name, seri);
    epoc::absorb_des_string16(vendor_name, seri);
    seri.absorb(index);
}

void package_hash::absorb(common::chunkyseri &seri) {
    // Set ahead of the absorb, so a write or a measure carries 1 whatever the field held, while a
    // read replaces it with the stored value.
    algorithm = 1;
    seri.absorb(algorithm);
    epoc::absorb_des_string8(data, seri);
}

// At least 21 bytes: 12 of version, 4 of number, 4 of hash algorithm and 1 for an empty hash
// string. package_record::absorb_token passes that sum to absorb_list.
void controller_info::absorb(common::chunkyseri &seri) {
    absorb_packed_version(seri, version);
    seri.absorb(number);
    hash.absorb(seri);
}

void package_dependency::absorb(common::chunkyseri &seri) {
    seri.absorb(uid);
    absorb_packed_version(seri, from_version);
    absorb_packed_version(seri, to_version);
}

void package_property::absorb(common::chunkyseri &seri) {
    seri.absorb(key);
    seri.absorb(value);
}

void file_description::absorb(common::chunkyseri &seri) {
    // The path goes through a plain string, as the serializer needs one it can overwrite; it
    // becomes a guest path again only on a read, after the NUL check.
    std::u16string text = target.text();
    epoc::absorb_des_string16(text, seri);
    if (reading(seri)) {
        if (text.find(u'\0') != std::u16string::npos) {
            // No path holds a NUL: the record is damaged from here on.
            seri.failed = true;
            target = common::guest_path();
        } else {
            target = common::guest_path(std::move(text));
        }
    }
    epoc::absorb_des_string16(mime_type, seri);
    seri.absorb(operation);
    seri.absorb(operation_options);
    hash.absorb(seri);
    seri.absorb(length);
    seri.absorb(index);
    seri.absorb(sid);
}

bool file_description::has_valid_target() const {
    const std::u16string &t = target.text();
    const std::size_t n = t.size();
    // Also what makes the reads of the first three characters below valid.
    if (n < 3 || n > 256) {
        return false;
    }
    const auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    if (!std::iswalpha(static_cast<wint_t>(t[0])) || t[1] != u':' || !separator(t[2])) {
        return false;
    }
    // Starts at the separator after the colon, so the first component is checked like the others.
    // In "C:\a\..\b" the separator at 4 is followed by dots at 5 and 6, and the target is refused;
    // a final separator passes.
    for (std::size_t i = 2; i < n; i++) {
        if (!separator(t[i])) {
            continue;
        }
        if (i + 1 < n && separator(t[i + 1])) {
            return false;
        }
        if (i + 2 < n && t[i + 1] == u'.' && t[i + 2] == u'.') {
            return false;
        }
    }
    std::u16string lower(t);
    for (char16_t &c : lower) {
        c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    }
    if (lower.find(u":\\sys\\bin") == std::u16string::npos) {
        return true;
    }
    // A separator is sure to be found, since the third character is one. Lower-casing goes
    // character by character, so the position holds in the original text too.
    const std::size_t last = lower.find_last_of(u"\\/");
    for (std::size_t i = last; i < n; i++) {
        if (t[i] > 0x7F) {
            return false;
        }
    }
    return true;
}

// The empty test comes first, because a default or damaged target has no first character to look
// at.
bool is_rom_drive_target(const common::guest_path &target) {
    return !target.empty() && std::towlower(static_cast<wint_t>(target.text()[0])) == L'z';
}

std::optional<common::guest_path> package_path(std::u16string_view text) {
    if (text.find(u'\0') != std::u16string_view::npos) {
        return std::nullopt;
    }
    return common::guest_path(text);
}

// The padding is not absorbed, which is why 40 bytes in memory are 36 in the file: 4 + 4 + 8 + 8 +
// 4 + 8.
void status_block::absorb(common::chunkyseri &seri) {
    seri.absorb(status_1);
    seri.absorb(status_2);
    seri.absorb(time_1);
    seri.absorb(time_2);
    seri.absorb(flag);
    seri.absorb(time_3);
}

void package_record::absorb_token(common::chunkyseri &seri) {
    package_entry::absorb(seri);
    seri.absorb(drives);
    seri.absorb(drive_state);
    absorb_words(seri, sids);
    absorb_list(seri, controllers, 21, [&](controller_info &c) { c.absorb(seri); });
    // Here the version is stored as three full words, unlike the packed version of controllers and
    // dependencies. A read narrows them back to 8, 8 and 16 bits.
    std::uint32_t parts[3] = {version.major, version.minor, version.build};
    for (std::uint32_t &part : parts) {
        seri.absorb(part);
    }
    if (reading(seri)) {
        version.major = static_cast<std::uint8_t>(parts[0]);
        version.minor = static_cast<std::uint8_t>(parts[1]);
        version.build = static_cast<std::uint16_t>(parts[2]);
    }
    seri.absorb(token_flag);
    seri.absorb(install_drive_mask);
    seri.absorb(token_reserved_1);
    seri.absorb(token_reserved_2);
}

// 5.3, the default of a new record, answers false; 5.4 and 6.0 answer true. On a read it may be
// asked only once both format numbers are in.
bool package_record::has_extended_lists() const {
    return format_major > 5 || (format_major == 5 && format_minor > 3);
}

void package_record::absorb(common::chunkyseri &seri) {
    absorb_token(seri);
    seri.absorb(format_major);
    seri.absorb(format_minor);
    epoc::absorb_des_string16(vendor_text, seri);
    seri.absorb(install_type);
    seri.absorb(in_rom);
    if (reading(seri)) {
        // Any stored value but 1 becomes 0, so later tests see just the two values.
        in_rom = in_rom == 1 ? 1 : 0;
    }
    seri.absorb(status_flag_3);
    seri.absorb(status_flag_1);
    seri.absorb(status_level);
    seri.absorb(status_word);
    seri.absorb(install_time);
    absorb_list(seri, dependencies, 28, [&](package_dependency &d) { d.absorb(seri); });
    absorb_list(seri, embedded_packages, 10, [&](package_entry &e) { e.absorb(seri); });
    absorb_list(seri, properties, 8, [&](package_property &p) { p.absorb(seri); });
    absorb_list(seri, files, 31, [&](file_description &f) { f.absorb(seri); });
    status_block.absorb(seri);
    absorb_words(seri, index_list);
    seri.absorb(removable);
    seri.absorb(status_flag_2);
    if (has_extended_lists()) {
        absorb_words(seri, languages);
        absorb_texts(seri, name_list);
        absorb_texts(seri, vendor_names);
    }
}

// The registry keeps its records in memory without their file lists, so this gives 0 for them; the
// sum needs a record read back from its file.
std::uint64_t package_record::files_size() const {
    std::uint64_t total = 0;
    for (const file_description &f : files) {
        total += f.length;
    }
    return total;
}

std::vector<std::uint8_t> serialize_record(package_record &record) {
    // The measuring pass has no buffer and only counts, and its result sizes the one the writing
    // pass fills. The record must not change between the two.
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    record.absorb(measure);
    std::vector<std::uint8_t> bytes(measure.used_size());
    common::chunkyseri write(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
    record.absorb(write);
    bytes.resize(write.used_size());
    return bytes;
}

} // namespace ulmaro::manager
