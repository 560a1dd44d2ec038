// base64 over any text: decoding never writes past its room and agrees with its own count,
// and any bytes encode and decode back.

#include "common/base64.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ulmaro;

// Checks the decoder on the raw input as text, then the encoder on the same input as bytes. A call
// with a null buffer and no room only counts, and that count sizes the buffer and is the yardstick
// for the real call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const std::size_t needed = common::base64_decode(text, size, nullptr, 0);
    // Dividing first counts whole groups only: 7 characters allow 3 bytes, not 5.
    fuzz::require(needed <= size / 4 * 3, "decoding yields at most three bytes per four characters");
    constexpr std::uint8_t guard = 0xA5;
    std::vector<std::uint8_t> out(needed + 8, guard);
    const std::size_t got = common::base64_decode(text, size, out.data(), needed);
    fuzz::require(got == needed, "decoding yields what it counted");
    for (std::size_t i = needed; i < out.size(); i++) {
        fuzz::require(out[i] == guard, "decoding stays within its room");
    }
    // With needed at 6, the room given is 3 and the result may not exceed 3.
    const std::size_t half = common::base64_decode(text, size, out.data(), needed / 2);
    fuzz::require(half <= needed / 2, "a short room is never overrun");

    const std::string encoded = common::base64_encode_string(data, size);
    fuzz::require(encoded.size() == common::base64_encode(data, size, nullptr, 0), "encoding yields what it counted");
    // Three spare bytes let an overlong decode show in the count instead of being cut off at size.
    std::vector<std::uint8_t> back(size + 3);
    const std::size_t decoded = common::base64_decode(encoded.data(), encoded.size(), back.data(), back.size());
    fuzz::require(decoded == size && std::memcmp(back.data(), data, size) == 0, "bytes encode and decode back");
    return 0;
}
