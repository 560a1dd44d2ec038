// The generated programs: every capability word the drawing pipeline asks for passes
// glslangValidator in both dialects and links on llvmpipe's OpenGL 3.3 core and OpenGL ES 3.2
// contexts through the program cache; a repeated request reaches no driver.

#include "dispatch/libraries/vg/gnuVG_shader.h"
#include "dispatch/libraries/vg/vg_calls.h"
#include "dispatch/libraries/vg/vg_image_calls.h"
#include "dispatch/libraries/vg/vg_path_calls.h"
#include "support/command_output.h"
#include "support/immediate_ogl_driver.h"
#include "vg_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace ulmaro::test {
namespace {

using namespace gnuVG;
using namespace gnuVG::caps_bits;

// Coloured fills, images, glyphs, both blur passes, and the paint programs of paths and of
// images drawn with paint, each plain, masked and colour-transformed.
std::vector<std::int32_t> pipeline_caps() {
    std::vector<std::int32_t> out = {color, color | color_transform, pattern, pattern | color_transform, texture,
        texture | color_transform};
    for (const std::int32_t k : {3, 5, 7, 15, 255}) {
        out.push_back(pattern | gauss_horizontal | (k << gauss_kernel_shift));
        out.push_back(pattern | gauss_vertical | (k << gauss_kernel_shift));
    }
    out.push_back(pattern | gauss_vertical | (5 << gauss_kernel_shift) | color_transform);
    const std::int32_t kinds[] = {color, linear_gradient | spread_pad, linear_gradient | spread_repeat,
        linear_gradient | spread_reflect, radial_gradient | spread_pad, radial_gradient | spread_repeat,
        radial_gradient | spread_reflect, pattern};
    for (const std::int32_t base : {pre_translate, image_multiply, image_stencil}) {
        for (const std::int32_t kind : kinds) {
            for (const std::int32_t extra : {0, mask, color_transform, mask | color_transform}) {
                out.push_back(base | kind | extra);
            }
        }
    }
    return out;
}

class vg_glslang : public testing::TestWithParam<bool> {};

TEST_P(vg_glslang, accepts_every_pipeline_program) {
    const bool gles = GetParam();
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("vg_glslang_" + std::to_string(getpid()) + (gles ? "_es" : "_gl"));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string command = std::string(ULMARO_GLSLANG_VALIDATOR);
    for (const std::int32_t caps : pipeline_caps()) {
        const std::string name = std::to_string(caps);
        std::ofstream(dir / (name + ".vert"), std::ios::binary) << shader_header(gles) << vertex_shader_text(caps);
        std::ofstream(dir / (name + ".frag"), std::ios::binary) << shader_header(gles) << fragment_shader_text(caps);
        command += " " + shell_quoted((dir / (name + ".vert")).string()) + " " +
                   shell_quoted((dir / (name + ".frag")).string());
    }
    const std::string output = command_output(command + " 2>&1; echo status=$?");
    EXPECT_NE(output.find("status=0"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(dialects, vg_glslang, testing::Values(false, true),
    [](const testing::TestParamInfo<bool> &info) { return info.param ? "gles" : "desktop"; });

struct driver_host {
    explicit driver_host(headless_gl::api which)
        : data("vg_link")
        , gl(which, vec2(16, 16))
        , driver(drivers::window_system_info{}, gl.factory()) {}

    shader_data_folder data;
    headless_gl gl;
    immediate_ogl_driver driver;
};

class vg_driver_link : public testing::TestWithParam<headless_gl::api> {};

TEST_P(vg_driver_link, links_every_pipeline_program) {
    driver_host host(GetParam());
    ASSERT_EQ(host.driver.is_gles(), GetParam() == headless_gl::api::gles3);
    ShaderCache cache;
    for (const std::int32_t caps : pipeline_caps()) {
        const Shader *shader = cache.get(&host.driver, caps);
        EXPECT_NE(shader->program, 0u) << std::hex << caps << "\n"
                                        << vertex_shader_text(caps) << fragment_shader_text(caps);
        EXPECT_NE(shader->modelview_projection, -1) << std::hex << caps;
    }
    const Shader *plain = cache.get(&host.driver, color);
    EXPECT_NE(plain->v_color, -1);
    EXPECT_EQ(plain->u_textureSampler, -1);
    EXPECT_EQ(plain->p_projection, -1);
    const Shader *blur = cache.get(&host.driver, pattern | gauss_horizontal | (7 << gauss_kernel_shift));
    EXPECT_NE(blur->pxl_n_half_pxl_size, -1);
    EXPECT_NE(blur->p_texture, -1);
    drivers::graphics_command_builder builder;
    for (const std::int32_t caps : pipeline_caps()) {
        builder.destroy_object(cache.get(&host.driver, caps)->program);
    }
    drivers::graphics_command_list list = builder.retrieve_command_list();
    host.driver.submit_command_list(list);
}

INSTANTIATE_TEST_SUITE_P(contexts, vg_driver_link, testing::Values(headless_gl::api::core, headless_gl::api::gles3),
    [](const testing::TestParamInfo<headless_gl::api> &info) {
        return info.param == headless_gl::api::core ? "gl33_core" : "gles32";
    });

TEST(vg_program_cache, a_repeated_request_reaches_no_driver) {
    vg_recording_driver driver;
    ShaderCache cache;
    Shader *first = cache.get(&driver, pattern | mask);
    EXPECT_EQ(driver.shader_modules, 2u);
    EXPECT_EQ(driver.programs, 1u);
    // The two modules are released once linked.
    EXPECT_EQ(driver.count(drivers::opcode_destroy_object), 2u);
    const std::size_t lists = driver.list_sizes.size();
    EXPECT_EQ(cache.get(&driver, pattern | mask), first);
    EXPECT_EQ(driver.list_sizes.size(), lists);
    EXPECT_NE(cache.get(&driver, pattern), first);
    EXPECT_EQ(driver.programs, 2u);
    cache.clear();
    EXPECT_TRUE(cache.empty());
}

// The handles of the programs the builder destroys.
std::set<drivers::handle> destroyed_objects(const drivers::graphics_command_builder &builder) {
    std::set<drivers::handle> out;
    for (std::uint64_t i = 0; i < builder.size(); i++) {
        if (builder.commands()[i].opcode == drivers::opcode_destroy_object) {
            out.insert(drivers::read_payload<drivers::payload::handle_arg>(builder.commands()[i]).object);
        }
    }
    return out;
}

std::int32_t blur_word(std::int32_t size) {
    return pattern | gauss_horizontal | (size << gauss_kernel_shift);
}

TEST(vg_program_cache, keeps_the_most_recently_used_and_charges_each_program) {
    vg_recording_driver driver;
    // Room for every program made, the evicted ones waiting for their destruction among them.
    auto memory = std::make_shared<common::memory_budget>(1ull << 30);
    auto cache = std::make_unique<ShaderCache>(memory);
    constexpr std::size_t kept_count = 64;
    cache->keep_at_most(kept_count);
    Shader *kept = cache->get(&driver, color | mask);
    EXPECT_GE(memory->used(), ShaderCache::program_bytes("", ""));
    std::vector<Shader *> made;
    for (std::int32_t size = 1; size <= 200; size++) {
        made.push_back(cache->get(&driver, blur_word(size)));
        // The first program is used all along.
        ASSERT_EQ(cache->get(&driver, color | mask), kept);
        ASSERT_LE(cache->size(), kept_count);
        ASSERT_EQ(memory->used(), cache->charged_bytes());
    }
    EXPECT_EQ(driver.programs, 201u);
    ASSERT_TRUE(cache->has_retired());
    // The evicted records stay until their programs are destroyed.
    EXPECT_TRUE(cache->is_retired(made.front()));
    EXPECT_EQ(made.front()->caps, blur_word(1));
    EXPECT_EQ(cache->find(blur_word(1)), nullptr);
    EXPECT_EQ(cache->find(blur_word(200)), made.back());
    const drivers::handle first_program = made.front()->program;
    const drivers::handle last_program = made.back()->program;
    drivers::graphics_command_builder builder;
    cache->destroy_retired(builder);
    EXPECT_FALSE(cache->has_retired());
    const std::set<drivers::handle> destroyed = destroyed_objects(builder);
    EXPECT_EQ(destroyed.size(), 201 - kept_count);
    EXPECT_TRUE(destroyed.contains(first_program));
    EXPECT_FALSE(destroyed.contains(last_program));
    EXPECT_FALSE(destroyed.contains(kept->program));
    // The destroyed programs' charges stay with the list until it has run.
    EXPECT_GT(memory->used(), cache->charged_bytes());
    builder.retrieve_command_list().release();
    EXPECT_EQ(memory->used(), cache->charged_bytes());
    // An evicted program is made again when asked for.
    cache->get(&driver, blur_word(1));
    EXPECT_EQ(driver.programs, 202u);
    cache.reset();
    EXPECT_EQ(memory->used(), 0u);
}

TEST(vg_program_cache, a_full_budget_makes_just_enough_room_or_refuses_letting_nothing_go) {
    vg_recording_driver driver;
    egl_controller controller(&driver);
    common::memory_budget *memory = controller.graphics_memory.get();
    ShaderCache &cache = controller.vg_shader_cache;
    cache.begin_call();
    cache.get(&driver, blur_word(1));
    // The largest of the programs made.
    const std::uint64_t one =
        ShaderCache::program_bytes(vertex_shader_text(blur_word(100)), fragment_shader_text(blur_word(100)));
    // Room for ten programs or a little more: each new one lets the least recently used go,
    // never passing the limit, and the nine before it stay.
    memory->set_limit(10 * one + one / 2);
    for (std::int32_t size = 2; size <= 100; size++) {
        cache.begin_call();
        Shader *shader = cache.get(&driver, blur_word(size));
        ASSERT_NE(shader, nullptr) << size;
        ASSERT_NE(shader->program, 0u);
        ASSERT_LE(memory->used(), memory->limit()) << size;
        const std::uint32_t programs = driver.programs;
        cache.begin_call();
        for (std::int32_t back = std::max(1, size - 9); back <= size; back++) {
            ASSERT_NE(cache.get(&driver, blur_word(back)), nullptr);
        }
        ASSERT_EQ(driver.programs, programs) << size;
    }
    EXPECT_GE(cache.size(), 10u);
    EXPECT_LE(cache.size(), 11u);
    // The programs the call in progress has used are spared: a new one that would fit only by
    // letting them go is refused (VG_OUT_OF_MEMORY_ERROR for the call), and nothing goes.
    cache.begin_call();
    const Shader *older = cache.get(&driver, blur_word(99));
    const Shader *newer = cache.get(&driver, blur_word(100));
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    const std::uint64_t next = ShaderCache::program_bytes(vertex_shader_text(blur_word(101)),
        fragment_shader_text(blur_word(101)));
    memory->set_limit(older->host_bytes + newer->host_bytes + next / 2);
    const std::uint64_t used = memory->used();
    const std::size_t held = cache.size();
    const std::uint32_t programs = driver.programs;
    EXPECT_EQ(cache.get(&driver, blur_word(101)), nullptr);
    EXPECT_EQ(memory->used(), used);
    EXPECT_EQ(cache.size(), held);
    EXPECT_EQ(driver.programs, programs);
    // In the next call the least recently used go, the older of the two among them.
    cache.begin_call();
    ASSERT_NE(cache.get(&driver, blur_word(101)), nullptr);
    EXPECT_LE(memory->used(), memory->limit());
    EXPECT_EQ(cache.find(blur_word(99)), nullptr);
    EXPECT_NE(cache.find(blur_word(100)), nullptr);
    EXPECT_EQ(cache.size(), 2u);
}

// Two paints drawn in turn, 20 times, with the guest objects holding all of the budget but room
// given in the program sizes the two need: the programs built and the draws refused
// (VG_OUT_OF_MEMORY_ERROR) and drawn.
struct paint_turns {
    std::uint32_t programs = 0;
    int refused = 0;
    int drawn = 0;
};

paint_turns draw_paints_in_turn(double room_in_programs) {
    vg_world w;
    namespace d = dispatch;
    ulmaro::system *sys = w.sys();
    const unsigned solid = d::vgCreatePaint(sys);
    const unsigned ramp = d::vgCreatePaint(sys);
    d::vgSetParameteri(sys, ramp, VG_PAINT_TYPE, VG_PAINT_TYPE_LINEAR_GRADIENT);
    const unsigned path = d::vgCreatePath(sys, 0, dispatch::VGPathDatatype(VG_PATH_DATATYPE_F), 1, 0, 0, 0, 0xFFF);
    const std::uint32_t segments =
        w.put<std::uint8_t>(0x100, {VG_MOVE_TO, VG_HLINE_TO, VG_VLINE_TO, VG_HLINE_TO, VG_CLOSE_PATH});
    const std::uint32_t coordinates = w.put<float>(0x200, {4, 4, 40, 30, 4});
    d::vgAppendPathData(sys, path, 5, ptr<const std::uint8_t>(segments), ptr<const void>(coordinates));
    EXPECT_EQ(d::vgGetError(sys), VG_NO_ERROR);
    // The draws' pools are made by a first draw of each paint; the guest's charge then takes
    // everything but the room, letting every program go.
    for (const unsigned paint : {solid, ramp}) {
        d::vgSetPaint(sys, paint, VG_FILL_PATH);
        d::vgDrawPath(sys, path, VG_FILL_PATH);
    }
    d::vgFinish(sys);
    common::memory_budget &memory = *w.egl().graphics_memory;
    const std::int32_t ramp_caps = linear_gradient | spread_pad | pre_translate;
    const std::uint64_t largest =
        ShaderCache::program_bytes(vertex_shader_text(ramp_caps), fragment_shader_text(ramp_caps));
    const auto room = static_cast<std::uint64_t>(room_in_programs * static_cast<double>(largest));
    const std::uint64_t guest = memory.limit() - (memory.used() - w.egl().vg_shader_cache.charged_bytes());
    common::budget_charge rest(w.egl().graphics_memory);
    EXPECT_TRUE(memory.make_room(guest) && rest.set(guest));
    EXPECT_EQ(w.egl().vg_shader_cache.size(), 0u);
    rest.reduce(room);
    const auto draws = [&] {
        std::size_t recorded = 0;
        for (std::uint64_t i = 0; i < w.ctx().builder.size(); i++) {
            recorded += w.ctx().builder.commands()[i].opcode == drivers::opcode_draw_indexed;
        }
        return w.driver.count(drivers::opcode_draw_indexed) + recorded;
    };
    paint_turns out;
    const std::uint32_t programs = w.driver.programs;
    for (int i = 0; i < 20; i++) {
        d::vgSetPaint(sys, i % 2 ? ramp : solid, VG_FILL_PATH);
        const std::size_t before = draws();
        d::vgDrawPath(sys, path, VG_FILL_PATH);
        const int error = d::vgGetError(sys);
        EXPECT_TRUE(error == VG_NO_ERROR || error == VG_OUT_OF_MEMORY_ERROR) << error;
        out.refused += error == VG_OUT_OF_MEMORY_ERROR;
        out.drawn += draws() > before;
        EXPECT_LE(memory.used(), memory.limit()) << i;
    }
    out.programs = w.driver.programs - programs;
    return out;
}

TEST(vg_program_cache, two_paints_drawn_in_turn_at_a_full_budget) {
    // Room for many: the two programs are built once.
    const paint_turns plenty = draw_paints_in_turn(16);
    EXPECT_EQ(plenty.programs, 2u);
    EXPECT_EQ(plenty.drawn, 20);
    // Room for one: each draw lets the other go and is drawn.
    const paint_turns one = draw_paints_in_turn(1.5);
    EXPECT_EQ(one.programs, 20u);
    EXPECT_EQ(one.drawn, 20);
    // Room for none: every draw is refused and nothing is built.
    const paint_turns none = draw_paints_in_turn(0.5);
    EXPECT_EQ(none.programs, 0u);
    EXPECT_EQ(none.refused, 20);
    EXPECT_EQ(none.drawn, 0);
}

TEST(vg_program_cache, evicted_programs_are_destroyed_after_the_lists_that_use_them) {
    vg_world w;
    namespace d = dispatch;
    const unsigned source = d::vgCreateImage(w.sys(), static_cast<d::VGImageFormat>(VG_sRGBA_8888), 16, 16, 0);
    const unsigned target = d::vgCreateImage(w.sys(), static_cast<d::VGImageFormat>(VG_sRGBA_8888), 16, 16, 0);
    // A kernel of each size from 2 to 129 taps, one program a direction each.
    for (int size = 2; size <= 129; size++) {
        const float deviation = static_cast<float>(size - 1) / 8.0f;
        d::vgGaussianBlur(w.sys(), target, source, deviation, deviation, static_cast<d::VGTilingMode>(VG_TILE_PAD));
        d::vgDrawImage(w.sys(), target);
    }
    EXPECT_EQ(d::vgGetError(w.sys()), 0);
    d::vgFinish(w.sys());
    EXPECT_LE(w.egl().vg_shader_cache.size(), ShaderCache::max_programs);
    EXPECT_GE(w.egl().graphics_memory->used(), w.egl().vg_shader_cache.charged_bytes());
    // Every program the cache let go was destroyed once no list could use it any more: after
    // its destruction the driver never met it again.
    std::set<drivers::handle> destroyed;
    std::size_t uses = 0;
    for (const drivers::graphics_command &c : w.driver.commands) {
        if (c.opcode != drivers::opcode_use_program && c.opcode != drivers::opcode_destroy_object) {
            continue;
        }
        const drivers::handle h = drivers::read_payload<drivers::payload::handle_arg>(c).object;
        if (c.opcode == drivers::opcode_destroy_object) {
            destroyed.insert(h);
        } else {
            uses++;
            ASSERT_FALSE(destroyed.contains(h)) << std::hex << h;
        }
    }
    EXPECT_GT(uses, 256u);
    // The modules of each program, and the programs evicted.
    EXPECT_GE(destroyed.size(), 2 * w.driver.programs + w.driver.programs - ShaderCache::max_programs - 8);
}

TEST(vg_program_text, headers_and_kinds) {
    EXPECT_EQ(shader_header(true), "#version 300 es\n");
    EXPECT_EQ(shader_header(false), "#version 140\n#extension GL_ARB_explicit_attrib_location : require\n");
    const std::string plain = fragment_shader_text(color);
    EXPECT_NE(plain.find("  vec4 c = v_color;\n"), std::string::npos);
    EXPECT_NE(plain.find("  o_color = c;\n"), std::string::npos);
    // Both blur bits: the horizontal offsets win.
    const std::string both = fragment_shader_text(pattern | gauss_horizontal | gauss_vertical | (3 << 16));
    EXPECT_NE(both.find("vec2( pxl_n_half_pxl_size.z, 0 ),"), std::string::npos);
    // A blur bit on another kind declares the function but never calls it.
    const std::string other = fragment_shader_text(texture | gauss_vertical | (3 << 16));
    EXPECT_NE(other.find("vec4 GaussianBlur("), std::string::npos);
    EXPECT_EQ(other.find("= GaussianBlur("), std::string::npos);
}

}  // namespace
}  // namespace ulmaro::test
