#include "utils/externalize.h"

#include <algorithm>
#include <vector>

#include "common/chunkyseri.h"
#include "common/scsu.h"
#include "common/stream.h"

namespace ulmaro::epoc {

namespace {

using common::chunkyseri_mode;

// The bytes of a count's form: one byte up to 127, two up to 0x3FFF, else four.
std::size_t cardinality_bytes(std::uint32_t count, std::uint8_t (&out)[4]) {
    std::uint32_t stored;
    std::size_t size;
    if (count <= 127) {
        stored = count << 1;
        size = 1;
    } else if (count <= 0x3FFF) {
        stored = (count << 2) + 1;
        size = 2;
    } else {
        stored = (count << 3) + 3;
        size = 4;
    }
    for (std::size_t i = 0; i < 4; i++) {
        out[i] = static_cast<std::uint8_t>(stored >> (8 * i));
    }
    return size;
}

// The count of a form whose first byte is b0, given the bytes after it.
template <typename ReadMore>
bool decode_cardinality(std::uint8_t b0, std::uint32_t &count, ReadMore read_more) {
    std::uint8_t more[3] = {};
    if ((b0 & 1) == 0) {
        count = b0 >> 1;
    } else if ((b0 & 3) == 1) {
        if (!read_more(more, 1)) {
            return false;
        }
        count = (b0 + (std::uint32_t{more[0]} << 8)) >> 2;
    } else if ((b0 & 7) == 3) {
        if (!read_more(more, 3)) {
            return false;
        }
        count = (b0 | (more[0] << 8) | (more[1] << 16) | (std::uint32_t{more[2]} << 24)) >> 3;
    } else {
        return false;
    }
    return true;
}

// Decodes SCSU text from a fresh state; the result is the bytes produced, and
// length returns the bytes consumed.
std::size_t expand_text(const std::uint8_t *source, std::size_t &length, char16_t *dest, std::size_t room) {
    common::scsu_state state;
    return common::scsu_expander::expand(state, source, length, reinterpret_cast<std::uint8_t *>(dest), room);
}

// SCSU yields at most two code units from a byte, so a count beyond what the
// rest could encode is refused before a string is sized for it: a few header
// bytes must not claim gigabytes.
bool units_can_fit(std::uint64_t units, std::uint64_t bytes_left) {
    return units <= 2 * bytes_left;
}

} // namespace

bool read_cardinality(common::ro_stream &stream, std::uint32_t &count) {
    std::uint8_t b0 = 0;
    if (!common::read_value(stream, b0)) {
        return false;
    }
    const bool valid = decode_cardinality(b0, count, [&](std::uint8_t *more, std::size_t n) {
        return common::read_exact(stream, more, n);
    });
    if (!valid && (b0 & 7) == 7) {
        count = 0;
        return true;
    }
    return valid;
}

bool write_cardinality(std::uint32_t count, common::wo_stream &stream) {
    std::uint8_t bytes[4];
    const std::size_t size = cardinality_bytes(count, bytes);
    return stream.write(bytes, size) == size;
}

bool read_des_string8(std::string &text, common::ro_stream &stream) {
    std::uint32_t header = 0;
    if (!read_cardinality(stream, header)) {
        return false;
    }
    const std::uint64_t length = header >> 1;
    const std::uint64_t available = std::min<std::uint64_t>(length, stream.left());
    text.assign(static_cast<std::size_t>(available), '\0');
    return common::read_exact(stream, text.data(), available) && available == length;
}

bool read_des_string16(std::u16string &text, common::ro_stream &stream) {
    std::uint32_t header = 0;
    if (!read_cardinality(stream, header)) {
        return false;
    }
    const std::size_t count = header >> 1;
    const std::size_t room = count * 2;
    if (!units_can_fit(count, stream.left())) {
        return false;
    }
    // The compressed body has no stored size: read ahead, decode count units,
    // and put the stream just after the bytes they took. Only the bytes the
    // stream had are decoded, so a body cut short fails instead of yielding
    // U+0000 for what is missing.
    const std::uint64_t start = stream.tell();
    std::vector<std::uint8_t> scratch(count * 4 + 10, 0);
    std::size_t consumed = static_cast<std::size_t>(stream.read(scratch.data(), scratch.size()));
    std::u16string decoded(count, u'\0');
    if (expand_text(scratch.data(), consumed, decoded.data(), room) != room) {
        return false;
    }
    stream.seek(static_cast<std::int64_t>(start + consumed), common::seek_where::beg);
    text = std::move(decoded);
    return true;
}

void absorb_cardinality(std::uint32_t &count, common::chunkyseri &seri) {
    if (seri.mode != chunkyseri_mode::reading) {
        std::uint8_t bytes[4];
        seri.absorb_impl(bytes, cardinality_bytes(count, bytes));
        return;
    }
    std::uint8_t b0 = 0;
    seri.absorb_impl(&b0, 1);
    if (seri.failed) {
        return;
    }
    std::uint32_t value = 0;
    const bool valid = decode_cardinality(b0, value, [&](std::uint8_t *more, std::size_t n) {
        seri.absorb_impl(more, n);
        return !seri.failed;
    });
    if (valid) {
        count = value;
    }
}

void absorb_des_string8(std::string &text, common::chunkyseri &seri) {
    std::uint32_t header = (static_cast<std::uint32_t>(text.size()) << 1) + 1;
    absorb_cardinality(header, seri);
    if (seri.mode == chunkyseri_mode::reading) {
        if (seri.failed || (header >> 1) > seri.bytes_left()) {
            seri.failed = true;
            return;
        }
        text.resize(header >> 1);
    }
    seri.absorb_impl(text.data(), text.size());
}

void absorb_des_string16(std::u16string &text, common::chunkyseri &seri) {
    if (seri.mode != chunkyseri_mode::reading) {
        std::uint32_t header = static_cast<std::uint32_t>(text.size()) << 1;
        absorb_cardinality(header, seri);
        common::scsu_state state;
        std::vector<std::uint8_t> packed(text.size() * 4);
        const std::size_t size = common::scsu_compressor::compress(state,
            reinterpret_cast<const std::uint8_t *>(text.data()), text.size() * 2, packed.data(), packed.size());
        seri.absorb_impl(packed.data(), size);
        return;
    }
    std::uint32_t header = 0;
    absorb_cardinality(header, seri);
    const std::size_t count = header >> 1;
    const bool plain = (header & 1) != 0;
    if (seri.failed || (plain ? 2 * std::uint64_t{count} > seri.bytes_left() : !units_can_fit(count, seri.bytes_left()))) {
        seri.failed = true;
        return;
    }
    text.resize(count);
    if (plain) {
        // An 8-bit string where text was expected: its bytes are taken as they are.
        seri.absorb_impl(text.data(), count * 2);
        return;
    }
    std::size_t available = std::min<std::uint64_t>(std::uint64_t{count} * 4, seri.bytes_left());
    const std::size_t produced = expand_text(seri.cursor, available, text.data(), count * 2);
    seri.absorb_impl(nullptr, available);
    // A body cut short by the end of the buffer: the missing units stay 0 and
    // the read is marked failed.
    if (produced != std::size_t{count} * 2) {
        seri.failed = true;
    }
}

void absorb_des_string(common::chunkyseri &seri, std::u16string &text) {
    // One byte holds the count: longer text is cut to 255 units so that the
    // count and the text written always agree.
    std::uint8_t count = static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
    seri.absorb_impl(&count, 1);
    if (seri.mode == chunkyseri_mode::reading && seri.failed) {
        return;
    }
    if (count == 0) {
        if (seri.mode == chunkyseri_mode::reading) {
            text.clear();
        }
        return;
    }
    const std::uint64_t offset = seri.mode == chunkyseri_mode::measuring ? seri.measured : seri.used_size();
    if (offset % 2 != 0) {
        std::uint8_t pad = 0;
        seri.absorb_impl(&pad, 1);
    }
    if (seri.mode == chunkyseri_mode::reading) {
        if (seri.failed || 2 * std::uint64_t{count} > seri.bytes_left()) {
            seri.failed = true;
            return;
        }
        text.resize(count);
    }
    seri.absorb_impl(text.data(), 2 * std::uint64_t{count});
}

} // namespace ulmaro::epoc
