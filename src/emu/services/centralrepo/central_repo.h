#pragma once

// A central repository: the settings of one UID, each an integer, real or string value with
// metadata under a 32-bit key, kept in insertion order and indexed by key. The repository
// server shares one record between every guest subsession and the host code of other areas;
// the binary form (.cre) is read, written and measured by one routine over the state
// serializer, and every save writes a temporary file that is renamed over the old one.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/security.h"
#include "vfs/vfs.h"

namespace ulmaro {
class io_system;
class device_manager;
namespace common {
struct chunkyseri;
}
} // namespace ulmaro

namespace ulmaro::service {

class central_repo_client_subsession;

enum class central_repo_entry_type : std::uint32_t {
    // Only a binary file with an unknown type byte leaves a setting without a type.
    none = 0,
    integer = 1,
    real = 2,
    string = 3,
};

// The value of a setting: only the member of the type is meaningful.
struct central_repo_entry_variant {
    central_repo_entry_type etype = central_repo_entry_type::integer;
    std::int32_t intd = 0;
    double reald = 0.0;
    // The raw bytes; 16-bit text is stored as its UTF-16LE bytes.
    std::string strd;

    // Same type and equal value: integers as 32-bit values, reals by floating-point equality
    // (a NaN equals nothing), strings by their bytes.
    bool same_value(const central_repo_entry_variant &other) const;
};

struct central_repo_entry {
    std::uint32_t key = 0;
    central_repo_entry_variant data;
    std::uint32_t metadata = 0;
    // Kept in memory only, never written to a binary file.
    bool not_persisted = false;
};

// Also the layout inside binary files. A range by keys has mask 0; a range by mask has high key 0.
struct central_repo_meta_range {
    std::uint32_t low_key = 0;
    std::uint32_t high_key = 0;
    std::uint32_t key_mask = 0;
    std::uint32_t default_meta = 0;
};
static_assert(sizeof(central_repo_meta_range) == 16);
static_assert(offsetof(central_repo_meta_range, default_meta) == 12);

// Carried through files unchanged; nothing checks them.
struct central_repo_policy_range {
    std::uint32_t low_key = 0;
    std::uint32_t high_key = 0;
    std::uint32_t key_mask = 0;
    epoc::security_policy read_policy = epoc::make_always_pass_policy();
    epoc::security_policy write_policy = epoc::make_always_pass_policy();
};

// A repository file is kilobytes; one past this size, on a writable drive, is refused before it
// is read into memory, in either form.
inline constexpr std::uint64_t central_repo_max_file_size = 16u << 20;
// The metadata ranges by mask of one repository are looked up mask by mask, for every setting
// read without metadata and every setting a client creates: a file with more distinct masks than
// this is refused.
inline constexpr std::size_t central_repo_max_meta_masks = 256;

class central_repo {
public:
    // Drive whose persists folder receives the saved changes.
    drive_number drive = drive_a;
    std::int32_t access_count = 0;
    std::uint8_t version = 0;
    std::uint8_t protected_flag = 0;
    std::uint32_t uid = 0;
    std::uint32_t owner_uid = 0;
    // The client subsessions that have the repository open, in the order they opened it.
    std::vector<central_repo_client_subsession *> attached;
    central_repo_policy_range default_policy;
    std::vector<central_repo_policy_range> first_policy_ranges;
    std::vector<central_repo_policy_range> second_policy_ranges;
    std::uint32_t default_meta = 0;
    std::uint64_t timestamp = 0;
    std::vector<std::uint32_t> extra_keys;

    // The settings in insertion order. The pointers that find_entry and query_entries hand out
    // stay valid until the next insertion or replacement; a setting's key is never changed
    // through them.
    const std::vector<central_repo_entry> &entries() const { return entries_; }
    central_repo_entry *find_entry(std::uint32_t key);
    // The metadata ranges in file order; the first that holds a key gives it its default.
    const std::vector<central_repo_meta_range> &meta_ranges() const { return meta_ranges_; }
    // Replaces the ranges and indexes them; false, changing nothing, past the limit of masks.
    bool set_meta_ranges(std::vector<central_repo_meta_range> ranges);
    // The default metadata of the first range that holds the key (its keys between the low and
    // the high key, or its mask giving the low key), else the repository's default.
    std::uint32_t get_default_meta_for_new_key(std::uint32_t key) const;
    // False, changing nothing, when the key exists.
    bool add_new_entry(std::uint32_t key, const central_repo_entry_variant &value);
    bool add_new_entry_with_meta(std::uint32_t key, const central_repo_entry_variant &value, std::uint32_t meta);
    // Appends every entry of the type whose key shares a bit with (partial key AND mask).
    void query_entries(std::uint32_t partial_key, std::uint32_t mask, std::vector<central_repo_entry *> &output,
        central_repo_entry_type type);
    // Replaces every setting (a restore from a copy of entries()); the keys must be unique.
    void replace_entries(std::vector<central_repo_entry> entries);

    // Reads, writes or measures the repository in .cre form. Reading gives -1 for a file of
    // another kind, a field past the end or a count the rest of the file cannot hold, and 0
    // otherwise; writing and measuring give 0 and leave out the settings not persisted.
    std::int32_t absorb_cre(common::chunkyseri &seri);

    // Saves to <drive>:\Private\10202BE9\persists\<device>\<uid>.cre through <uid>.cre.tmp,
    // renamed over it, so that a failure leaves the previous file as it was and no temporary
    // file. False without a current device, when the persists folder is missing, or when the
    // write, the flush, the close or the rename fails.
    bool write_changes(io_system *io, device_manager *devices);

private:
    void append(central_repo_entry entry);
    void rebuild_index();

    // The ranges by keys cut the key space into segments, each starting at its key and held
    // first by the range of that position (none: no_range); the ranges by mask are grouped by
    // mask, each group mapping a low key to its first range, the groups in order of their first.
    static constexpr std::uint32_t no_range = 0xFFFFFFFF;
    struct meta_segment {
        std::uint32_t start = 0;
        std::uint32_t first = no_range;
    };
    struct meta_mask_group {
        std::uint32_t mask = 0;
        std::uint32_t first = no_range;
        std::unordered_map<std::uint32_t, std::uint32_t> by_low;
    };

    std::vector<central_repo_entry> entries_;
    std::unordered_map<std::uint32_t, std::uint32_t> index_;
    std::vector<central_repo_meta_range> meta_ranges_;
    std::vector<meta_segment> meta_segments_;
    std::vector<meta_mask_group> meta_masks_;
};

// The binary file's UIDs.
inline constexpr std::uint32_t cre_uid1 = 0x10000037;
inline constexpr std::uint32_t cre_uid3 = 0x10202BE9;

} // namespace ulmaro::service
