/*
 * Compresses bytes with LZ77 matching plus canonical Huffman codes and reverses the process, with
 * a separate helper for zlib streams. deflate() turns input into literal and match tokens, counts
 * symbols, derives code lengths and writes those lengths, the tokens and an end symbol through
 * bit_output. On the way back, inflater::init() has to load the lengths and build both tables
 * before read() can pull bytes from the window that inflate() fills, which doubles as match
 * history. Only code lengths travel in the stream, so huffman::encoding() and huffman::decoding()
 * must assign identical codes.
 */
#include "common/flate.h"

#include "common/log.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <queue>

namespace ulmaro::flate {

std::uint32_t swap_bytes(std::uint32_t value) {
    return __builtin_bswap32(value);
}

// Bit input

bit_input::bit_input(const std::uint8_t *data, std::int64_t bit_count, std::int64_t bit_offset)
    : ptr_(data + bit_offset / 8)
    , end_(data + (bit_offset + std::max<std::int64_t>(bit_count, 0) + 7) / 8)
    , left_(static_cast<std::uint64_t>(std::max<std::int64_t>(bit_count, 0))) {
    // ptr_ starts at the byte holding the first bit, and the bits before it are dropped here
    // without being charged to left_. An offset of 13 starts at byte 1 and skips 5 bits. end_ is
    // rounded up so that a partial last byte is still loaded.
    const int skip = static_cast<int>(bit_offset % 8);
    refill();
    if (cnt_ >= skip) {
        buf_ <<= skip;
        cnt_ -= skip;
    }
}

// buf_ is left-aligned: the next unread bit is bit 63, and cnt_ says how many bits from the top
// are accounted for. cnt_ must be below 64 on entry, since shifting a 64-bit value by 64 is
// undefined.
void bit_input::refill() {
    if (end_ - ptr_ >= 8) {
        std::uint64_t v;
        std::memcpy(&v, ptr_, 8);
        // The load may also place part of a further byte below the counted bits. That is harmless
        // because ptr_ stays on that byte and a later refill ORs the same bits into the same
        // place.
        buf_ |= __builtin_bswap64(v) >> cnt_;
        // Only whole bytes that fit are counted. With cnt_ at 5, ptr_ moves (63 - 5) >> 3 = 7
        // bytes and the count becomes 5 + 56 = 61, which is what 5 | 56 gives.
        ptr_ += (63 - cnt_) >> 3;
        cnt_ |= 56;
        return;
    }
    // With fewer than 8 bytes left, a wide load would read past end_, so bytes are added singly.
    while (cnt_ <= 56 && ptr_ < end_) {
        buf_ |= static_cast<std::uint64_t>(*ptr_++) << (56 - cnt_);
        cnt_ += 8;
    }
}

// Underflow is permanent: with left_ at zero and ptr_ at end_, later attempts to take bits fail
// too, and only the first one is logged.
void bit_input::report_underflow() {
    if (!underflow_) {
        LOG_ERROR(common, "Bit input read underflow!");
    }
    underflow_ = true;
    left_ = 0;
    buf_ = 0;
    cnt_ = 0;
    ptr_ = end_;
}

// Checks against left_, the declared bit count, rather than cnt_, because the buffer can hold
// spare bits of the last byte that do not belong to the stream.
bool bit_input::consume(int n) {
    if (static_cast<std::uint64_t>(n) > left_) {
        report_underflow();
        return false;
    }
    buf_ <<= n;
    cnt_ -= n;
    left_ -= static_cast<std::uint64_t>(n);
    return true;
}

std::uint32_t bit_input::read(int n) {
    // Besides handling codes without extra bits, this keeps the shift below from becoming a shift
    // by 64. The result is 32 bits wide, so n must not exceed 32.
    if (n <= 0) {
        return 0;
    }
    if (cnt_ < n) {
        refill();
    }
    const auto v = static_cast<std::uint32_t>(buf_ >> (64 - n));
    // A zero can be real data or an underflow; callers that care have to ask underflowed().
    return consume(n) ? v : 0;
}

// Returns the symbol plus table.base, or -1 for an unusable table, an unmatched code or too few
// bits. Bits past the end may be peeked at as zeros, but consume() refuses a code that needs them.
std::int32_t bit_input::read_huffman(const decoding_table &table) {
    if (!table.built || table.code_count == 0) {
        return -1;
    }
    if (cnt_ < max_code_length) {
        refill();
    }
    // An entry keeps the code length in its low byte and the symbol above it. A zero low byte
    // means that no code of up to fast_bits bits matches, so the longer lengths are searched next.
    const std::uint32_t entry = table.fast[buf_ >> (64 - decoding_table::fast_bits)];
    if (entry & 0xFF) {
        if (!consume(static_cast<int>(entry & 0xFF))) {
            return -1;
        }
        return static_cast<std::int32_t>((entry >> 8) + table.base);
    }
    for (int len = decoding_table::fast_bits + 1; len <= max_code_length; len++) {
        const auto code = static_cast<std::uint32_t>(buf_ >> (64 - len));
        // Codes of one length are consecutive, so the distance from the first one is the rank
        // within that length. If code is smaller than first_code, the unsigned subtraction wraps
        // to a huge value and the test fails as needed.
        const std::uint32_t rank = code - table.first_code[len];
        if (rank < table.count[len]) {
            if (!consume(len)) {
                return -1;
            }
            return static_cast<std::int32_t>(table.sorted[table.offset[len] + rank] + table.base);
        }
    }
    return -1;
}

// Bit output

bit_output::bit_output(std::uint8_t *buffer, std::uint32_t size)
    : begin_(buffer)
    , ptr_(buffer)
    , end_(buffer + size) {}

// Bits collect most significant first and reach the buffer only when a byte is complete. Once a
// full byte finds no room, overflow_ makes all further output a no-op.
void bit_output::put_bit(std::uint32_t bit) {
    if (overflow_) {
        return;
    }
    acc_ = (acc_ << 1) | (bit & 1);
    if (++cnt_ == 8) {
        if (ptr_ == end_) {
            LOG_ERROR(common, "Buffer overflow when write output bits!");
            overflow_ = true;
            return;
        }
        *ptr_++ = static_cast<std::uint8_t>(acc_);
        acc_ = 0;
        cnt_ = 0;
    }
}

void bit_output::write(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) {
        put_bit(value >> i);
    }
}

// A code word holds its length in the top 5 bits and the code left-aligned in the 27 below. Length
// 2 with code 10 is (2 << 27) | (2 << 25); shifting right by 25 and masking with 3 gives 2 again.
// A zero word, used for symbols without a code, writes nothing.
void bit_output::huffman(std::uint32_t code_word) {
    const int len = static_cast<int>(code_word >> 27);
    write((code_word >> (27 - len)) & ((1u << len) - 1), len);
}

// Writes the run length in base 2 with digits 1 and 2 instead of 0 and 1, so no length has two
// spellings. The recursion emits high digits first: 5 becomes 2 then 1, since 2 * 2 + 1 = 5. Digit
// 1 is meta symbol 0 and digit 2 is meta symbol 1.
void bit_output::write_run(std::uint32_t run, const std::uint32_t *meta_encoding) {
    if (run == 0) {
        return;
    }
    const std::uint32_t digit = ((run - 1) & 1) + 1;
    write_run((run - digit) / 2, meta_encoding);
    huffman(meta_encoding[digit - 1]);
}

// Completes the last byte, whose bits would otherwise stay in acc_ and never reach the buffer. On
// a byte boundary it adds nothing.
void bit_output::pad(bool ones) {
    if (cnt_ > 0) {
        write(ones ? 0xFFu : 0u, 8 - cnt_);
    }
}

// Huffman codes

namespace huffman {

// Adds up the share of the code space that each length takes. Lengths 1, 2, 2 take 1/2 + 1/4 + 1/4
// and fill it exactly. An incomplete set passes only if it is empty or has a single one-bit code.
bool is_valid(const std::uint32_t *lengths, int count) {
    std::uint64_t space = 0;
    std::uint64_t length_sum = 0;
    for (int i = 0; i < count; i++) {
        if (lengths[i] > max_code_length) {
            return false;
        }
        if (lengths[i]) {
            space += std::uint64_t{1} << (max_code_length - lengths[i]);
            length_sum += lengths[i];
        }
    }
    const std::uint64_t full = std::uint64_t{1} << max_code_length;
    return space == full || (space < full && length_sum <= 1);
}

bool decoding(const std::uint32_t *lengths, int count, decoding_table &table, std::uint32_t base) {
    // Clearing first means a rejected set leaves an unbuilt table, on which read_huffman() returns
    // -1.
    table = decoding_table{};
    if (!is_valid(lengths, count)) {
        LOG_ERROR(common, "Decoding failed: Huffman codes invalid!");
        return false;
    }
    table.base = base;
    for (int i = 0; i < count; i++) {
        if (lengths[i]) {
            table.count[lengths[i]]++;
            table.code_count++;
        }
    }
    // Canonical assignment: shorter codes come first, and equal lengths follow symbol order.
    // Lengths 2, 1, 2 for symbols 0, 1, 2 give first_code 0 for length 1 and 2 for length 2, so
    // symbol 1 is 0, symbol 0 is 10 and symbol 2 is 11.
    std::uint32_t code = 0;
    std::uint32_t at = 0;
    for (int len = 1; len <= max_code_length; len++) {
        table.first_code[len] = code;
        table.offset[len] = at;
        at += table.count[len];
        code = (code + table.count[len]) << 1;
    }
    table.sorted.assign(table.code_count, 0);
    std::uint32_t next[max_code_length + 2];
    // Works on a copy because read_huffman() needs the original offsets. The copy takes
    // sizeof(next) bytes, so table.offset must have at least as many entries as next.
    std::memcpy(next, table.offset, sizeof(next));
    for (int i = 0; i < count; i++) {
        if (lengths[i]) {
            table.sorted[next[lengths[i]]++] = static_cast<std::uint16_t>(i);
        }
    }

    constexpr int fast_bits = decoding_table::fast_bits;
    if (table.code_count == 1) {
        // A lone code answers to either bit.
        std::fill(std::begin(table.fast), std::end(table.fast), (std::uint32_t{table.sorted[0]} << 8) | 1);
    } else {
        for (int len = 1; len <= fast_bits; len++) {
            for (std::uint32_t r = 0; r < table.count[len]; r++) {
                const std::uint32_t c = table.first_code[len] + r;
                const std::uint32_t sym = table.sorted[table.offset[len] + r];
                // A code shorter than fast_bits owns every index that begins with it, so its entry
                // is repeated for all values of the trailing bits.
                const std::uint32_t first = c << (fast_bits - len);
                const std::uint32_t span = 1u << (fast_bits - len);
                for (std::uint32_t k = 0; k < span; k++) {
                    table.fast[first + k] = (sym << 8) | static_cast<std::uint32_t>(len);
                }
            }
        }
    }
    table.built = true;
    return true;
}

// Has to follow the same numbering as decoding(), with the same step between lengths and the same
// symbol order. Symbols with length zero or an excessive length get word 0.
void encoding(const std::uint32_t *lengths, int count, std::uint32_t *code_words) {
    std::uint32_t per_length[max_code_length + 2] = {};
    for (int i = 0; i < count; i++) {
        if (lengths[i] <= max_code_length) {
            per_length[lengths[i]]++;
        }
    }
    // Unused symbols were counted under length 0 and are dropped here so they cannot be mistaken
    // for codes.
    per_length[0] = 0;
    std::uint32_t next_code[max_code_length + 2] = {};
    std::uint32_t code = 0;
    for (int len = 1; len <= max_code_length; len++) {
        next_code[len] = code;
        code = (code + per_length[len]) << 1;
    }
    for (int i = 0; i < count; i++) {
        const std::uint32_t len = lengths[i];
        if (len == 0 || len > max_code_length) {
            code_words[i] = 0;
            continue;
        }
        code_words[i] = (len << 27) | (next_code[len]++ << (27 - len));
    }
}

namespace {

// Depths of a plain Huffman tree over the used symbols.
std::uint32_t build_lengths(const std::vector<std::pair<std::uint64_t, int>> &used, std::uint32_t *lengths) {
    // The caller must pass at least two symbols, as a lone one would be the root and get depth 0.
    // Leaves take the first used.size() nodes in the order of used, which the final loop relies
    // on.
    struct node {
        std::uint64_t weight;
        int parent;
    };
    std::vector<node> nodes;
    nodes.reserve(used.size() * 2);
    using item = std::pair<std::uint64_t, int>;
    std::priority_queue<item, std::vector<item>, std::greater<>> queue;
    for (const auto &[w, sym] : used) {
        queue.push({w, static_cast<int>(nodes.size())});
        nodes.push_back({w, -1});
    }
    while (queue.size() > 1) {
        const auto a = queue.top();
        queue.pop();
        const auto b = queue.top();
        queue.pop();
        const int parent = static_cast<int>(nodes.size());
        nodes.push_back({a.first + b.first, -1});
        nodes[a.second].parent = parent;
        nodes[b.second].parent = parent;
        queue.push({a.first + b.first, parent});
    }
    std::vector<std::uint32_t> depth(nodes.size(), 0);
    std::uint32_t deepest = 0;
    // A parent is appended after its children, so walking backwards finds each parent's depth
    // already set.
    for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; i--) {
        if (nodes[i].parent >= 0) {
            depth[i] = depth[nodes[i].parent] + 1;
        }
    }
    for (std::size_t i = 0; i < used.size(); i++) {
        lengths[used[i].second] = depth[i];
        deepest = std::max(deepest, depth[i]);
    }
    return deepest;
}

} // namespace

bool huffman(const std::uint32_t *frequencies, int count, std::uint32_t *lengths) {
    if (count > 0x8000) {
        LOG_ERROR(common, "Too much codes for huffman decoding!");
        return false;
    }
    std::fill(lengths, lengths + count, 0u);
    std::vector<std::pair<std::uint64_t, int>> used;
    for (int i = 0; i < count; i++) {
        if (frequencies[i]) {
            used.push_back({frequencies[i], i});
        }
    }
    if (used.empty()) {
        return true;
    }
    // A tree of one node would give a zero-length code, so a lone symbol is given one bit.
    if (used.size() == 1) {
        lengths[used[0].second] = 1;
        return true;
    }
    // Flatten the weights until the deepest code fits in 27 bits.
    while (build_lengths(used, lengths) > max_code_length) {
        for (auto &u : used) {
            // Halving narrows the gap between weights, and the OR keeps them above zero: 100, 7, 1
            // become 51, 3, 1. At worst all weights reach 1, where the tree is balanced and at
            // most 15 deep for 0x8000 symbols, so the loop ends.
            u.first = (u.first >> 1) | 1;
        }
    }
    if (!is_valid(lengths, count)) {
        LOG_ERROR(common, "Huffman invalid code!");
        return false;
    }
    return true;
}

namespace {

// Fixed code lengths for the symbols that describe the other code lengths. Symbols 0 and 1 are run
// digits and symbol c + 1 names list position c. Changing an entry changes the stream format for
// both directions.
constexpr std::uint32_t meta_lengths[meta_codes] = {
    2, 3, 2, 3, 4, 4, 5, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 9, 10, 11, 12, 14, 15, 15, 15, 15, 15, 16, 16};

struct meta_tables {
    decoding_table decode;
    std::uint32_t encode[meta_codes];

    meta_tables() {
        decoding(meta_lengths, meta_codes, decode, 0);
        encoding(meta_lengths, meta_codes, encode);
    }
};

const meta_tables &meta() {
    // Built on first use and shared afterwards; C++ guarantees that this initialization runs once
    // even with several threads.
    static const meta_tables tables;
    return tables;
}

} // namespace

const decoding_table &meta_decoding() {
    return meta().decode;
}

const std::uint32_t *meta_encoding() {
    return meta().encode;
}

// Rebuilds code lengths from run digits and positions in a move-to-front list. Symbols 1, 4, 0
// with count 4 decode as a run of two zeros, then list position 3, which holds 3, then one repeat:
// 0, 0, 3, 3.
bool internalize(bit_input &input, std::uint32_t *lengths, int count) {
    std::uint8_t list[max_code_length + 1];
    for (int i = 0; i <= max_code_length; i++) {
        list[i] = static_cast<std::uint8_t>(i);
    }
    const decoding_table &table = meta_decoding();
    std::uint32_t last = 0;
    std::int64_t run = 0;
    int written = 0;
    auto put_run = [&]() {
        if (written + run > count) {
            LOG_ERROR(common, "Externalize error: Invalid inflate data!");
            return false;
        }
        for (; run > 0; run--) {
            lengths[written++] = last;
        }
        return true;
    };
    // No end marker exists; reading stops once the pending run reaches count. This also bounds the
    // run, as it is below count whenever another digit is added.
    while (written + run < count) {
        const std::int32_t m = input.read_huffman(table);
        if (m < 0) {
            return false;
        }
        if (m < 2) {
            run = 2 * run + m + 1;
            continue;
        }
        if (!put_run()) {
            return false;
        }
        const int c = m - 1;
        // list[0] is refreshed only now, so the previous length moves to position 1 when the
        // entries shift. Position 0 is never coded, because a repeat is expressed as a run.
        list[0] = static_cast<std::uint8_t>(last);
        last = list[c];
        std::memmove(&list[1], &list[0], static_cast<std::size_t>(c));
        if (written >= count) {
            LOG_ERROR(common, "Externalize error: Invalid inflate data!");
            return false;
        }
        lengths[written++] = last;
    }
    // Writes the closing run and rejects one that overshoots: with 4 places left, two symbols 1
    // give 2 * 2 + 2 = 6.
    return put_run();
}

// The mirror of internalize(). Each length must be at most max_code_length, otherwise the list
// search finds no match and runs off the array.
void externalize(bit_output &output, const std::uint32_t *lengths, int count) {
    const std::uint32_t *meta_words = meta_encoding();
    std::uint8_t list[max_code_length + 1];
    for (int i = 0; i <= max_code_length; i++) {
        list[i] = static_cast<std::uint8_t>(i);
    }
    std::uint32_t last = 0;
    std::uint32_t run = 0;
    for (int i = 0; i < count; i++) {
        const std::uint32_t len = lengths[i];
        if (len == last) {
            run++;
            continue;
        }
        output.write_run(run, meta_words);
        run = 0;
        // list[0] equals last here and len differs from it, so the search can begin at 1.
        int c = 1;
        while (list[c] != len) {
            c++;
        }
        std::memmove(&list[1], &list[0], static_cast<std::size_t>(c));
        list[0] = static_cast<std::uint8_t>(len);
        output.huffman(meta_words[c + 1]);
        last = len;
    }
    output.write_run(run, meta_words);
}

} // namespace huffman

// Inflater

inflater::inflater(bit_input &input)
    : input_(input) {}

// A negative remaining_ marks the stream as finished, which makes later inflate() calls return 0.
// A failure already recorded is kept.
void inflater::stop(bool failure) {
    remaining_ = -1;
    failed_ = failed_ || failure;
}

bool inflater::init() {
    // Literal/length and distance code lengths arrive as one sequence, so a run may cross the
    // border between them.
    if (!huffman::internalize(input_, lengths_, total_codes) && input_.underflowed()) {
        stop(true);
        return false;
    }
    if (!huffman::is_valid(lengths_, literal_length_codes)) {
        LOG_ERROR(common, "Inflate stream invalid!");
        stop(true);
        return false;
    }
    // A bad distance set does not stop the stream here. Its table stays unbuilt, so literals still
    // decode and the first match ends in failure.
    if (!huffman::is_valid(lengths_ + literal_length_codes, distance_codes)) {
        LOG_ERROR(common, "Inflate stream invalid!");
    }
    huffman::decoding(lengths_, literal_length_codes, literal_length_, 0);
    huffman::decoding(lengths_ + literal_length_codes, distance_codes, distance_, distance_symbol_base);
    return true;
}

namespace {

// Codes from 8 up stand for ranges, four codes per count of extra bits. Code 13 has 13 / 4 - 1 = 2
// extra bits and starts at (13 - 8) << 2 = 20, so it covers 20 to 23.
inline std::uint32_t code_value(bit_input &input, std::uint32_t code) {
    if (code < 8) {
        return code;
    }
    const std::uint32_t extra = code / 4 - 1;
    return ((code - 4 * extra) << extra) + input.read(static_cast<int>(extra));
}

} // namespace

// Fills the window from its start and returns the number of bytes produced, including those
// decoded before a failure. It stops early only when the stream ends, so otherwise the next call
// carries on the ring at position 0.
std::uint32_t inflater::inflate() {
    if (remaining_ < 0) {
        return 0;
    }
    std::uint8_t *const window = window_;
    std::uint32_t pos = 0;
    for (;;) {
        // A match cut off by the end of the window resumes here on the next call, from
        // copy_source_.
        if (remaining_ > 0) {
            const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(remaining_), window_size - pos);
            std::uint32_t src = copy_source_;
            // Copies byte by byte because source and target may overlap: a distance of 1 has to
            // repeat the byte just written.
            for (std::uint32_t i = 0; i < n; i++) {
                window[pos++] = window[src];
                src = (src + 1) & (window_size - 1);
            }
            copy_source_ = src;
            remaining_ -= static_cast<std::int32_t>(n);
        }
        if (pos == window_size) {
            break;
        }
        const std::int32_t sym = input_.read_huffman(literal_length_);
        if (sym < 0) {
            stop(true);
            break;
        }
        if (sym < literal_codes) {
            window[pos++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        if (sym == end_of_stream) {
            stop(false);
            break;
        }
        {
            const std::uint32_t length = code_value(input_, static_cast<std::uint32_t>(sym - literal_codes)) + min_match;
            const std::int32_t dist_sym = input_.read_huffman(distance_);
            if (dist_sym < 0) {
                stop(true);
                break;
            }
            const std::uint32_t distance =
                code_value(input_, static_cast<std::uint32_t>(dist_sym - distance_symbol_base)) + 1;
            // Extra bits read as 0 on underflow, which looks like a real value, so the flag is
            // checked before the match is used.
            if (input_.underflowed()) {
                stop(true);
                break;
            }
            remaining_ = static_cast<std::int32_t>(length);
            copy_source_ = (pos - distance) & (window_size - 1);
        }
    }
    return pos;
}

// Returns fewer than n bytes when the stream ends or fails. A null dest skips bytes while still
// decoding them. The window is refilled only after its bytes are used up, since inflate()
// overwrites them.
std::uint32_t inflater::read(std::uint8_t *dest, std::uint32_t n) {
    std::uint32_t done = 0;
    for (;;) {
        const auto avail = static_cast<std::uint32_t>(read_end_ - read_begin_);
        const std::uint32_t k = std::min(n - done, avail);
        if (dest && k) {
            std::memcpy(dest + done, read_begin_, k);
        }
        read_begin_ += k;
        done += k;
        if (done == n) {
            break;
        }
        const std::uint32_t produced = inflate();
        if (produced == 0) {
            break;
        }
        read_begin_ = window_;
        read_end_ = window_ + produced;
    }
    return done;
}

// Encoder

namespace {

// Inverse of code_value(). For 22 the bit width is 5, so e = 2, the code is 4 * 2 + (22 >> 2) = 13
// and the extra bits are 22 & 3 = 2.
inline void value_code(std::uint32_t value, std::uint32_t &code, std::uint32_t &extra_bits, std::uint32_t &extra) {
    if (value < 8) {
        code = value;
        extra_bits = 0;
        extra = 0;
        return;
    }
    const std::uint32_t e = static_cast<std::uint32_t>(std::bit_width(value)) - 3;
    code = 4 * e + (value >> e);
    extra_bits = e;
    extra = value & ((1u << e) - 1);
}

} // namespace

std::vector<std::uint8_t> deflate(const void *data, std::size_t size) {
    const auto *in = static_cast<const std::uint8_t *>(data);
    // A token is either a plain byte or this flag with the match length from bit 13 and the
    // distance in the low 13 bits. Decoding masks the length to 10 bits, so max_match has to stay
    // below 1024.
    constexpr std::uint32_t match_flag = 0x80000000u;
    constexpr int hash_bits = 15;
    constexpr int max_chain = 128;

    std::vector<std::uint32_t> tokens;
    tokens.reserve(size / 2 + 16);
    std::vector<std::int64_t> head(std::size_t{1} << hash_bits, -1);
    // Maps a position, modulo the window size, to the previous position with the same hash; head
    // holds the newest one and -1 ends a chain.
    std::vector<std::int64_t> prev(window_size, -1);
    auto hash_at = [&](std::size_t i) {
        const std::uint32_t v = in[i] | (in[i + 1] << 8) | (in[i + 2] << 16);
        return (v * 2654435761u) >> (32 - hash_bits);
    };
    auto insert = [&](std::size_t i) {
        if (i + min_match <= size) {
            const auto h = hash_at(i);
            prev[i & (window_size - 1)] = head[h];
            head[h] = static_cast<std::int64_t>(i);
        }
    };

    std::size_t i = 0;
    while (i < size) {
        std::size_t best_len = 0;
        std::size_t best_dist = 0;
        if (i + min_match <= size) {
            const std::size_t limit = std::min<std::size_t>(max_match, size - i);
            std::int64_t cand = head[hash_at(i)];
            for (int chain = 0; cand >= 0 && i - static_cast<std::size_t>(cand) <= window_size && chain < max_chain;
                 chain++) {
                const auto c = static_cast<std::size_t>(cand);
                std::size_t len = 0;
                while (len < limit && in[c + len] == in[i + len]) {
                    len++;
                }
                // Candidates run from nearest to farthest, so requiring a strictly longer match
                // keeps the smallest distance among equals.
                if (len > best_len) {
                    best_len = len;
                    best_dist = i - c;
                    if (len == limit) {
                        break;
                    }
                }
                const std::int64_t next = prev[c & (window_size - 1)];
                // Chains must lead to ever older positions; this stops a search at any link that
                // does not.
                if (next >= cand) {
                    break;
                }
                cand = next;
            }
        }
        if (best_len >= static_cast<std::size_t>(min_match)) {
            tokens.push_back(match_flag | static_cast<std::uint32_t>(best_len << 13) | static_cast<std::uint32_t>(best_dist));
            // Positions inside the match are indexed too, so that later matches can begin there.
            for (std::size_t k = 0; k < best_len; k++) {
                insert(i + k);
            }
            i += best_len;
        } else {
            tokens.push_back(in[i]);
            insert(i);
            i++;
        }
    }

    std::uint32_t freq[total_codes] = {};
    for (const auto t : tokens) {
        if (!(t & match_flag)) {
            freq[t]++;
            continue;
        }
        std::uint32_t code, bits, extra;
        value_code(((t >> 13) & 0x3FF) - min_match, code, bits, extra);
        freq[literal_codes + code]++;
        value_code((t & 0x1FFF) - 1, code, bits, extra);
        freq[literal_length_codes + code]++;
    }
    // The end symbol is counted once, so even empty input has a symbol to encode.
    freq[end_of_stream]++;

    std::uint32_t lengths[total_codes];
    huffman::huffman(freq, literal_length_codes, lengths);
    huffman::huffman(freq + literal_length_codes, distance_codes, lengths + literal_length_codes);
    std::uint32_t words[total_codes];
    huffman::encoding(lengths, literal_length_codes, words);
    huffman::encoding(lengths + literal_length_codes, distance_codes, words + literal_length_codes);

    // The buffer is sized before writing: frequency times code length, plus the extra bits of
    // length and distance codes from 8 up. Literals and the end symbol carry no extra bits.
    std::uint64_t payload_bits = 0;
    for (int s = 0; s < total_codes; s++) {
        payload_bits += static_cast<std::uint64_t>(freq[s]) * lengths[s];
        const int code = s < literal_length_codes ? s - literal_codes : s - literal_length_codes;
        if (s >= literal_codes && s != end_of_stream && code >= 8) {
            payload_bits += static_cast<std::uint64_t>(freq[s]) * static_cast<std::uint32_t>(code / 4 - 1);
        }
    }
    // Each code length costs at most one 16-bit meta code.
    std::vector<std::uint8_t> out(payload_bits / 8 + total_codes * 2 + 16);
    bit_output bits(out.data(), static_cast<std::uint32_t>(out.size()));
    huffman::externalize(bits, lengths, total_codes);
    // The order within a match is fixed by inflate(): length code, its extra bits, distance code,
    // its extra bits.
    for (const auto t : tokens) {
        if (!(t & match_flag)) {
            bits.huffman(words[t]);
            continue;
        }
        std::uint32_t code, nbits, extra;
        value_code(((t >> 13) & 0x3FF) - min_match, code, nbits, extra);
        bits.huffman(words[literal_codes + code]);
        bits.write(extra, static_cast<int>(nbits));
        value_code((t & 0x1FFF) - 1, code, nbits, extra);
        bits.huffman(words[literal_length_codes + code]);
        bits.write(extra, static_cast<int>(nbits));
    }
    bits.huffman(words[end_of_stream]);
    bits.pad(false);
    out.resize(bits.bytes_written());
    return out;
}

// zlib data

bool inflate_data(z_stream *stream, const void *input, void *output, std::uint32_t input_length,
    std::uint32_t capacity, std::uint32_t *produced) {
    // The stream must already be initialized for inflating, and releasing it is left to the
    // caller. The cast drops const only because zlib declares next_in that way.
    stream->next_in = static_cast<Bytef *>(const_cast<void *>(input));
    stream->avail_in = input_length;
    stream->next_out = static_cast<Bytef *>(output);
    stream->avail_out = capacity;
    int result;
    do {
        // Z_OK means progress was made but the stream goes on. With no input or room left zlib
        // returns Z_BUF_ERROR, which ends the loop.
        result = ::inflate(stream, Z_NO_FLUSH);
    } while (result == Z_OK);
    // Reported on failure too, so the caller can tell how much output was written before the
    // error.
    if (produced) {
        *produced = capacity - stream->avail_out;
    }
    if (result == Z_STREAM_END) {
        return true;
    }
    if (result == Z_BUF_ERROR) {
        LOG_ERROR(common, "Inflate failed description: {}",
            stream->avail_out == 0 ? "output does not fit in the room given" : "input ends before the stream does");
    } else {
        LOG_ERROR(common, "Inflate failed description: {}", zError(result));
    }
    return false;
}

} // namespace ulmaro::flate
