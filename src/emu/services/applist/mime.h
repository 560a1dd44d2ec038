#pragma once

// Data types as the application list knows them: the guest's data type records, the built-in
// recogniser that names the type of a file or a buffer from its name and first bytes, and the
// fixed list of the types the system supports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::epoc {

// The guest's data type: a modifiable 8-bit buffer descriptor of 256 holding the MIME type,
// then the type's UID.
struct data_type {
    std::uint32_t header = 3u << 28;
    std::uint32_t max_length = 256;
    char text[256] = {};
    std::uint32_t uid = 0;

    std::uint32_t length() const { return header & 0x00FFFFFF; }
    std::string type() const { return std::string(text, length() > 256 ? 256 : length()); }
    // A type longer than 256 bytes is cut to 256.
    void set_type(std::string_view type);
};
static_assert(sizeof(data_type) == 268);
static_assert(offsetof(data_type, text) == 8);
static_assert(offsetof(data_type, uid) == 264);

struct data_recognition_result {
    data_type type;
    std::int32_t confidence = 0;
};
static_assert(sizeof(data_recognition_result) == 272);
static_assert(offsetof(data_recognition_result, confidence) == 268);

// The answer to which application opens a document.
struct app_for_document {
    std::uint32_t uid = 0;
    data_type type;
};
static_assert(sizeof(app_for_document) == 272);
static_assert(offsetof(app_for_document, type) == 4);

inline constexpr std::int32_t confidence_certain = 0x7FFFFFFF;
inline constexpr std::int32_t confidence_probable = 100;

} // namespace ulmaro::epoc

namespace ulmaro::service {

// The type of the data from the file name's extension and the first twelve bytes of the
// stream (read from its start). The stream is left where the reads stopped.
epoc::data_recognition_result recognize_data_type(common::ro_stream &stream, const common::guest_path &name);

// The types the system supports, in the order the guest receives them.
const std::array<std::string_view, 13> &supported_mime_types();
// That list as the guest reads it: a compact count, then each type as a compact count of
// 2 × length + 1 and its bytes.
const std::vector<std::uint8_t> &supported_data_types_block();

// Whether a MIME type given by a registration matches the one asked for: the same bytes, or
// either one as a pattern ('*' any run, '?' any one character, case kept) matching the other.
enum class data_type_match { none, exact, wildcard };
data_type_match match_data_type(std::string_view declared, std::string_view wanted);

} // namespace ulmaro::service
