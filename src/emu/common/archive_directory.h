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
#include <set>
#include <string>
#include <utility>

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

// A decoder's size that cannot be told before decoding, and an xz stream whose index cannot
// describe its blocks (liblzma fails it as damaged).
constexpr std::uint64_t unknown_decoder = UINT64_MAX;
constexpr std::uint64_t damaged_xz = UINT64_MAX - 1;

// The xz streams of one archive, walked block by block through each stream's index to the
// largest LZMA2 dictionary their block headers declare.
class xz_walks {
public:
    explicit xz_walks(std::uint64_t file_size)
        : bytes_left_(file_size) {}

    // The largest dictionary of the stream of `size` bytes at `at` in the file open on fd;
    // unknown_decoder when the stream cannot be walked so, damaged_xz when its index names a block
    // no real one can be (or the archive's streams would be walked past its bytes), and 0 for a
    // stream walked before.
    std::uint64_t decoder_bytes(int fd, std::uint64_t at, std::uint64_t size);

    // The block headers read so far, and their bytes.
    std::uint64_t blocks_read() const { return blocks_read_; }
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    // Invariant: every block walked lies inside its own stream's data, past the one before it and
    // at least a header, a byte and the check long, and no (data offset, packed size) is walked
    // twice nor more streams' bytes than the archive holds, so the header bytes read across the
    // archive never exceed its size.
    std::uint64_t bytes_left_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> walked_;
    std::uint64_t blocks_read_ = 0;
    std::uint64_t bytes_read_ = 0;
};

// The entries of a zip that libarchive would decode with LZMA (its dictionary stated at the start
// of the entry's data) or xz (a dictionary in each block's header), against `most` bytes: each
// entry's local header where its directory record puts it, or, in an archive without a
// directory libarchive finds, every local header in the file. The first past it is named in
// `found`.
outcome check_zip_decoders(int fd, std::uint64_t file_size, std::uint64_t most, decoder_finding &found);

} // namespace ulmaro::common::archive_directory
