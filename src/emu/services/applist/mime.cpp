/*
 * Names the MIME type of a file or buffer, packs the supported types into the block a guest reads,
 * and compares two types of which either may be a pattern. The recogniser runs its tests in a
 * fixed order and the first hit ends it: web page extensions before the stream is touched, then
 * the first four bytes, then twelve. Moving a test can therefore change the answer for a file that
 * fits two of them. The packed block is generated from the list of types, so the two cannot drift
 * apart.
 */
#include "services/applist/mime.h"

#include <algorithm>
#include <cstring>

#include "common/chunkyseri.h"
#include "common/stream.h"
#include "common/wildcard.h"
#include "utils/externalize.h"

namespace ulmaro::epoc {

// Keeps the header's top 8 bits and replaces the 24-bit length: "text/xml" turns 0x30000000 into
// 0x30000008. Bytes after the new text are not cleared, so readers must go by the length.
void data_type::set_type(std::string_view type) {
    const std::size_t length = std::min<std::size_t>(type.size(), sizeof(text));
    std::memcpy(text, type.data(), length);
    header = (header & 0xFF000000u) | static_cast<std::uint32_t>(length);
}

} // namespace ulmaro::epoc

namespace ulmaro::service {

namespace {

// Reads up to the buffer's size; the bytes not read stay as they were (0).
void read_some(common::ro_stream &stream, std::uint8_t *into, std::uint64_t size) {
    stream.read(into, size);
}

bool has_extension(const std::u16string &key, std::u16string_view ext) {
    return key == ext;
}

} // namespace

epoc::data_recognition_result recognize_data_type(common::ro_stream &stream, const common::guest_path &name) {
    epoc::data_recognition_result result;
    const auto answer = [&result](std::string_view type, std::int32_t confidence) {
        result.type.set_type(type);
        result.confidence = confidence;
        return result;
    };
    // The comparison key folds case, so the extension is compared without regard to it.
    const std::u16string ext = name.extension().key();
    for (const std::u16string_view html : {u".html", u".htm", u".shtml", u".shtm", u".xhtml"}) {
        if (has_extension(ext, html)) {
            return answer("text/html", epoc::confidence_probable);
        }
    }
    if (has_extension(ext, u".xml")) {
        return answer("text/xml", epoc::confidence_probable);
    }

    // The zeros matter for short streams: bytes that were never read match none of the signatures
    // below, so an empty stream falls through to the last answer unless its name decides.
    std::uint8_t b[12] = {};
    stream.seek(0, common::seek_where::beg);
    read_some(stream, b, 4);
    if (has_extension(ext, u".swf")) {
        return answer("application/x-shockwave-flash", epoc::confidence_probable);
    }
    if ((b[0] == 'C' || b[0] == 'F' || b[0] == 'Z') && b[1] == 'W' && b[2] == 'S') {
        return answer("application/x-shockwave-flash", epoc::confidence_probable);
    }
    if (b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
        return answer("audio/mpeg", epoc::confidence_probable);
    }
    if (b[0] == 0xFF && (b[1] == 0xF2 || b[1] == 0xF3 || b[1] == 0xFB)) {
        return answer("audio/mpeg", epoc::confidence_probable);
    }

    // Carries on at byte 4, where the first read stopped, so that `b` holds the first twelve bytes
    // in order.
    read_some(stream, b + 4, 8);
    // Bytes 4 to 7 hold the RIFF chunk size, which varies from file to file and is not compared.
    if (std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0) {
        return answer("audio/wav", epoc::confidence_certain);
    }
    // "#!AMR" followed by a line feed is narrowband and "#!AMR-WB" followed by one is wideband.
    // They share the first four bytes, so byte 5 or byte 8 settles which it is.
    if (std::memcmp(b, "#!AM", 4) == 0) {
        if (b[4] == 'R' && b[5] == 0x0A) {
            return answer("audio/amr", epoc::confidence_certain);
        }
        if (std::memcmp(b + 4, "R-WB", 4) == 0 && b[8] == 0x0A) {
            return answer("audio/amr-wb", epoc::confidence_certain);
        }
    }
    if (has_extension(ext, u".rng") && (b[0] >= 1 && b[0] <= 3) && (b[1] == 0x4A || b[1] == 0x4B)) {
        return answer("application/vnd.nokia.ringing-tone", epoc::confidence_probable);
    }
    // An MP4 file begins with a 4-byte box size, hence the offset. Brands other than mp42 get the
    // general answer below.
    if (std::memcmp(b + 4, "ftypmp42", 8) == 0) {
        return answer("video/mp4", epoc::confidence_probable);
    }
    return answer("application/octet-stream", epoc::confidence_probable);
}

const std::array<std::string_view, 13> &supported_mime_types() {
    static constexpr std::array<std::string_view, 13> types = {"image/png", "image/jpeg", "image/bmp", "audio/wav",
        "audio/mpeg", "audio/amr", "audio/amr-wb", "application/vnd.nokia.ringing-tone", "video/mp4", "text/html",
        "text/xml", "application/x-shockwave-flash", "application/octet-stream"};
    return types;
}

// Runs the same lambda twice, first to measure and then to write, so the buffer has exactly the
// size needed. The block is built on the first call and the reference stays valid afterwards.
const std::vector<std::uint8_t> &supported_data_types_block() {
    static const std::vector<std::uint8_t> block = [] {
        const auto absorb = [](common::chunkyseri &seri) {
            std::uint32_t count = static_cast<std::uint32_t>(supported_mime_types().size());
            epoc::absorb_cardinality(count, seri);
            for (const std::string_view type : supported_mime_types()) {
                // "image/png" has 9 bytes, so its count is 9 * 2 + 1 = 19.
                std::uint32_t length = static_cast<std::uint32_t>(type.size() * 2 + 1);
                epoc::absorb_cardinality(length, seri);
                std::string text(type);
                seri.absorb_impl(text.data(), text.size());
            }
        };
        common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
        absorb(measure);
        std::vector<std::uint8_t> bytes(measure.used_size());
        common::chunkyseri write(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
        absorb(write);
        return bytes;
    }();
    return block;
}

data_type_match match_data_type(std::string_view declared, std::string_view wanted) {
    if (declared == wanted) {
        return data_type_match::exact;
    }
    // A text without wildcard characters matches as a pattern only the same bytes, which the
    // exact test has ruled out: only patterns go to the expression matcher.
    // A plain loop: find_first_of calls memchr once per character, which was most of a lookup.
    const auto is_pattern = [](std::string_view text) {
        for (const char c : text) {
            if (c == '*' || c == '?') {
                return true;
            }
        }
        return false;
    };
    if ((is_pattern(declared) && common::match_wildcard_view(wanted, declared, false)) ||
        (is_pattern(wanted) && common::match_wildcard_view(declared, wanted, false))) {
        return data_type_match::wildcard;
    }
    return data_type_match::none;
}

} // namespace ulmaro::service
