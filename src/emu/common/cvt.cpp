#include "common/cvt.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace ulmaro::common {

namespace {

constexpr const char *from_bytes_error = "wstring_convert::from_bytes";
constexpr const char *to_bytes_error = "wstring_convert::to_bytes";
constexpr std::uint32_t replacement_character = 0xFFFD;

bool is_high_surrogate(std::uint32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool is_low_surrogate(std::uint32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Calls sink(code point) for every code point of the UTF-8 text. Every byte is checked as it
// comes, so an overlong or out-of-range sequence is refused even when it is cut short by the
// end of the input; a sequence that is only incomplete at the end is dropped.
// With `replace`, each maximal malformed or cut-short run (a lead byte and the continuation bytes
// that fit it) gives one U+FFFD instead of throwing, as Python's "replace" error handler does.
template <bool replace = false, typename Sink> void decode_utf8(std::string_view text, Sink &&sink) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            sink(lead);
            i++;
            continue;
        }
        std::size_t length;
        std::uint32_t cp;
        unsigned char second_min = 0x80;
        unsigned char second_max = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0) {
                second_min = 0xA0; // overlong below U+0800
            } else if (replace && lead == 0xED) {
                second_max = 0x9F; // surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            if (lead == 0xF0) {
                second_min = 0x90; // overlong below U+10000
            } else if (lead == 0xF4) {
                second_max = 0x8F; // above U+10FFFF
            }
        } else {
            if constexpr (replace) {
                sink(replacement_character);
                i++;
                continue;
            }
            throw std::range_error(from_bytes_error);
        }
        std::size_t malformed = 0;   // with `replace`: the bytes of a malformed run
        for (std::size_t k = 1; k < length; k++) {
            if (i + k >= n) {
                if constexpr (!replace) {
                    return;
                }
                malformed = k;
                break;
            }
            const unsigned char c = p[i + k];
            const unsigned char lo = k == 1 ? second_min : 0x80;
            const unsigned char hi = k == 1 ? second_max : 0xBF;
            if (c < lo || c > hi) {
                if constexpr (!replace) {
                    throw std::range_error(from_bytes_error);
                }
                malformed = k;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (malformed) {
            sink(replacement_character);
            i += malformed;
            continue;
        }
        // Surrogate code points are refused once complete; cut short at the end they are only
        // incomplete, as in Python's strict incremental decoder.
        if (is_high_surrogate(cp) || is_low_surrogate(cp)) {
            if constexpr (replace) {
                sink(replacement_character);
                i++;
                continue;
            }
            throw std::range_error(from_bytes_error);
        }
        sink(cp);
        i += length;
    }
}

// What decode_utf16 does with an unpaired surrogate: `strict` drops a final high surrogate and
// throws the given message for any other, `replace` gives U+FFFD for each, the final one too,
// and `refuse` stops at the first, the decoding then answering false.
enum class unpaired { strict, replace, refuse };

// Calls sink(code point) for every code point of the UTF-16 text; false only when `refuse`
// stopped it.
template <unpaired policy = unpaired::strict, typename Sink>
bool decode_utf16(std::u16string_view text, const char *error, Sink &&sink) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; i++) {
        const std::uint32_t u = text[i];
        if (is_high_surrogate(u)) {
            if (i + 1 == n || !is_low_surrogate(text[i + 1])) {
                if constexpr (policy == unpaired::replace) {
                    sink(replacement_character);
                    continue;
                } else if constexpr (policy == unpaired::refuse) {
                    return false;
                }
                if (i + 1 == n) {
                    return true;
                }
                throw std::range_error(error);
            }
            const std::uint32_t low = text[i + 1];
            sink(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i++;
        } else if (is_low_surrogate(u)) {
            if constexpr (policy == unpaired::replace) {
                sink(replacement_character);
                continue;
            } else if constexpr (policy == unpaired::refuse) {
                return false;
            }
            throw std::range_error(error);
        } else {
            sink(u);
        }
    }
    return true;
}

void append_utf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_utf16(std::u16string &out, std::uint32_t cp) {
    if (cp > 0xFFFF) {
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

} // namespace

std::u16string utf8_to_utf16(const std::string &text) {
    std::u16string out;
    if (text.empty()) {
        return out;
    }
    out.reserve(text.size());
    decode_utf8(text, [&](std::uint32_t cp) { append_utf16(out, cp); });
    return out;
}

std::u16string utf8_to_utf16_replacing(const std::string &text) {
    std::u16string out;
    out.reserve(text.size());
    decode_utf8<true>(text, [&](std::uint32_t cp) { append_utf16(out, cp); });
    return out;
}

std::string utf16_to_utf8_replacing(const std::u16string &text) {
    std::string out;
    out.reserve(text.size() * 3);
    decode_utf16<unpaired::replace>(text, to_bytes_error, [&](std::uint32_t cp) { append_utf8(out, cp); });
    return out;
}

bool is_valid_utf8(const std::string &text) {
    // Every byte that does not decode becomes U+FFFD, and a sequence cut short is dropped: either
    // way the text does not come back as it was.
    return utf16_to_utf8_replacing(utf8_to_utf16_replacing(text)) == text;
}

bool is_well_formed_utf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); i++) {
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            i++;
        } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> utf16_to_utf8_lossless(std::u16string_view text) {
    std::optional<std::string> out(std::in_place);
    out->reserve(text.size() * 3);
    if (!decode_utf16<unpaired::refuse>(text, to_bytes_error, [&](std::uint32_t cp) { append_utf8(*out, cp); })) {
        return std::nullopt;
    }
    return out;
}

std::u16string utf8_to_ucs2(const std::string &text) {
    return utf8_to_utf16(text);
}

std::string utf16_to_utf8(const std::u16string &text) {
    std::string out;
    if (text.empty()) {
        return out;
    }
    out.reserve(text.size() * 3);
    decode_utf16(text, to_bytes_error, [&](std::uint32_t cp) { append_utf8(out, cp); });
    return out;
}

std::string ucs2_to_utf8(const std::u16string &text) {
    return utf16_to_utf8(text);
}

std::wstring utf16_to_wstr(const std::u16string &text) {
    std::wstring out;
    if (text.empty()) {
        return out;
    }
    out.reserve(text.size());
    decode_utf16(text, from_bytes_error, [&](std::uint32_t cp) { out.push_back(static_cast<wchar_t>(cp)); });
    return out;
}

std::wstring utf8_to_wstr(const std::string &text) {
    std::wstring out;
    if (text.empty()) {
        return out;
    }
    out.reserve(text.size());
    decode_utf8(text, [&](std::uint32_t cp) { out.push_back(static_cast<wchar_t>(cp)); });
    return out;
}

std::string wstr_to_utf8(const std::wstring &text) {
    std::string out;
    if (text.empty()) {
        return out;
    }
    out.reserve(text.size() * 4);
    for (const wchar_t unit : text) {
        const auto cp = static_cast<std::uint32_t>(unit);
        // A surrogate code point has no UTF-8 form, just as a value above U+10FFFF.
        if (cp > 0x10FFFF || is_high_surrogate(cp) || is_low_surrogate(cp)) {
            throw std::range_error(to_bytes_error);
        }
        append_utf8(out, cp);
    }
    return out;
}

std::size_t utf16_length_of_utf8(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) == 0x80 ? 0 : byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace ulmaro::common
