#pragma once

// What an archive's own directory declares, read before libarchive reads it. libarchive builds
// its whole table of a zip or 7z archive's entries inside the first header read, sized by what
// the directory claims (a 7z header of a few bytes can declare a hundred million entries; a zip64
// end record can understate a directory of millions): these walks read the directory the way
// libarchive's readers do, in a small fixed amount of memory, and stop at the first count past
// the limit. rar and tar archives are read entry by entry, so their listing bound holds as it is
// (what a rar entry declares for its decoder is read in archive_rar.h).

#include <cstddef>
#include <cstdint>
#include <string>

namespace ulmaro::common::archive_directory {

enum class outcome {
    // Within the limit, or nothing libarchive would build a table from.
    within,
    // The directory holds, or declares, more entries (or more of what they are made of) than
    // the limit, or a header larger than such entries take.
    too_many,
    // A header that libarchive would not read either, or one whose packing cannot be read here.
    unreadable,
    // An entry's decoder would take more memory than the bound (decoder_finding tells which).
    decoder_too_large,
};

// The entry whose decoder passes the bound, and what its archive declares it takes (UINT64_MAX
// when that cannot be told before decoding).
struct decoder_finding {
    std::string entry;
    std::uint64_t bytes = 0;
    // The filter records a RAR 4 entry declares, when they are what passes the bound; else 0.
    std::uint64_t filters = 0;
};

// The most header bytes a 7z archive of `entries` entries may have, packed or not: far more than
// a name of 256 characters, its times, attributes and sizes take.
constexpr std::uint64_t header_bytes_for(std::size_t entries) {
    return std::uint64_t{entries} * 1024 + (64 << 10);
}

// The zip central directory that libarchive would read from the end records of the file open on
// fd, counted record by record from where libarchive starts, up to one past `limit`.
outcome count_zip(int fd, std::uint64_t file_size, std::uint64_t limit);

// The 7z header of the file open on fd (at its start, or after a self-extractor's code), walked
// as libarchive walks it, its packed header unpacked: the entries, folders and streams it
// declares against `limit`, its size against header_bytes_for(limit), and the decoders of its
// folders (an LZMA or LZMA2 dictionary, a PPMd model) against `most_decoder` bytes, the first
// entry of a folder past it named in `found`.
outcome check_7z(int fd, std::uint64_t file_size, std::uint64_t limit, std::uint64_t most_decoder,
    decoder_finding &found);

// The entries of a zip that libarchive would decode with LZMA (its dictionary stated at the start
// of the entry's data) or xz (a dictionary in each block's header), against `most` bytes: each
// entry's local header where its directory record puts it, or, in an archive without a
// directory libarchive finds, every local header in the file. The first past it is named in
// `found`.
outcome check_zip_decoders(int fd, std::uint64_t file_size, std::uint64_t most, decoder_finding &found);

} // namespace ulmaro::common::archive_directory
