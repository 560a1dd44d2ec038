/*
 * Reads the table of bitmaps from a multi-bitmap file or ROM image, then hands out one bitmap's
 * bytes, stored or decoded, through the caller's stream. Headers have to be read first, because
 * that step fills the offset and header arrays which every later call indexes. Both layouts share
 * those arrays and differ in where the table, the headers and the pixel data sit. Pixel reads move
 * the shared stream and put it back, while reading the headers leaves it where the last read
 * ended.
 */
#include "loader/mbm.h"

#include <algorithm>

#include "common/log.h"
#include "common/rle.h"
#include "common/stream.h"

namespace ulmaro::loader {

namespace {

// In the ROM layout each bitmap header follows 20 bytes of its own.
constexpr std::uint64_t rom_header_skip = 20;
constexpr std::uint32_t rom_compression_base = 50;

// A buffer decoder (it also counts, given no destination) and a stream decoder of one type.
using buffer_decoder = void (*)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t &, bool &);
using stream_decoder = void (*)(common::ro_stream &, common::wo_stream &);

struct decoders {
    buffer_decoder buffer;
    stream_decoder stream;
};

// The run-length decoders by compression type 1 to 4, and 6 (32-bit pixels). Type 5 keeps
// 32-bit pixels in three bytes, which a plain decoder cannot give back as stored pixels.
const decoders *decoders_for(std::uint32_t compression) {
    // Indexed by type minus one, so the empty pair for type 5 has to stay or type 6 would pick the
    // wrong slot. The range test comes first in the return because type 0 would wrap the index.
    static const decoders table[] = {
        {common::decompress_rle_8bpp, common::decompress_rle_8bpp_stream},
        {common::decompress_rle_12bpp, common::decompress_rle_12bpp_stream},
        {common::decompress_rle_16bpp, common::decompress_rle_16bpp_stream},
        {common::decompress_rle_24bpp, common::decompress_rle_24bpp_stream},
        {nullptr, nullptr},
        {common::decompress_rle_32bpp, common::decompress_rle_32bpp_stream},
    };
    return compression >= 1 && compression <= 6 && table[compression - 1].buffer ? &table[compression - 1] : nullptr;
}

// Puts the stream back where the caller had it.
struct position_keeper {
    common::ro_stream &stream;
    std::uint64_t saved;
    explicit position_keeper(common::ro_stream &s)
        : stream(s)
        , saved(s.tell()) {}
    // Runs on every return path, failed reads included. The position is taken at construction, so
    // a keeper has to be made before the first seek.
    ~position_keeper() { stream.seek(static_cast<std::int64_t>(saved), common::seek_where::beg); }
};

} // namespace

bool sbm_header::internalize(common::ro_stream &stream) {
    // Fills the struct in one read, so the field order is the stored order and a field added or
    // moved breaks parsing.
    return common::read_exact(stream, this, sizeof(*this));
}

bool mbm_file::read_entry(std::uint64_t index) {
    // The trailer is a count word followed by one offset word per bitmap: with the trailer at 4,
    // entry 2 lies at 4 + 4 + 8 = 16.
    stream->seek(static_cast<std::int64_t>(trailer_offset + 4 + 4 * index), common::seek_where::beg);
    if (!common::read_value(*stream, bitmap_offsets[index])) {
        return false;
    }
    stream->seek(static_cast<std::int64_t>(bitmap_offsets[index] + (is_rom ? rom_header_skip : 0)),
        common::seek_where::beg);
    sbm_header &header = sbm_headers[index];
    if (!header.internalize(*stream)) {
        return false;
    }
    // Brings ROM types down to the numbers decoders_for knows: 53 becomes 3, while a value below
    // 50 stays as it is.
    if (is_rom && header.compression >= rom_compression_base) {
        header.compression -= rom_compression_base;
    }
    return true;
}

bool mbm_file::do_read_headers() {
    stream->seek(0, common::seek_where::beg);
    if (!common::read_value(*stream, uid1)) {
        return false;
    }
    // The first word alone picks the layout. A ROM image has its count right after that word,
    // hence trailer offset 4; a file is read again from the start for all five words.
    is_rom = uid1 == uid_rom;
    if (is_rom) {
        trailer_offset = 4;
    } else {
        stream->seek(0, common::seek_where::beg);
        std::uint32_t words[5];
        if (!common::read_exact(*stream, words, sizeof(words))) {
            return false;
        }
        uid1 = words[0];
        uid2 = words[1];
        uid3 = words[2];
        checksum = words[3];
        trailer_offset = words[4];
    }
    stream->seek(trailer_offset, common::seek_where::beg);
    if (!common::read_value(*stream, bitmap_count)) {
        return false;
    }
    // Checked before the arrays are sized, so a bad count cannot ask for more than 65,535 entries
    // of each.
    if (bitmap_count > max_bitmaps) {
        return false;
    }
    // Offsets start at zero, and is_index_valid takes zero as not read, which is how bitmaps left
    // out of `wanted` are refused later.
    bitmap_offsets.assign(bitmap_count, 0);
    sbm_headers.assign(bitmap_count, sbm_header{});

    if (!wanted.empty()) {
        for (const std::uint64_t c : wanted) {
            if (c >= bitmap_count) {
                continue;
            }
            // A ROM bitmap's data ends where the next one starts.
            if (!read_entry(c) || (is_rom && c + 1 < bitmap_count && !read_entry(c + 1))) {
                return false;
            }
        }
        wanted.clear();
    } else {
        for (std::uint32_t c = 0; c < bitmap_count; c++) {
            if (!read_entry(c)) {
                return false;
            }
        }
    }
    // The ids are compared last, so the arrays are already filled when a file with other ids gets
    // false.
    return is_rom || (uid1 == uid_file && uid2 == uid_multi_bitmap);
}

bool mbm_file::is_index_valid(std::size_t index) const {
    return bitmap_count != 0 && index < bitmap_count && index < bitmap_offsets.size() && bitmap_offsets[index] != 0;
}

std::uint64_t mbm_file::stored_length(std::size_t index) const {
    const sbm_header &header = sbm_headers[index];
    // A record smaller than its own header gives 0 instead of wrapping to a huge unsigned length.
    return header.bitmap_size >= header.header_len ? header.bitmap_size - header.header_len : 0;
}

std::uint64_t mbm_file::get_bitmap_data_offset(std::size_t index) const {
    if (!is_index_valid(index)) {
        return 0;
    }
    if (!is_rom) {
        return std::uint64_t{bitmap_offsets[index]} + sbm_headers[index].header_len;
    }
    // ROM data is located backwards from its end and rounded down to four bytes: end 1000 and
    // length 301 give 699, then 696.
    const std::uint64_t end = index + 1 < bitmap_count ? bitmap_offsets[index + 1] : stream->size();
    const std::uint64_t stored = stored_length(index);
    return end >= stored ? (end - stored) & ~std::uint64_t{3} : 0;
}

bool mbm_file::read_single_bitmap_raw(std::size_t index, std::uint8_t *dest, std::uint64_t &size) {
    if (!is_index_valid(index)) {
        return false;
    }
    const std::uint64_t stored = stored_length(index);
    if (!dest || size < stored) {
        size = stored;
        // A length past the file's end cannot be read whole: refused here, before a caller
        // sizes a buffer by what the record claims.
        const std::uint64_t offset = get_bitmap_data_offset(index);
        const std::uint64_t file_size = stream->size();
        // The offset is tested first so the subtraction cannot wrap. In a 500-byte file, data at
        // 460 has 40 bytes left, so a length of 60 is refused.
        if (offset > file_size || stored > file_size - offset) {
            return false;
        }
        return dest == nullptr;
    }
    position_keeper keep(*stream);
    stream->seek(static_cast<std::int64_t>(get_bitmap_data_offset(index)), common::seek_where::beg);
    size = stream->read(dest, stored);
    return size == stored;
}

bool mbm_file::is_decodable(std::size_t index) const {
    if (!is_index_valid(index)) {
        return false;
    }
    const std::uint32_t compression = sbm_headers[index].compression;
    return compression == 0 || decoders_for(compression) != nullptr;
}

bool mbm_file::read_single_bitmap(std::size_t index, std::uint8_t *dest, std::uint64_t &size) {
    bool whole = false;
    return read_bitmap(index, dest, size, whole);
}

bool mbm_file::read_single_bitmap(std::size_t index, std::uint8_t *dest, std::uint64_t &size, bool &whole) {
    whole = false;
    return dest && read_bitmap(index, dest, size, whole);
}

bool mbm_file::read_bitmap(std::size_t index, std::uint8_t *dest, std::uint64_t &size, bool &whole) {
    if (!is_index_valid(index)) {
        return false;
    }
    position_keeper keep(*stream);
    const std::uint64_t data_offset = get_bitmap_data_offset(index);
    stream->seek(static_cast<std::int64_t>(data_offset), common::seek_where::beg);
    // Clamped after the seek, since what is left depends on the position. It also keeps the buffer
    // below from being sized by the header's claim alone.
    const std::uint64_t stored = std::min(stored_length(index), stream->left());
    const std::uint32_t compression = sbm_headers[index].compression;

    if (compression == 0) {
        // Only what the destination holds is copied.
        if (!dest) {
            size = stored;
        } else {
            // Has to be set before `size` is overwritten with the bytes read: 100 stored bytes and
            // room for 64 give false and a size of 64.
            whole = stored <= size;
            size = stream->read(dest, std::min(stored, size));
        }
        return true;
    }
    const decoders *decode = decoders_for(compression);
    if (!decode) {
        LOG_ERROR(loader, "Unsupport RLE compression type {}", compression);
        return false;
    }
    // Counting comes this way at any length, because the stream decoder needs a destination to
    // write to.
    if (stored < stream_decode_threshold || !dest) {
        std::vector<std::uint8_t> packed(stored);
        const std::uint64_t got = stream->read(packed.data(), stored);
        // Counting writes nothing, so it has no room to keep to.
        if (!dest) {
            size = ~std::uint64_t{0};
        }
        // Passes the bytes that really arrived, not the length asked for. A true result does not
        // mean the picture fitted; `whole` tells that.
        decode->buffer(packed.data(), got, dest, size, whole);
        return true;
    }
    // Large data is decoded straight from the stream, from this bitmap's bytes
    // only, into at most size bytes.
    common::ro_window_ref_stream source(*stream, data_offset, stored);
    common::wo_buf_stream out(dest, size);
    decode->stream(source, out);
    // The output starts at `dest`, so its position is the number of bytes produced. `whole` is not
    // touched here and keeps the false both callers set.
    size = out.tell();
    return true;
}

} // namespace ulmaro::loader
