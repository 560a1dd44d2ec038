#pragma once

// What a RAR archive declares for its entries' decoders, read before libarchive decodes them. A RAR
// 5 entry states its dictionary in its header. A RAR 4 entry states its decoder's memory inside its
// packed data: a PPMd block gives its model's size, and a filter record may give its program a
// static data area of up to 4 GiB (libarchive fills all of it) or add one more filter to a list
// libarchive keeps and walks whole for every new one. So each RAR 4 entry's data is walked as
// libarchive's decoder reads it (its prefix codes, literals, matches and filter records, without
// producing any output), from the state a fresh reader starts in; the extraction reads each RAR 4
// entry with a reader of its own, so that it starts from that state.

#include "common/archive_directory.h"

#include <cstdint>
#include <optional>

namespace ulmaro::common::archive_directory {

// The most filter records the entries of a RAR 4 archive may hold together. libarchive walks its
// whole list of filters for each new one, so an entry's filters cost their count squared (65,536
// take it 6.5 s, 131,072 36 s); this many take 0.3 s, in one entry or spread over several. A filter
// works on at most the 240 KiB of libarchive's filter machine, so this many cover 3.75 GiB.
inline constexpr std::uint64_t max_rar4_filters = 16384;

// What a RAR 4 entry's decoder takes beside its fixed buffers, as its data declares it: its largest
// PPMd model, the static data of its filter programs, and its filter records (each charged the
// records libarchive allocates for it).
struct rar4_decoder {
    std::uint64_t ppmd = 0;
    std::uint64_t filter_bytes = 0;
    std::uint64_t filters = 0;
    // A PPMd block ended the walk: what follows it is read by the PPMd decoder alone.
    bool reached_ppmd = false;

    std::uint64_t bytes() const { return ppmd + filter_bytes; }
};

// Walks the RAR 4 packed data at [at, at + size) of the file open on fd as libarchive's decoder
// reads it from a fresh reader's state, to the end of the data, a PPMd block, or a point where
// libarchive's decoder stops too.
rar4_decoder walk_rar4_data(int fd, std::uint64_t file_size, std::uint64_t at, std::uint64_t size);

// The RAR archive (4 or 5) of the file open on fd, walked block by block as libarchive reads it: a
// RAR 5 file entry whose dictionary passes `most` bytes, or a RAR 4 entry whose packed data
// declares a decoder past `most` bytes or takes the archive's filter records past max_rar4_filters,
// is named in `found`. Anything else is within: an archive that cannot be read is left to
// libarchive.
outcome check_rar(int fd, std::uint64_t file_size, std::uint64_t most, decoder_finding &found);

// What a reader of one RAR 4 entry reads: the archive's blocks up to its first file header
// (`head`), then the entry's file header and packed data (`entry`).
struct rar4_entry_bytes {
    std::uint64_t head_begin = 0;
    std::uint64_t head_end = 0;
    std::uint64_t entry_begin = 0;
    std::uint64_t entry_end = 0;
};

// For the RAR 4 archive of the file open on fd, the bytes of the first file entry whose header lies
// at or after `at` (where libarchive began reading that entry's header); nothing when there is no
// such entry.
std::optional<rar4_entry_bytes> rar4_entry_at(int fd, std::uint64_t file_size, std::uint64_t at);

} // namespace ulmaro::common::archive_directory
