#pragma once

// Reading archives (zip, 7z, rar and tar, without outer compression): listing,
// extracting one entry into memory, and extracting everything into host
// folders with progress and cancellation.

#include "common/path.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct archive;
struct archive_entry;

namespace ulmaro::common {

struct archive_entry_info {
    // The entry's name in UTF-8 with every '\' made '/'; a name that is not UTF-8 keeps the
    // bytes it was stored with, and utf8_name is false.
    std::string path;
    std::uint64_t size = 0;
    // Whether the archive gives the size (a streamed zip entry may leave it to its data).
    bool size_known = false;
    bool is_directory = false;
    bool utf8_name = true;

    archive_entry_info() = default;
    explicit archive_entry_info(::archive_entry *entry);
};

// Not named archive: that is libarchive's handle type, in the global namespace. Names are read
// as UTF-8 whatever the process's locale, and only an archive's regular file is opened.
namespace archives {

using target_mapper = std::function<std::string(archive_entry_info &)>;

// The most memory an entry's decoder may take, as its archive declares it before any of its data
// is decoded (an LZMA or LZMA2 dictionary, a PPMd model): libarchive builds the decoder the
// archive asks for, and a claimed 4 GiB dictionary fills as the entry unpacks. Four times the
// 64 MiB of 7-Zip's strongest preset; 7-Zip cuts a dictionary down to the data it packs.
inline constexpr std::uint64_t max_decoder_bytes = std::uint64_t{256} << 20;

// What a listing may hold. An archive is outside input: a few kilobytes can list a million
// entries, and a name can be as long as the archive.
struct list_limits {
    // The most entries; 0: no bound. libarchive reads a zip's central directory and a 7z header
    // whole, with a table of every entry they declare, before it gives the first entry: those
    // are walked first, in a small fixed amount of memory, and refused past the bound.
    std::size_t max_entries = 0;
    // The most UTF-16 units an entry's name may take; 0: no bound.
    std::size_t max_name_units = 0;
};

enum class list_outcome {
    done,
    // The archive cannot be opened or a header cannot be read.
    failed,
    too_many_entries,
    name_too_long,
    // An entry's name is not valid UTF-8 (or not valid in the archive's own encoding).
    name_not_utf8,
    // An entry would be decoded with more than max_decoder_bytes, or with a decoder whose size
    // cannot be told before it is decoded.
    decoder_too_large,
};

struct list_result {
    list_outcome outcome = list_outcome::done;
    // The name of the entry the listing stopped at; empty when it stopped at no one entry.
    std::string entry;
    // For decoder_too_large: what the entry was found to declare, in words that follow its name
    // ("is packed with a dictionary of 1024 MiB, more than the 256 MiB an entry may take to
    // unpack").
    std::string reason;
    explicit operator bool() const { return outcome == list_outcome::done; }
};

// What extract may write. An archive is outside input: a few megabytes can list or inflate to
// gigabytes.
struct extract_limits {
    // The most bytes the listed sizes may add up to, and the entries may unpack to; 0: no bound.
    std::uint64_t max_total = 0;
    // The most entries extraction goes through; 0: no bound.
    std::size_t max_entries = 0;
    // An entry the archive gives a size for may not unpack to more.
    bool hold_to_listed_sizes = false;
    // The folder whose file system takes the files, and the space left free on it: extraction
    // is refused, or stopped, before the free space drops below keep_free. Empty: not watched.
    host_path disk;
    std::uint64_t keep_free = 0;
};

enum class extract_outcome {
    done,
    failed,
    cancelled,
    // The listing passes max_total, or an entry unpacks past its listed size or the total, or
    // the archive holds more than max_entries, or an entry would be decoded with more than
    // max_decoder_bytes.
    too_large,
    // The target's file system would fill.
    disk_full,
};

struct extract_result {
    extract_outcome outcome = extract_outcome::done;
    explicit operator bool() const { return outcome == extract_outcome::done; }
};
using progress_callback = std::function<void(std::uint64_t done, std::uint64_t total)>;
using cancel_callback = std::function<bool()>;

// Appends every entry in the archive's order, within the limits; past one, or at a header that
// cannot be read, it stops with the reason (keeping what was appended before). Every way of
// reading an archive (listing, extracting one entry or all) first refuses one an entry of which
// declares a decoder past max_decoder_bytes, before libarchive reads it.
list_result list_entries(const std::string &path, std::vector<archive_entry_info> &out, const list_limits &limits = {});
// The data of the first file entry named name, ignoring case; bound 0 means no size limit.
bool extract_file(const std::string &path, const std::string &name, std::vector<std::uint8_t> &out,
    std::uint64_t bound = 0);
// Extracts every entry to the target the mapper gives (an empty target skips the entry).
// Entries whose names would leave the target folder ("..", absolute names, drive letters)
// are refused with a log line and the rest extracts; so are symbolic and hard links, since no
// link is ever made on the host. An entry whose name is not UTF-8 fails the extraction. Past a
// limit extraction stops with a log line; what was written stays for the caller to remove. A
// caller that has listed the archive hands its listing over, so it is not listed again.
extract_result extract(const std::string &path, const target_mapper &mapper, const progress_callback &progress = {},
    const cancel_callback &cancel = {}, const extract_limits &limits = {},
    const std::vector<archive_entry_info> *listing = nullptr);
// A mapper that places each entry below root through the checked join.
target_mapper under(const host_path &root);

} // namespace archives

} // namespace ulmaro::common
