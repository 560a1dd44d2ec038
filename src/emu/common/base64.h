#pragma once

// Base64 with the standard alphabet and '=' padding.

#include <cstddef>
#include <string>

namespace ulmaro::common {

// Characters written, or needed with a null destination.
std::size_t base64_encode(const void *data, std::size_t length, char *dest, std::size_t room);
std::string base64_encode_string(const void *data, std::size_t length);
// Bytes decoded (or that would be, with a null destination); a text whose
// length is not a multiple of 4 gives 0, a bad character ends decoding.
std::size_t base64_decode(const char *text, std::size_t length, void *dest, std::size_t room);

} // namespace ulmaro::common
