// The icon server's retrieve beside what it stands on, in one run:
// - a cache miss (retrieve, then the free that drops the entry) of a 48 x 48 SVG icon: file
//   search, container read, librsvg render, two bitmaps made and packed, beside a bare librsvg
//   and cairo render of the same document into a 48 x 48 surface;
// - a cache hit (a retrieve and a free of an icon kept by an earlier retrieve) beside the miss.

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "services/fbs/fbs_machine.h"
#include "services/ui/icon/icon.h"

using namespace ulmaro;

namespace {

// The view box matches the 48 x 48 size asked of both renderers, so neither has to scale the
// drawing.
const std::string icon_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<rect x=\"4\" y=\"4\" width=\"40\" height=\"28\" rx=\"6\" fill=\"#c03020\"/>"
    "<circle cx=\"30\" cy=\"30\" r=\"14\" fill=\"#2060d0\" fill-opacity=\"0.6\"/>"
    "<path d=\"M4 44 L24 20 L44 44 Z\" fill=\"#30a040\" stroke=\"#103010\" stroke-width=\"2\"/></svg>";

// Appends the four bytes in the host's order.
void put32(std::string &out, std::uint32_t v) {
    out.append(reinterpret_cast<const char *>(&v), 4);
}

// An icon container of one SVG entry.
std::string container_of(const std::string &svg) {
    // A 32-byte entry header, zero except for byte 16, goes before the document and counts towards
    // the entry's size.
    std::string entry(32, '\0');
    entry[16] = 1;
    entry += svg;
    std::string out = "TEST";
    put32(out, 2);
    put32(out, 16);
    put32(out, 1);
    // The entry's offset: the tag and five 32-bit values take 4 + 20 = 24 bytes. This offset and
    // the size after it form a pair starting at byte 16, the value written second above, so adding
    // a header field moves both numbers.
    put32(out, 24);
    put32(out, static_cast<std::uint32_t>(entry.size()));
    return out + entry;
}

struct icon_bench_machine : test::fbs_machine {
    icon_bench_machine()
        : fbs_machine(epoc93fp1) {
        // Both files are in place before the server exists, so it finds them whenever it reads
        // them.
        write(drive_z, "resource/akniconsrv.rsc", resource_file());
        write(drive_z, "resource/apps/bench.mif", container_of(icon_svg));
        icons = kern().create<service::akn_icon_server>(nullptr);
        client = make_client();
        client.ss = kern().create<service::session>(icons, 0);
        // The session connects before any icon request is sent on it.
        send_icon(service::connect_function, kernel::ipc_arg(0x00010001, 0));
        service::akn_icon_params p{};
        const std::u16string name = u"bench.mif";
        // The length sits below the type in the top four bits: the nine characters of the name
        // give 0x30000009.
        p.name_header = (3u << 28) | static_cast<std::uint32_t>(name.size());
        std::memcpy(p.name, name.data(), name.size() * 2);
        p.width = 48;
        p.height = 48;
        // Both descriptors are made once and reused by each request, which keeps their setup out
        // of the timed loops.
        params = des8_of(client, p);
        result = des8_of(client, service::akn_icon_result{});
    }

    // Resources 1 to 7 of the old layout: 32-bit colour, 8-bit masks.
    static std::string resource_file() {
        const std::uint32_t values[6] = {2, 1, 2, 2, 2, 1};
        std::string data = "\x01";
        for (const std::uint32_t v : values) {
            put32(data, v);
        }
        std::string index;
        // Offsets start after the 4-byte head and run 4, 5, 9, 13, 17, 21, 25, 29. The eighth
        // marks the end of the seventh resource, so the sizes below must match the bytes in data.
        std::uint16_t at = 4;
        index.append(reinterpret_cast<const char *>(&at), 2);
        for (const std::uint16_t size : {1, 4, 4, 4, 4, 4, 4}) {
            at = static_cast<std::uint16_t>(at + size);
            index.append(reinterpret_cast<const char *>(&at), 2);
        }
        // With 25 bytes of data the index begins at 29, and its 16 bytes with the low bit set give
        // 17.
        const std::uint16_t head[2] = {static_cast<std::uint16_t>(4 + data.size()),
            static_cast<std::uint16_t>(index.size() | 1)};
        return std::string(reinterpret_cast<const char *>(head), 4) + data + index;
    }

    void write(drive_number drive, const std::string &rest, const std::string &bytes) {
        const std::filesystem::path to = host(drive, rest);
        std::filesystem::create_directories(to.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a later read.
        std::ofstream(to, std::ios::binary) << bytes;
    }

    std::int32_t send_icon(std::int32_t function, kernel::ipc_arg args = {}) {
        const std::uint32_t at = status(client);
        // The client's thread is made current before the send. The server then handles the message
        // in the next call, so the status word can be read on return without waiting.
        machine->become(client.thr);
        client.ss->send_receive_sync(function, args, at);
        icons->process_accepted_msg();
        return word(client, at);
    }
    // Retrieve (0) and free (1) take the same arguments, so a free names the same icon and size as
    // the retrieve before it.
    std::int32_t request(std::int32_t function) {
        return send_icon(function, kernel::ipc_arg(params, result, test::fs_flags(test::arg_des8, test::arg_des8)));
    }

    service::akn_icon_server *icons = nullptr;
    test::fs_client client;
    std::uint32_t params = 0;
    std::uint32_t result = 0;
};

void bm_icon_cache_miss(benchmark::State &state) {
    icon_bench_machine m;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.request(0));
        // Drops the only use, so the next retrieve has to render again; the check after the loop
        // confirms that the cache ended empty.
        m.request(1);
    }
    if (!m.icons->cache().empty()) {
        state.SkipWithError("the free did not drop the entry");
    }
}

void bm_icon_cache_hit(benchmark::State &state) {
    icon_bench_machine m;
    // This extra retrieve is never freed. It keeps the entry alive through the loop, where each
    // pass adds one use and gives it back.
    m.request(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.request(0));
        m.request(1);
    }
    if (m.icons->cache().size() != 1) {
        state.SkipWithError("the icon was not kept");
    }
}

void bm_bare_librsvg_render(benchmark::State &state) {
    std::vector<std::uint8_t> pixels(48 * 48 * 4);
    for (auto _ : state) {
        // Parsed anew on each pass, because a cache miss also starts from the document's bytes.
        RsvgHandle *handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(icon_svg.data()),
            icon_svg.size(), nullptr);
        // Cleared each time, or the translucent circle and the smoothed edges would blend over the
        // previous render.
        std::fill(pixels.begin(), pixels.end(), 0);
        // The surface draws straight into pixels without owning them, with rows of 48 * 4 = 192
        // bytes.
        cairo_surface_t *surface =
            cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, 48, 48, 48 * 4);
        cairo_t *cr = cairo_create(surface);
        const RsvgRectangle viewport{0, 0, 48, 48};
        rsvg_handle_render_document(handle, cr, &viewport, nullptr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        g_object_unref(handle);
        benchmark::DoNotOptimize(pixels.data());
    }
}

} // namespace

// Registered so that the bare render is reported right after the miss it is compared with.
BENCHMARK(bm_icon_cache_miss);
BENCHMARK(bm_bare_librsvg_render);
BENCHMARK(bm_icon_cache_hit);
