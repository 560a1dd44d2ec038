// UTF-16 to UTF-8 as guest names become host names: the strict conversion, the lossless one the
// path mapping uses, and ICU's converter beside them, on a path and on 64 KiB of mixed text.

#include <benchmark/benchmark.h>

#include <unicode/ustring.h>

#include <string>

#include "common/cvt.h"

using namespace ulmaro::common;

namespace {

const std::u16string &path_text() {
    static const std::u16string text = u"C:\\Private\\10203040\\Data\\Saves\\Ärger\\slot1.dat";
    return text;
}

const std::u16string &long_text() {
    static const std::u16string text = [] {
        std::u16string out;
        while (out.size() < 32768) {
            out += u"phone \u00e9t\u00e9 \u4e2d\u6587 \U0001F600 kernel ";
        }
        return out;
    }();
    return text;
}

const std::u16string &text_of(const benchmark::State &state) {
    return state.range(0) == 0 ? path_text() : long_text();
}

void set_bytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_of(state).size() * 2));
}

void utf16_strict(benchmark::State &state) {
    const std::u16string &text = text_of(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(utf16_to_utf8(text));
    }
    set_bytes(state);
}
BENCHMARK(utf16_strict)->Arg(0)->Arg(1);

void utf16_lossless(benchmark::State &state) {
    const std::u16string &text = text_of(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(utf16_to_utf8_lossless(text));
    }
    set_bytes(state);
}
BENCHMARK(utf16_lossless)->Arg(0)->Arg(1);

void utf16_icu(benchmark::State &state) {
    const std::u16string &text = text_of(state);
    std::string out;
    for (auto _ : state) {
        // Measured, then written, as a caller without a bound on the size does.
        UErrorCode error = U_ZERO_ERROR;
        std::int32_t needed = 0;
        u_strToUTF8(nullptr, 0, &needed, text.data(), static_cast<std::int32_t>(text.size()), &error);
        out.resize(static_cast<std::size_t>(needed));
        error = U_ZERO_ERROR;
        u_strToUTF8(out.data(), needed, &needed, text.data(), static_cast<std::int32_t>(text.size()), &error);
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state);
}
BENCHMARK(utf16_icu)->Arg(0)->Arg(1);

}  // namespace
