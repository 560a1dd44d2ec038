#pragma once

// The programs every OpenVG draw renders with: generated on demand from a 32-bit word `caps`
// that says what the draw needs, built through the graphics driver, and cached by that word in
// the EGL controller. The cache keeps the ShaderCache::max_programs most recently used programs,
// each charged what the host holds for it (ShaderCache::program_bytes) to the graphics memory
// that guest objects draw on, whose reclaimer (egl_controller's) lets the least recently used go
// when a charge does not fit; the programs it lets go wait, records and all, until every list
// that may draw with them is submitted (egl_controller does that). A Shader record keeps the
// program with the locations of its uniforms and records its uniform settings, texture bindings
// and draws into the builder its user gives it.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_budget.h"
#include "drivers/graphics/graphics_command.h"

namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
}  // namespace ulmaro::drivers

namespace ulmaro::gnuVG {

// The parts of `caps`.
namespace caps_bits {
inline constexpr std::int32_t kind_mask = 0xF;
inline constexpr std::int32_t color = 0;
inline constexpr std::int32_t linear_gradient = 1;
inline constexpr std::int32_t radial_gradient = 2;
inline constexpr std::int32_t pattern = 3;
inline constexpr std::int32_t texture = 4;
inline constexpr std::int32_t gradient_spread_mask = 0x30;
inline constexpr std::int32_t spread_pad = 0x10;
inline constexpr std::int32_t spread_repeat = 0x20;
inline constexpr std::int32_t spread_reflect = 0x30;
inline constexpr std::int32_t mask = 0x100;
inline constexpr std::int32_t pre_translate = 0x200;
inline constexpr std::int32_t gauss_horizontal = 0x400;
inline constexpr std::int32_t gauss_vertical = 0x800;
inline constexpr std::int32_t image_multiply = 0x1000;
inline constexpr std::int32_t image_stencil = 0x2000;
inline constexpr std::int32_t gauss_kernel_shift = 16;
inline constexpr std::int32_t gauss_kernel_size_mask = 0xFF0000;
inline constexpr std::int32_t color_transform = 0x1000000;
}  // namespace caps_bits

// The texture units the programs sample.
inline constexpr std::int32_t mask_texture_unit = 1;
inline constexpr std::int32_t pattern_texture_unit = 2;
inline constexpr std::int32_t image_texture_unit = 3;

class Shader {
public:
    // Generates and logs the texts, builds the program and looks up the uniforms; a failed
    // build leaves program 0 and every location -1.
    Shader(drivers::graphics_driver *driver, std::int32_t caps);
    Shader(const Shader &) = delete;
    Shader &operator=(const Shader &) = delete;

    void use();
    void set_modelview_projection(const float *m);
    void set_pre_translation(const float *xy);
    void set_surf2paint(const float *m);
    void set_paint_projection(const float *m);
    void set_color(const float *rgba);
    void set_color_transform(const float *scale, const float *bias);
    void set_linear_gradient(const float *values);
    void set_radial_gradient(const float *values);
    void set_color_ramp(std::uint32_t count, const float *offsets, const float *factors, const float *colors);
    void set_pixel_size(std::int32_t width, std::int32_t height);
    void set_mask_texture(drivers::handle texture);
    // Wrap: 0 clamp to edge, 1 repeat, 2 mirrored repeat.
    void set_pattern_texture(drivers::handle texture, std::uint16_t wrap);
    void set_image_texture(drivers::handle texture);
    // Both draws clear the builder pointer afterwards.
    void draw_arrays(std::int32_t first, std::int32_t count);
    void draw_indexed(drivers::handle index_buffer, std::int32_t offset, std::int32_t count);

    std::int32_t caps;
    drivers::handle program = 0;
    std::int32_t u_textureMatrix = -1;
    std::int32_t u_textureSampler = -1;
    std::int32_t v_color = -1;
    std::int32_t modelview_projection = -1;
    std::int32_t pre_translation = -1;
    std::int32_t m_texture = -1;
    std::int32_t pxl_n_half_pxl_size = -1;
    std::int32_t p_texture = -1;
    std::int32_t p_projection = -1;
    std::int32_t surf2paint = -1;
    std::int32_t ctransform_scale = -1;
    std::int32_t ctransform_bias = -1;
    std::int32_t linear_normal = -1;
    std::int32_t linear_start = -1;
    std::int32_t linear_length = -1;
    std::int32_t radial = -1;
    std::int32_t radius2 = -1;
    std::int32_t radial_denom = -1;
    std::int32_t stop_colors = -1;
    std::int32_t stop_invfactor = -1;
    std::int32_t stop_offsets = -1;
    std::int32_t nr_stops = -1;
    // What the host holds for the program, as ShaderCache::program_bytes estimates it (0 for a
    // failed build).
    std::uint64_t host_bytes = 0;
    // Set by the user before every operation; the draws clear it.
    drivers::graphics_command_builder *builder = nullptr;

private:
    friend class ShaderCache;
    common::budget_charge charge;
    // The retrieval that last answered it.
    std::uint64_t last_use = 0;
    void uniform(std::int32_t location, std::int32_t type, const void *data, std::uint64_t size);
};

// The texts without their version header.
std::string vertex_shader_text(std::int32_t caps);
std::string fragment_shader_text(std::int32_t caps);
// The header for the driver's host: "#version 300 es" on OpenGL ES, else 1.40 with explicit
// attribute locations.
std::string shader_header(bool gles);
// Compiles and links; 0 on failure (logged). The metadata blob of a linked program goes to
// metadata_out.
drivers::handle create_program(drivers::graphics_driver *driver, const std::string &vertex,
    const std::string &fragment, const std::uint8_t **metadata_out);
// Logs the title, then each line as its hexadecimal number, a colon, a blank and the line.
void log_shader_text(const std::string &title, const std::string &text);

// Programs by `caps`, the most recently used kept. A record lives until the program it holds is
// destroyed, so that a pointer taken in one call stays good to the end of that call.
//
// Invariant: a new program is charged before it is built, and it is refused (the call answers
// VG_OUT_OF_MEMORY_ERROR) only when it does not fit in the budget even with every program the
// call under way has not used let go.
class ShaderCache {
public:
    // Several times the words a scene of ordinary content draws with (a fill and a stroke paint
    // of a kind and spread, each maybe masked or colour-transformed, images drawn plain, with
    // paint or stencilled, glyphs, the stencil counter: some tens, and 64 combinations of paint
    // and mode make 65), so that it does not compile a program twice; a blur makes one program a
    // kernel size and direction, and blurs of many sizes evict the ones used longest ago. The
    // budget bounds what they hold: 256 programs are 200 MiB or more.
    static constexpr std::size_t max_programs = 256;
    // A lower count kept (tests make the cache evict with it); never more than max_programs.
    void keep_at_most(std::size_t count) { kept = std::min(count, max_programs); }

    // Without a budget nothing is charged.
    explicit ShaderCache(std::shared_ptr<common::memory_budget> memory = nullptr);
    // Deletes every record; the driver's programs are left alone (the driver goes with them).
    ~ShaderCache();
    ShaderCache(const ShaderCache &) = delete;
    ShaderCache &operator=(const ShaderCache &) = delete;

    // What the host holds for a program linked from the two texts once it has drawn, as Mesa's
    // software renderer holds it: the heap in use grows by 0.6 to 1.4 MiB a program for paints
    // of each kind and spread, masked, colour-transformed and drawn into images, and by 1.0 to
    // 1.2 MiB for each pass of blurs of 2 to 60 taps, growing with the texts' characters but not
    // with the blanks that pad a blur's lines (the program bench measures it); this charges 1.01
    // times what they held.
    static std::uint64_t program_bytes(const std::string &vertex, const std::string &fragment);

    // The record for `caps`, built on first request, and null (nothing built) when the program
    // cannot have room as the invariant says; past the count kept the least recently used goes.
    Shader *get(drivers::graphics_driver *driver, std::int32_t caps);
    // The clock that orders uses, shared with the other caches on the budget so that the least
    // recently used of all can go first; the cache's own until then.
    void share_clock(std::uint64_t &clock) { uses = &clock; }
    // A guest call begins: the programs it gets from now on are spared by evictions until the
    // next call begins.
    void begin_call() { call_start = *uses + 1; }
    std::size_t size() const { return programs.size(); }
    bool empty() const { return programs.empty(); }
    // The live record for `caps`, or null; nothing is built or marked as used.
    Shader *find(std::int32_t caps) const;

    // What letting go of every program that neither the call under way nor any use from
    // `kept_from` on used would give back, and the use of the least recently used such program
    // (none: all ones).
    std::uint64_t evictable_bytes(std::uint64_t kept_from = ~std::uint64_t{0}) const;
    std::uint64_t oldest_evictable_use(std::uint64_t kept_from = ~std::uint64_t{0}) const;
    // Retires that program; what it was charged.
    std::uint64_t evict_oldest(std::uint64_t kept_from = ~std::uint64_t{0});

    // Records of evicted programs, which no later retrieval answers.
    bool has_retired() const { return !retired.empty(); }
    bool is_retired(const Shader *shader) const;
    // Their programs' destruction into the builder, which holds their charges until it has run:
    // those retired from the `first` on, whose records are deleted.
    void destroy_retired(drivers::graphics_command_builder &builder, std::size_t first = 0);
    std::size_t retired_count() const { return retired.size(); }
    // What the live and the retired records hold charged.
    std::uint64_t charged_bytes() const;
    // Every record deleted, the driver's programs left alone.
    void clear();

private:
    bool spared(const Shader &shader, std::uint64_t kept_from) const {
        return shader.last_use >= std::min(call_start, kept_from);
    }

    std::shared_ptr<common::memory_budget> memory;
    // The first use of the call in progress; none before the first call begins.
    std::uint64_t call_start = ~std::uint64_t{0};
    std::map<std::int32_t, std::unique_ptr<Shader>> programs;
    std::vector<std::unique_ptr<Shader>> retired;
    std::uint64_t retired_bytes = 0;
    std::uint64_t own_clock = 0;
    std::uint64_t *uses = &own_clock;
    std::size_t kept = max_programs;
};

}  // namespace ulmaro::gnuVG
