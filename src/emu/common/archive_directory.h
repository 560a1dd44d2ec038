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
    // An entry's decoder would take more memory than the bound, or its size cannot be told
    // before decoding (decoder_finding tells which).
    decoder_too_large,
};

// What an entry's decoder takes, by what its archive declares.
enum class decoder_kind {
    // An LZMA or LZMA2 dictionary (a 7z coder's, a zip LZMA entry's, an xz block's, a RAR 5
    // window).
    dictionary,
    // A PPMd model.
    model,
    // A RAR 4 entry's filter programs and their records.
    filters,
    // A RAR 4 entry's filter programs, their records and its PPMd model together.
    filters_and_model,
};

// The entry whose decoder passes the bound, and what its archive declares it takes.
struct decoder_finding {
    std::string entry;
    // unknown_decoder when it cannot be told before decoding (`layout` says why).
    std::uint64_t bytes = 0;
    decoder_kind kind = decoder_kind::dictionary;
    // The filter records a RAR 4 archive declares, when they are what passes the bound; else 0.
    std::uint64_t filters = 0;
    // What was found that the check cannot read, when the size cannot be told.
    std::string layout;
};

// A decoder's size that cannot be told before decoding.
constexpr std::uint64_t unknown_decoder = UINT64_MAX;

// Why the entry found is refused, in words that follow its name ("entry a.bin is packed with a
// dictionary of 1024 MiB, more than the 256 MiB an entry may take to unpack"), for the log and
// the user alike; `most` is the bound on a decoder's bytes.
std::string refusal_words(const decoder_finding &found, std::uint64_t most);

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

// The xz streams of one archive's entries, walked as liblzma reads them. An entry's data is
// walked from its end back, stream by stream, as liblzma finds the streams of a file: stream
// padding (zero bytes in fours) skipped, each stream's footer, index and header read and their
// CRCs checked, down to the entry's first byte; anything else there (data after a stream's end
// that is no stream, padding before the first) is refused. Each stream's blocks are then walked
// from its header, as the decoder meets them: each block's header gives its filters and their
// LZMA2 dictionary, and its LZMA2 data is followed chunk by chunk (each chunk states its size) to
// its end, which must be where the index puts it, so that no index, however written, names the
// decoder any block but the ones it decodes. libarchive decodes an entry's first stream only.
class xz_walks {
public:
    explicit xz_walks(std::uint64_t file_size)
        : bytes_left_(file_size) {}

    // The largest dictionary of the entry of `size` bytes at `at` in the file open on fd, 0 for
    // an entry of no data or one walked before, or unknown_decoder when it cannot be walked so
    // (why() says why).
    std::uint64_t decoder_bytes(int fd, std::uint64_t at, std::uint64_t size);

    // What made the last walk refuse its entry.
    const std::string &why() const { return why_; }

    // The block headers read so far, and the bytes the walks have read.
    std::uint64_t blocks_read() const { return blocks_read_; }
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    // Invariant: each entry's walk reads inside the entry's own bytes, each of them at most
    // twice (an index is read twice, everything else once: a chunk's header, never its data),
    // and no (offset, size) is walked twice nor more entries' bytes than the archive holds, so
    // the walks read at most twice the archive's bytes, in time linear in them, whatever count
    // of streams, blocks or chunks the entries hold.
    std::uint64_t bytes_left_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> walked_;
    std::uint64_t blocks_read_ = 0;
    std::uint64_t bytes_read_ = 0;
    std::string why_;
};

// The entries of a zip that libarchive would decode with LZMA (its dictionary stated at the start
// of the entry's data) or xz (a dictionary in each block's header), against `most` bytes: each
// entry's local header where its directory record puts it, or, in an archive without a
// directory libarchive finds, every local header in the file. The first past it is named in
// `found`.
outcome check_zip_decoders(int fd, std::uint64_t file_size, std::uint64_t most, decoder_finding &found);

} // namespace ulmaro::common::archive_directory
