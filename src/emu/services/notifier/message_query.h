#pragma once

// The records of a message query: the packet the client sends (signature, the resource id of
// its softkeys and two texts) and the softkey resource read from the guest's "avkon.rsc". Both
// come from outside, so every read is bounded by the bytes given and a short or malformed record
// is refused whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ulmaro::epoc {

inline constexpr std::uint32_t message_query_signature = 0x116BBA;

struct message_query_params {
    std::uint32_t softkeys_resource_id = 0;
    std::u16string first_text;
    std::u16string second_text;
};

struct softkey_button {
    std::int16_t command_id = -1;
    std::u16string text;
};

// A text at the position: a 16-bit bound, a compact length (bit 0 set for 8-bit text), then
// the 8-bit characters or text compressed with SCSU; the position moves past it.
std::optional<std::u16string> read_stream_text(const std::uint8_t *data, std::size_t size, std::size_t &position);
std::optional<message_query_params> read_message_query_params(const std::uint8_t *data, std::size_t size);
// The first two buttons of a softkey resource.
bool read_softkey_buttons(const std::uint8_t *data, std::size_t size, softkey_button &first, softkey_button &second);

} // namespace ulmaro::epoc
