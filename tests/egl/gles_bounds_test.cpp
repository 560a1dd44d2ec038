// What an OpenGL ES guest can make the host keep or do, flooded to the limits: the data and
// commands a list gathers before it is submitted, names of objects, the driver memory of images
// and data stores, draws that read past their buffers, logic-op draws of many primitives, the
// ES 1.1 program cache, and EGL's contexts and surfaces. The contexts are the real ones on a driver that answers creations and drops what it
// runs after counting it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "dispatch/libraries/egl/egl_calls.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles1/gles1_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles1/shaderman.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "gles1_program_driver.h"
#include "egl_fixture.h"
#include "support/allocation_watch.h"

namespace ulmaro::test {

namespace {

namespace d = dispatch;

constexpr unsigned gl_array_buffer = 0x8892;
constexpr unsigned gl_element_array_buffer = 0x8893;
constexpr unsigned gl_static_draw = 0x88E4;
constexpr unsigned gl_float = 0x1406;
constexpr unsigned gl_unsigned_byte = 0x1401;
constexpr unsigned gl_rgba = 0x1908;
constexpr unsigned gl_texture_2d = 0x0DE1;
constexpr unsigned gl_vertex_array = 0x8074;
constexpr unsigned gl_invalid_operation = 0x0502;
constexpr unsigned gl_out_of_memory = 0x0505;

// Counts the lists and the largest one's data, and keeps nothing of what it runs.
struct counting_driver final : program_recording_driver {
    void submit_command_list(drivers::graphics_command_list &list) override {
        std::uint64_t bytes = 0;
        for (std::uint64_t i = 0; i < list.size; i++) {
            const drivers::graphics_command &c = list.commands[i];
            if (c.opcode == drivers::opcode_update_texture) {
                bytes += drivers::read_payload<drivers::payload::update_texture>(c).size;
            } else if (c.opcode == drivers::opcode_update_buffer_data) {
                bytes += drivers::read_payload<drivers::payload::update_buffer_data>(c).size;
            } else if (c.opcode == drivers::opcode_draw_arrays || c.opcode == drivers::opcode_draw_indexed) {
                draws++;
            } else if (c.opcode == drivers::opcode_use_program || c.opcode == drivers::opcode_destroy_object) {
                const drivers::handle h = drivers::read_payload<drivers::payload::handle_arg>(c).object;
                if (h > 0x6000 && h < 0x7000) {
                    program_events.emplace_back(c.opcode, h);
                }
            }
        }
        lists++;
        largest_list = std::max(largest_list, list.size);
        largest_data = std::max(largest_data, bytes);
        program_recording_driver::submit_command_list(list);
        buffer_uploads.clear();
        uploads.clear();
        commands.clear();
    }
    std::size_t lists = 0;
    std::size_t draws = 0;
    std::uint64_t largest_list = 0;
    std::uint64_t largest_data = 0;
    // Uses and destructions of linked programs, in the order the driver got them.
    std::vector<std::pair<std::uint32_t, drivers::handle>> program_events;
};

// A real ES 1.1 context current on a 240x320 surface, with 9 MiB of guest memory.
struct bounds_world {
    counting_driver driver;
    egl_world w;
    d::egl_context_es1 *ctx = nullptr;
    std::uint32_t big = 0;

    bounds_world() {
        w.egl().set_graphics_driver(&driver);
        const std::uint32_t surface = w.egl().add_surface(
            std::make_unique<d::egl_surface>(nullptr, w.scr, vec2(240, 320), 0x77, 0x6));
        auto owned = std::make_unique<d::egl_context_es1>(nullptr, w.egl().graphics_memory);
        ctx = owned.get();
        EXPECT_TRUE(w.make_current(w.egl().add_context(std::move(owned)), surface));
        big = make_guest_data(w.m.kern(), w.m.pr, 9u << 20);
    }
    system *sys() { return w.m.sys(); }
    unsigned error() { return d::glGetError(sys()); }
    void write(std::uint32_t address, const void *data, std::size_t size) {
        EXPECT_TRUE(w.m.pr->get_memory().write(address, data, static_cast<std::uint32_t>(size)));
    }
    unsigned read_name(std::uint32_t address) {
        unsigned name = 0;
        EXPECT_TRUE(w.m.pr->get_memory().read(address, &name, 4));
        return name;
    }
    // A buffer on the target holding the bytes.
    unsigned buffer(unsigned target, const std::vector<std::uint8_t> &bytes) {
        d::glGenBuffers(sys(), 1, ptr<unsigned>(big));
        const unsigned name = read_name(big);
        d::glBindBuffer(sys(), target, name);
        write(big + 16, bytes.data(), bytes.size());
        d::glBufferData(sys(), target, static_cast<int>(bytes.size()), ptr<const void>(big + 16), gl_static_draw);
        return name;
    }
    std::size_t recorded(std::uint32_t opcode) const {
        std::size_t n = 0;
        for (std::uint64_t i = 0; i < ctx->builder.size(); i++) {
            n += ctx->builder.commands()[i].opcode == opcode;
        }
        return n;
    }
    std::size_t draws_recorded() const {
        return recorded(drivers::opcode_draw_arrays) + recorded(drivers::opcode_draw_indexed);
    }
};

}  // namespace

TEST(gles_bounds, uploads_and_switches_without_a_draw_are_submitted_at_the_limits) {
    bounds_world t;
    // A 512x512 RGBA texture: every glTexSubImage2D of it copies 1 MiB into the list.
    d::glGenTextures(t.sys(), 1, ptr<unsigned>(t.big));
    d::glBindTexture(t.sys(), gl_texture_2d, t.read_name(t.big));
    d::glTexImage2D(t.sys(), gl_texture_2d, 0, gl_rgba, 512, 512, 0, gl_rgba, gl_unsigned_byte, ptr<const void>(0));
    ASSERT_EQ(t.error(), 0u);
    constexpr std::uint64_t image = 512 * 512 * 4;
    const std::size_t lists = t.driver.lists;
    for (int i = 0; i < 40; i++) {
        d::glTexSubImage2D(t.sys(), gl_texture_2d, 0, 0, 0, 512, 512, gl_rgba, gl_unsigned_byte,
            ptr<const void>(t.big + 64));
        ASSERT_LT(t.ctx->builder.data_bytes(), d::egl_context_es_shared::flush_data_threshold + image) << i;
    }
    EXPECT_EQ(t.error(), 0u);
    EXPECT_GT(t.driver.lists, lists);
    EXPECT_LE(t.driver.largest_data, d::egl_context_es_shared::flush_data_threshold + image);
    // 30,000 switches: the list is cut near its command limit.
    for (int i = 0; i < 30000; i++) {
        d::glEnable(t.sys(), 0x0BE2);
        ASSERT_LE(t.ctx->builder.size(), d::egl_context_es_shared::flush_threshold + 64) << i;
    }
    EXPECT_LE(t.driver.largest_list, d::egl_context_es_shared::flush_threshold + 64);
}

TEST(gles_bounds, draws_from_a_large_client_array_hold_bounded_data) {
    // Sixty draws of an 8 MiB client array, longer than a 4 MiB block of the vertex pool.
    bounds_world t;
    constexpr int vertices = (8 << 20) / 8;
    d::glEnableClientState(t.sys(), gl_vertex_array);
    d::glVertexPointer(t.sys(), 2, gl_float, 0, t.big);
    std::uint64_t most = 0;
    for (int i = 0; i < 60; i++) {
        d::glDrawArrays(t.sys(), 0, 0, vertices);
        most = std::max(most, t.ctx->recorded_bytes());
    }
    EXPECT_EQ(t.error(), 0u);
    EXPECT_EQ(t.driver.draws + t.draws_recorded(), 60u);
    EXPECT_LE(most, d::egl_context_es_shared::flush_data_threshold + (8u << 20));
    std::uint64_t held = 0;
    for (const auto &b : t.ctx->vertex_pool.large_blocks()) {
        held += b.size;
    }
    EXPECT_LE(held, d::upload_buffer_pool::max_large_bytes);
}

TEST(gles_bounds, name_runs_give_the_lowest_free_name_as_a_set_does) {
    // Random uses and releases against a set of the names in use.
    d::gles_name_runs runs;
    std::set<std::uint32_t> used;
    std::mt19937 random(7);
    for (int step = 0; step < 20000; step++) {
        const std::uint32_t name = 1 + random() % 300;
        if (random() % 3 == 0) {
            runs.release(name);
            used.erase(name);
        } else {
            runs.use(name);
            used.insert(name);
        }
        std::uint32_t lowest = 1;
        while (used.contains(lowest)) {
            lowest++;
        }
        ASSERT_EQ(runs.lowest_free(), lowest) << step;
        ASSERT_EQ(runs.size(), used.size()) << step;
    }
    // The top of the name space.
    d::gles_name_runs top;
    top.use(0xFFFFFFFFu);
    top.use(1);
    EXPECT_EQ(top.lowest_free(), 2u);
    top.release(0xFFFFFFFFu);
    EXPECT_EQ(top.size(), 1u);
}

TEST(gles_bounds, names_stop_at_the_share_groups_limit_and_the_budget) {
    bounds_world t;
    constexpr int limit = static_cast<int>(d::gles_object_namespace::max_objects);
    struct kind {
        const char *what;
        void (*generate)(system *, int, ptr<unsigned>);
        void (*remove)(system *, int, ptr<const unsigned>);
    };
    const kind kinds[] = {kind{"buffers", d::glGenBuffers, d::glDeleteBuffers},
        kind{"textures", d::glGenTextures, d::glDeleteTextures}};
    // Each name is charged what the host holds for an object: the default budget has no room for
    // a share group's limit of them, and a call past it keeps none of its names.
    common::memory_budget &memory = *t.w.egl().graphics_memory;
    const std::uint64_t before = memory.used();
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.what);
        ASSERT_LT(memory.limit(), limit * drivers::object_host_bytes);
        k.generate(t.sys(), limit, ptr<unsigned>(t.big));
        EXPECT_EQ(t.error(), gl_out_of_memory);
        EXPECT_EQ(memory.used(), before);
        k.generate(t.sys(), 1, ptr<unsigned>(t.big));
        EXPECT_EQ(t.read_name(t.big), 1u);
        k.remove(t.sys(), 1, ptr<const unsigned>(t.big));
    }
    // With room for both kinds, the count stops at the limit.
    memory.set_limit(memory.limit() + 2 * (limit + 2) * drivers::object_host_bytes);
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.what);
        // A count past the limit in one call makes nothing.
        k.generate(t.sys(), 1 << 20, ptr<unsigned>(t.big));
        EXPECT_EQ(t.error(), gl_out_of_memory);
        k.generate(t.sys(), limit, ptr<unsigned>(t.big));
        ASSERT_EQ(t.error(), 0u);
        EXPECT_EQ(t.read_name(t.big + 4 * (limit - 1)), static_cast<unsigned>(limit));
        k.generate(t.sys(), 1, ptr<unsigned>(t.big));
        EXPECT_EQ(t.error(), gl_out_of_memory);
        // A freed name is the next one given.
        const unsigned doomed = 4242;
        t.write(t.big, &doomed, 4);
        k.remove(t.sys(), 1, ptr<const unsigned>(t.big));
        k.generate(t.sys(), 1, ptr<unsigned>(t.big + 8));
        EXPECT_EQ(t.read_name(t.big + 8), doomed);
    }
    // A bound name that was never generated makes a buffer too, within the same limit.
    d::glBindBuffer(t.sys(), gl_array_buffer, 0x7FFF0000u);
    EXPECT_EQ(t.error(), gl_out_of_memory);
}

TEST(gles_bounds, the_setting_gives_the_graphics_memory_limit) {
    egl_world w;
    config::state &conf = *w.m.sys()->get_config();
    // Guest objects and the program caches draw on the whole of it.
    EXPECT_EQ(w.egl().graphics_memory->limit(), config::default_graphics_memory_bytes);
    const std::pair<int, std::uint64_t> cases[] = {{64, 64ull << 20}, {1024, 1024ull << 20},
        {0, config::default_graphics_memory_bytes}, {-5, config::default_graphics_memory_bytes}};
    for (const auto &[setting, limit] : cases) {
        conf.graphics_memory_budget_mb = setting;
        w.m.d->init_static_strings(&w.driver);
        EXPECT_EQ(w.egl().graphics_memory->limit(), limit) << setting;
    }
}

TEST(gles_bounds, images_and_data_stores_stop_at_the_graphics_memory_budget) {
    bounds_world t;
    common::memory_budget &memory = *t.w.egl().graphics_memory;
    constexpr std::uint64_t image = 2048ull * 2048 * 4;
    d::glGenTextures(t.sys(), static_cast<int>(memory.limit() / image) + 1, ptr<unsigned>(t.big));
    // The names hold what the host holds for an object; the images fill the rest, exactly.
    const std::uint64_t before = memory.used();
    const int fit = static_cast<int>((memory.limit() - before) / image);
    const std::uint64_t full = before + fit * image;
    memory.set_limit(full);
    const auto specify = [&](int i) {
        d::glBindTexture(t.sys(), gl_texture_2d, t.read_name(t.big + 4 * i));
        d::glTexImage2D(t.sys(), gl_texture_2d, 0, gl_rgba, 2048, 2048, 0, gl_rgba, gl_unsigned_byte,
            ptr<const void>(0));
        return t.error();
    };
    for (int i = 0; i < fit; i++) {
        ASSERT_EQ(specify(i), 0u) << i;
    }
    EXPECT_EQ(specify(fit), gl_out_of_memory);
    // The same image again takes the place of the old one.
    EXPECT_EQ(specify(0), 0u);
    EXPECT_EQ(memory.used(), full);
    // A deleted texture gives its room back; so do a buffer's data store and its deletion.
    d::glDeleteTextures(t.sys(), 1, ptr<const unsigned>(t.big));
    EXPECT_EQ(specify(fit), 0u);
    d::glGenBuffers(t.sys(), 1, ptr<unsigned>(t.big));
    d::glBindBuffer(t.sys(), gl_array_buffer, t.read_name(t.big));
    d::glBufferData(t.sys(), gl_array_buffer, 16, ptr<const void>(0), gl_static_draw);
    EXPECT_EQ(t.error(), gl_out_of_memory);
    {
        // A refused store of the guest's data makes no host copy of it.
        const test::allocation_watch watch;
        d::glBufferData(t.sys(), gl_array_buffer, 8 << 20, ptr<const void>(t.big), gl_static_draw);
        EXPECT_EQ(t.error(), gl_out_of_memory);
        EXPECT_LT(watch.largest(), std::size_t{1} << 20);
    }
    d::glDeleteTextures(t.sys(), 1, ptr<const unsigned>(t.big + 4 * fit));
    d::glBufferData(t.sys(), gl_array_buffer, 16, ptr<const void>(0), gl_static_draw);
    EXPECT_EQ(t.error(), 0u);
    EXPECT_EQ(memory.used(), full - image - drivers::object_host_bytes + 16);
}

TEST(gles_bounds, an_index_buffer_is_charged_for_the_copy_it_keeps) {
    bounds_world t;
    const std::vector<std::uint8_t> bytes(4096, 1);
    const auto charged = [&](unsigned name) { return t.ctx->objects->get_buffer(name)->charged_bytes; };
    EXPECT_EQ(charged(t.buffer(gl_array_buffer, bytes)), bytes.size() + drivers::object_host_bytes);
    // The draws check their indices against a host copy of an index buffer's data.
    const unsigned indices = t.buffer(gl_element_array_buffer, bytes);
    EXPECT_EQ(t.ctx->objects->get_buffer(indices)->shadow.size(), bytes.size());
    EXPECT_EQ(charged(indices), 2 * bytes.size() + drivers::object_host_bytes);
}

TEST(gles_bounds, draws_from_buffers_read_only_inside_them) {
    bounds_world t;
    // Four vertices of two floats.
    std::vector<std::uint8_t> vertices(32, 0);
    t.buffer(gl_array_buffer, vertices);
    d::glEnableClientState(t.sys(), gl_vertex_array);
    d::glVertexPointer(t.sys(), 2, gl_float, 0, 0);
    struct draw {
        const char *what;
        int first;
        int count;
        bool drawn;
    };
    const draw draws[] = {
        {"the whole buffer", 0, 4, true},
        {"the same layout, one vertex more", 0, 5, false},
        {"the same layout, a count that would wrap", 0, 0x7FFFFFFF, false},
        {"the last vertex", 3, 1, true},
        {"from the last vertex, two", 3, 2, false},
        {"past the end", 4, 1, false},
    };
    for (const draw &r : draws) {
        SCOPED_TRACE(r.what);
        const std::size_t before = t.draws_recorded();
        d::glDrawArrays(t.sys(), 0, r.first, r.count);
        EXPECT_EQ(t.draws_recorded() - before, r.drawn ? 1u : 0u);
        t.error();
    }
    // Indices from an element buffer: their largest must name a vertex of the buffer, and the
    // offset and count must lie inside the element buffer.
    t.buffer(gl_element_array_buffer, {0, 1, 2, 3, 9});
    struct indexed {
        const char *what;
        int count;
        unsigned offset;
        bool drawn;
        unsigned error;
    };
    const indexed indexed_draws[] = {
        {"indices 0 to 3", 4, 0, true, 0},
        {"an index past the vertices", 5, 0, false, 0},
        {"more indices than the buffer holds", 6, 0, false, gl_invalid_operation},
        {"an offset past the buffer", 1, 5, false, gl_invalid_operation},
        {"an offset far past the buffer", 1, 0xFFFFFFF0u, false, gl_invalid_operation},
    };
    for (const indexed &r : indexed_draws) {
        SCOPED_TRACE(r.what);
        t.error();
        const std::size_t before = t.draws_recorded();
        d::glDrawElements(t.sys(), 0, r.count, gl_unsigned_byte, r.offset);
        EXPECT_EQ(t.draws_recorded() - before, r.drawn ? 1u : 0u);
        if (r.error) {
            EXPECT_EQ(t.error(), r.error);
        }
    }
}

TEST(gles_bounds, a_logic_op_draw_has_a_primitive_limit) {
    bounds_world t;
    const auto limit = static_cast<int>(d::egl_context_es1::max_logic_op_primitives);
    // A strip from a buffer that holds its vertices: limit + 2 vertices make the limit's triangles.
    t.buffer(gl_array_buffer, std::vector<std::uint8_t>(8 * (limit + 3), 0));
    d::glEnableClientState(t.sys(), gl_vertex_array);
    d::glVertexPointer(t.sys(), 2, gl_float, 0, 0);
    d::glEnable(t.sys(), 0x0BF2);
    d::glLogicOp(t.sys(), 0x1506);
    d::glDrawArrays(t.sys(), 5, 0, limit + 2);
    EXPECT_EQ(t.error(), 0u);
    EXPECT_EQ(t.driver.draws + t.draws_recorded(), static_cast<std::size_t>(limit));
    d::glDrawArrays(t.sys(), 5, 0, limit + 3);
    EXPECT_EQ(t.error(), gl_out_of_memory);
    // A strip longer than the buffer holds is not drawn at all.
    const std::size_t drawn = t.driver.draws + t.draws_recorded();
    d::glDrawArrays(t.sys(), 5, 0, 3000000);
    EXPECT_EQ(t.driver.draws + t.draws_recorded(), drawn);
    struct row {
        std::uint32_t mode;
        std::int32_t count;
        std::uint64_t primitives;
    };
    for (const row &r : {row{0, 7, 7}, row{1, 7, 3}, row{2, 1, 0}, row{2, 5, 5}, row{3, 5, 4}, row{4, 8, 2},
             row{5, 2, 0}, row{5, 6, 4}, row{6, 6, 4}, row{5, -1, 0}}) {
        EXPECT_EQ(d::egl_context_es1::primitive_count(r.mode, r.count), r.primitives) << r.mode << " " << r.count;
        EXPECT_EQ(d::egl_context_es1::decompose_primitives(r.mode, r.count, nullptr, 1).size(),
            r.primitives * (r.mode == 0 ? 1 : r.mode <= 3 ? 2 : 3));
    }
}

TEST(gles_bounds, the_program_cache_evicts_the_least_recently_used) {
    program_recording_driver driver;
    d::gles1_shaderman cache(&driver);
    const auto ask = [&](std::uint64_t vertex) {
        const d::gles1_shader_variables_info *info = nullptr;
        return cache.retrieve_program(1 | vertex << 1, 0, 0, d::initial_tex_env_word, d::initial_tex_env_word,
            d::initial_tex_env_word, info);
    };
    const std::uint64_t kept = ask(0);
    std::vector<std::uint64_t> made;
    for (std::uint64_t i = 1; i < 2 * d::gles1_shaderman::max_programs; i++) {
        made.push_back(ask(i));
        ASSERT_NE(made.back(), 0u);
        // The first program is used all along.
        ASSERT_EQ(ask(0), kept);
        ASSERT_LE(cache.program_count(), d::gles1_shaderman::max_programs);
        ASSERT_LE(cache.vertex_module_count() + cache.fragment_module_count(), 2 * d::gles1_shaderman::max_programs);
    }
    ASSERT_TRUE(cache.has_retired());
    drivers::graphics_command_builder builder;
    cache.destroy_retired(builder);
    EXPECT_FALSE(cache.has_retired());
    std::set<std::uint64_t> destroyed;
    for (std::uint64_t i = 0; i < builder.size(); i++) {
        destroyed.insert(drivers::read_payload<drivers::payload::handle_arg>(builder.commands()[i]).object);
    }
    EXPECT_FALSE(destroyed.contains(kept));
    EXPECT_TRUE(destroyed.contains(made.front()));
    EXPECT_FALSE(destroyed.contains(made.back()));
    // An evicted program is made again when asked for.
    const std::size_t links = driver.links;
    EXPECT_NE(ask(1), 0u);
    EXPECT_EQ(driver.links, links + 1);
}

TEST(gles_bounds, the_program_cache_makes_just_enough_room_or_refuses_letting_nothing_go) {
    program_recording_driver driver;
    auto controller = std::make_unique<egl_controller>(&driver);
    const auto ask = [&](std::uint64_t vertex) {
        const d::gles1_shader_variables_info *info = nullptr;
        return controller->es1_shaders.retrieve_program(1 | vertex << 1, 0, 0, d::initial_tex_env_word,
            d::initial_tex_env_word, d::initial_tex_env_word, info);
    };
    // Each state costs at least what a program of tiny texts holds on the host.
    ASSERT_NE(ask(0), 0u);
    common::memory_budget *memory = controller->graphics_memory.get();
    const std::uint64_t one = memory->used();
    EXPECT_GE(one, d::gles1_shaderman::program_bytes(0, 0));
    EXPECT_EQ(controller->es1_shaders.charged_bytes(), one);

    // Room for three states: each new one lets the least recently used go, never passing the
    // limit, and the two before it stay.
    memory->set_limit(3 * one + one / 2);
    for (std::uint64_t i = 1; i < 40; i++) {
        ASSERT_NE(ask(i), 0u) << i;
        ASSERT_LE(memory->used(), memory->limit()) << i;
        ASSERT_EQ(memory->used(), controller->es1_shaders.charged_bytes()) << i;
        const std::size_t links = driver.links;
        if (i >= 2) {
            ASSERT_NE(ask(i - 2), 0u);
            ASSERT_NE(ask(i - 1), 0u);
            ASSERT_NE(ask(i), 0u);
            ASSERT_EQ(driver.links, links) << i;
        }
        ASSERT_EQ(controller->es1_shaders.program_count(), std::min<std::size_t>(i + 1, 3)) << i;
    }

    // With room for one state, a state that does not fit even alone (eight lights) is refused
    // and nothing is let go: the state held still answers without a link.
    controller = std::make_unique<egl_controller>(&driver);
    memory = controller->graphics_memory.get();
    memory->set_limit(one + one / 2);
    ASSERT_NE(ask(0), 0u);
    const std::uint64_t held = memory->used();
    const std::size_t links = driver.links;
    std::uint64_t lit = 1ull << d::vertex_flag::lighting;
    for (int light = 0; light < d::gles1_lights; light++) {
        lit |= 1ull << d::vertex_flag::light(light);
    }
    EXPECT_EQ(ask(lit >> 1), 0u);
    EXPECT_EQ(memory->used(), held);
    EXPECT_EQ(controller->es1_shaders.program_count(), 1u);
    EXPECT_NE(ask(0), 0u);
    EXPECT_EQ(driver.links, links);
    // The charges go back with the cache.
    const std::shared_ptr<common::memory_budget> kept = controller->graphics_memory;
    controller.reset();
    EXPECT_EQ(kept->used(), 0u);
}

namespace {

// Fixed-function states an ES 1.1 draw may take: plain, with fog, and lit by eight lights.
void plain_state(system *sys) {
    d::glDisable(sys, 0x0B60);
    d::glDisable(sys, 0x0B50);
}
void fog_state(system *sys) {
    d::glEnable(sys, 0x0B60);
    d::glDisable(sys, 0x0B50);
}
void lit_state(system *sys) {
    d::glDisable(sys, 0x0B60);
    d::glEnable(sys, 0x0B50);
    for (unsigned light = 0; light < 8; light++) {
        d::glEnable(sys, 0x4000 + light);
    }
}
using es1_state = void (*)(system *);

// Draws from a buffer of one triangle, so that a draw copies nothing into its list.
void draw_from_a_buffer(bounds_world &t) {
    const float triangle[] = {0, 0, 1, 0, 0, 1};
    std::vector<std::uint8_t> bytes(sizeof(triangle));
    std::memcpy(bytes.data(), triangle, sizeof(triangle));
    t.buffer(gl_array_buffer, bytes);
    d::glEnableClientState(t.sys(), gl_vertex_array);
    d::glVertexPointer(t.sys(), 2, gl_float, 0, 0);
}

// What the program cache holds for each state drawn alone.
std::uint64_t state_bytes(es1_state state) {
    bounds_world t;
    draw_from_a_buffer(t);
    state(t.sys());
    d::glDrawArrays(t.sys(), 4, 0, 3);
    return t.w.egl().es1_shaders.charged_bytes();
}

struct state_turns {
    std::size_t links = 0;
    int refused = 0;
    int drawn = 0;
};

// The two states drawn in turn, 20 times, with the guest's textures and one last charge filling
// the budget but for `room` bytes.
state_turns draw_states_in_turn(std::uint64_t room, es1_state first, es1_state second) {
    bounds_world t;
    draw_from_a_buffer(t);
    common::memory_budget &memory = *t.w.egl().graphics_memory;
    d::glGenTextures(t.sys(), 64, ptr<unsigned>(t.big + 0x1000));
    for (int i = 0; i < 64; i++) {
        d::glBindTexture(t.sys(), gl_texture_2d, t.read_name(t.big + 0x1000 + 4 * i));
        d::glTexImage2D(t.sys(), gl_texture_2d, 0, gl_rgba, 1024, 1024, 0, gl_rgba, gl_unsigned_byte,
            ptr<const void>(0));
        if (t.error() != 0) {
            break;
        }
    }
    d::glFinish(t.sys());
    common::budget_charge rest(t.w.egl().graphics_memory);
    EXPECT_TRUE(rest.set(memory.limit() - memory.used() - room));
    state_turns out;
    const std::size_t links = t.driver.links;
    for (int i = 0; i < 20; i++) {
        (i % 2 ? second : first)(t.sys());
        const std::size_t before = t.driver.draws + t.draws_recorded();
        d::glDrawArrays(t.sys(), 4, 0, 3);
        const unsigned error = t.error();
        EXPECT_TRUE(error == 0 || error == gl_out_of_memory) << error;
        out.refused += error == gl_out_of_memory;
        out.drawn += t.driver.draws + t.draws_recorded() > before;
        EXPECT_LE(memory.used(), memory.limit()) << i;
    }
    out.links = t.driver.links - links;
    return out;
}

}  // namespace

TEST(gles_bounds, fixed_function_states_draw_in_turn_at_a_full_budget) {
    const std::uint64_t plain = state_bytes(plain_state);
    const std::uint64_t fog = state_bytes(fog_state);
    const std::uint64_t lit = state_bytes(lit_state);
    ASSERT_GT(lit, plain * 3 / 2);
    struct row {
        std::uint64_t room;
        es1_state first, second;
        std::size_t links;
        int drawn, refused;
    };
    const row rows[] = {
        // Room for both: each state is made once and every draw is drawn.
        {plain + fog + 4096, plain_state, fog_state, 2, 20, 0},
        // Room for one of the two: each draw lets the other go.
        {std::max(plain, fog) * 3 / 2, plain_state, fog_state, 20, 20, 0},
        // Room for the plain state only: it keeps drawing, made once; the lit one is refused.
        {plain * 3 / 2, plain_state, lit_state, 1, 10, 10},
        // Room for neither: every draw is GL_OUT_OF_MEMORY and nothing is made.
        {plain / 2, plain_state, fog_state, 0, 0, 20},
    };
    for (const row &r : rows) {
        const state_turns turns = draw_states_in_turn(r.room, r.first, r.second);
        EXPECT_EQ(turns.links, r.links) << r.room;
        EXPECT_EQ(turns.drawn, r.drawn) << r.room;
        EXPECT_EQ(turns.refused, r.refused) << r.room;
    }
}

// A draw whose client vertices or indices find no room in the upload pools at a full budget is
// GL_OUT_OF_MEMORY and draws nothing (before, it drew from no buffer); with room again it draws.
TEST(gles_bounds, a_client_array_without_room_in_the_pool_is_out_of_memory) {
    bounds_world t;
    draw_from_a_buffer(t);
    d::glDrawArrays(t.sys(), 4, 0, 3);
    d::glFinish(t.sys());
    ASSERT_EQ(t.error(), 0u);
    common::memory_budget &memory = *t.w.egl().graphics_memory;
    auto rest = std::make_unique<common::budget_charge>(t.w.egl().graphics_memory);
    ASSERT_TRUE(rest->set(memory.limit() - memory.used() - 4096));
    const std::uint8_t indices[3] = {0, 1, 2};
    t.write(t.big + 0x2000, indices, sizeof(indices));
    const auto draws = [&] { return t.driver.draws + t.draws_recorded(); };
    for (const bool room : {false, true}) {
        if (room) {
            rest.reset();
        }
        // Client indices, vertices from the buffer.
        std::size_t before = draws();
        d::glDrawElements(t.sys(), 4, 3, gl_unsigned_byte, t.big + 0x2000);
        EXPECT_EQ(t.error(), room ? 0u : gl_out_of_memory) << room;
        EXPECT_EQ(draws() - before, room ? 1u : 0u) << room;
        // Client vertices.
        d::glBindBuffer(t.sys(), gl_array_buffer, 0);
        d::glVertexPointer(t.sys(), 2, gl_float, 0, t.big);
        before = draws();
        d::glDrawArrays(t.sys(), 4, 0, 3);
        EXPECT_EQ(t.error(), room ? 0u : gl_out_of_memory) << room;
        EXPECT_EQ(draws() - before, room ? 1u : 0u) << room;
        EXPECT_LE(memory.used(), memory.limit());
        draw_from_a_buffer(t);
    }
}

namespace {

// State `i` of the sweep's pool: lit by the lights of the bits of i + 1, alpha-tested with the
// function i % 8, fogged from 8 on, so that no two states share a module.
void pool_state(system *sys, int i) {
    d::glEnable(sys, 0x0B50);
    for (unsigned light = 0; light < 8; light++) {
        ((i + 1) >> light & 1 ? d::glEnable : d::glDisable)(sys, 0x4000 + light);
    }
    d::glEnable(sys, 0x0BC0);
    d::glAlphaFunc(sys, 0x0200 + static_cast<unsigned>(i % 8), 0.5f);
    (i >= 8 ? d::glEnable : d::glDisable)(sys, 0x0B60);
}

// The sweep's model of the budget: the guest's objects, the cached states (most recently drawn
// first) each with what it costs, the states drawn into the list not yet submitted, and what
// that list holds of data (`pending`, which the test reads off the list). Room is made as the
// reclaimer makes it: a request that does not fit at first has the list submitted when it comes
// where the call is between steps (thorough), and then lets just enough of the least recently
// drawn states go, and only when that makes it fit; a quick one keeps the list and the states it
// draws.
struct budget_model {
    std::uint64_t limit;
    std::uint64_t guest;
    const std::uint64_t *cost;
    std::vector<int> cached;
    std::set<int> in_list;
    std::uint64_t pending = 0;

    std::uint64_t programs() const {
        std::uint64_t sum = 0;
        for (const int i : cached) {
            sum += cost[i];
        }
        return sum;
    }
    // Whether `bytes` more fit, letting states go as the reclaimer would.
    bool make_room(std::uint64_t bytes, bool thorough) {
        if (guest + programs() + pending + bytes <= limit) {
            return true;
        }
        if (thorough) {
            in_list.clear();
            pending = 0;
        }
        std::uint64_t evictable = 0;
        for (const int i : cached) {
            evictable += in_list.contains(i) ? 0 : cost[i];
        }
        const std::uint64_t held = guest + programs() + pending + bytes;
        if (held <= limit) {
            return true;
        }
        if (held - limit > evictable) {
            return false;
        }
        for (std::uint64_t freed = 0; freed < held - limit;) {
            const auto oldest = std::find_if(cached.rbegin(), cached.rend(), [&](int i) { return !in_list.contains(i); });
            freed += cost[*oldest];
            cached.erase(std::next(oldest).base());
        }
        return true;
    }
    // A draw of state i: whether it links, or -1 when it is refused.
    int draw(int i) {
        const auto held = std::find(cached.begin(), cached.end(), i);
        int made = 0;
        if (held != cached.end()) {
            cached.erase(held);
        } else if (!make_room(cost[i], true)) {
            return -1;
        } else {
            made = 1;
        }
        cached.insert(cached.begin(), i);
        in_list.insert(i);
        return made;
    }
    // A guest object growing by `bytes`: whether it is made.
    bool grow(std::uint64_t bytes, bool thorough) {
        if (!make_room(bytes, thorough)) {
            return false;
        }
        guest += bytes;
        return true;
    }
};

}  // namespace

// Seeded random sequences of draws of a pool of states, guest data stores specified at random
// sizes (growing and shrinking), other guest charges taken where a call may be in the middle of
// a step and given back, and flushes, beside a model that knows only what each state and charge
// costs, the limit and which states the list being recorded draws: a guest charge is refused
// only when it does not fit even with every cached state the list does not need let go (all of
// them where the call is between steps), and lets go just enough of the least recently drawn
// states when it needs them; a state is GL_OUT_OF_MEMORY only when it does not fit beside the
// guest's charges, every other draw is drawn, and a state is made again only after the model let
// it go.
TEST(gles_bounds, guest_charges_and_cached_states_share_the_budget_as_a_model_does) {
    constexpr int pool = 12;
    std::uint64_t cost[pool];
    std::uint64_t total = 0;
    for (int i = 0; i < pool; i++) {
        bounds_world t;
        draw_from_a_buffer(t);
        pool_state(t.sys(), i);
        d::glDrawArrays(t.sys(), 4, 0, 3);
        cost[i] = t.w.egl().es1_shaders.charged_bytes();
        total += cost[i];
    }
    constexpr int stores = 4;
    for (std::uint32_t seed = 1; seed <= 8; seed++) {
        std::mt19937 random(seed);
        bounds_world t;
        draw_from_a_buffer(t);
        d::glGenBuffers(t.sys(), stores, ptr<unsigned>(t.big + 0x1000));
        for (int k = 0; k < stores; k++) {
            d::glBindBuffer(t.sys(), gl_array_buffer, t.read_name(t.big + 0x1000 + 4 * k));
        }
        d::glFinish(t.sys());
        common::memory_budget &memory = *t.w.egl().graphics_memory;
        // From room for a few states beside the stores to room for all of them.
        const std::uint64_t limits[] = {total / 4, total / 2, total, 2 * total};
        const std::uint64_t limit = memory.used() + limits[seed % 4];
        memory.set_limit(limit);
        budget_model model{limit, memory.used(), cost, {}, {}};
        std::uint64_t store_bytes[stores] = {};
        std::vector<common::budget_charge> charges;
        for (int step = 0; step < 300; step++) {
            model.pending = t.ctx->builder.data_bytes();
            const int op = static_cast<int>(random() % 11);
            if (op < 6) {
                const int i = static_cast<int>(random() % pool);
                pool_state(t.sys(), i);
                const std::size_t links = t.driver.links;
                const std::size_t drawn = t.driver.draws + t.draws_recorded();
                d::glDrawArrays(t.sys(), 4, 0, 3);
                const unsigned error = t.error();
                const int expected = model.draw(i);
                ASSERT_EQ(error, expected < 0 ? gl_out_of_memory : 0u) << seed << " " << step << " " << i;
                ASSERT_EQ(t.driver.draws + t.draws_recorded(), drawn + (expected < 0 ? 0 : 1)) << seed << " " << step;
                ASSERT_EQ(t.driver.links, links + (expected > 0 ? 1 : 0)) << seed << " " << step << " " << i;
            } else if (op < 8) {
                // A data store of up to an eighth of what all states cost, or none.
                const int k = static_cast<int>(random() % stores);
                const std::uint64_t bytes = random() % (total / 8 + 1);
                d::glBindBuffer(t.sys(), gl_array_buffer, t.read_name(t.big + 0x1000 + 4 * k));
                d::glBufferData(t.sys(), gl_array_buffer, static_cast<int>(bytes), ptr<const void>(0), gl_static_draw);
                const unsigned error = t.error();
                bool made = true;
                if (bytes > store_bytes[k]) {
                    made = model.grow(bytes - store_bytes[k], true);
                } else {
                    model.guest -= store_bytes[k] - bytes;
                }
                ASSERT_EQ(error, made ? 0u : gl_out_of_memory) << seed << " " << step << " " << bytes;
                if (made) {
                    store_bytes[k] = bytes;
                }
            } else if (op < 9) {
                // A charge where the call may be in the middle of a step, as a pool's block is.
                const std::uint64_t bytes = 1 + random() % (total / 8);
                common::budget_charge charge(t.w.egl().graphics_memory);
                const bool made = charge.set(bytes);
                ASSERT_EQ(made, model.grow(bytes, false)) << seed << " " << step << " " << bytes;
                if (made) {
                    charges.push_back(std::move(charge));
                }
            } else if (op < 10) {
                if (!charges.empty()) {
                    const std::size_t k = random() % charges.size();
                    model.guest -= charges[k].bytes();
                    charges.erase(charges.begin() + static_cast<std::ptrdiff_t>(k));
                }
            } else {
                d::glFlush(t.sys());
                model.in_list.clear();
            }
            ASSERT_EQ(t.w.egl().es1_shaders.charged_bytes(), model.programs()) << seed << " " << step;
            ASSERT_EQ(t.w.egl().es1_shaders.program_count(), model.cached.size()) << seed << " " << step;
        }
    }
}

TEST(gles_bounds, evicted_programs_are_destroyed_after_the_lists_that_use_them) {
    bounds_world t;
    d::glEnableClientState(t.sys(), gl_vertex_array);
    d::glVertexPointer(t.sys(), 2, gl_float, 0, t.big);
    d::glColorPointer(t.sys(), 4, gl_unsigned_byte, 0, t.big);
    d::glNormalPointer(t.sys(), gl_float, 0, t.big);
    d::glEnable(t.sys(), 0x0B50);  // lighting: each set of lights is a program of its own
    const std::size_t states = d::gles1_shaderman::max_programs + 200;
    for (std::size_t state = 0; state < states; state++) {
        for (unsigned l = 0; l < 8; l++) {
            (state >> l & 1 ? d::glEnable : d::glDisable)(t.sys(), 0x4000 + l);
        }
        (state >> 8 & 1 ? d::glEnableClientState : d::glDisableClientState)(t.sys(), 0x8076);
        (state >> 9 & 1 ? d::glEnableClientState : d::glDisableClientState)(t.sys(), 0x8075);
        d::glDrawArrays(t.sys(), 4, 0, 3);
    }
    EXPECT_EQ(t.error(), 0u);
    EXPECT_EQ(t.driver.links, states);
    EXPECT_LE(t.w.egl().es1_shaders.program_count(), d::gles1_shaderman::max_programs);
    // Every program the cache let go was destroyed once no list could use it any more: after
    // its destruction the driver never met it again.
    d::glFlush(t.sys());
    std::set<drivers::handle> destroyed;
    for (const auto &[opcode, program] : t.driver.program_events) {
        if (opcode == drivers::opcode_destroy_object) {
            destroyed.insert(program);
        } else {
            ASSERT_FALSE(destroyed.contains(program)) << std::hex << program;
        }
    }
    EXPECT_GE(destroyed.size(), states - d::gles1_shaderman::max_programs);
}

TEST(gles_bounds, contexts_and_surfaces_stop_at_the_controllers_limits) {
    egl_world w;
    const ptr<const int> pbuffer = w.attributes(0x300, {0x3057, 2048, 0x3056, 2048, 0x3038});
    std::vector<unsigned> made;
    for (;;) {
        const unsigned surface = d::eglCreatePbufferSurface(w.m.sys(), 1, 6, pbuffer);
        if (!surface) {
            break;
        }
        made.push_back(surface);
        ASSERT_LE(made.size(), 64u);
    }
    EXPECT_EQ(made.size(), w.egl().graphics_memory->limit() / egl_controller::surface_bytes(vec2(2048, 2048)));
    EXPECT_EQ(w.take_egl_error(), egl_bad_alloc);
    // Freed room is there again; small ones stop at the count.
    EXPECT_EQ(d::eglDestroySurface(w.m.sys(), 1, made.back()), 1u);
    const ptr<const int> small = w.attributes(0x300, {0x3057, 16, 0x3056, 16, 0x3038});
    std::size_t small_made = 0;
    while (d::eglCreatePbufferSurface(w.m.sys(), 1, 6, small)) {
        small_made++;
    }
    EXPECT_EQ(made.size() - 1 + small_made, egl_controller::max_surfaces);
    std::size_t contexts = 0;
    while (d::eglCreateContext(w.m.sys(), 1, 6, 0, ptr<const int>(0))) {
        contexts++;
        ASSERT_LE(contexts, 100u);
    }
    EXPECT_EQ(contexts, egl_controller::max_contexts);
    EXPECT_EQ(w.take_egl_error(), egl_bad_alloc);
}

}  // namespace ulmaro::test
