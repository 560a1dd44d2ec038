#pragma once

// Backend ids and names, the downgrade rule for backends this build cannot
// run, and the two factories the emulated system calls at start-up.

#include <cstdint>
#include <memory>
#include <string_view>

#include "cpu/arm_interface.h"
#include "cpu/exclusive_monitor.h"

namespace ulmaro::arm {

enum class cpu_backend : std::int32_t {
    unicorn = 0,
    dynarmic = 1,
    tovrik = 2,
    dyncom = 3,
    soravel = 5,
};

// The id this build runs; *reason (when given) receives why it changed, or null.
std::int32_t downgrade_cpu_backend(std::int32_t id, const char **reason = nullptr);
std::int32_t parse_cpu_backend_name(std::string_view name);
std::string_view cpu_backend_display_name(std::uint32_t id);

std::unique_ptr<exclusive_monitor> make_exclusive_monitor(std::int32_t id, std::uint64_t processor_count);
std::unique_ptr<core> make_cpu_core(exclusive_monitor *monitor, std::int32_t id);

void dump_cpu_context(const register_context &ctx);

}  // namespace ulmaro::arm
