// The three tone list parsers over any bytes: the first byte picks the DTMF lengths' sign, the
// rest is parsed as DTMF text (as UTF-16 units), as a byte-code sequence and as a ringing tone.
// A failed parse leaves the list as it was; an endless DTMF list is one step.

#include "dispatch/audio/tone_parsers.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::int64_t digit = (data[0] & 1) ? -1 : 250000;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    const std::vector<dispatch::tone_step> marker = {dispatch::tone_step{7, 1, 2, 3, 4}};

    std::vector<char16_t> text(body.size() / 2);
    if (!text.empty()) {
        std::memcpy(text.data(), body.data(), text.size() * 2);
    }
    std::vector<dispatch::tone_step> out = marker;
    if (dispatch::parse_dtmf(text, digit, 50000, 250000, out)) {
        const bool endless = std::any_of(out.begin(), out.end(),
            [](const dispatch::tone_step &s) { return s.duration == dispatch::tone_endless; });
        fuzz::require(!endless || (digit < 0 && out.size() == 1), "only a negative digit length is endless, alone");
        fuzz::require(out.size() <= text.size() * 2, "each unit makes at most two steps");
    } else {
        fuzz::require(out == marker, "a failed DTMF parse keeps the list");
    }

    out = marker;
    if (!dispatch::parse_tone_sequence(body, out)) {
        fuzz::require(out == marker, "a failed sequence parse keeps the list");
    } else {
        fuzz::require(out.size() <= body.size(), "a sequence step takes at least one byte");
    }

    out = marker;
    if (!dispatch::parse_ringing_tone(body, out)) {
        fuzz::require(out == marker, "a failed ringing tone parse keeps the list");
    }

    out = marker;
    dispatch::parse_sequence_data(body, out);
    fuzz::require(out != marker, "the sequence entry always replaces the list");
    return 0;
}
