#pragma once

// The cache of generated OpenGL ES 1.1 programs, shared by every ES 1.1 context of a controller.
// A draw condenses its fixed-function state into `vertex_flags`, `fragment_flags`, the
// `texture_mask` and the units' `tex_env_word`s; the cache masks away the bits that cannot change
// the generated code, keys vertex modules on the masked vertex word and fragment modules on an
// XXH64 digest of the fragment inputs, and links each pair once. A hit allocates nothing and sends
// nothing to the driver. Past max_programs programs (or twice as many modules) the least recently
// used quarter goes, with the modules no program left uses; their driver objects wait in a retired
// list until every list that may draw with them is submitted (egl_controller does that). Each
// module and program is charged what the host holds for it (module_bytes, program_bytes) to the
// graphics memory that guest objects draw on: the budget's reclaimer (egl_controller's) lets the
// least recently used programs go when a charge, the cache's own or a guest object's, does not
// fit, sparing what the guest call under way uses.
//
// Invariant: a new entry is refused (the draw answers GL_OUT_OF_MEMORY), with nothing of the
// retrieval made, only when its modules and program do not fit in the budget even with every
// entry the guest call under way does not use let go.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/memory_budget.h"
#include "dispatch/libraries/gles1/gles1_shader_interface.h"

struct XXH64_state_s;

namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
}  // namespace ulmaro::drivers

namespace ulmaro::dispatch {

// The uniform locations of one linked program: the rows of gles1_uniform_id, then the eight light
// members, each for lights 0 to 7. A location is 0 when it was not looked up and -1 when the
// program has no such uniform.
inline constexpr int gles1_light_location_base = gles1_uniform_count;
inline constexpr int gles1_location_count = gles1_light_location_base + 8 * gles1_lights;
static_assert(gles1_location_count == 107);
constexpr int gles1_light_location(int light, int member) {
    return gles1_light_location_base + member * gles1_lights + light;
}

struct gles1_shader_variables_info {
    std::array<std::int32_t, gles1_location_count> locations{};
    std::int32_t operator[](int index) const { return locations[static_cast<std::size_t>(index)]; }
};

class gles1_shaderman {
public:
    // The fragment inputs hashed: the word (8 bytes), the mask (4) and up to three environments.
    static constexpr std::size_t max_fragment_bytes = 36;
    using digest_function = std::uint64_t (*)(const std::uint8_t *bytes, std::size_t size);

    // Programs the cache holds: far more than the fixed-function states a game uses.
    static constexpr std::size_t max_programs = 512;

    // What the host holds for a generated module of `text_bytes` of source, and for a program
    // linked from modules of those sizes once it has drawn (its linked code and the renderer's
    // compiled variant), as Mesa's software renderer holds them: the heap in use grows by up to
    // 34 times the text for a module compiled alone (less when Mesa's shader cache knows it), and
    // by 250 KiB and 260 times the texts for a program linked from modules it had (0.8 to
    // 2.4 MiB for states of lights, fog, alpha test, clip planes and three texture units; the
    // program bench measures it). Together they charge 1.04 times what 600 random states held.
    static constexpr std::uint64_t module_bytes(std::uint64_t text_bytes) { return 4096 + 32 * text_bytes; }
    static constexpr std::uint64_t program_bytes(std::uint64_t vertex_text_bytes, std::uint64_t fragment_text_bytes) {
        return (256ull << 10) + 224 * (vertex_text_bytes + fragment_text_bytes);
    }

    // Without a budget nothing is charged.
    explicit gles1_shaderman(drivers::graphics_driver *driver = nullptr,
        std::shared_ptr<common::memory_budget> memory = nullptr);
    // Destroys every module and program in one list when a driver is set.
    ~gles1_shaderman();
    gles1_shaderman(const gles1_shaderman &) = delete;
    gles1_shaderman &operator=(const gles1_shaderman &) = delete;

    void set_graphics_driver(drivers::graphics_driver *new_driver) { driver = new_driver; }
    // The clock that orders uses, shared with the other caches on the budget so that the least
    // recently used of all can go first; the cache's own until then.
    void share_clock(std::uint64_t &clock) { uses = &clock; }
    // A guest call begins: the entries it uses from now on are spared by evictions until the
    // next call begins.
    void begin_call() { call_start = *uses + 1; }

    // The linked program for the state, or 0 (logged) on failure; `info` receives its uniform
    // locations (null when the driver gave no metadata) on success and is untouched otherwise.
    std::uint64_t retrieve_program(std::uint64_t vertex_flags, std::uint64_t fragment_flags, std::int32_t texture_mask,
        std::uint64_t tex_env0, std::uint64_t tex_env1, std::uint64_t tex_env2,
        const gles1_shader_variables_info *&info);

    // The keys, as the cache computes them.
    static std::uint64_t vertex_key(std::uint64_t vertex_flags, std::int32_t texture_mask);
    static std::uint64_t masked_fragment_flags(std::uint64_t fragment_flags);
    // The hashed fragment inputs into `out`; their length.
    static std::size_t fragment_key_bytes(std::uint64_t masked_fragment, std::int32_t texture_mask,
        const std::uint64_t (&tex_env)[3], std::uint8_t (&out)[max_fragment_bytes]);

    std::size_t vertex_module_count() const { return vertex_modules.size(); }
    std::size_t fragment_module_count() const { return fragment_count; }
    std::size_t program_count() const { return program_total; }

    // What letting go of every entry that neither the call under way nor any use from `kept_from`
    // on made would give back, and the use of the least recently used such program (none: all
    // ones).
    std::uint64_t evictable_bytes(std::uint64_t kept_from = ~std::uint64_t{0}) const;
    std::uint64_t oldest_evictable_use(std::uint64_t kept_from = ~std::uint64_t{0}) const;
    // Retires that program and the modules no program left uses, spared as above; what they were
    // charged (0 when nothing was left to go).
    std::uint64_t evict_oldest(std::uint64_t kept_from = ~std::uint64_t{0});

    // Driver objects of evicted entries, which no later retrieval answers.
    bool has_retired() const { return !retired.empty(); }
    // Their destruction into the builder, which holds their charges until it has run: those
    // retired from the `first` on, which leave the list.
    void destroy_retired(drivers::graphics_command_builder &builder, std::size_t first = 0);
    std::size_t retired_count() const { return retired.size(); }
    // What the live and the retired entries hold charged.
    std::uint64_t charged_bytes() const { return live_bytes + retired_bytes; }

    // Tests replace the digest to force collisions; null restores XXH64.
    void set_digest_function(digest_function function) { digest_override = function; }

private:
    // Modules are marked as used by the retrievals that find or make them, so that an eviction
    // during the retrieval spares them before their program is linked.
    struct vertex_module_entry {
        std::uint64_t handle = 0;
        std::uint64_t text_bytes = 0;
        common::budget_charge charge;
        std::uint64_t last_use = 0;
    };
    struct fragment_module {
        std::uint8_t bytes[max_fragment_bytes];
        std::uint8_t size;
        std::uint64_t handle;
        std::uint64_t text_bytes;
        common::budget_charge charge;
        std::uint64_t last_use;
    };
    struct program_entry {
        std::uint64_t program = 0;
        common::budget_charge charge;
        std::unique_ptr<gles1_shader_variables_info> info;
        // The retrieval that last answered it.
        std::uint64_t last_use = 0;
    };

    std::uint64_t digest(const std::uint8_t *bytes, std::size_t size);
    std::uint64_t look_up_program(std::uint64_t vertex_flags, std::uint64_t fragment_flags, std::int32_t texture_mask,
        std::uint64_t tex_env0, std::uint64_t tex_env1, std::uint64_t tex_env2,
        const gles1_shader_variables_info *&info, std::uint64_t *&last_use);

    // The inputs and answer of the last hit: draws in a row mostly ask for the same program, so
    // the same inputs give the same answer until an eviction forgets it; a hit here still marks
    // the program's entry as just used.
    struct last_lookup {
        std::uint64_t vertex_flags = 0, fragment_flags = 0;
        std::int32_t texture_mask = 0;
        std::uint64_t tex_env[3] = {};
        std::uint64_t program = 0;
        const gles1_shader_variables_info *info = nullptr;
        std::uint64_t *last_use = nullptr;
    };
    last_lookup last;
    // Whether an entry last used at `use` is spared: the call under way, the retrieval in
    // progress, or a use from `kept_from` on used it.
    bool spared(std::uint64_t use, std::uint64_t kept_from) const {
        return use >= std::min({call_start, retrieval_start, kept_from});
    }
    // Evicts when the cache holds too many entries.
    void trim();
    // Retires the `count` least recently used programs that are not spared, then the modules no
    // program left uses that are not spared; what they were charged.
    std::uint64_t evict(std::size_t count, std::uint64_t kept_from);
    std::uint64_t retire(std::uint64_t handle, common::budget_charge &charge);
    // Charges `bytes` for a new entry into `charge`; false (logged) past the budget.
    bool charge_entry(common::budget_charge &charge, std::uint64_t bytes);

    drivers::graphics_driver *driver = nullptr;
    std::shared_ptr<common::memory_budget> memory;
    std::unordered_map<std::uint64_t, vertex_module_entry> vertex_modules;
    // Modules whose inputs share a digest sit side by side under it, told apart by their bytes.
    std::unordered_map<std::uint64_t, std::vector<fragment_module>> fragment_modules;
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, program_entry>> programs;
    XXH64_state_s *hash_state = nullptr;
    digest_function digest_override = nullptr;
    std::size_t fragment_count = 0;
    std::size_t program_total = 0;
    std::uint64_t own_clock = 0;
    std::uint64_t *uses = &own_clock;
    // The first use of the guest call under way (none before the first call begins) and of the
    // retrieval in progress (none between retrievals).
    std::uint64_t call_start = ~std::uint64_t{0};
    std::uint64_t retrieval_start = ~std::uint64_t{0};
    struct retired_object {
        std::uint64_t handle;
        common::budget_charge charge;
    };
    std::vector<retired_object> retired;
    std::uint64_t live_bytes = 0;
    std::uint64_t retired_bytes = 0;
};

}  // namespace ulmaro::dispatch
