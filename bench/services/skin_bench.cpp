// The skin import and the skin file reader beside their references, in one run: a skin of 4,000
// bitmaps and 200 effect queues imported into a fresh chunk with hashed and with linear item
// lookup, and the parse of its file beside plainly reading the same bytes through the same
// stream, field by field.

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/stream.h"
#include "services/ui/skin/chunk_maintainer.h"
#include "services/ui/skin/skn.h"

using namespace ulmaro;

namespace {

constexpr std::size_t chunk_size = 0x60000;

// Appends the value's bytes in host order. Callers name T because it fixes the field width:
// put<std::uint16_t>(out, 0) adds 2 bytes, where a deduced int would add 4.
template <typename T>
void put(std::string &out, T value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof(T));
}

// The length field counts the 8-byte header as well as the body: the 12-byte body from
// attributes() gives 20.
std::string chunk(std::uint16_t type, const std::string &body) {
    std::string out;
    put<std::uint32_t>(out, static_cast<std::uint32_t>(8 + body.size()));
    put<std::uint16_t>(out, type);
    put<std::uint16_t>(out, 0);
    return out + body;
}

std::string attributes() {
    std::string body;
    put<std::uint16_t>(body, 0x0201);
    put<std::int16_t>(body, 1);
    put<std::int16_t>(body, 2);
    put<std::uint16_t>(body, 30);
    put<std::uint16_t>(body, 40);
    put<std::uint16_t>(body, 0);
    return chunk(7, body);
}

// Built from the inside out, since a chunk's length is known only once its body is finished:
// definitions first, then the class chunk around them, then the file names and the outermost
// chunk.
std::string skin_file() {
    std::vector<std::string> defs;
    for (std::int32_t i = 0; i < 4000; i++) {
        std::string body;
        put<std::int32_t>(body, 0x10005A26);
        // The second number differs for each bitmap, so the 4,000 items have distinct keys for the
        // lookup to tell apart.
        put<std::int32_t>(body, 0x1000 + i);
        // Spreads the bitmaps over the 20 file names written below, whose numbers run from 0 to
        // 19: bitmap 45 refers to file 5.
        put<std::uint32_t>(body, static_cast<std::uint32_t>(i % 20));
        put<std::uint32_t>(body, static_cast<std::uint32_t>(i));
        // Odd bitmaps name the next index as their mask and even ones have none, so both cases are
        // covered: 3 gets 4.
        put<std::uint32_t>(body, i % 2 ? static_cast<std::uint32_t>(i + 1) : epoc::skn_no_mask);
        defs.push_back(chunk(4, body + attributes()));
    }
    for (std::int32_t i = 0; i < 200; i++) {
        std::string body;
        put<std::int32_t>(body, 0x10005A27);
        put<std::int32_t>(body, i);
        put<std::uint32_t>(body, 0);
        put<std::uint32_t>(body, 0);
        body += std::string("\x01\x02\x03\x04", 4) + std::string(4, '\0');
        // This count must match the loop below, as must the one written before the parameter loop.
        put<std::uint16_t>(body, 2);
        for (int e = 0; e < 2; e++) {
            body += std::string(8, '\0');
            put<std::uint32_t>(body, 0x10204ADD);
            body += std::string("\x01\x02\x01\x02\x01\x02", 6);
            put<std::uint16_t>(body, 2);
            for (int p = 0; p < 2; p++) {
                // The parameter's size, this field included: 2 + 1 + 1 + 4 + 4 = 12.
                put<std::uint16_t>(body, 12);
                // The explicit length matters: built from "\0" alone, the string would be empty
                // and every later field would shift by a byte.
                body += std::string("\0", 1);
                body += static_cast<char>(p ? 2 : 0);
                put<std::uint32_t>(body, 0x00670001);
                put<std::uint32_t>(body, 3);
            }
            body += '\0';
        }
        defs.push_back(chunk(16, body));
    }
    std::string class_body(1, '\0');
    put<std::uint32_t>(class_body, static_cast<std::uint32_t>(defs.size()));
    for (const std::string &def : defs) {
        class_body += def;
    }
    std::vector<std::string> children;
    for (std::uint32_t f = 0; f < 20; f++) {
        std::string body;
        put<std::uint32_t>(body, f);
        const std::u16string name = u"skin_file_" + std::u16string(1, static_cast<char16_t>(u'a' + f)) + u".mbm";
        // The length is in characters while the text takes two bytes for each: 15 characters, 30
        // bytes.
        put<std::uint16_t>(body, static_cast<std::uint16_t>(name.size()));
        body.append(reinterpret_cast<const char *>(name.data()), name.size() * 2);
        children.push_back(chunk(2, body));
    }
    children.push_back(chunk(3, class_body));
    std::string master_body(30, '\0');
    // Counts 21 children: the 20 file names and the class chunk, which comes last.
    put<std::uint32_t>(master_body, static_cast<std::uint32_t>(children.size()));
    for (const std::string &child : children) {
        master_body += child;
    }
    return chunk(0, master_body);
}

// Built on the first call and kept for the whole run. Callers fetch it before their timed loop, so
// building it is not measured.
const std::string &bench_skin_bytes() {
    static const std::string bytes = skin_file();
    return bytes;
}

// Parsed once and shared by both import benchmarks, which keeps the parse out of their timings.
const epoc::skn_file &bench_skin() {
    static const epoc::skn_file parsed = [] {
        const std::string &bytes = bench_skin_bytes();
        common::ro_buf_stream stream(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        return epoc::skn_file(stream, epoc::skn_platform_2_8, epoc::skn_any_language);
    }();
    return parsed;
}

// The hashed and linear benchmarks differ only in the flags passed here.
void import_skin(benchmark::State &state, std::uint32_t flags) {
    const epoc::skn_file &skin = bench_skin();
    std::vector<std::uint8_t> memory(chunk_size);
    for (auto _ : state) {
        // Clears what the last import left, so each one starts from an empty chunk. It is timed,
        // and costs both variants the same.
        std::memset(memory.data(), 0, memory.size());
        epoc::akn_skin_chunk_maintainer maintainer([&memory] { return memory.data(); }, chunk_size, 4096, flags,
            [] { return std::uint64_t{1}; });
        benchmark::DoNotOptimize(maintainer.import(skin, u"Z:\\resource\\skins\\101f84b9\\"));
        // 4,000 bitmaps and 200 effect queues make 4,200 records. A smaller area means that some
        // items were not stored, and the timing would then cover less work.
        if (maintainer.get_area_current_size(epoc::area_item_definitions) !=
            4200 * static_cast<std::int64_t>(maintainer.item_record_size())) {
            state.SkipWithError("the skin did not fit");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 4200);
}

void bm_skin_import_hashed(benchmark::State &state) {
    import_skin(state, epoc::akn_skin_flag_hashed);
}
BENCHMARK(bm_skin_import_hashed)->Unit(benchmark::kMicrosecond);

void bm_skin_import_linear(benchmark::State &state) {
    import_skin(state, 0);
}
BENCHMARK(bm_skin_import_linear)->Unit(benchmark::kMicrosecond);

void bm_skin_parse(benchmark::State &state) {
    const std::string &bytes = bench_skin_bytes();
    for (auto _ : state) {
        common::ro_buf_stream stream(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        // The skin is made and destroyed within the loop, so freeing it is part of the measured
        // time.
        const epoc::skn_file skin(stream, epoc::skn_platform_2_8, epoc::skn_any_language);
        benchmark::DoNotOptimize(skin.bitmaps.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(bm_skin_parse)->Unit(benchmark::kMicrosecond);

// The reference: the same file read through the same kind of stream in 4-byte fields, each
// after a seek, as a parse of it at least must.
void bm_skin_plain_read(benchmark::State &state) {
    const std::string &bytes = bench_skin_bytes();
    for (auto _ : state) {
        common::ro_buf_stream stream(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        std::uint32_t sum = 0;
        // Stops at the last whole word, leaving out a tail of up to 3 bytes: 10 bytes would be
        // read at 0 and 4.
        for (std::uint64_t at = 0; at + 4 <= bytes.size(); at += 4) {
            stream.seek(static_cast<std::int64_t>(at), common::seek_where::beg);
            std::uint32_t word = 0;
            common::read_value(stream, word);
            sum += word;
        }
        // Using the sum keeps the compiler from dropping the reads.
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(bm_skin_plain_read)->Unit(benchmark::kMicrosecond);

} // namespace
