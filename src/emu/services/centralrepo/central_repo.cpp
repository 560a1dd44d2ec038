/*
 * Keeps one repository's settings in a vector with a hash index of positions beside it, so
 * insertion order survives while a lookup by key avoids a scan. Insertions and replacements go
 * through append and replace_entries, which keep the index in step. Metadata ranges are turned
 * into sorted key segments plus one hash table per mask, and a setting added without metadata
 * takes its default from whichever of the two finds the earlier range. absorb_cre walks the binary
 * layout in one order for all modes; write_changes runs it twice, to size a buffer and then to
 * fill it.
 */
#include "services/centralrepo/central_repo.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "common/chunkyseri.h"
#include "common/crc.h"
#include "common/cvt.h"
#include "common/log.h"
#include "common/strings.h"
#include "system/device_manager.h"
#include "utils/externalize.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

using common::chunkyseri;
using common::chunkyseri_mode;

// The bytes in front of the version field: three UID words, the checksum and this offset itself, 5
// * 4 = 20.
constexpr std::uint32_t cre_data_offset = 20;
// The smallest a stored record can be: a count that needs more bytes than remain is refused
// before anything is sized for it.
constexpr std::uint64_t policy_descriptor_size = 9;
// Three 32-bit keys and two policies: 12 + 18 = 30 bytes.
constexpr std::uint64_t policy_record_min_size = 12 + 2 * policy_descriptor_size;
// Key 4, metadata 4 and type 1: a setting of unknown type has no value bytes, so 9 is the true
// minimum.
constexpr std::uint64_t setting_min_size = 9;

// A list's count, checked against what remains when reading.
bool absorb_count(chunkyseri &seri, std::uint32_t &count, std::uint64_t min_record_size) {
    seri.absorb(count);
    if (seri.mode != chunkyseri_mode::reading) {
        return true;
    }
    // The product is taken at 64 bits: a count of 0x10000000 with records of 16 bytes would wrap
    // to 0 in 32 bits and pass.
    if (seri.failed || std::uint64_t{count} * min_record_size > seri.bytes_left()) {
        seri.failed = true;
        return false;
    }
    return true;
}

// A policy as a descriptor string of its 8 bytes; any other length fails the read.
void absorb_policy(chunkyseri &seri, epoc::security_policy &policy) {
    // Filled from the policy in every mode: writing and measuring need these bytes, and reading
    // replaces them.
    std::string bytes(reinterpret_cast<const char *>(&policy), sizeof(policy));
    epoc::absorb_des_string8(bytes, seri);
    if (seri.mode != chunkyseri_mode::reading || seri.failed) {
        return;
    }
    if (bytes.size() != sizeof(policy)) {
        seri.failed = true;
        return;
    }
    std::memcpy(&policy, bytes.data(), sizeof(policy));
}

void absorb_policy_list(chunkyseri &seri, std::vector<central_repo_policy_range> &list) {
    std::uint32_t count = static_cast<std::uint32_t>(list.size());
    if (!absorb_count(seri, count, policy_record_min_size)) {
        return;
    }
    // Changes the size only when reading; otherwise the count came from this list.
    list.resize(count);
    for (central_repo_policy_range &range : list) {
        seri.absorb(range.low_key);
        seri.absorb(range.high_key);
        seri.absorb(range.key_mask);
        absorb_policy(seri, range.read_policy);
        absorb_policy(seri, range.write_policy);
    }
}

// The type byte of a setting: 0 integer, 1 real, 2 string; none for anything else.
std::uint8_t type_byte_of(central_repo_entry_type type) {
    // Integer 1, real 2 and string 3 are stored as 0, 1 and 2. A setting without a type is written
    // as 0xFF, whatever unknown byte it was read from, and reads back as none.
    return type == central_repo_entry_type::none ? 0xFF : static_cast<std::uint8_t>(static_cast<std::uint32_t>(type) - 1);
}
central_repo_entry_type type_of_byte(std::uint8_t byte) {
    return byte <= 2 ? static_cast<central_repo_entry_type>(byte + 1) : central_repo_entry_type::none;
}

void absorb_setting(chunkyseri &seri, central_repo_entry &entry) {
    seri.absorb(entry.key);
    seri.absorb(entry.metadata);
    std::uint8_t type = type_byte_of(entry.data.etype);
    seri.absorb(type);
    // The type just read must be in place before the switch, which picks the value field by it.
    // Clearing the variant first leaves the members of the other types at their defaults.
    if (seri.mode == chunkyseri_mode::reading) {
        entry.data = central_repo_entry_variant{};
        entry.data.etype = type_of_byte(type);
        entry.not_persisted = false;
    }
    switch (entry.data.etype) {
    case central_repo_entry_type::integer:
        seri.absorb(entry.data.intd);
        break;
    case central_repo_entry_type::real:
        seri.absorb(entry.data.reald);
        break;
    case central_repo_entry_type::string:
        epoc::absorb_des_string8(entry.data.strd, seri);
        break;
    case central_repo_entry_type::none:
        break;
    }
}

std::string hex_uid(std::uint32_t uid) {
    return fmt::format("{:x}", uid);
}

} // namespace

bool central_repo_entry_variant::same_value(const central_repo_entry_variant &other) const {
    if (etype != other.etype) {
        return false;
    }
    switch (etype) {
    case central_repo_entry_type::integer:
        return intd == other.intd;
    case central_repo_entry_type::real:
        return reald == other.reald;
    case central_repo_entry_type::string:
        return strd == other.strd;
    case central_repo_entry_type::none:
        return true;
    }
    return false;
}

central_repo_entry *central_repo::find_entry(std::uint32_t key) {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second];
}

// Sweeps the keys from low to high to find which range comes first in each stretch. Ranges 10-20
// (position 0) and 5-30 (position 1) give segments starting at 5 (held by 1), 10 (by 0), 21 (by 1)
// and 31 (by none). Everything is built in locals, so a refusal leaves the members alone.
bool central_repo::set_meta_ranges(std::vector<central_repo_meta_range> ranges) {
    std::vector<meta_mask_group> masks;
    std::unordered_map<std::uint32_t, std::size_t> group_of_mask;
    // Where ranges by keys begin (+) and end (-), at 64 bits: a range may end at the last key.
    std::vector<std::pair<std::uint64_t, std::int64_t>> edges;
    for (std::size_t i = 0; i < ranges.size(); i++) {
        const central_repo_meta_range &range = ranges[i];
        const auto position = static_cast<std::uint32_t>(i);
        if (range.low_key <= range.high_key) {
            // The position is stored plus one because 0 has no sign: range 0 begins as +1 and ends
            // as -1.
            edges.emplace_back(range.low_key, static_cast<std::int64_t>(i) + 1);
            edges.emplace_back(std::uint64_t{range.high_key} + 1, -static_cast<std::int64_t>(i) - 1);
        }
        // A low key with bits outside its mask is never given by the mask.
        if (range.key_mask == 0 || (range.low_key & ~range.key_mask) != 0) {
            continue;
        }
        auto [group, added] = group_of_mask.emplace(range.key_mask, masks.size());
        if (added) {
            if (masks.size() >= central_repo_max_meta_masks) {
                LOG_ERROR(service_cenrep, "Repository 0x{:X} has more than {} metadata masks", uid,
                    central_repo_max_meta_masks);
                return false;
            }
            // Groups are added as their first range turns up, so their first positions ascend;
            // get_default_meta_for_new_key relies on that order to stop early.
            masks.push_back({range.key_mask, position, {}});
        }
        // emplace keeps what is there: when ranges 2 and 5 share both mask and low key, 2 stays,
        // as the earlier range wins.
        masks[group->second].by_low.emplace(range.low_key, position);
    }
    std::sort(edges.begin(), edges.end());
    std::vector<meta_segment> segments;
    std::set<std::uint32_t> open;
    for (std::size_t i = 0; i < edges.size();) {
        const std::uint64_t at = edges[i].first;
        // All edges at one key are applied before the open set is looked at, so a range ending
        // where another begins gives no segment in between.
        for (; i < edges.size() && edges[i].first == at; i++) {
            if (edges[i].second > 0) {
                open.insert(static_cast<std::uint32_t>(edges[i].second - 1));
            } else {
                open.erase(static_cast<std::uint32_t>(-edges[i].second - 1));
            }
        }
        // Only ends of ranges that reach key 0xFFFFFFFF lie here, past the last key; no segment
        // can start there.
        if (at > 0xFFFFFFFFu) {
            break;
        }
        // The set is ordered, so its first element is the open range that comes earliest in the
        // file.
        const std::uint32_t first = open.empty() ? no_range : *open.begin();
        if (segments.empty() || segments.back().first != first) {
            segments.push_back({static_cast<std::uint32_t>(at), first});
        }
    }
    meta_ranges_ = std::move(ranges);
    meta_segments_ = std::move(segments);
    meta_masks_ = std::move(masks);
    return true;
}

std::uint32_t central_repo::get_default_meta_for_new_key(std::uint32_t key) const {
    std::uint32_t best = no_range;
    // Finds the first segment starting after the key; the one before it holds the key. A key below
    // the first segment keeps no_range.
    const auto after = std::upper_bound(meta_segments_.begin(), meta_segments_.end(), key,
        [](std::uint32_t wanted, const meta_segment &segment) { return wanted < segment.start; });
    if (after != meta_segments_.begin()) {
        best = std::prev(after)->first;
    }
    for (const meta_mask_group &group : meta_masks_) {
        // No later group can hold an earlier range either. With no_range as best, the largest
        // value, every group is tried.
        if (group.first >= best) {
            break;
        }
        // One lookup covers all ranges of the mask: key 0x1234 under mask 0xFF00 looks for low key
        // 0x1200.
        const auto found = group.by_low.find(key & group.mask);
        if (found != group.by_low.end() && found->second < best) {
            best = found->second;
        }
    }
    return best == no_range ? default_meta : meta_ranges_[best].default_meta;
}

bool central_repo::add_new_entry(std::uint32_t key, const central_repo_entry_variant &value) {
    return add_new_entry_with_meta(key, value, get_default_meta_for_new_key(key));
}

bool central_repo::add_new_entry_with_meta(std::uint32_t key, const central_repo_entry_variant &value,
    std::uint32_t meta) {
    if (index_.contains(key)) {
        return false;
    }
    append(central_repo_entry{key, value, meta, false});
    return true;
}

void central_repo::query_entries(std::uint32_t partial_key, std::uint32_t mask,
    std::vector<central_repo_entry *> &output, central_repo_entry_type type) {
    const std::uint32_t bits = partial_key & mask;
    if (bits == 0) {
        return;
    }
    for (central_repo_entry &entry : entries_) {
        if (entry.data.etype == type && (entry.key & bits) != 0) {
            output.push_back(&entry);
        }
    }
}

void central_repo::replace_entries(std::vector<central_repo_entry> entries) {
    entries_ = std::move(entries);
    // The old positions mean nothing for the new vector, so the index is built afresh.
    rebuild_index();
}

void central_repo::append(central_repo_entry entry) {
    // The size before the push is the position the entry will get. The caller must have ruled out
    // an existing key: emplace would keep the old position and the new entry could not be found.
    index_.emplace(entry.key, static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back(std::move(entry));
}

void central_repo::rebuild_index() {
    index_.clear();
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); i++) {
        index_.emplace(entries_[i].key, static_cast<std::uint32_t>(i));
    }
}

// The order of the calls is the file format, and a field moved here moves for reading and writing
// alike. Reading fills the members directly, so a result of -1 past the UID check can leave the
// repository partly overwritten.
std::int32_t central_repo::absorb_cre(chunkyseri &seri) {
    const bool reading = seri.mode == chunkyseri_mode::reading;
    std::uint32_t uids[3] = {cre_uid1, 0, cre_uid3};
    for (std::uint32_t &word : uids) {
        seri.absorb(word);
    }
    // Checked before any member is touched, so a file of another kind leaves the repository as it
    // was.
    if (reading && (seri.failed || uids[0] != cre_uid1 || uids[2] != cre_uid3)) {
        return -1;
    }
    const std::uint32_t written_uids[3] = {cre_uid1, 0, cre_uid3};
    std::uint32_t checksum = common::uid_checksum(written_uids);
    std::uint32_t data_offset = cre_data_offset;
    seri.absorb(checksum);
    seri.absorb(data_offset);
    // Must come before the fields that depend on it: the protected flag needs version 3 or more,
    // the default policy's high key and mask 2, and the extra keys 1.
    seri.absorb(version);
    seri.absorb(uid);
    if (version > 2) {
        seri.absorb(protected_flag);
    }
    seri.absorb(owner_uid);
    absorb_policy_list(seri, first_policy_ranges);
    absorb_policy_list(seri, second_policy_ranges);
    absorb_policy(seri, default_policy.read_policy);
    absorb_policy(seri, default_policy.write_policy);
    if (version > 1) {
        seri.absorb(default_policy.high_key);
        seri.absorb(default_policy.key_mask);
    }
    seri.absorb(default_meta);

    std::uint32_t range_count = static_cast<std::uint32_t>(meta_ranges_.size());
    if (absorb_count(seri, range_count, sizeof(central_repo_meta_range))) {
        // Works on a copy because the ranges may only change through set_meta_ranges, which
        // rebuilds the lookup tables with them. Too many masks thus fails the whole read.
        std::vector<central_repo_meta_range> ranges = meta_ranges_;
        ranges.resize(range_count);
        for (central_repo_meta_range &range : ranges) {
            seri.absorb(range);
        }
        if (reading && !seri.failed && !set_meta_ranges(std::move(ranges))) {
            seri.failed = true;
        }
    }
    seri.absorb(timestamp);

    if (reading) {
        std::uint32_t count = 0;
        if (absorb_count(seri, count, setting_min_size)) {
            // A key stored twice keeps its first setting, as in a text file: keys stay unique.
            std::vector<central_repo_entry> read;
            read.reserve(count);
            std::unordered_set<std::uint32_t> seen;
            for (std::uint32_t i = 0; i < count; i++) {
                central_repo_entry entry;
                absorb_setting(seri, entry);
                // A repeated setting is still read in full, since the next one starts after its
                // value; only then is it dropped.
                if (seen.insert(entry.key).second) {
                    read.push_back(std::move(entry));
                }
            }
            replace_entries(std::move(read));
        }
    } else {
        // Settings kept in memory only must be left out of the count as well, or a reader would
        // expect more records than follow.
        std::uint32_t count = 0;
        for (const central_repo_entry &entry : entries_) {
            count += entry.not_persisted ? 0 : 1;
        }
        seri.absorb(count);
        for (central_repo_entry &entry : entries_) {
            if (!entry.not_persisted) {
                absorb_setting(seri, entry);
            }
        }
    }

    if (version > 0) {
        std::uint32_t key_count = static_cast<std::uint32_t>(extra_keys.size());
        if (absorb_count(seri, key_count, 4)) {
            extra_keys.resize(key_count);
            for (std::uint32_t &key : extra_keys) {
                seri.absorb(key);
            }
        }
    }
    return reading && seri.failed ? -1 : 0;
}

bool central_repo::write_changes(io_system *io, device_manager *devices) {
    const device *current = devices ? devices->get_by_index(static_cast<std::uint8_t>(devices->current)) : nullptr;
    const std::u16string persists =
        std::u16string(1, static_cast<char16_t>(u'A' + drive)) + u":\\Private\\10202BE9\\persists\\";
    const std::u16string name = common::utf8_to_utf16(hex_uid(uid) + ".cre");
    // Tested before the firmware code is used, which names the device's folder in the final path.
    if (!current) {
        LOG_ERROR(service_cenrep, "Can't write CRE changes, opening {} failed (no current device)",
            common::utf16_to_utf8(persists + name));
        return false;
    }
    const common::guest_path final_path(
        persists + common::utf8_to_utf16(common::lowercase_string(current->firmware_code)) + u"\\" + name);
    // A name in the same folder as the final file, so the rename does not have to cross file
    // systems.
    const common::guest_path temp_path(final_path.text() + u".tmp");

    // The measure and the write run the same routine, so the buffer is exactly filled.
    chunkyseri measure(nullptr, 0, chunkyseri_mode::measuring);
    absorb_cre(measure);
    std::vector<std::uint8_t> bytes(measure.used_size());
    chunkyseri writer(bytes.data(), bytes.size(), chunkyseri_mode::writing);
    absorb_cre(writer);

    std::unique_ptr<file> out = io->open_path(temp_path, write_mode | bin_mode);
    if (!out) {
        LOG_ERROR(service_cenrep, "Can't write CRE changes, opening {} failed", final_path.string());
        return false;
    }
    // A short write counts as a failure too.
    bool written = out->write(bytes.data(), 1, static_cast<std::int32_t>(bytes.size())) == bytes.size();
    written = written && out->flush();
    // close stands on the left so that it runs even when the write or the flush has failed.
    written = out->close() && written;
    // The file object is gone before its path is renamed or removed.
    out.reset();

    if (written) {
        const std::optional<std::string> temp_host = io->host_path_of(temp_path);
        const std::optional<std::string> final_host = io->host_path_of(final_path);
        if (temp_host && final_host) {
            std::error_code failed;
            // Replaces an existing file, and reports an error through the code instead of
            // throwing.
            std::filesystem::rename(*temp_host, *final_host, failed);
            if (!failed) {
                return true;
            }
            LOG_ERROR(service_cenrep, "Can't write CRE changes, renaming {} failed: {}", temp_path.string(),
                failed.message());
        }
    } else {
        LOG_ERROR(service_cenrep, "Can't write CRE changes, writing {} failed", temp_path.string());
    }
    // Every failure after the temporary file was opened ends here, with the previous .cre file
    // still in place.
    io->remove_entry(temp_path);
    return false;
}

} // namespace ulmaro::service
