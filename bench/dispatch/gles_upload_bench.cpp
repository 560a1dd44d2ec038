// Client data uploads of OpenGL ES draws and the paletted texture decode, each beside memcpy of
// the same bytes in one run. A draw of 3,000 client vertices (16 bytes each) by 3,000 client
// 16-bit indices copies both into the upload pools; its indices start at 0 (uploaded as they
// are) or at 1,000 (rebased to start at 0, the vertices uploaded from the smallest index on).
// Each iteration is a frame of 16 such draws and the flush that rewinds the pools. The driver
// answers buffer creation and drops the lists, so only the emulator's side is timed.

#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "egl/gles1_fixture.h"

namespace {

using namespace ulmaro;

// Both the number of vertices and the number of indices in a draw, as each vertex is named once.
constexpr int vertex_count = 3000;
// Four floats with no gap between vertices, matching the size and type given to glVertexPointer.
constexpr int vertex_stride = 16;
constexpr int draws_per_frame = 16;
constexpr std::uint32_t index_offset = 0x0;
// The indices take 6,000 bytes from offset 0 and end below this one (8,192). The vertices take
// 48,000 from here and end at 56,192, inside the 65,536 of data_size. Larger counts need these
// three constants checked again.
constexpr std::uint32_t vertex_offset = 0x2000;
constexpr std::uint32_t data_size = 0x10000;

// Buffer creation is answered; every other list is dropped unread.
struct dropping_driver final : test::recording_graphics_driver {
    void submit_command_list(drivers::graphics_command_list &list) override {
        // One creation anywhere in the list sends the whole list to the base class, which answers
        // it. The recorded commands are then cleared so that they do not pile up, and the early
        // return leaves the list's release to the base class.
        for (std::size_t i = 0; i < list.size; i++) {
            if (list.commands[i].opcode == drivers::opcode_create_buffer) {
                test::recording_graphics_driver::submit_command_list(list);
                commands.clear();
                return;
            }
        }
        // Data owned by the commands is released first, while the list that holds the commands
        // still exists.
        for (std::size_t i = 0; i < list.size; i++) {
            drivers::release_owned_data(list.commands[i]);
        }
        list.release();
    }
};

// Draws upload the vertex array as the ES 1.1 draw preparation does.
class upload_context final : public dispatch::egl_context_es1 {
public:
    bool prepare_draw(drivers::graphics_driver *driver, egl_controller *, kernel::process *process,
        std::int32_t first, std::int32_t count, std::uint32_t) override {
        // These locals start afresh at each draw and are not read after the call. Only the result
        // is passed on, so the draw's cost here is the upload of the one array set by
        // glVertexPointer.
        std::vector<std::uint64_t> buffers;
        std::uint32_t index = 0;
        std::uint64_t offset = 0;
        bool uploaded = false;
        return prepare_vertex_attribute(buffers, driver, process, vertex_array, first, count, index, offset,
            uploaded);
    }
};

struct upload_rig {
    explicit upload_rig(std::uint16_t first_index) {
        w.egl().set_graphics_driver(&driver);
        surface = w.egl().add_surface(
            std::make_unique<dispatch::egl_surface>(nullptr, w.scr, vec2(240, 320), 0x77, 6));
        auto owned = std::make_unique<upload_context>();
        // Taken before the move below, which leaves owned empty.
        ctx = owned.get();
        ok = w.make_current(w.egl().add_context(std::move(owned)), surface);
        data = test::make_guest_data(w.m.kern(), w.m.pr, data_size);
        std::vector<std::uint16_t> indices(vertex_count);
        // Gives first_index to first_index + 2,999, each once; for 1,000 the last is 3,999, well
        // within 16 bits. The shuffle puts the smallest index at no special place, and its fixed
        // seed repeats the order from run to run.
        std::iota(indices.begin(), indices.end(), first_index);
        std::shuffle(indices.begin(), indices.end(), std::mt19937(1));
        std::vector<std::uint8_t> vertices(vertex_count * vertex_stride, 0x5A);
        ok = ok && w.m.pr->get_memory().write(data + index_offset, indices.data(), vertex_count * 2) &&
             w.m.pr->get_memory().write(data + vertex_offset, vertices.data(), vertex_count * vertex_stride);
        // The pointer is moved back so that first_index lands on the first stored vertex. For
        // 1,000 it is data + 8,192 - 16,000, and index 1,000 adds the 16,000 again. Vertices below
        // the smallest index therefore lie outside the stored array and must not be read.
        dispatch::glVertexPointer(w.m.sys(), 4, 0x1406, vertex_stride, data + vertex_offset - first_index * vertex_stride);
        dispatch::glEnableClientState(w.m.sys(), 0x8074);
    }
    ~upload_rig() { w.egl().destroy_all(); }

    // Needs a rig whose ok is true, since ctx is used untested.
    void frame() {
        for (int i = 0; i < draws_per_frame; i++) {
            dispatch::glDrawElements(w.m.sys(), 4, vertex_count, 0x1403, data + index_offset);
        }
        ctx->flush_commands(&w.egl(), &driver, true);
    }

    // Declared before w and so destroyed after it: the EGL side holds a pointer to this driver.
    dropping_driver driver;
    test::egl_world w;
    std::uint32_t surface = 0;
    std::uint32_t data = 0;
    // Not owned; the EGL side of w has the context, and it ends with destroy_all.
    upload_context *ctx = nullptr;
    bool ok = false;
};

// 16 draws of 3,000 vertices at 18 bytes (16 of vertex, 2 of index) make 864,000 bytes. All three
// upload benchmarks report this figure, so their throughputs compare directly.
constexpr std::int64_t frame_bytes = std::int64_t{draws_per_frame} * vertex_count * (vertex_stride + 2);

void draw_elements(benchmark::State &state, std::uint16_t first_index) {
    upload_rig rig(first_index);
    if (!rig.ok) {
        state.SkipWithError("no context");
        return;
    }
    for (auto _ : state) {
        rig.frame();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}

void BM_client_upload_plain(benchmark::State &state) {
    draw_elements(state, 0);
}
BENCHMARK(BM_client_upload_plain)->Unit(benchmark::kMicrosecond);

void BM_client_upload_rebased(benchmark::State &state) {
    draw_elements(state, 1000);
}
BENCHMARK(BM_client_upload_rebased)->Unit(benchmark::kMicrosecond);

void BM_client_upload_memcpy_reference(benchmark::State &state) {
    std::vector<std::uint8_t> source(vertex_count * (vertex_stride + 2), 0x5A);
    // Each draw copies its 54,000 bytes to a place of its own, and the sixteenth ends exactly at
    // 864,000. Writing one place again and again would keep the reference in a smaller piece of
    // memory than a frame of uploads.
    std::vector<std::uint8_t> pool(frame_bytes);
    for (auto _ : state) {
        for (int i = 0; i < draws_per_frame; i++) {
            std::memcpy(pool.data() + i * source.size(), source.data(), source.size());
        }
        // Together these two make the compiler treat the copied bytes as read, so the memcpy calls
        // are not removed.
        benchmark::DoNotOptimize(pool.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}
BENCHMARK(BM_client_upload_memcpy_reference)->Unit(benchmark::kMicrosecond);

// A 256x256 texture of 8-bit indices into an RGBA8 palette, and of 4-bit indices into an RGB565
// one; throughput counts the decoded bytes.
struct paletted_case {
    // index_bits is 8 or 4, as paletted_blob takes any other value to mean 16 palette entries.
    // entry_bytes is the size of a palette entry and so of a decoded texel.
    std::uint32_t format;
    int index_bits;
    int entry_bytes;
};
constexpr paletted_case palette8_rgba8{0x8B96, 8, 4};
constexpr paletted_case palette4_r5g6b5{0x8B92, 4, 2};
constexpr std::uint32_t side = 256;

std::vector<std::uint8_t> paletted_blob(const paletted_case &c) {
    // The palette's size plus that of the packed indices: 1,024 + 65,536 bytes for the 8-bit case,
    // 32 + 32,768 for the 4-bit one. Random bytes will do, since every 8-bit value names one of
    // 256 entries and every half byte one of 16.
    std::vector<std::uint8_t> blob((c.index_bits == 8 ? 256 : 16) * c.entry_bytes + side * side * c.index_bits / 8);
    std::mt19937 random(7);
    for (std::uint8_t &b : blob) {
        b = static_cast<std::uint8_t>(random());
    }
    return blob;
}

void decode(benchmark::State &state, const paletted_case &c) {
    const std::vector<std::uint8_t> blob = paletted_blob(c);
    // The output vectors live outside the loop and are handed to every decode again.
    std::vector<std::uint8_t> out;
    std::vector<std::uint32_t> sizes;
    std::uint16_t format = 0;
    std::uint16_t type = 0;
    for (auto _ : state) {
        if (!dispatch::decode_paletted_texture(out, sizes, blob.data(), static_cast<std::uint32_t>(blob.size()),
                side, side, c.format, 1, format, type)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts what is written and not what is read: 262,144 bytes from a blob of 66,560 in the
    // 8-bit case.
    state.SetBytesProcessed(state.iterations() * side * side * c.entry_bytes);
}

void decode_reference(benchmark::State &state, const paletted_case &c) {
    // As large as the decoded texture, not the blob, so both sides report throughput over the same
    // number of bytes.
    std::vector<std::uint8_t> source(side * side * c.entry_bytes, 0x33);
    std::vector<std::uint8_t> out(source.size());
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), source.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
}

void BM_paletted_decode_p8_rgba8(benchmark::State &state) {
    decode(state, palette8_rgba8);
}
BENCHMARK(BM_paletted_decode_p8_rgba8)->Unit(benchmark::kMicrosecond);

void BM_paletted_decode_p8_rgba8_memcpy_reference(benchmark::State &state) {
    decode_reference(state, palette8_rgba8);
}
BENCHMARK(BM_paletted_decode_p8_rgba8_memcpy_reference)->Unit(benchmark::kMicrosecond);

// Each index byte holds two texels of 2 bytes, so it yields 4 decoded bytes, as many as an index
// byte of the 8-bit case, but through two palette lookups.
void BM_paletted_decode_p4_r5g6b5(benchmark::State &state) {
    decode(state, palette4_r5g6b5);
}
BENCHMARK(BM_paletted_decode_p4_r5g6b5)->Unit(benchmark::kMicrosecond);

void BM_paletted_decode_p4_r5g6b5_memcpy_reference(benchmark::State &state) {
    decode_reference(state, palette4_r5g6b5);
}
BENCHMARK(BM_paletted_decode_p4_r5g6b5_memcpy_reference)->Unit(benchmark::kMicrosecond);

}  // namespace
