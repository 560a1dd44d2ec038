// Decoder speed of the platform codecs, each beside a reference doing the same work.

#include "common/flate.h"
#include "common/rle.h"
#include "common/scsu.h"

#include <benchmark/benchmark.h>

#include <unicode/ucnv.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace ulmaro;

namespace {

// Builds repeatable inputs from fixed seeds and times three decoders on them: deflate beside zlib,
// SCSU beside ICU, and 24-bit run-length decoding beside a plain memcpy. Each benchmark prepares
// its input and output buffer before the timed loop, so only the decoding and a small setup per
// pass are measured. Throughput counts decoded bytes, not packed ones, which keeps the two figures
// of a pair comparable even when their packed streams differ in size. The size here, 1 MiB, is the
// least decoded data a sample holds.
constexpr std::size_t data_size = 1 << 20;

// Text-like bytes: words from a small vocabulary, so that both deflate forms find matches.
const std::vector<std::uint8_t> &sample_text() {
    // Built on the first call and then shared, so both inflate benchmarks decode the same bytes.
    static const std::vector<std::uint8_t> text = [] {
        static const char *words[] = {"the ", "phone ", "kernel ", "server ", "window ", "thread ", "\n", "0x1000 ",
            "process ", "Symbol", "a", "b", "descriptor ", "chunk ", "heap ", "library "};
        std::mt19937 rng(1);
        std::vector<std::uint8_t> out;
        while (out.size() < data_size) {
            const char *w = words[rng() % 16];
            out.insert(out.end(), w, w + std::strlen(w));
            // About one word in seven is followed by a random capital, which breaks up the repeats
            // so that matches do not run on too easily.
            if (rng() % 7 == 0) {
                out.push_back(static_cast<std::uint8_t>('A' + rng() % 26));
            }
        }
        // The last word or capital can overshoot, so the text is cut to exactly data_size.
        out.resize(data_size);
        return out;
    }();
    return text;
}

void flate_inflate(benchmark::State &state) {
    const auto &text = sample_text();
    const auto packed = flate::deflate(text.data(), text.size());
    std::vector<std::uint8_t> out(text.size());
    for (auto _ : state) {
        // The input length is given in bits, hence the factor of 8. Reader and inflater are made
        // anew in each pass, as decoding uses up the input.
        flate::bit_input in(packed.data(), static_cast<std::int64_t>(packed.size()) * 8);
        flate::inflater inf(in);
        inf.init();
        benchmark::DoNotOptimize(inf.read(out.data(), static_cast<std::uint32_t>(out.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(flate_inflate);

void zlib_inflate(benchmark::State &state) {
    const auto &text = sample_text();
    std::vector<std::uint8_t> packed(compressBound(text.size()));
    uLongf packed_size = packed.size();
    compress2(packed.data(), &packed_size, text.data(), text.size(), 6);
    std::vector<std::uint8_t> out(text.size());
    for (auto _ : state) {
        // uncompress reads the capacity from out_size and writes the decoded length back, so it is
        // set again before each call.
        uLongf out_size = out.size();
        benchmark::DoNotOptimize(uncompress(out.data(), &out_size, packed.data(), packed_size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(zlib_inflate);

// Mixed-script UTF-16 text: Latin, Cyrillic and CJK runs.
std::vector<std::uint8_t> sample_utf16() {
    std::u16string text;
    std::mt19937 rng(2);
    // Counted in 16-bit units, two bytes each: 524,288 units make 1 MiB. Runs are added whole, so
    // the text can end slightly longer.
    while (text.size() < data_size / 2) {
        const int script = static_cast<int>(rng() % 3);
        for (int i = 0; i < 40; i++) {
            const char16_t base = script == 0 ? u'a' : script == 1 ? u'\u0430' : u'\u4e00';
            // CJK picks from 500 characters and the other scripts from 26. The highest value is
            // 0x4E00 + 499 = 0x4FF3, below the surrogates, so each unit is a whole character.
            text += static_cast<char16_t>(base + rng() % (script == 2 ? 500 : 26));
            if (script != 2 && rng() % 6 == 0) {
                text += u' ';
            }
        }
    }
    std::vector<std::uint8_t> bytes;
    for (const char16_t u : text) {
        // Low byte first: U+0430 becomes 30 04.
        bytes.push_back(static_cast<std::uint8_t>(u));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

void scsu_expand(benchmark::State &state) {
    const auto text = sample_utf16();
    common::scsu_state s;
    std::vector<std::uint8_t> packed(text.size() * 2);
    // Cut to the length the compressor returns, so the loop does not feed the unused tail to the
    // expander.
    packed.resize(common::scsu_compressor::compress(s, text.data(), text.size(), packed.data(), packed.size()));
    std::vector<std::uint8_t> out(text.size() + 16);
    for (auto _ : state) {
        // A fresh state per pass, so nothing left from the previous decode affects this one.
        common::scsu_state d;
        std::size_t length = packed.size();
        benchmark::DoNotOptimize(common::scsu_expander::expand(d, packed.data(), length, out.data(), out.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(scsu_expand);

void icu_scsu_to_unicode(benchmark::State &state) {
    const auto text = sample_utf16();
    UErrorCode err = U_ZERO_ERROR;
    UConverter *conv = ucnv_open("SCSU", &err);
    std::vector<char> packed(text.size() * 2);
    // ICU takes the target's capacity in bytes but the source length in UTF-16 units, hence the
    // division by 2.
    const auto packed_size = ucnv_fromUChars(conv, packed.data(), static_cast<int32_t>(packed.size()),
        reinterpret_cast<const UChar *>(text.data()), static_cast<int32_t>(text.size() / 2), &err);
    std::vector<UChar> out(text.size());
    for (auto _ : state) {
        // ICU functions return at once when the error code already holds a failure, so it is
        // cleared before each pass.
        err = U_ZERO_ERROR;
        ucnv_reset(conv);
        benchmark::DoNotOptimize(
            ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), packed.data(), packed_size, &err));
    }
    ucnv_close(conv);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(icu_scsu_to_unicode);

// 24 bpp bitmap rows with runs of 1 to 40 equal pixels, run-length encoded.
std::vector<std::uint8_t> sample_rle(std::size_t &decoded) {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> packed;
    decoded = 0;
    while (decoded < data_size) {
        const int n = 1 + static_cast<int>(rng() % 40);
        if (rng() % 3) {
            // A run: the count less one, then one pixel. For n = 5 that is 04 and 3 bytes, which
            // decode to 15.
            packed.push_back(static_cast<std::uint8_t>(n - 1));
            for (int k = 0; k < 3; k++) {
                packed.push_back(static_cast<std::uint8_t>(rng()));
            }
        } else {
            // Literal pixels: the negated count, then all n pixels. For n = 5 that is FB and 15
            // bytes, which also decode to 15.
            packed.push_back(static_cast<std::uint8_t>(-n));
            for (int k = 0; k < 3 * n; k++) {
                packed.push_back(static_cast<std::uint8_t>(rng()));
            }
        }
        decoded += 3 * static_cast<std::size_t>(n);
    }
    return packed;
}

void rle_decode_24bpp(benchmark::State &state) {
    std::size_t decoded;
    const auto packed = sample_rle(decoded);
    std::vector<std::uint8_t> out(decoded);
    for (auto _ : state) {
        std::uint64_t size = out.size();
        common::decompress_rle_24bpp(packed.data(), packed.size(), out.data(), size);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded));
}
BENCHMARK(rle_decode_24bpp);

void memcpy_of_rle_output(benchmark::State &state) {
    std::size_t decoded;
    // Called just for the decoded size; the fixed seed gives the same size as in rle_decode_24bpp,
    // so both write equally many bytes.
    sample_rle(decoded);
    std::vector<std::uint8_t> src(decoded, 1), out(decoded);
    for (auto _ : state) {
        std::memcpy(out.data(), src.data(), decoded);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded));
}
BENCHMARK(memcpy_of_rle_output);

} // namespace
