// The graphics driver's hot paths beside plain references, in one run: recording commands
// beside std::vector::push_back of the same 96-byte record, the command-list queue and
// synchronous round trips beside a plain mutex-and-condvar queue and ping-pong, and the software
// ETC2 decoder beside Mesa's own upload and read-back, and making and destroying many small
// textures through the driver beside the same through GL alone.

#include "drivers/graphics/backend/ogl/gl.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/emu_window.h"
#include "drivers/graphics/texture_decompress.h"
#include "support/gl_program.h"
#include "support/headless_gl.h"

#include <benchmark/benchmark.h>

#include "common/path.h"

#include <condition_variable>
#include <filesystem>

#include <unistd.h>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace ulmaro::drivers {
namespace {

// The benchmarks come in pairs: one drives the graphics driver or its helpers, and its reference
// does comparable work with the standard library or bare GL. Commands reach the driver either in
// lists, submitted to its queue and taken out by process_pending_list, or through dispatch, which
// runs one on the calling thread. Each GL benchmark first makes a headless_gl, then puts a driver
// on it or, in the references, loads the GL entry points itself. Loops that time uploads, frames
// or object churn end in glFinish or a read-back, because GL calls may return before their work is
// done.
constexpr int appends = 1000000;

void BM_builder_mixed_appends(benchmark::State &state) {
    for (auto _ : state) {
        graphics_command_builder builder;
        // Four commands a pass, so 250,000 passes record the 1,000,000 that the item count claims.
        for (int i = 0; i < appends; i += 4) {
            builder.draw_rectangle(rect(i, i, 10, 10));
            builder.set_brush_colour({1, 2, 3, 4});
            builder.draw_bitmap(0x100000001, 0, rect(0, 0, 16, 16), rect(0, 0, 16, 16), vec2(), 0.0f, 1);
            builder.clip_rect(rect(0, 0, 176, 208));
        }
        // The list is retrieved but not submitted, so recording alone is timed.
        graphics_command_list list = builder.retrieve_command_list();
        benchmark::DoNotOptimize(list.commands);
    }
    state.SetItemsProcessed(state.iterations() * appends);
}
BENCHMARK(BM_builder_mixed_appends)->Unit(benchmark::kMillisecond);

void BM_vector_push_back_reference(benchmark::State &state) {
    for (auto _ : state) {
        // Starts empty and without reserve, so the time includes the growth and copying of the
        // vector.
        std::vector<graphics_command> list;
        for (int i = 0; i < appends; i++) {
            graphics_command command;
            command.opcode = static_cast<std::uint32_t>(i & 3);
            const rect r(i, i, 10, 10);
            std::memcpy(command.payload, &r, sizeof(r));
            list.push_back(command);
        }
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * appends);
}
BENCHMARK(BM_vector_push_back_reference)->Unit(benchmark::kMillisecond);

// Lists sent in an iteration; producer and consumer loops both run this often, so that none is
// left over.
constexpr int lists_per_run = 20000;

void BM_driver_lists(benchmark::State &state) {
    test::headless_gl gl;
    ogl_graphics_driver driver(window_system_info{}, gl.factory());
    for (auto _ : state) {
        // The producer only records and submits; the GL context stays with the benchmark thread,
        // which processes the lists.
        std::thread producer([&] {
            for (int i = 0; i < lists_per_run; i++) {
                graphics_command_builder builder;
                builder.set_pen_width(1);
                graphics_command_list list = builder.retrieve_command_list();
                driver.submit_command_list(list);
            }
        });
        // One call per submitted list: the loop counts on each call taking one, so the two counts
        // must change together.
        for (int i = 0; i < lists_per_run; i++) {
            driver.process_pending_list(0);
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * lists_per_run);
}
// Real time, since the processor time of the benchmark thread would leave out the producer thread.
BENCHMARK(BM_driver_lists)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same hand-over through a bounded deque, one mutex and two condvars.
void BM_plain_queue_reference(benchmark::State &state) {
    std::deque<std::vector<graphics_command>> queue;
    std::mutex mutex;
    std::condition_variable available;
    std::condition_variable space;
    for (auto _ : state) {
        std::thread producer([&] {
            for (int i = 0; i < lists_per_run; i++) {
                // The record is allocated before the lock is taken, so the lock covers the queue
                // alone.
                std::vector<graphics_command> list(1);
                std::unique_lock lock(mutex);
                // At 128 waiting lists the producer sleeps; the predicate is tested again after
                // each wake, so a spurious one does no harm.
                space.wait(lock, [&] { return queue.size() < 128; });
                queue.push_back(std::move(list));
                // Unlocking before notifying spares the woken thread from running straight into a
                // held mutex.
                lock.unlock();
                available.notify_one();
            }
        });
        for (int i = 0; i < lists_per_run; i++) {
            std::unique_lock lock(mutex);
            available.wait(lock, [&] { return !queue.empty(); });
            auto list = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            space.notify_one();
            benchmark::DoNotOptimize(list.data());
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * lists_per_run);
}
BENCHMARK(BM_plain_queue_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int round_trips = 5000;

void BM_driver_sync_round_trips(benchmark::State &state) {
    test::headless_gl gl;
    ogl_graphics_driver driver(window_system_info{}, gl.factory());
    for (auto _ : state) {
        std::thread producer([&] {
            graphics_command present;
            present.opcode = opcode_display;
            for (int i = 0; i < round_trips; i++) {
                // Each call returns when the benchmark thread has answered, so at most one command
                // is under way and the queue's depth does not help.
                send_sync_command(&driver, present);
            }
        });
        for (int i = 0; i < round_trips; i++) {
            driver.process_pending_list(0);
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * round_trips);
}
BENCHMARK(BM_driver_sync_round_trips)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_plain_ping_pong_reference(benchmark::State &state) {
    std::mutex mutex;
    std::condition_variable cond;
    int request = 0;
    int answer = 0;
    for (auto _ : state) {
        // Reset before the thread exists, so no lock is needed.
        request = answer = 0;
        std::thread producer([&] {
            for (int i = 1; i <= round_trips; i++) {
                std::unique_lock lock(mutex);
                request = i;
                cond.notify_all();
                // The mutex is held from setting request to the wait, which releases it, so the
                // answer's notification cannot slip in between.
                cond.wait(lock, [&] { return answer == i; });
            }
        });
        for (int i = 1; i <= round_trips; i++) {
            std::unique_lock lock(mutex);
            // Both directions share one condition variable, and the values tell them apart: for i
            // = 1 this wakes on request 1 and sets answer 1, which lets the producer go on to 2.
            cond.wait(lock, [&] { return request == i; });
            answer = i;
            cond.notify_all();
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * round_trips);
}
BENCHMARK(BM_plain_ping_pong_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

using bench::compile_program;

// A multiple of 4, since ETC2 codes blocks of 4 x 4 pixels: 128 x 128 blocks of 8 bytes are
// 131,072 bytes.
constexpr int etc_side = 512;

std::vector<std::uint8_t> random_etc2(int side) {
    // The fixed seed gives the decoder and Mesa the same bytes. Any byte pattern is a valid ETC2
    // block, and random ones reach its different modes.
    std::mt19937_64 random(5);
    std::vector<std::uint8_t> data(etc2_rgb8_data_size(side, side));
    for (auto &b : data) {
        b = static_cast<std::uint8_t>(random());
    }
    return data;
}

void BM_etc2_software_decode(benchmark::State &state) {
    const auto data = random_etc2(etc_side);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        decode_etc2_rgb8_image(out, data.data(), data.size(), etc_side, etc_side);
        benchmark::DoNotOptimize(out.data());
    }
    // An iteration is 512 x 512 / 1e6, about 0.262 megapixels; kIsRate divides the sum by the
    // measured time.
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * etc_side * etc_side / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_etc2_software_decode)->Unit(benchmark::kMillisecond);

// Mesa decoding the same data: a compressed upload, then the image read back through a draw
// into an RGBA8 framebuffer (Mesa cannot read compressed images back directly).
void BM_mesa_etc2_upload_and_read_back_reference(benchmark::State &state) {
    test::headless_gl gl;
    // No driver object is made here, so the GL function pointers are loaded directly, after the
    // context exists.
    load_gl_entry_points(
        graphics::gl_api_desktop, [](void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); },
        nullptr);
    const auto data = random_etc2(etc_side);
    // Vertices 0 to 3 become (-1,-1), (3,-1), (-1,3) and (3,3). The first triangle alone covers
    // the viewport and the second touches just its corner, so no pixel is shaded twice, and no
    // vertex buffer is needed.
    static const char *vertex = "#version 330 core\n"
                                "void main() { vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0;"
                                " gl_Position = vec4(p, 0.0, 1.0); }\n";
    // texelFetch takes the texel at the fragment's own integer position, so the copy is one to one
    // without filtering.
    static const char *fragment = "#version 330 core\n"
                                  "uniform sampler2D t; out vec4 o;"
                                  "void main() { o = texelFetch(t, ivec2(gl_FragCoord.xy), 0); }\n";
    const GLuint program = compile_program(vertex, fragment);
    GLuint textures[2];
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, etc_side, etc_side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
    // A core profile rejects draws with no vertex array bound, even when the shader reads no
    // attributes.
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glViewport(0, 0, etc_side, etc_side);
    glUseProgram(program);
    std::vector<std::uint8_t> pixels(etc_side * etc_side * 4);
    for (auto _ : state) {
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        // Specifying the image anew makes the upload and decoding part of each pass.
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, etc_side, etc_side, 0,
            static_cast<GLsizei>(data.size()), data.data());
        // The default minifying filter wants mipmaps; with level 0 alone the texture would be
        // incomplete and not sample its data.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // The read-back has to wait for the draw, so no glFinish is needed.
        glReadPixels(0, 0, etc_side, etc_side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * etc_side * etc_side / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_mesa_etc2_upload_and_read_back_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace ulmaro::drivers

namespace ulmaro::drivers {
namespace {

// A 176x208 bitmap upload at each depth through the driver, beside glTexSubImage2D of the same
// bytes into a texture of the same format.
void BM_bitmap_upload(benchmark::State &state) {
    const auto bpp = static_cast<std::uint32_t>(state.range(0));
    test::headless_gl gl;
    ogl_graphics_driver driver(window_system_info{}, gl.factory());
    handle bitmap = 0;
    graphics_command create;
    create.opcode = opcode_create_bitmap;
    write_payload(create, payload::create_bitmap{vec2(176, 208), bpp, &bitmap, 24});
    // dispatch runs the command on this thread before returning, so bitmap holds its handle when
    // the loop starts.
    driver.dispatch(create);
    // 12-bit pixels occupy 2 bytes, where 12 / 8 would give 1; the other depths divide evenly.
    const std::size_t bytes_per_pixel = bpp == 12 ? 2 : bpp / 8;
    // Rounds a row up to 4 bytes. With 176 pixels no depth needs padding: at 24 bits 528 bytes
    // stay 528.
    const std::size_t pitch = (176 * bytes_per_pixel + 3) / 4 * 4;
    std::vector<std::uint8_t> pixels(pitch * 208, 0x5A);
    for (auto _ : state) {
        driver.update_bitmap(bitmap, pixels.size(), vec2(0, 0), vec2(176, 208), pixels.data(), 0);
        // Waits until GL has finished the upload; without it the time might cover just the
        // queuing.
        glFinish();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bitmap_upload)->Arg(8)->Arg(12)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_tex_sub_image_reference(benchmark::State &state) {
    const auto bpp = state.range(0);
    test::headless_gl gl;
    load_gl_entry_points(
        graphics::gl_api_desktop, [](void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); },
        nullptr);
    // The formats a desktop bitmap of each depth is created and uploaded with.
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    std::size_t bytes_per_pixel = 4;
    switch (bpp) {
    case 8:
        format = GL_RED;
        bytes_per_pixel = 1;
        break;
    case 12:
        // format keeps GL_RGBA from above, four bits for each channel.
        type = GL_UNSIGNED_SHORT_4_4_4_4;
        bytes_per_pixel = 2;
        break;
    case 16:
        format = GL_RGB;
        type = GL_UNSIGNED_SHORT_5_6_5;
        bytes_per_pixel = 2;
        break;
    case 24:
        format = GL_BGR;
        bytes_per_pixel = 3;
        break;
    default:
        format = GL_BGRA;
        break;
    }
    const std::size_t pitch = (176 * bytes_per_pixel + 3) / 4 * 4;
    std::vector<std::uint8_t> pixels(pitch * 208, 0x5A);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Storage is allocated once, without data, so the loop times the transfer and not the
    // allocation.
    glTexImage2D(GL_TEXTURE_2D, 0, bpp == 12 ? GL_RGBA4 : GL_RGBA, 176, 208, 0, format, type, nullptr);
    // Matches the 4-byte rounding of pitch, so GL steps through the rows as they lie in pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 176, 208, format, type, pixels.data());
        glFinish();
    }
    glDeleteTextures(1, &texture);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_tex_sub_image_reference)->Arg(8)->Arg(12)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace ulmaro::drivers

namespace ulmaro::drivers {
namespace {

constexpr int frame_w = 352;
constexpr int frame_h = 416;

// A data folder with the shader files, as system setup writes them.
struct bench_data_folder {
    bench_data_folder() {
        // The process id keeps two runs at the same time from sharing or deleting each other's
        // folder.
        root = std::filesystem::temp_directory_path() / ("ulmaro_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
        std::filesystem::copy(std::filesystem::path(ULMARO_SOURCE_DIR) / "src/emu/drivers/graphics/resources",
            root / "resources", std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        // The setting outlives this object unless it is undone; the destructor sets a
        // default-constructed path before the folder goes, not the value from before.
        common::set_base_directory(common::host_path(root.string()));
    }
    ~bench_data_folder() {
        common::set_base_directory(common::host_path());
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
};

// One frame of window-server-like drawing: a three-rectangle clip region, then 500 bitmaps and
// 500 filled rectangles, presented.
void BM_driver_frame(benchmark::State &state) {
    // Declared before the driver, so the shader files are in place when it is built and stay until
    // it is destroyed.
    bench_data_folder data;
    test::headless_gl gl(test::headless_gl::api::core, vec2(frame_w, frame_h));
    ogl_graphics_driver driver(window_system_info{}, gl.factory());
    handle sprite = 0;
    graphics_command create;
    create.opcode = opcode_create_bitmap;
    write_payload(create, payload::create_bitmap{vec2(16, 16), 32, &sprite, 24});
    driver.dispatch(create);
    std::vector<std::uint32_t> pixels(16 * 16, 0xFF3366CCu);
    driver.update_bitmap(sprite, pixels.size() * 4, vec2(0, 0), vec2(16, 16), pixels.data(), 0);
    // The first two rectangles overlap from 150 to 200 on both axes; the third spans the full
    // width down to the bottom edge, 300 + 116 = 416.
    const common::region clip{{rect(0, 0, 200, 200), rect(150, 150, 200, 200), rect(0, 300, 352, 116)}};
    std::int32_t presented = status_pending;
    for (auto _ : state) {
        graphics_command_builder b;
        b.set_swapchain_size(vec2(frame_w, frame_h));
        b.bind_bitmap(0);
        b.set_viewport(rect(0, 0, frame_w, frame_h));
        b.clear({0, 0, 0, 1, 1, 0}, 7);
        b.clip_region(clip, 1.0f);
        for (int i = 0; i < 500; i++) {
            // The moduli are the frame less the sprite, 352 - 16 and 416 - 16, so no bitmap leaves
            // the frame; the rectangles below use 340 and 404 for their size of 12 in the same
            // way.
            b.draw_bitmap(sprite, 0, rect((i * 7) % 336, (i * 13) % 400, 16, 16), rect(0, 0, 0, 0), vec2(0, 0), 0, 0);
            b.set_brush_colour({static_cast<std::uint32_t>(i & 255), 128, 64, 255});
            b.draw_rectangle(rect((i * 11) % 340, (i * 5) % 404, 12, 12));
        }
        b.display(&presented);
        graphics_command_list list = b.retrieve_command_list();
        // Submitted and processed on one thread, so the frame's time holds no hand-over between
        // threads.
        driver.submit_command_list(list);
        driver.process_pending_list(0);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_driver_frame)->Unit(benchmark::kMillisecond)->UseRealTime();


// The same frame drawn as plain GL would: two programs, one unit-square buffer, uniforms per
// draw, the region drawn into the stencil buffer.
void BM_plain_gl_frame_reference(benchmark::State &state) {
    test::headless_gl gl(test::headless_gl::api::core, vec2(frame_w, frame_h));
    load_gl_entry_points(
        graphics::gl_api_desktop, [](void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); },
        nullptr);
    // p runs over the unit square and r places it in pixels. Negating y puts the origin at the
    // top: with r = (0,0,16,16) the corner p = (0,0) lands at (-1,1), the upper left.
    const char *vertex = "#version 330 core\nlayout(location = 0) in vec2 p; uniform vec4 r; uniform vec2 screen;"
                         " out vec2 uv; void main() { uv = p; vec2 at = (r.xy + p * r.zw) / screen * 2.0 - 1.0;"
                         " gl_Position = vec4(at.x, -at.y, 0.0, 1.0); }\n";
    const GLuint textured = compile_program(vertex, "#version 330 core\nin vec2 uv; uniform sampler2D t; out vec4 o;"
                                                    " void main() { o = texture(t, uv); }\n");
    const GLuint flat = compile_program(vertex, "#version 330 core\nuniform vec4 c; out vec4 o; void main() { o = c / 255.0; }\n");
    const GLint textured_rect = glGetUniformLocation(textured, "r");
    const GLint flat_rect = glGetUniformLocation(flat, "r");
    const GLint flat_colour = glGetUniformLocation(flat, "c");
    const GLint textured_screen = glGetUniformLocation(textured, "screen");
    const GLint flat_screen = glGetUniformLocation(flat, "screen");
    bench::bind_unit_square();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<std::uint32_t> pixels(16 * 16, 0xFF3366CCu);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, gl.screen_framebuffer());
    glViewport(0, 0, frame_w, frame_h);
    // A uniform belongs to the program in use and keeps its value when programs are switched, so
    // the screen size is set once in each.
    glUseProgram(textured);
    glUniform2f(textured_screen, frame_w, frame_h);
    glUseProgram(flat);
    glUniform2f(flat_screen, frame_w, frame_h);
    const float clip[3][4] = {{0, 0, 200, 200}, {150, 150, 200, 200}, {0, 300, 352, 116}};
    for (auto _ : state) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glEnable(GL_STENCIL_TEST);
        // GL_NEVER fails each fragment, and the first operation, for a failed test, replaces the
        // stencil value with the reference 1. Overlapping rectangles write the same 1, so the
        // result is their union.
        glStencilFunc(GL_NEVER, 1, 0xFF);
        glStencilOp(GL_REPLACE, GL_KEEP, GL_KEEP);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glUseProgram(flat);
        for (const auto &r : clip) {
            glUniform4fv(flat_rect, 1, r);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        // Must be restored for the next pass too, since glClear obeys the colour mask.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Draws now pass where the stencil holds 1, and GL_KEEP leaves the mask unchanged for all
        // 1000 draws.
        glStencilFunc(GL_EQUAL, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        for (int i = 0; i < 500; i++) {
            glUseProgram(textured);
            glUniform4f(textured_rect, static_cast<float>((i * 7) % 336), static_cast<float>((i * 13) % 400), 16, 16);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glUseProgram(flat);
            glUniform4f(flat_colour, static_cast<float>(i & 255), 128, 64, 255);
            glUniform4f(flat_rect, static_cast<float>((i * 11) % 340), static_cast<float>((i * 5) % 404), 12, 12);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glDisable(GL_STENCIL_TEST);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_plain_gl_frame_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace ulmaro::drivers

namespace ulmaro::drivers {
namespace {

// Runs one command at once, past the queue. Pointers inside the payload must stay valid until
// dispatch returns, when a result handle has been written.
template <typename P> void run_command(ogl_graphics_driver &driver, std::uint32_t opcode, const P &p) {
    graphics_command command;
    command.opcode = opcode;
    write_payload(command, p);
    driver.dispatch(command);
}

// Textures of 1 x 1 made through the driver's commands, one framebuffer attaching every 64th,
// then all destroyed, textures first: the time per object stays the same as the table grows.
void BM_driver_object_churn(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    test::headless_gl gl;
    ogl_graphics_driver driver(window_system_info{}, gl.factory());
    const std::uint32_t pixel = 0xFF00FF00u;
    // Sized once and not resized, since the commands write their handles through pointers into it.
    std::vector<handle> textures(count);
    std::vector<handle> framebuffers;
    for (auto _ : state) {
        framebuffers.clear();
        for (std::size_t i = 0; i < count; i++) {
            payload::create_texture p{};
            p.dimension = 2;
            p.internal_format = texture_format_rgba;
            p.format = texture_format_rgba;
            p.data_type = texture_data_type_ubyte;
            p.data = reinterpret_cast<std::uint8_t *>(const_cast<std::uint32_t *>(&pixel));
            p.size = sizeof(pixel);
            p.alignment = 4;
            p.texture_size[0] = 1;
            p.texture_size[1] = 1;
            p.result_handle = &textures[i];
            run_command(driver, opcode_create_texture, p);
            // A count of 4096 gives 64 framebuffers. The texture's handle is used at once, which
            // relies on the command having run already.
            if (i % 64 == 0) {
                handle fb = 0;
                run_command(driver, opcode_create_framebuffer,
                    payload::create_framebuffer{&textures[i], nullptr, 1, 0, 0, 0, 0, &fb});
                framebuffers.push_back(fb);
            }
        }
        // With this order the driver destroys framebuffers whose attached texture is already gone.
        for (const std::vector<handle> *table : {&textures, &framebuffers}) {
            for (const handle h : *table) {
                run_command(driver, opcode_destroy_object, payload::handle_arg{h});
            }
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_driver_object_churn)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(262144)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same textures and framebuffers through GL alone.
void BM_gl_object_churn_reference(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    test::headless_gl gl;
    load_gl_entry_points(
        graphics::gl_api_desktop, [](void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); },
        nullptr);
    const std::uint32_t pixel = 0xFF00FF00u;
    std::vector<GLuint> textures(count);
    std::vector<GLuint> framebuffers;
    for (auto _ : state) {
        framebuffers.clear();
        for (std::size_t i = 0; i < count; i++) {
            glGenTextures(1, &textures[i]);
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
            if (i % 64 == 0) {
                GLuint fb = 0;
                glGenFramebuffers(1, &fb);
                glBindFramebuffer(GL_FRAMEBUFFER, fb);
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
                // Leaves no framebuffer of the loop bound while later objects are made and
                // deleted.
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                framebuffers.push_back(fb);
            }
        }
        // One call deletes the whole batch, while the driver benchmark sends a command for each
        // object.
        glDeleteTextures(static_cast<GLsizei>(count), textures.data());
        glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_gl_object_churn_reference)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(262144)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace ulmaro::drivers
