// The UTF-8 and UTF-16 conversions over any bytes: malformed input is refused with the
// documented error, and what converts converts back to the input (less a sequence cut short
// at its very end). The lossless conversion for host names converts exactly the well-formed
// UTF-16, back to every unit of it.

#include "common/cvt.h"
#include "fuzz_support.h"

#include <optional>
#include <stdexcept>
#include <string>

using namespace ulmaro;

namespace {

template <typename Out, typename In>
bool convert(Out (*to)(const In &), const In &in, Out &out) {
    try {
        out = to(in);
        return true;
    } catch (const std::range_error &) {
        return false;
    }
}

// What converts one way converts back to the input, less at most `cut` units of a sequence
// cut short at its end.
template <typename From, typename To>
void round_trip(To (*there)(const From &), From (*back)(const To &), const From &in, std::size_t cut) {
    To out;
    if (!convert(there, in, out)) {
        return;
    }
    From again;
    fuzz::require(convert(back, out, again), "converted text converts back");
    fuzz::require(in.compare(0, again.size(), again) == 0 && in.size() - again.size() <= cut,
        "text goes back to itself, less a cut sequence");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    round_trip(common::utf8_to_utf16, common::utf16_to_utf8, bytes, 3);
    std::u16string ucs2;
    convert(common::utf8_to_ucs2, bytes, ucs2);
    std::wstring wide;
    if (convert(common::utf8_to_wstr, bytes, wide)) {
        std::string back;
        fuzz::require(convert(common::wstr_to_utf8, wide, back), "decoded UTF-8 encodes again from wide text");
    }

    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    round_trip(common::utf16_to_utf8, common::utf8_to_utf16, text, 1);
    const std::optional<std::string> lossless = common::utf16_to_utf8_lossless(text);
    fuzz::require(lossless.has_value() == common::is_well_formed_utf16(text),
        "the lossless conversion refuses exactly the text that is not well formed");
    if (lossless) {
        fuzz::require(common::utf8_to_utf16(*lossless) == text, "the lossless conversion keeps every unit");
    }
    std::string from_ucs2;
    convert(common::ucs2_to_utf8, text, from_ucs2);
    std::wstring wide16;
    convert(common::utf16_to_wstr, text, wide16);
    return 0;
}
