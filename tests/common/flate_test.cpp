/*
 * Exercises a Huffman-based compressor and its decoder from both ends: data is packed and unpacked
 * again, and streams are built bit by bit to reach cases the packer may not produce. Control runs
 * from a bit reader, whose length is given in bits, into an inflater that must pass init before
 * its output is read. Hand-built streams start with their code lengths, from which the symbol
 * codes on both sides follow. Damaged, cut and random input must end in a reported state without
 * writing beyond the caller's room. The last test runs the zlib wrapper on streams made by Python.
 */
#include "common/flate.h"

#include "test_support.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ulmaro;

namespace {

// Decodes a whole stream in one read. If init refuses the stream, the result is empty and only the
// failed flag tells that apart from a stream that holds no data.
std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t> &stream, std::size_t want, bool *failed = nullptr) {
    flate::bit_input in(stream.data(), static_cast<std::int64_t>(stream.size()) * 8, 0);
    flate::inflater inf(in);
    // The 64 spare bytes let a decoder that yields too much show up as a longer result, where a
    // buffer of exactly the wanted size would hide it.
    std::vector<std::uint8_t> out(want + 64);
    std::uint32_t got = 0;
    if (inf.init()) {
        got = inf.read(out.data(), static_cast<std::uint32_t>(want + 64));
    }
    if (failed) {
        *failed = inf.failed();
    }
    out.resize(got);
    return out;
}

// Builds compressible data by drawing words at random. The same seed gives the same bytes, so a
// test can make its input again instead of keeping it.
std::vector<std::uint8_t> text_like(std::size_t n, std::uint32_t seed) {
    static const char *words[] = {"the ", "phone ", "kernel ", "server ", "window ", "thread ", "\n", "0x1000 ",
        "process ", "Symbol", "a", "b"};
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
        // The 12 must match the number of entries in words.
        const char *w = words[rng() % 12];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The last word may run past n, so the excess is cut off.
    out.resize(n);
    return out;
}

// Writes a stream by hand: the given code lengths, then symbols with their extra bits.
struct stream_writer {
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(16384);
    // Must stay declared after buf: members are initialised in declaration order, and this one
    // takes buf's pointer.
    flate::bit_output out{buf.data(), 16384};
    std::uint32_t words[flate::total_codes] = {};

    // The lengths go out first because the decoder rebuilds its tables from them. Literal/length
    // and distance symbols are two separate codes, so each gets its own call, and the distance
    // words are stored behind the literal ones.
    explicit stream_writer(const std::vector<std::uint32_t> &lengths) {
        flate::huffman::externalize(out, lengths.data(), flate::total_codes);
        flate::huffman::encoding(lengths.data(), flate::literal_length_codes, words);
        flate::huffman::encoding(lengths.data() + flate::literal_length_codes, flate::distance_codes,
            words + flate::literal_length_codes);
    }
    void literal_length(int sym) { out.huffman(words[sym]); }
    void distance(int code) { out.huffman(words[flate::literal_length_codes + code]); }
    std::vector<std::uint8_t> finish() {
        // Completes the last partial byte so that bytes_written covers it.
        out.pad(false);
        return {buf.begin(), buf.begin() + out.bytes_written()};
    }
};

// Every literal/length symbol 9 bits long except a few, every distance code 6 bits.
std::vector<std::uint32_t> flat_lengths() {
    std::vector<std::uint32_t> l(flate::total_codes, 0);
    // 285 symbols: 227 of length 8 and 58 of length 9 fill the space exactly.
    for (int i = 0; i < flate::literal_length_codes; i++) {
        // Counted in 512ths of the code space, an 8-bit code takes two and a 9-bit code one: 227 *
        // 2 + 58 = 512.
        l[i] = i < 227 ? 8 : 9;
    }
    for (int i = 0; i < flate::distance_codes; i++) {
        // Counted in 64ths, twenty 5-bit codes take 40, which leaves room for exactly 24 codes of
        // 6 bits, 44 in all.
        l[flate::literal_length_codes + i] = i < 20 ? 5 : 6;
    }
    return l;
}

} // namespace

TEST(flate, round_trips_through_the_encoder) {
    std::vector<std::vector<std::uint8_t>> inputs = {
        {},
        {'A'},
        std::vector<std::uint8_t>(300, 'x'),
        std::vector<std::uint8_t>(100000, 0),
        test::random_bytes(5000, 1),
        test::random_bytes(70000, 2, 4),
        text_like(200000, 3),
        text_like(1 << 20, 4),
    };
    // Repeats exactly 4096 bytes back, at the window's limit.
    auto far = test::random_bytes(4096, 5);
    far.insert(far.end(), far.begin(), far.end());
    inputs.push_back(far);
    for (const auto &in : inputs) {
        const auto packed = flate::deflate(in.data(), in.size());
        // Starts as true so that the check below also proves the helper set it.
        bool failed = true;
        EXPECT_EQ(inflate_all(packed, in.size(), &failed), in) << in.size();
        EXPECT_FALSE(failed);
    }
    const auto text = text_like(200000, 3);
    EXPECT_LT(flate::deflate(text.data(), text.size()).size(), text.size() / 3);
}

TEST(flate, reads_across_window_fills_and_skips) {
    const auto in = text_like(20000, 7);
    const auto packed = flate::deflate(in.data(), in.size());
    flate::bit_input bits(packed.data(), static_cast<std::int64_t>(packed.size()) * 8);
    flate::inflater inf(bits);
    ASSERT_TRUE(inf.init());
    std::vector<std::uint8_t> out(5000);
    EXPECT_EQ(inf.read(out.data(), 5000), 5000u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
    // The skipped part is longer than the 4096-byte window, and the read after it must still be
    // right although its copies may refer back to skipped bytes. 5000 + 10000 puts that read at
    // offset 15000.
    EXPECT_EQ(inf.skip(10000), 10000u);
    EXPECT_EQ(inf.read(out.data(), 5000), 5000u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin() + 15000));
    EXPECT_EQ(inf.read(out.data(), 10), 0u);
    EXPECT_TRUE(inf.finished());
}

TEST(flate, longest_length_and_distance_codes) {
    stream_writer w(flat_lengths());
    // 4096 literals, then a copy of 258 from 4096 back (length code 27, distance code 43, all extra bits set).
    auto lits = test::random_bytes(4096, 9);
    for (auto b : lits) {
        w.literal_length(b);
    }
    w.literal_length(flate::literal_codes + 27);
    // Five set bits add 31 to the base length of code 27, 227 + 31 = 258. Likewise nine set bits
    // add 511 to the base distance of code 43, 3585 + 511 = 4096.
    w.out.write(31, 5);
    w.distance(43);
    w.out.write(511, 9);
    // A copy of 10 at distance 1 after the literal 41.
    w.literal_length(0x41);
    // Length code 7 means 10 bytes and takes no extra bits. At distance 1 the copy reads bytes it
    // has just written, so the single literal grows into 1 + 10 = 11 equal bytes.
    w.literal_length(flate::literal_codes + 7);
    w.distance(0);
    w.literal_length(flate::end_of_stream);
    const auto out = inflate_all(w.finish(), 10000);
    ASSERT_EQ(out.size(), 4096u + 258 + 11);
    EXPECT_TRUE(std::equal(out.begin() + 4096, out.begin() + 4096 + 258, lits.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 11, out.end()), std::vector<std::uint8_t>(11, 0x41));
}

TEST(flate, end_only_stream_and_single_code_tables) {
    std::vector<std::uint32_t> l(flate::total_codes, 0);
    l[flate::end_of_stream] = 1;
    stream_writer w(l);
    w.literal_length(flate::end_of_stream);
    auto stream = w.finish();
    flate::bit_input in(stream.data(), static_cast<std::int64_t>(stream.size()) * 8);
    flate::inflater inf(in);
    ASSERT_TRUE(inf.init());
    std::uint8_t out[4];
    EXPECT_EQ(inf.read(out, 4), 0u);
    EXPECT_EQ(inf.read(out, 4), 0u);
    EXPECT_TRUE(inf.finished());

    // A lone code of length 1 answers to either bit.
    std::vector<std::uint32_t> one(flate::literal_length_codes, 0);
    one[65] = 1;
    flate::decoding_table t;
    ASSERT_TRUE(flate::huffman::decoding(one.data(), flate::literal_length_codes, t, 0));
    // The first two bits are 1 and 0, and both must decode to symbol 65.
    const std::uint8_t bits[1] = {0x80};
    flate::bit_input b(bits, 2);
    EXPECT_EQ(b.read_huffman(t), 65);
    EXPECT_EQ(b.read_huffman(t), 65);
}

// A set of lengths is valid when the sum of 2^-length over the used codes is exactly 1: {1, 2, 2}
// gives 1/2 + 1/4 + 1/4, while {1, 2, 3} stops at 7/8 and {1, 1, 1} reaches 3/2. Two incomplete
// sets are accepted as well: no codes at all, and a lone code of length 1.
TEST(flate, code_length_validity) {
    struct {
        std::vector<std::uint32_t> lengths;
        bool valid;
    } cases[] = {
        {{}, true},
        {{0, 0, 0}, true},
        {{1, 0}, true},
        {{2, 0}, false},
        {{1, 1}, true},
        {{1, 1, 1}, false},
        {{1, 2, 2}, true},
        {{1, 2, 3}, false},
        {{28, 1}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(flate::huffman::is_valid(c.lengths.data(), static_cast<int>(c.lengths.size())), c.valid);
    }
    test::captured_log log;
    std::vector<std::uint32_t> l(flate::total_codes, 0);
    // Three codes of length 1 need more than the whole code space, so init must refuse the table,
    // and a read after that yields nothing.
    l[0] = l[1] = l[2] = 1;
    stream_writer w(l);
    auto stream = w.finish();
    flate::bit_input in(stream.data(), static_cast<std::int64_t>(stream.size()) * 8);
    flate::inflater inf(in);
    EXPECT_FALSE(inf.init());
    EXPECT_EQ(log.count("Inflate stream invalid!"), 1);
    std::uint8_t out[4];
    EXPECT_EQ(inf.read(out, 4), 0u);
}

TEST(flate, run_counts_in_meta_digits) {
    // Meta symbols 0 and 1 are the digits 1 and 2, most significant first.
    const std::uint32_t *meta = flate::huffman::meta_encoding();
    // Each further digit doubles the value so far and adds itself: symbols 1, 0 are digits 2, 1
    // and give 2 * 2 + 1 = 5, and three digits of 1 give 4 + 2 + 1 = 7.
    struct {
        std::vector<int> symbols;
        std::uint32_t run;
    } cases[] = {{{0}, 1}, {{1}, 2}, {{1, 0}, 5}, {{0, 0, 0}, 7}};
    for (const auto &c : cases) {
        std::uint8_t a[8] = {}, b[8] = {};
        flate::bit_output by_hand(a, 8), by_run(b, 8);
        for (int s : c.symbols) {
            by_hand.huffman(meta[s]);
        }
        by_run.write_run(c.run, meta);
        // The buffers start zeroed, so comparing bytes alone would miss a difference in trailing
        // zero bits; the bit count shows it.
        EXPECT_EQ(by_hand.bits_written(), by_run.bits_written()) << c.run;
        EXPECT_EQ(std::memcmp(a, b, 8), 0) << c.run;
    }
}

TEST(flate, truncated_streams_fail_and_log_once) {
    const auto in = text_like(30000, 11);
    const auto packed = flate::deflate(in.data(), in.size());
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, packed.size() / 2, packed.size() - 1}) {
        test::captured_log log;
        std::vector<std::uint8_t> part(packed.begin(), packed.begin() + cut);
        bool failed = false;
        const auto out = inflate_all(part, in.size(), &failed);
        EXPECT_TRUE(failed) << cut;
        // With only the last byte gone, all the data may already have come out before the bits ran
        // short, so a shorter result is required of the deeper cuts only.
        if (cut <= packed.size() / 2) {
            EXPECT_LT(out.size(), in.size());
        }
        // What came out before the end of the bits is right.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << cut;
        EXPECT_EQ(log.count("Bit input read underflow!"), 1) << cut;
    }
}

TEST(flate, random_streams_end) {
    // Junk never decodes past the room it is given, and every decode ends in a definite state:
    // refused at the start, failed, finished, or out of room. A finished one ended for real:
    // given more room it yields the same bytes.
    test::captured_log log;
    constexpr std::uint32_t room = 1 << 16;
    constexpr std::uint8_t guard = 0xA5;
    for (std::uint32_t seed = 0; seed < 300; seed++) {
        const auto junk = test::random_bytes(50 + seed, seed);
        flate::bit_input in(junk.data(), static_cast<std::int64_t>(junk.size()) * 8, 0);
        flate::inflater inf(in);
        if (!inf.init()) {
            continue;
        }
        std::vector<std::uint8_t> out(room + 16, guard);
        const std::uint32_t got = inf.read(out.data(), room);
        EXPECT_LE(got, room) << seed;
        EXPECT_TRUE(inf.failed() || inf.finished() || got == room) << seed;
        // The returned count alone would not reveal a write past room; the 16 guard bytes behind
        // it do.
        EXPECT_EQ(std::count(out.begin() + room, out.end(), guard), 16) << seed;
        if (inf.finished()) {
            bool failed = true;
            out.resize(got);
            EXPECT_EQ(inflate_all(junk, 2 * room, &failed), out) << seed;
            EXPECT_FALSE(failed);
        }
    }
}

TEST(flate, bit_input_reads_msb_first_from_an_offset) {
    const std::uint8_t data[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    // The 36 bits are counted from the offset: 5 * 8 - 4. The reads of 4 and 32 use them up
    // exactly, so the next single bit underflows and reads as 0.
    flate::bit_input in(data, 36, 4);
    EXPECT_EQ(in.read(4), 0x2u);
    EXPECT_EQ(in.read(32), 0x3456789Au);
    EXPECT_FALSE(in.underflowed());
    EXPECT_EQ(in.read(1), 0u);
    EXPECT_TRUE(in.underflowed());
    EXPECT_EQ(flate::swap_bytes(0x12345678), 0x78563412u);
}

TEST(flate, bit_output_overflow_and_padding) {
    test::captured_log log;
    std::uint8_t buf[1];
    flate::bit_output out(buf, 1);
    out.write(0x5, 3);
    // Padding with ones turns the bits 101 into 10111111, which is 0xBF.
    out.pad(true);
    EXPECT_EQ(buf[0], 0xBF);
    // Both writes go past the one-byte buffer, yet the message is expected only once.
    out.write(0xFF, 8);
    out.write(0xFF, 8);
    EXPECT_TRUE(out.overflowed());
    EXPECT_EQ(log.count("Buffer overflow when write output bits!"), 1);
}

namespace {

// Needs python3 on the path, and leaves its result next to the input. The path is put between
// single quotes in a shell command, so it must not contain one. A failed run does not stop the
// test here, which is why the caller checks for an empty result.
std::vector<std::uint8_t> python_zlib(const std::string &input_path) {
    const std::string out = input_path + ".z";
    int status = 0;
    test::run_command("python3 -c \"import sys,zlib; open(sys.argv[2],'wb').write(zlib.compress(open(sys.argv[1],'rb').read(), 6))\" '" +
                          input_path + "' '" + out + "'",
        &status);
    EXPECT_EQ(status, 0);
    const auto s = test::read_file(out);
    return {s.begin(), s.end()};
}

} // namespace

TEST(inflate_data, zlib_streams_from_python) {
    test::scratch_dir dir("inflate-data");
    const auto big = text_like(3 << 20, 21);
    const auto small = test::random_bytes(1000, 22);
    for (const auto *data : {&small, &big}) {
        test::write_file(dir / "in", std::string(data->begin(), data->end()));
        auto z = python_zlib(dir / "in");
        ASSERT_FALSE(z.empty());

        std::vector<std::uint8_t> out(data->size());
        // Zeroing selects zlib's default allocators, which inflateInit reads from the struct. The
        // caller sets up and ends the stream around inflate_data.
        z_stream zs{};
        ASSERT_EQ(inflateInit(&zs), Z_OK);
        std::uint32_t produced = 0;
        EXPECT_TRUE(flate::inflate_data(&zs, z.data(), out.data(), static_cast<std::uint32_t>(z.size()),
            static_cast<std::uint32_t>(out.size()), &produced));
        inflateEnd(&zs);
        EXPECT_EQ(produced, data->size());
        EXPECT_TRUE(out == *data);

        // Too little room, truncated input and corrupt data all fail.
        test::captured_log log;
        struct {
            std::size_t input;
            std::size_t room;
            bool corrupt;
        } bad[] = {{z.size(), data->size() - 1, false}, {z.size() - 4, data->size(), false}, {z.size(), data->size(), true}};
        for (const auto &b : bad) {
            auto input = z;
            if (b.corrupt) {
                // Breaks the header check, which wants the first two bytes as a big-endian number
                // to divide by 31: 0x789C does, 0x7863 leaves 5.
                input[1] ^= 0xFF;
            }
            z_stream zb{};
            ASSERT_EQ(inflateInit(&zb), Z_OK);
            EXPECT_FALSE(flate::inflate_data(&zb, input.data(), out.data(), static_cast<std::uint32_t>(b.input),
                static_cast<std::uint32_t>(b.room), &produced));
            inflateEnd(&zb);
            EXPECT_LE(produced, b.room);
        }
        EXPECT_EQ(log.count("Inflate failed description: "), 3);
    }
}
