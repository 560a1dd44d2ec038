#pragma once

// The form of a file transaction's journal (common/file_transaction.h), shared by the transaction
// that writes it and the recovery that reads it back: a header (magic, the transaction's id, its
// state), then records appended as the transaction makes names, each a tag, a number, flags, a
// length and a host path, some with more after it.

#include <cstdint>
#include <string>

#include "common/path.h"

namespace ulmaro::common::journal {

// This version's journals, and those of the earlier version, which lacked what the records of
// sources, folders and targets now hold after their path and had no scratch folders.
inline constexpr char magic[4] = {'U', 'L', 'M', 'K'};
inline constexpr char earlier_magic[4] = {'U', 'L', 'M', 'J'};
inline constexpr long state_offset = 8;
inline constexpr std::size_t header_size = 9;
inline constexpr std::size_t record_head = 10;
// The longest path a record holds; a longer one is no host path.
inline constexpr std::size_t max_path = 4096;

// Files are being staged: nothing in place has changed.
inline constexpr std::uint8_t state_staging = 0;
// Old files are being moved aside and new ones into place.
inline constexpr std::uint8_t state_moving = 1;
// Every move is done: what is left is deleting the old files.
inline constexpr std::uint8_t state_moved = 2;

// A target, its flags new bytes and, in the bits above, its pass.
inline constexpr char tag_entry = 'F';
// Where a target's new file came from (empty: nowhere), its flag whether it was renamed there;
// then the target's path.
inline constexpr char tag_source = 'M';
// A folder the transaction made, then its identity.
inline constexpr char tag_folder = 'D';
inline constexpr char tag_scratch = 'S';
inline constexpr char tag_scratch_folder = 'X';
// A target as the commit is about to move it, its flag new bytes, then the identity of its new
// file (zero without one).
inline constexpr char tag_target = 'C';
inline constexpr std::uint8_t flag_new = 1;
inline constexpr std::uint8_t flag_renamed = 1;

// What tells one host file or folder from every other while it exists: its device and inode,
// which a rename keeps.
struct identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const identity &) const = default;
};
inline constexpr std::size_t identity_size = 16;

enum class kind { missing, folder, plain };

// What an entry is, itself (a link is a plain entry, moved or removed as it is), and its identity.
struct found {
    kind what = kind::missing;
    identity of;
    bool regular = false;
};
found look(const std::string &path);

// Looks up, moves and removes the transaction's names within one folder at a time, through the
// folder's descriptor: each costs the look-up of the name alone, not of its whole path, and the
// names come folder by folder (the last folder is kept open). The folder cache is emptied before
// a batch of them, so that the folders are listed again when next looked in.
class folder_entries {
public:
    folder_entries();
    ~folder_entries() { close(); }
    folder_entries(const folder_entries &) = delete;
    folder_entries &operator=(const folder_entries &) = delete;

    found look(const std::string &path);
    // Both names lie in one folder.
    bool rename(const std::string &from, const std::string &to);
    // Removes a file or link (never a folder); true when no file is left at the name.
    bool remove_file(const std::string &path);

private:
    // Opens the path's folder, when it is not the one open; answers the path's last name.
    std::string enter(const std::string &path);
    void close();

    std::string folder_;
    int fd_ = -1;
};

// The folder of a path as its text gives it, up to its last '/': a last name such as "c:" or
// one holding a backslash is a name in that folder.
std::string folder_text(const host_path &path);
// The last name of a file of the transaction's own: its id, a number and a kind.
std::string own_name(std::uint32_t id, std::size_t number, const char *suffix);
// The name of the transaction's own file for an entry, beside the entry's file.
host_path side_name(const host_path &path, std::uint32_t id, std::size_t number, const char *suffix);
std::string scratch_name(std::uint32_t id, std::size_t number);
std::string scratch_folder_name(std::uint32_t id, std::size_t number);

void put_word(std::string &out, std::uint32_t value);
std::string record_of(char tag, std::size_t number, std::uint8_t flags, const host_path &path);
// A source's record: the source, then the target it came to.
std::string source_record(std::size_t number, std::uint8_t flags, const host_path &source, const host_path &target);
// A record followed by an identity.
std::string identified_record(char tag, std::size_t number, std::uint8_t flags, const host_path &path,
    const identity &of);

} // namespace ulmaro::common::journal
