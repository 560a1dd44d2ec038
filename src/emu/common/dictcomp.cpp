/*
 * Decodes a packed bit stream through one cursor, current_bit, shared by all the reads. Indices
 * and lengths are variable-size codes built on read_bits, while read_bytes takes a length and then
 * copies that many literal bytes from whatever bit the cursor stands on. Nothing here clears
 * failed, so once it is set, later index and length reads return -1 too.
 */
#include "common/dictcomp.h"

#include "common/log.h"

namespace ulmaro::common {

dictcomp::dictcomp(const std::uint8_t *d, std::int32_t start, std::int32_t end, std::int32_t bits)
    : index_bits(bits)
    , start_bit(start)
    , current_bit(start)
    , end_bit(end)
    , data(d) {}

std::uint32_t dictcomp::read_bits(std::int32_t n) {
    if (n > 32 || !has_bits(n)) {
        failed = true;
        return 0;
    }
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < n; i++) {
        value = (value << 1) | (peek_bit() ? 1u : 0u);
        current_bit++;
    }
    return value;
}

std::int32_t dictcomp::read_dict_index() {
    if (!has_bits(1)) {
        failed = true;
        return -1;
    }
    // The 0 bit stays unread, and failed tells this -1 from that of a read that ran out of bits.
    if (!peek_bit()) {
        return -1;
    }
    const std::int32_t saved = current_bit;
    current_bit++;
    const auto index = static_cast<std::int32_t>(read_bits(index_bits));
    if (failed) {
        current_bit = saved;
        return -1;
    }
    return index;
}

// The number of leading 1 bits, at most four, picks the form: 0 gives 0, 10 gives 1, 110 gives 2,
// 1110 takes three more bits for 3 to 10, and 1111 takes eight more.
std::int32_t dictcomp::read_length(bool flag, bool peek_only) {
    const std::int32_t saved = current_bit;
    int ones = 0;
    while (ones < 4) {
        if (!has_bits(1)) {
            failed = true;
            current_bit = saved;
            return -1;
        }
        const bool bit = peek_bit();
        current_bit++;
        if (!bit) {
            break;
        }
        ones++;
    }
    std::int32_t length;
    switch (ones) {
    case 0:
    case 1:
    case 2:
        length = ones;
        break;
    case 3:
        length = static_cast<std::int32_t>(read_bits(3)) + 3;
        break;
    default: {
        const auto v = static_cast<std::int32_t>(read_bits(8));
        // With flag the range is 4 to 259; without it the eight bits are consumed all the same and
        // the length is 11.
        length = flag ? v + 4 : 11;
        break;
    }
    }
    if (failed) {
        current_bit = saved;
        return -1;
    }
    if (peek_only) {
        current_bit = saved;
    }
    return length;
}

std::int32_t dictcomp::read_bytes(std::uint8_t *dest, const std::int32_t &room, bool flag) {
    const std::int32_t length = read_length(flag, false);
    if (length < 0) {
        LOG_ERROR(common, "Can't decompress: the stream ends inside a run length");
        return -1;
    }
    if (length > room) {
        LOG_ERROR(common, "Can't decompress: unsufficent memory (needed: 0x{:X} vs provided 0x{:X})", length, room);
        return -1;
    }
    if (!has_bits(8 * std::int64_t{length})) {
        failed = true;
        LOG_ERROR(common, "Can't decompress: a run of 0x{:X} bytes goes past the end of the stream", length);
        return -1;
    }
    const std::uint8_t *src = data + (current_bit >> 3);
    const int k = current_bit & 7;
    if (k == 0) {
        for (std::int32_t i = 0; i < length; i++) {
            dest[i] = src[i];
        }
    } else {
        for (std::int32_t i = 0; i < length; i++) {
            // With k = 3, the low 5 bits come from the top of src[i] and the high 3 from the
            // bottom of src[i + 1]. The one byte read beyond length holds the run's last k bits,
            // so it lies within the range checked above.
            dest[i] = static_cast<std::uint8_t>((src[i] >> k) | (src[i + 1] << (8 - k)));
        }
    }
    current_bit += 8 * length;
    return length;
}

} // namespace ulmaro::common
