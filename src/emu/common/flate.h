#pragma once

// The guest platform's deflate variant (its own alphabets, a 4096-byte window
// and a compact coding of the code lengths), both directions, and the path
// for real zlib data.

#include <cstdint>
#include <vector>

#include <zlib.h>

namespace ulmaro::flate {

inline constexpr int literal_codes = 256;
inline constexpr int length_codes = 28;
inline constexpr int literal_length_codes = literal_codes + length_codes + 1;
inline constexpr int distance_codes = 44;
inline constexpr int total_codes = literal_length_codes + distance_codes;
inline constexpr int end_of_stream = literal_length_codes - 1;
inline constexpr int distance_symbol_base = 512;
inline constexpr int max_code_length = 27;
inline constexpr int meta_codes = max_code_length + 2;
inline constexpr std::uint32_t window_size = 4096;
inline constexpr int min_match = 3;
inline constexpr int max_match = 258;

std::uint32_t swap_bytes(std::uint32_t value);

// A canonical Huffman decoder: a direct table for short codes and a walk over
// the code-length counts for long ones.
struct decoding_table {
    static constexpr int fast_bits = 10;

    std::uint32_t fast[1u << fast_bits] = {};
    std::uint32_t first_code[max_code_length + 2] = {};
    std::uint32_t count[max_code_length + 2] = {};
    std::uint32_t offset[max_code_length + 2] = {};
    std::vector<std::uint16_t> sorted;
    std::uint32_t code_count = 0;
    std::uint32_t base = 0;
    bool built = false;
};

// Reads bits most significant first, byte after byte.
class bit_input {
public:
    bit_input(const std::uint8_t *data, std::int64_t bit_count, std::int64_t bit_offset = 0);

    std::uint32_t read(int n);
    std::uint32_t read_bit() { return read(1); }
    // The next symbol plus the table's base; a table without codes gives -1.
    std::int32_t read_huffman(const decoding_table &table);

    // True once a read needed bits past the end; the reader then yields zeros.
    bool underflowed() const { return underflow_; }

private:
    void refill();
    bool consume(int n);
    void report_underflow();

    const std::uint8_t *ptr_;
    const std::uint8_t *end_;
    std::uint64_t buf_ = 0;
    int cnt_ = 0;
    std::uint64_t left_;
    bool underflow_ = false;
};

class bit_output {
public:
    bit_output(std::uint8_t *buffer, std::uint32_t size);

    void write(std::uint32_t value, int n);
    // A code word of huffman::encoding: its length in the top 5 bits, the code
    // left-aligned below it.
    void huffman(std::uint32_t code_word);
    // A run count as meta digits 1 and 2, most significant first.
    void write_run(std::uint32_t run, const std::uint32_t *meta_encoding);
    // Completes the last byte with ones or zeros.
    void pad(bool ones);

    std::uint32_t bytes_written() const { return static_cast<std::uint32_t>(ptr_ - begin_); }
    std::uint64_t bits_written() const { return static_cast<std::uint64_t>(ptr_ - begin_) * 8 + cnt_; }
    bool overflowed() const { return overflow_; }

private:
    void put_bit(std::uint32_t bit);

    std::uint8_t *begin_;
    std::uint8_t *ptr_;
    std::uint8_t *end_;
    std::uint32_t acc_ = 0;
    int cnt_ = 0;
    bool overflow_ = false;
};

namespace huffman {

bool is_valid(const std::uint32_t *lengths, int count);
// False, with a log line, when the lengths are not a valid code.
bool decoding(const std::uint32_t *lengths, int count, decoding_table &table, std::uint32_t base);
void encoding(const std::uint32_t *lengths, int count, std::uint32_t *code_words);
// Code lengths of at most 27 bits from symbol frequencies.
bool huffman(const std::uint32_t *frequencies, int count, std::uint32_t *lengths);
// Reads count code lengths; false when they run past count or the bits end.
bool internalize(bit_input &input, std::uint32_t *lengths, int count);
void externalize(bit_output &output, const std::uint32_t *lengths, int count);
const decoding_table &meta_decoding();
const std::uint32_t *meta_encoding();

} // namespace huffman

class inflater {
public:
    explicit inflater(bit_input &input);

    // Reads the code lengths and builds the tables; false when they are unusable.
    bool init();
    // Hands out up to n decoded bytes (dropping them for a null destination);
    // fewer only when the stream ended or turned out truncated or corrupt.
    std::uint32_t read(std::uint8_t *dest, std::uint32_t n);
    std::uint32_t skip(std::uint32_t n) { return read(nullptr, n); }

    // True when decoding stopped early on a truncated or corrupt stream.
    bool failed() const { return failed_; }
    // True once the end-of-stream symbol has been read.
    bool finished() const { return remaining_ < 0 && !failed_; }

private:
    std::uint32_t inflate();
    void stop(bool failure);

    bit_input &input_;
    std::uint8_t window_[window_size] = {};
    std::uint32_t copy_source_ = 0;
    std::int32_t remaining_ = 0;
    const std::uint8_t *read_begin_ = nullptr;
    const std::uint8_t *read_end_ = nullptr;
    std::uint32_t lengths_[total_codes] = {};
    decoding_table literal_length_;
    decoding_table distance_;
    bool failed_ = false;
};

// Compresses data into one stream of the platform's variant.
std::vector<std::uint8_t> deflate(const void *data, std::size_t size);

// Inflates a whole zlib stream into at most capacity bytes over an initialised
// z_stream. True only when the stream's end was reached; output that does not
// fit, truncated input and corrupt data are failures. produced (when not null)
// receives the bytes written, also after a failure.
bool inflate_data(z_stream *stream, const void *input, void *output, std::uint32_t input_length,
    std::uint32_t capacity, std::uint32_t *produced);

} // namespace ulmaro::flate
