// Floods of the file server's and the font server's requests, timed batch by batch: the cost of
// the last batch beside the first (counter "last_to_first", linear work keeps it near 1):
// - 40,000 EKA1 change notifications (request 3) naming distinct statuses, never cancelled,
//   beside the same number of cancels of nothing (request 4);
// - 2,000 font file requests (8) for one file, beside the same number of requests for a file
//   that does not exist;
// - a link file of 10,000 and 40,000 groups parsed (per group), and questions to linked
//   typefaces 18 and 60 levels deep beside the same questions to the face they are made of;
// - glyph requests (25) that miss the session's cache, beside the adapter's rendering alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/fbs/adapter/linked_font_adapter.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/font.h"
#include "services/fbs/requests/font_store.h"
#include "services/fbs/requests/link_file.h"
#include "services/fbs/fbs_machine.h"

namespace {

using namespace ulmaro;
using clock_type = std::chrono::steady_clock;

const char *const font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<std::uint8_t> font_file() {
    std::ifstream in(font_path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs `batches` batches of `per_batch` calls of `one(i)` and sets the first and last batch's
// times and their ratio.
template <typename Call>
void timed_batches(benchmark::State &state, int batches, int per_batch, Call one) {
    double first = 0;
    double last = 0;
    for (int b = 0; b < batches; b++) {
        const auto start = clock_type::now();
        for (int i = 0; i < per_batch; i++) {
            one(b * per_batch + i);
        }
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        first = b == 0 ? ms : first;
        last = ms;
    }
    state.counters["first_batch_ms"] = first;
    state.counters["last_batch_ms"] = last;
    state.counters["last_to_first"] = first > 0 ? last / first : 0;
}

void eka1_notify_flood(benchmark::State &state) {
    const bool notify = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::fs_machine m(epoc6);
        test::fs_client c = m.make_client(0x10203040, {}, 0x10203040, 0x100000);
        m.connect(c);
        state.ResumeTiming();
        timed_batches(state, 4, 10000, [&](int) {
            if (notify) {
                const std::uint32_t named = m.status(c);
                m.send(c, 3, kernel::ipc_arg(0, named, 0));
            } else {
                m.send(c, 4);
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * 40000);
}

void font_file_flood(benchmark::State &state) {
    const bool present = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::fbs_machine m;
        const std::vector<std::uint8_t> font = font_file();
        std::filesystem::create_directories(m.host(drive_c, "Data"));
        std::ofstream(m.host(drive_c, "Data/font.ttf"), std::ios::binary)
            .write(reinterpret_cast<const char *>(font.data()), static_cast<std::streamsize>(font.size()));
        test::fbs_client c = m.make_fbs_client();
        m.connect_fbs(c);
        const std::u16string name = present ? u"C:\\Data\\font.ttf" : u"C:\\Data\\none.ttf";
        state.ResumeTiming();
        timed_batches(state, 4, 500, [&](int) {
            const std::uint32_t out = m.des8_of(c.fs, std::uint32_t{0});
            m.send_fbs(c, 8, kernel::ipc_arg(m.des16(c.fs, name), 0, out,
                                 test::fs_flags(test::arg_desc16, test::arg_int, test::arg_des8)));
        });
        state.counters["adapters"] = static_cast<double>(m.fbs->font_store.adapters.size());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}

std::u16string link_text(std::int64_t groups) {
    std::string text;
    for (std::int64_t g = 0; g < groups; g++) {
        text += "GROUP:FNGroup" + std::to_string(g) + ":Face" + std::to_string(g % 7) + ":CANONICAL1\r\n";
    }
    return std::u16string(text.begin(), text.end());
}

void link_file_parse(benchmark::State &state) {
    const std::u16string text = link_text(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_link_file(text));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A store with one face and linked typefaces L0 (the face) to L<depth>, each level named twice
// by the next; its deepest linked adapter, or the face itself for depth 0.
struct deep_store {
    font_store store;
    epoc::adapter::font_file_adapter_base *adapter = nullptr;
    explicit deep_store(std::int64_t depth) {
        store.add_font_file(font_file(), epoc::adapter::font_file_adapter_kind::freetype, false);
        std::string text = "GROUP:FNL0:DejaVu Sans\n";
        for (std::int64_t k = 1; k <= depth; k++) {
            const std::string below = "L" + std::to_string(k - 1);
            text += "GROUP:FNL" + std::to_string(k) + ":" + below + "\nGROUP:FNL" + std::to_string(k) + ":" + below + "\n";
        }
        for (const linked_typeface_group &g : parse_link_file(std::u16string(text.begin(), text.end()))) {
            store.add_linked_typeface(g.name, g.typefaces, g.canonical_index);
        }
        adapter = depth ? store.entries[static_cast<std::size_t>(depth)].font_adapter : store.entries.back().font_adapter;
    }
};

void linked_questions(benchmark::State &state) {
    deep_store deep(state.range(0));
    for (auto _ : state) {
        std::int32_t token = 0;
        benchmark::DoNotOptimize(deep.adapter->get_nearest_supported_metrics(0, 16, &token, true));
        benchmark::DoNotOptimize(deep.adapter->has_character(0, 0x10FFFD, static_cast<std::uint32_t>(token)));
    }
    state.SetItemsProcessed(state.iterations());
}

// Request 25 for glyphs not yet in the session's cache (each code once per round of 94), beside
// the font's adapter rendering the same glyphs alone.
void glyph_requests(benchmark::State &state) {
    const bool requests = state.range(0) != 0;
    test::fbs_machine m;
    test::fbs_client c = m.make_fbs_client();
    m.send_fbs(c, service::connect_function, kernel::ipc_arg(0x00640004u, 0));
    m.send_fbs(c, 0);
    m.fbs->font_store = font_store{};
    m.fbs->font_store.add_font_file(font_file(), epoc::adapter::font_file_adapter_kind::freetype, false);
    font_spec spec;
    spec.set_name(u"DejaVu Sans");
    spec.height = 16;
    spec.flags = typeface_proportional;
    const std::uint32_t in = m.des8_of(c.fs, spec);
    const std::uint32_t out = m.answer(c);
    m.send_fbs(c, 35, kernel::ipc_arg(in, out, test::fs_flags(test::arg_desc8, test::arg_des8)));
    const font_info info = m.read_record<font_info>(c.fs, out);
    auto *font = static_cast<fbsfont *>(static_cast<epoc::fbs_font_object *>(m.fbs->find_font(info.server_handle)));
    std::uint32_t code = 0;
    for (auto _ : state) {
        const std::uint32_t next = 0x21 + code % 94 + (code / 94 % 4) * 512;
        ++code;
        if (requests) {
            m.send_fbs(c, 25, kernel::ipc_arg(info.handle, next, 0));
        } else {
            std::int32_t width = 0;
            std::int32_t height = 0;
            std::int32_t bytes = 0;
            std::uint16_t type = epoc::adapter::antialiased_glyph_bitmap;
            epoc::adapter::glyph_metrics metrics;
            std::uint8_t *bitmap = font->font_adapter->get_glyph_bitmap(font->face_index_value, next % 512,
                font->size_token, width, height, bytes, &type, metrics);
            font->font_adapter->free_glyph_bitmap(bitmap);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(eka1_notify_flood)->ArgName("notify")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(font_file_flood)->ArgName("present")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(link_file_parse)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(linked_questions)->ArgName("depth")->Arg(0)->Arg(18)->Arg(60);
BENCHMARK(glyph_requests)->ArgName("request")->Arg(1)->Arg(0);
