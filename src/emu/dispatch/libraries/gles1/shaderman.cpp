/*
 * Turns the packed GLES1 state words of a draw into a linked shader program, generating and
 * compiling what is missing and keeping the result for later draws. A retrieval first compares the
 * words with the last ones served, then looks for a vertex module, a fragment module and the
 * program that links the two. Programs are filed under the handle of their vertex module and then
 * of their fragment module, so a module serves several programs. Uses are stamped from one rising
 * counter, and eviction picks the lowest stamps. Evicted objects wait in a retired list until a
 * command builder destroys them, while byte totals follow them from live to retired.
 */
#include "dispatch/libraries/gles1/shaderman.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include <xxhash.h>

#include "common/log.h"
#include "dispatch/libraries/gles1/gles1_shader_generator.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/shader_metadata.h"

namespace ulmaro::dispatch {

namespace {

// Equal key bytes must give equal digests for as long as the cache lives, so the hash starts from
// the same seed each time. With a changing seed, a stored fragment module would not be found
// again.
constexpr std::uint64_t fragment_seed = 0xD00D1E61E51ull;

// Writes the low `bytes` bytes of the value, lowest first, whatever the byte order of the host.
// For example 0x0102 in 4 bytes becomes 02 01 00 00. Higher bytes of the value are dropped.
void put_le(std::uint8_t *out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The locations the draw preparation uploads into, looked up by name.
void fill_locations(const drivers::shader_program_metadata &metadata, std::uint64_t vertex_flags,
    std::uint64_t fragment_flags, std::int32_t texture_mask, gles1_shader_variables_info &info) {
    // One index serves both tables, so the order of gles1_uniforms has to match the order of the
    // location record. Entries not looked up keep what the new record started with.
    auto look = [&](int index) {
        info.locations[static_cast<std::size_t>(index)] = metadata.get_uniform_binding(gles1_uniforms[index].name);
    };
    // With a matrix palette the vertex shader declares no view-model matrix, so exactly one of the
    // two groups is looked up.
    if (flag_set(vertex_flags, vertex_flag::matrix_palette)) {
        look(uniform_palette_matrices);
        look(uniform_weight_scale);
    } else {
        look(uniform_view_model_matrix);
    }
    // Looked up without a condition, although the point uniforms are declared for draws of points
    // only. For other draws the record takes whatever the metadata answers for an undeclared name.
    for (int index : {uniform_point_size, uniform_point_scale, uniform_point_size_factor, uniform_point_attenuation,
             uniform_point_range, uniform_projection_matrix, uniform_position_scale}) {
        look(index);
    }
    // An enabled array supplies the value per vertex; the uniform exists for the case where one
    // current value serves the whole draw. Normals below and texture coordinates follow the same
    // rule.
    if (!flag_set(vertex_flags, vertex_flag::color_array)) {
        look(uniform_color);
    }
    if (!flag_set(vertex_flags, vertex_flag::normal_array)) {
        look(uniform_normal);
    }
    // The per-unit uniforms lie in runs of three, so the unit number is added to the first index.
    // Unit 2 gives 14 + 2 = 16 for uTexCoord2 and 17 + 2 = 19 for uTexture2.
    for (int unit = 0; unit < gles1_texture_units; unit++) {
        if (texture_format_of(texture_mask, unit) == texture_format_none) {
            continue;
        }
        if (!flag_set(vertex_flags, vertex_flag::texcoord_array(unit))) {
            look(uniform_texcoord0 + unit);
        }
        look(uniform_texture_matrix0 + unit);
        look(uniform_texture0 + unit);
        look(uniform_texture_env_color0 + unit);
    }
    for (int plane = 0; plane < gles1_clip_planes; plane++) {
        if (flag_set(fragment_flags, fragment_flag::clip_plane(plane))) {
            look(uniform_clip_plane0 + plane);
        }
    }
    if (flag_set(fragment_flags, fragment_flag::logic_op)) {
        look(uniform_logic_op_destination);
        look(uniform_logic_op_mask);
    }
    // Walks the enumeration from uniform_material_ambient (32) to uniform_global_ambient (37),
    // which are declared whether or not lighting is on. An identifier inserted between these two
    // would be looked up here as well.
    for (int index = uniform_material_ambient; index <= uniform_global_ambient; index++) {
        look(index);
    }
    if (flag_set(fragment_flags, fragment_flag::alpha_test)) {
        look(uniform_alpha_test_ref);
    }
    // The mode is read only once fog is known to be on. The linear mode is stored as 0, so a
    // cleared mode field alone could not be told from linear fog.
    if (flag_set(fragment_flags, fragment_flag::fog)) {
        look(uniform_fog_color);
        if (word_field(fragment_flags, fragment_flag::fog_mode_shift, fragment_flag::fog_mode_width) != fog_linear) {
            look(uniform_fog_density);
        } else {
            look(uniform_fog_start);
            look(uniform_fog_end);
        }
    }
    // Light uniforms are structures, so members are looked up one at a time by a composed name,
    // such as uLight2.mDiffuse for light 2 and member 2. The bound of 8 is the length of
    // gles1_light_members.
    if (flag_set(vertex_flags, vertex_flag::lighting)) {
        for (int light = 0; light < gles1_lights; light++) {
            if (!flag_set(vertex_flags, vertex_flag::light(light))) {
                continue;
            }
            for (int member = 0; member < 8; member++) {
                const std::string name = gles1_light_uniform_name(light, member);
                info.locations[static_cast<std::size_t>(gles1_light_location(light, member))] =
                    metadata.get_uniform_binding(name.c_str());
            }
        }
    }
}

// Needs a driver that is not null; look_up_program tests for that first.
bool backend_supported(drivers::graphics_driver *driver) {
    if (driver->backend != drivers::backend_opengl) {
        LOG_ERROR(hle_dispatcher, "Current backend does not support GLES1 shadergen yet!");
        return false;
    }
    return true;
}

}  // namespace

gles1_shaderman::gles1_shaderman(drivers::graphics_driver *driver, std::shared_ptr<common::memory_budget> memory)
    : driver(driver)
    , memory(std::move(memory)) {}

// Sends one command list that destroys the modules, the programs and whatever still waits in the
// retired list. The hash state is freed separately, since it can exist without any driver object.
gles1_shaderman::~gles1_shaderman() {
    // An empty cache sends nothing: the controller that replaces one at shutdown may outlive
    // the driver it was handed.
    if (driver && (!vertex_modules.empty() || !retired.empty())) {
        drivers::graphics_command_builder builder;
        for (const auto &[key, module] : vertex_modules) {
            builder.destroy_object(module.handle);
        }
        for (const auto &[key, modules] : fragment_modules) {
            for (const fragment_module &m : modules) {
                builder.destroy_object(m.handle);
            }
        }
        for (const auto &[vertex, inner] : programs) {
            for (const auto &[fragment, entry] : inner) {
                builder.destroy_object(entry.program);
            }
        }
        destroy_retired(builder);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver->submit_command_list(list);
    }
    if (hash_state) {
        XXH64_freeState(hash_state);
    }
}

// Reduces the vertex state to the bits that select a module, so that states differing only in bits
// without effect share one. The module is generated from the flags as passed, so a bit may be
// dropped here only if it leaves the generated source unchanged. The texture mask goes into bits
// 54 to 59, which the flags leave at 0: unit 0 as RGBA and unit 1 as RGB give mask 13, setting
// bits 54, 56 and 57.
std::uint64_t gles1_shaderman::vertex_key(std::uint64_t vertex_flags, std::int32_t texture_mask) {
    std::uint64_t k = vertex_flags | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(texture_mask)) << 54);
    k &= ~((1ull << vertex_flag::matrix_index_array) | (1ull << vertex_flag::weight_array));
    if (!flag_set(k, vertex_flag::points)) {
        k &= ~(1ull << vertex_flag::point_size_array);
    }
    if (!flag_set(k, vertex_flag::matrix_palette)) {
        k &= ~(3ull << vertex_flag::matrix_count_shift);
    }
    // Nine bits from bit 20: the eight light switches and, at bit 28, two-sided lighting. The
    // colour-material bit at 29 stays in the key.
    if (!flag_set(k, vertex_flag::lighting)) {
        k &= ~(0x1FFull << vertex_flag::light(0));
    }
    if (texture_mask != 0) {
        for (int unit = 0; unit < gles1_texture_units; unit++) {
            if (texture_format_of(texture_mask, unit) == texture_format_none) {
                k &= ~(1ull << vertex_flag::texcoord_array(unit));
            }
        }
    }
    return k;
}

// Clears the alpha function and the fog mode while their stage is off. Otherwise a game that
// changes the fog mode with fog disabled would get a second, identical fragment module.
std::uint64_t gles1_shaderman::masked_fragment_flags(std::uint64_t f) {
    if (!flag_set(f, fragment_flag::alpha_test)) {
        f &= ~(7ull << fragment_flag::alpha_func_shift);
    }
    if (!flag_set(f, fragment_flag::fog)) {
        f &= ~(3ull << fragment_flag::fog_mode_shift);
    }
    return f;
}

// Lays out the exact bytes that identify a fragment module: 8 of flags, 4 of texture mask, then 8
// for each unit in use. Units 0 and 2 give 12 + 16 = 28 bytes, and three units give the maximum of
// 36. Skipping idle units keeps changes to their environment from making new modules, and the mask
// in front tells which units the words belong to.
std::size_t gles1_shaderman::fragment_key_bytes(std::uint64_t masked_fragment, std::int32_t texture_mask,
    const std::uint64_t (&tex_env)[3], std::uint8_t (&out)[max_fragment_bytes]) {
    put_le(out, masked_fragment, 8);
    put_le(out + 8, static_cast<std::uint32_t>(texture_mask), 4);
    std::size_t size = 12;
    for (int unit = 0; unit < gles1_texture_units; unit++) {
        if (texture_format_of(texture_mask, unit) != texture_format_none) {
            put_le(out + size, tex_env[unit], 8);
            size += 8;
        }
    }
    return size;
}

// The hash state is created on first use and reset before each run, so nothing of the previous key
// leaks into the next digest. An override, when set, replaces the hash altogether.
std::uint64_t gles1_shaderman::digest(const std::uint8_t *bytes, std::size_t size) {
    if (digest_override) {
        return digest_override(bytes, size);
    }
    if (!hash_state) {
        hash_state = XXH64_createState();
    }
    XXH64_reset(hash_state, fragment_seed);
    XXH64_update(hash_state, bytes, size);
    return XXH64_digest(hash_state);
}

// Queues the destruction of the retired objects from `first` onward and passes their charges to
// the builder to hold until the commands run. The bytes leave retired_bytes before the charge is
// handed over. A `first` beyond the end is clamped, so nothing is erased.
void gles1_shaderman::destroy_retired(drivers::graphics_command_builder &builder, std::size_t first) {
    for (std::size_t i = first; i < retired.size(); i++) {
        retired_bytes -= retired[i].charge.bytes();
        builder.destroy_object(retired[i].handle);
        builder.hold_until_run(retired[i].charge);
    }
    retired.erase(retired.begin() + static_cast<std::ptrdiff_t>(std::min(first, retired.size())), retired.end());
}

// Moves an object from live to retired without touching the driver; the handle stays valid until
// destroy_retired queues its destruction. The size is read first because the charge is moved away.
// The caller still has to erase the cache entry.
std::uint64_t gles1_shaderman::retire(std::uint64_t handle, common::budget_charge &charge) {
    const std::uint64_t bytes = charge.bytes();
    live_bytes -= bytes;
    retired_bytes += bytes;
    retired.push_back({handle, std::move(charge)});
    return bytes;
}

// Keeps the cache within its count limits after a program was added. With a limit of 100, the
// 101st program evicts 101 - 75 = 26, so the next additions need no eviction. When only the
// modules are too many, the count is 0 and just the modules without a program go.
void gles1_shaderman::trim() {
    const bool too_many_programs = program_total > max_programs;
    if (!too_many_programs && vertex_modules.size() + fragment_count <= 2 * max_programs) {
        return;
    }
    // The least recently used down to three quarters of the limit; the program just made is
    // spared.
    evict(too_many_programs ? program_total - max_programs * 3 / 4 : 0, ~std::uint64_t{0});
}

// Retires up to `count` of the least recently used programs, then the modules left without one,
// and returns the bytes that moved to the retired list. Entries that spared() protects stay, so
// fewer than `count` may go.
std::uint64_t gles1_shaderman::evict(std::size_t count, std::uint64_t kept_from) {
    std::uint64_t freed = 0;
    if (count > 0) {
        // The oldest found in one pass.
        struct use {
            std::uint64_t last_use;
            std::uint64_t vertex;
            std::uint64_t fragment;
        };
        std::vector<use> by_age;
        by_age.reserve(program_total);
        for (const auto &[vertex, inner] : programs) {
            for (const auto &[fragment, entry] : inner) {
                if (!spared(entry.last_use, kept_from)) {
                    by_age.push_back({entry.last_use, vertex, fragment});
                }
            }
        }
        const std::size_t evicted = std::min(count, by_age.size());
        // Only the split between old and new matters, not the order within, so a partial ordering
        // is enough. When everything collected is to go, the split point is the end and the call
        // changes nothing.
        std::nth_element(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(evicted), by_age.end(),
            [](const use &a, const use &b) { return a.last_use < b.last_use; });
        // The last hit may be among the evicted.
        last = {};
        // The lookups need no test for a miss: the pairs were collected from these same maps, and
        // none occurs twice.
        for (std::size_t i = 0; i < evicted; i++) {
            auto inner = programs.find(by_age[i].vertex);
            auto entry = inner->second.find(by_age[i].fragment);
            freed += retire(entry->second.program, entry->second.charge);
            inner->second.erase(entry);
            program_total--;
            // An empty row must not stay, because the sweep of the vertex modules below takes the
            // presence of a row as proof that the module is in use.
            if (inner->second.empty()) {
                programs.erase(inner);
            }
        }
    }
    // Modules that no program left uses go too.
    std::unordered_set<std::uint64_t> fragments_used;
    // Gathered after the programs were erased, so a fragment module whose last program has just
    // gone is no longer counted as used.
    for (const auto &[vertex, inner] : programs) {
        for (const auto &[fragment, entry] : inner) {
            fragments_used.insert(fragment);
        }
    }
    for (auto it = vertex_modules.begin(); it != vertex_modules.end();) {
        if (!spared(it->second.last_use, kept_from) && !programs.contains(it->second.handle)) {
            freed += retire(it->second.handle, it->second.charge);
            it = vertex_modules.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = fragment_modules.begin(); it != fragment_modules.end();) {
        // A row holds the modules whose keys share a digest, so they are judged one by one. The
        // row itself goes when its last module does.
        std::vector<fragment_module> &modules = it->second;
        std::erase_if(modules, [&](fragment_module &m) {
            if (spared(m.last_use, kept_from) || fragments_used.contains(m.handle)) {
                return false;
            }
            freed += retire(m.handle, m.charge);
            fragment_count--;
            return true;
        });
        it = modules.empty() ? fragment_modules.erase(it) : std::next(it);
    }
    return freed;
}

// Predicts what evict would free if asked for all programs, without changing anything. A module
// used by both a spared and an unspared program is not counted, since the spared one keeps it.
std::uint64_t gles1_shaderman::evictable_bytes(std::uint64_t kept_from) const {
    // Every program not spared, and every module that neither a spared program nor the call
    // uses.
    std::unordered_set<std::uint64_t> kept_modules;
    std::uint64_t bytes = 0;
    for (const auto &[vertex, inner] : programs) {
        for (const auto &[fragment, entry] : inner) {
            if (spared(entry.last_use, kept_from)) {
                kept_modules.insert(vertex);
                kept_modules.insert(fragment);
            } else {
                bytes += entry.charge.bytes();
            }
        }
    }
    for (const auto &[key, module] : vertex_modules) {
        if (!spared(module.last_use, kept_from) && !kept_modules.contains(module.handle)) {
            bytes += module.charge.bytes();
        }
    }
    for (const auto &[key, modules] : fragment_modules) {
        for (const fragment_module &m : modules) {
            if (!spared(m.last_use, kept_from) && !kept_modules.contains(m.handle)) {
                bytes += m.charge.bytes();
            }
        }
    }
    return bytes;
}

// Returns the stamp of the oldest program that may go, 0 if a module without a program may go, or
// the largest 64-bit value if nothing may. Stamps are taken after incrementing the counter, so 0
// does not clash with a real use.
std::uint64_t gles1_shaderman::oldest_evictable_use(std::uint64_t kept_from) const {
    // Modules no program uses (of failed links) count as the oldest of all.
    std::unordered_set<std::uint64_t> linked;
    std::uint64_t oldest = ~std::uint64_t{0};
    for (const auto &[vertex, inner] : programs) {
        for (const auto &[fragment, entry] : inner) {
            // Modules of spared programs are recorded too, so that they are not mistaken for
            // orphans.
            linked.insert(vertex);
            linked.insert(fragment);
            if (!spared(entry.last_use, kept_from)) {
                oldest = std::min(oldest, entry.last_use);
            }
        }
    }
    const auto orphan = [&](std::uint64_t handle, std::uint64_t use) {
        return !spared(use, kept_from) && !linked.contains(handle);
    };
    for (const auto &[key, module] : vertex_modules) {
        if (orphan(module.handle, module.last_use)) {
            return 0;
        }
    }
    for (const auto &[key, modules] : fragment_modules) {
        for (const fragment_module &m : modules) {
            if (orphan(m.handle, m.last_use)) {
                return 0;
            }
        }
    }
    return oldest;
}

// Frees the smallest step: the orphaned modules if there are any, otherwise one program together
// with the modules it leaves unused. Returns 0 bytes when nothing may go.
std::uint64_t gles1_shaderman::evict_oldest(std::uint64_t kept_from) {
    // Modules of failed links first, alone.
    return evict(oldest_evictable_use(kept_from) == 0 ? 0 : 1, kept_from);
}

// Reserves bytes in the memory budget and adds them to live_bytes only on success. Without a
// budget it succeeds and leaves the charge untouched. A caller that fails afterwards has to take
// the bytes off live_bytes itself, as dropping the charge does not adjust that total.
bool gles1_shaderman::charge_entry(common::budget_charge &charge, std::uint64_t bytes) {
    if (!memory) {
        return true;
    }
    charge = common::budget_charge(memory);
    if (!charge.set(bytes)) {
        LOG_ERROR(hle_dispatcher, "No room left for a GLES1 shader program");
        return false;
    }
    live_bytes += bytes;
    return true;
}

// Returns the program handle, or 0 on failure. The raw words are compared before any masking, so a
// repeated state costs neither key nor hash. The record behind `info` belongs to the cache entry
// and lives no longer than it, and the pointer is null if the link gave no metadata.
std::uint64_t gles1_shaderman::retrieve_program(std::uint64_t vertex_flags, std::uint64_t fragment_flags,
    std::int32_t texture_mask, std::uint64_t tex_env0, std::uint64_t tex_env1, std::uint64_t tex_env2,
    const gles1_shader_variables_info *&info) {
    if (last.program && last.vertex_flags == vertex_flags && last.fragment_flags == fragment_flags &&
        last.texture_mask == texture_mask && last.tex_env[0] == tex_env0 && last.tex_env[1] == tex_env1 &&
        last.tex_env[2] == tex_env2) {
        // The stamp is renewed on this short path too; without that, a program used by draw after
        // draw would look old and be evicted first.
        info = last.info;
        *last.last_use = ++*uses;
        return last.program;
    }
    std::uint64_t *last_use = nullptr;
    const std::uint64_t program = look_up_program(vertex_flags, fragment_flags, texture_mask, tex_env0, tex_env1,
        tex_env2, info, last_use);
    // A failed retrieval is not remembered, so the same state is tried again next time.
    if (program) {
        last = {vertex_flags, fragment_flags, texture_mask, {tex_env0, tex_env1, tex_env2}, program, info, last_use};
    }
    return program;
}

// Does the full search and, on a miss, builds the missing parts in order: vertex module, fragment
// module, program. A failure returns 0 but keeps modules already made, so a later attempt can find
// them.
std::uint64_t gles1_shaderman::look_up_program(std::uint64_t vertex_flags, std::uint64_t fragment_flags,
    std::int32_t texture_mask, std::uint64_t tex_env0, std::uint64_t tex_env1, std::uint64_t tex_env2,
    const gles1_shader_variables_info *&info, std::uint64_t *&last_use) {
    const std::uint64_t f = masked_fragment_flags(fragment_flags);
    const std::uint64_t k = vertex_key(vertex_flags, texture_mask);
    // What the retrieval finds or makes is spared by the evictions that making room for it runs.
    retrieval_start = *uses + 1;
    // Resets the mark on every way out, including the early returns. A mark left behind would go
    // on protecting entries after the retrieval had ended.
    struct retrieval_end {
        std::uint64_t &start;
        ~retrieval_end() { start = ~std::uint64_t{0}; }
    } end{retrieval_start};

    std::uint64_t vertex_module = 0;
    std::uint64_t vertex_text_bytes = 0;
    if (auto found = vertex_modules.find(k); found != vertex_modules.end()) {
        vertex_module = found->second.handle;
        vertex_text_bytes = found->second.text_bytes;
        // This stamp is at or above retrieval_start, which marks the module as part of the current
        // retrieval before any room is made.
        found->second.last_use = ++*uses;
    }
    const std::uint64_t tex_env[3] = {tex_env0, tex_env1, tex_env2};
    std::uint8_t bytes[max_fragment_bytes];
    const std::size_t size = fragment_key_bytes(f, texture_mask, tex_env, bytes);
    const std::uint64_t fragment_key = digest(bytes, size);
    std::uint64_t fragment = 0;
    std::uint64_t fragment_text_bytes = 0;
    // The digest only selects a row; size and bytes decide. Two different keys with one digest
    // therefore get separate modules in the same row, at the cost of a comparison.
    if (auto row = fragment_modules.find(fragment_key); row != fragment_modules.end()) {
        for (fragment_module &m : row->second) {
            if (m.size == size && std::memcmp(m.bytes, bytes, size) == 0) {
                fragment = m.handle;
                fragment_text_bytes = m.text_bytes;
                m.last_use = ++*uses;
                break;
            }
        }
    }
    // Both modules may exist without their program, for instance when each was made for another
    // pairing. Then only the link below remains to be done.
    if (vertex_module && fragment) {
        if (auto inner = programs.find(vertex_module); inner != programs.end()) {
            if (auto found = inner->second.find(fragment); found != inner->second.end()) {
                found->second.last_use = ++*uses;
                last_use = &found->second.last_use;
                info = found->second.info.get();
                return found->second.program;
            }
        }
    }
    // Tested only after the search, so programs already cached are served without asking the
    // driver.
    if (!driver || !backend_supported(driver)) {
        return 0;
    }
    // The missing modules' sources, then room for everything the retrieval makes at once, so
    // that a state that cannot fit lets nothing go.
    std::string vertex_source;
    if (!vertex_module) {
        vertex_source = generate_es1_vertex_shader(vertex_flags, texture_mask, driver->is_gles());
        vertex_text_bytes = vertex_source.size();
    }
    std::string fragment_source;
    // Generated from the masked flags, the same value that went into the key, so equal keys mean
    // equal sources.
    if (!fragment) {
        fragment_source =
            generate_es1_fragment_shader(f, texture_mask, std::span<const std::uint64_t, 3>(tex_env), driver->is_gles());
        fragment_text_bytes = fragment_source.size();
    }
    // Modules already present cost nothing more, but the program's size depends on both texts.
    // That is why the text sizes are stored with the modules: a link of two cached modules needs
    // no source.
    const std::uint64_t vertex_bytes = vertex_module ? 0 : module_bytes(vertex_text_bytes);
    const std::uint64_t fragment_bytes = fragment ? 0 : module_bytes(fragment_text_bytes);
    const std::uint64_t linked_bytes = program_bytes(vertex_text_bytes, fragment_text_bytes);
    if (memory && !memory->make_room(vertex_bytes + fragment_bytes + linked_bytes)) {
        LOG_ERROR(hle_dispatcher, "A GLES1 shader program does not fit in the graphics memory");
        return 0;
    }
    if (!vertex_module) {
        common::budget_charge charge;
        if (!charge_entry(charge, vertex_bytes)) {
            return 0;
        }
        std::string log;
        vertex_module = drivers::create_shader_module(driver, vertex_source.data(), vertex_source.size(), 0, &log);
        // The bytes were added to live_bytes before compiling, so a failed compile takes them off
        // again. The fragment module and the link below do the same.
        if (!vertex_module) {
            live_bytes -= charge.bytes();
            LOG_ERROR(hle_dispatcher, "Fail to create GLES1 vertex shader module!");
            return 0;
        }
        vertex_modules.emplace(k, vertex_module_entry{vertex_module, vertex_text_bytes, std::move(charge), ++*uses});
    }
    if (!fragment) {
        common::budget_charge charge;
        if (!charge_entry(charge, fragment_bytes)) {
            return 0;
        }
        std::string log;
        fragment = drivers::create_shader_module(driver, fragment_source.data(), fragment_source.size(), 1, &log);
        if (!fragment) {
            live_bytes -= charge.bytes();
            LOG_ERROR(hle_dispatcher, "Fail to create GLES1 fragment shader module!");
            return 0;
        }
        // The full key is kept with the module, for the byte comparison of later lookups. The size
        // fits in 8 bits, as it is at most 36.
        fragment_module m{};
        std::memcpy(m.bytes, bytes, size);
        m.size = static_cast<std::uint8_t>(size);
        m.handle = fragment;
        m.text_bytes = fragment_text_bytes;
        m.charge = std::move(charge);
        m.last_use = ++*uses;
        fragment_modules[fragment_key].push_back(std::move(m));
        fragment_count++;
    }
    common::budget_charge charge;
    if (!charge_entry(charge, linked_bytes)) {
        return 0;
    }
    const std::uint8_t *metadata = nullptr;
    std::string link_log;
    const std::uint64_t program = drivers::create_shader_program(driver, vertex_module, fragment, &metadata, &link_log);
    if (!program) {
        live_bytes -= charge.bytes();
        LOG_ERROR(hle_dispatcher, "Fail to create GLES1 shader program!");
        return 0;
    }
    std::unique_ptr<gles1_shader_variables_info> record;
    // Without metadata the program is still cached and returned, with a null record.
    if (metadata) {
        record = std::make_unique<gles1_shader_variables_info>();
        fill_locations(drivers::shader_program_metadata(metadata), vertex_flags, fragment_flags, texture_mask, *record);
    }
    // The vertex module's row comes with its first program.
    program_entry &entry = programs[vertex_module][fragment];
    entry.program = program;
    entry.charge = std::move(charge);
    entry.info = std::move(record);
    // Stamped before trim runs, because the stamp is what spares this entry. The reference is used
    // again after trim, so the entry must survive it.
    entry.last_use = ++*uses;
    program_total++;
    trim();
    last_use = &entry.last_use;
    info = entry.info.get();
    return program;
}

}  // namespace ulmaro::dispatch
