#pragma once

// The guest's externalised forms of counts and strings, as its stream store
// writes them: compact counts of one, two or four bytes, and descriptor
// strings as a count header followed by the bytes (16-bit text compressed
// with SCSU). Each form has a reader over a read stream and one routine that
// reads, writes or measures it through the state serializer.

#include <cstdint>
#include <string>

namespace ulmaro::common {
class ro_stream;
class wo_stream;
struct chunkyseri;
} // namespace ulmaro::common

namespace ulmaro::epoc {

// Counts above this cannot be stored.
inline constexpr std::uint32_t max_cardinality = 0x1FFFFFFF;

// False when the stream runs short. A first byte ending in the bits 111
// starts no valid count and reads as 0.
bool read_cardinality(common::ro_stream &stream, std::uint32_t &count);
// True when the stream took all of the form's bytes.
bool write_cardinality(std::uint32_t count, common::wo_stream &stream);

// A descriptor string in stream form; the width flag of the header is not
// checked. False when the header or the body cannot be read whole; a length
// the rest of the stream could not hold is refused before anything is sized.
bool read_des_string8(std::string &text, common::ro_stream &stream);
bool read_des_string16(std::u16string &text, common::ro_stream &stream);

void absorb_cardinality(std::uint32_t &count, common::chunkyseri &seri);
void absorb_des_string8(std::string &text, common::chunkyseri &seri);
void absorb_des_string16(std::u16string &text, common::chunkyseri &seri);
// The one-byte-count string of resource data: the count, a pad byte when the
// count ends at an odd offset of the buffer, then the text uncompressed.
void absorb_des_string(common::chunkyseri &seri, std::u16string &text);

} // namespace ulmaro::epoc
