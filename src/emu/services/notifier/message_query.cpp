/*
 * Decodes the two byte records behind a message query into host strings and numbers. Fixed-size
 * fields and resource texts go through bounded_reader, which checks the space left before a read
 * and keeps the position for the next one. read_message_query_params checks the header and then
 * calls read_stream_text twice, the second call starting where the first ended;
 * read_softkey_buttons walks the resource through read_button. Results are built in locals and
 * handed over once the whole record has been read, so a refused record leaves the caller's
 * variables as they were.
 */
#include "services/notifier/message_query.h"

#include <cstring>

#include "common/scsu.h"

namespace ulmaro::epoc {

namespace {

constexpr std::size_t packet_header_size = 14;
constexpr std::size_t softkey_count_offset = 10;
constexpr std::uint8_t button_version_plain = 0;
constexpr std::uint8_t button_version_extended = 10;

// Reads that fail, moving nothing, when the field does not lie wholly inside the data.
struct bounded_reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t position;

    // A start position past the end gives 0 here instead of a huge unsigned difference:
    // softkey_count_offset 10 in a 4-byte resource leaves 0, and the first read fails.
    std::size_t left() const { return position < size ? size - position : 0; }
    std::optional<std::uint8_t> u8() {
        if (left() < 1) {
            return std::nullopt;
        }
        return data[position++];
    }
    std::optional<std::uint16_t> u16() {
        if (left() < 2) {
            return std::nullopt;
        }
        const std::uint16_t value = static_cast<std::uint16_t>(data[position] | data[position + 1] << 8);
        position += 2;
        return value;
    }
    std::optional<std::uint32_t> u32() {
        if (left() < 4) {
            return std::nullopt;
        }
        // Built from the highest byte down, so the result does not depend on the host's byte
        // order: BA 6B 11 00 gives 0x00116BBA.
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; i--) {
            value = value << 8 | data[position + static_cast<std::size_t>(i)];
        }
        position += 4;
        return value;
    }
    // A resource text: a length byte, one pad byte to an even position when text follows,
    // then that many UTF-16 units.
    std::optional<std::u16string> resource_text() {
        const std::optional<std::uint8_t> length = u8();
        if (!length) {
            return std::nullopt;
        }
        // Parity is counted from the start of the data. A length byte at position 18 leaves 19, so
        // the pad is skipped and the units start at 20; a zero length takes no pad.
        if (*length != 0 && (position & 1) && position < size) {
            position++;
        }
        if (left() < std::size_t{*length} * 2) {
            return std::nullopt;
        }
        std::u16string text(*length, u'\0');
        for (char16_t &unit : text) {
            unit = static_cast<char16_t>(data[position] | data[position + 1] << 8);
            position += 2;
        }
        return text;
    }
};

// A field's place is known only from the reads before it, so the order is fixed. The second
// resource text and the two words after it are not kept, but must be read to bring the reader to
// the next button.
bool read_button(bounded_reader &reader, softkey_button &button) {
    const std::optional<std::uint8_t> version = reader.u8();
    if (!version || (*version != button_version_plain && *version != button_version_extended)) {
        return false;
    }
    const std::optional<std::uint16_t> command = reader.u16();
    if (!command) {
        return false;
    }
    if (*version == button_version_extended && !reader.u16()) {
        return false;
    }
    std::optional<std::u16string> text = reader.resource_text();
    if (!text || !reader.resource_text() || !reader.u16() || !reader.u16()) {
        return false;
    }
    button.command_id = static_cast<std::int16_t>(*command);
    button.text = std::move(*text);
    return true;
}

} // namespace

std::optional<std::u16string> read_stream_text(const std::uint8_t *data, std::size_t size, std::size_t &position) {
    bounded_reader reader{data, size, position};
    const std::optional<std::uint16_t> bound_word = reader.u16();
    if (!bound_word) {
        return std::nullopt;
    }
    const std::int16_t bound = static_cast<std::int16_t>(*bound_word);
    if (bound < 0 || reader.left() == 0) {
        return std::nullopt;
    }
    const std::uint8_t first = data[reader.position];
    std::uint32_t value = 0;
    // The low bits of the first byte tell how many bytes the length takes: 0 one, 01 two, 011
    // four, and 111 is refused. The byte 0x16 has bit 0 clear, so value is 11: its low bit marks
    // 8-bit text and the other bits give a length of 5.
    if (!(first & 1)) {
        value = *reader.u8() >> 1;
    } else if (!(first & 2)) {
        const std::optional<std::uint16_t> word = reader.u16();
        if (!word) {
            return std::nullopt;
        }
        value = *word >> 2;
    } else if (!(first & 4)) {
        const std::optional<std::uint32_t> word = reader.u32();
        if (!word) {
            return std::nullopt;
        }
        value = *word >> 3;
    } else {
        return std::nullopt;
    }
    const bool narrow = value & 1;
    const std::uint32_t length = value >> 1;
    // Checked before any allocation: the bound is at most 32767, so a damaged 4-byte length cannot
    // ask for a huge string.
    if (length > static_cast<std::uint32_t>(bound)) {
        return std::nullopt;
    }
    std::u16string text(length, u'\0');
    if (narrow) {
        if (reader.left() < length) {
            return std::nullopt;
        }
        for (char16_t &unit : text) {
            unit = data[reader.position++];
        }
    } else {
        common::scsu_state state;
        state.reset();
        // Goes in as the bytes available; afterwards it is what the position advances by, so the
        // next text starts right behind the compressed one.
        std::size_t consumed = reader.left();
        const std::size_t room = std::size_t{length} * 2;
        std::u16string expanded(length, u'\0');
        const std::size_t produced = common::scsu_expander::expand(state, data + reader.position, consumed,
            reinterpret_cast<std::uint8_t *>(expanded.data()), room);
        if (produced != room) {
            return std::nullopt;
        }
        // The expander writes little-endian units; the host may not be.
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(expanded.data());
        for (std::size_t i = 0; i < length; i++) {
            text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        }
        reader.position += consumed;
    }
    position = reader.position;
    return text;
}

std::optional<message_query_params> read_message_query_params(const std::uint8_t *data, std::size_t size) {
    // The size check covers the two 32-bit words read below, which is why their results are used
    // without a test. Bytes 8 to 13 are not looked at.
    if (!data || size < packet_header_size) {
        return std::nullopt;
    }
    bounded_reader reader{data, size, 0};
    if (*reader.u32() != message_query_signature) {
        return std::nullopt;
    }
    message_query_params params;
    params.softkeys_resource_id = *reader.u32();
    std::size_t position = packet_header_size;
    std::optional<std::u16string> first = read_stream_text(data, size, position);
    if (!first) {
        return std::nullopt;
    }
    std::optional<std::u16string> second = read_stream_text(data, size, position);
    if (!second) {
        return std::nullopt;
    }
    params.first_text = std::move(*first);
    params.second_text = std::move(*second);
    return params;
}

bool read_softkey_buttons(const std::uint8_t *data, std::size_t size, softkey_button &first, softkey_button &second) {
    if (!data) {
        return false;
    }
    bounded_reader reader{data, size, softkey_count_offset};
    const std::optional<std::uint16_t> count = reader.u16();
    // More than two buttons are accepted; the rest stay unread.
    if (!count || *count < 2) {
        return false;
    }
    softkey_button one;
    softkey_button two;
    if (!read_button(reader, one) || !read_button(reader, two)) {
        return false;
    }
    first = std::move(one);
    second = std::move(two);
    return true;
}

} // namespace ulmaro::epoc
