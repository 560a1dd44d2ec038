/*
 * Turns a backend name or number into a CPU core and the exclusive monitor it works with. Both
 * factories put the requested id through the same downgrade rule, so calling them with one id
 * gives a matching pair. The monitor is made first and handed to the core as a plain pointer; the
 * dynarmic core keeps that pointer, so the monitor must outlive it.
 */
#include "cpu/cpu_backend.h"

#include <string>

#include "common/log.h"
#include "common/strings.h"
#include "cpu/dynarmic_core.h"
#include "cpu/dynarmic_exclusive_monitor.h"
#include "cpu/interpreter_factory.h"
#include "cpu/tovrik_exclusive_monitor.h"

namespace ulmaro::arm {

// Ids other than unicorn and tovrik pass through unchanged, even those no backend has: 2 becomes
// 3, while 4 stays 4 and is left for the factories to refuse.
std::int32_t downgrade_cpu_backend(std::int32_t id, const char **reason) {
    const char *why = nullptr;
    std::int32_t result = id;
    if (id == static_cast<std::int32_t>(cpu_backend::unicorn)) {
        why = "the unicorn backend is no longer supported";
        result = static_cast<std::int32_t>(cpu_backend::dyncom);
    } else if (id == static_cast<std::int32_t>(cpu_backend::tovrik)) {
        why = "the tovrik recompiler needs a 32-bit ARM host";
        result = static_cast<std::int32_t>(cpu_backend::dyncom);
    }
    if (reason) {
        *reason = why;
    }
    return result;
}

// Case is ignored, so "DynCom" gives 3. The id is returned before any downgrade: "unicorn" gives
// 0, which the factories later turn into 3.
std::int32_t parse_cpu_backend_name(std::string_view name) {
    const std::string lower = common::lowercase_string(std::string(name));
    struct entry {
        std::string_view name;
        cpu_backend id;
    };
    static constexpr entry names[] = {
        {"unicorn", cpu_backend::unicorn}, {"dynarmic", cpu_backend::dynarmic}, {"tovrik", cpu_backend::tovrik},
        {"dyncom", cpu_backend::dyncom},   {"soravel", cpu_backend::soravel},
    };
    for (const auto &e : names) {
        if (lower == e.name) {
            return static_cast<std::int32_t>(e.id);
        }
    }
    // An empty or unknown name selects dynarmic rather than failing.
    return static_cast<std::int32_t>(cpu_backend::dynarmic);
}

// Names the id as given, without the downgrade. A negative id converted to unsigned matches no
// case and gives "Unknown", as 4 does.
std::string_view cpu_backend_display_name(std::uint32_t id) {
    switch (id) {
    case 0: return "Unicorn";
    case 1: return "Dynarmic";
    case 2: return "tovrik";
    case 3: return "Dyncom";
    case 5: return "soravel";
    default: return "Unknown";
    }
}

std::unique_ptr<exclusive_monitor> make_exclusive_monitor(std::int32_t id, std::uint64_t processor_count) {
    switch (static_cast<cpu_backend>(downgrade_cpu_backend(id))) {
    case cpu_backend::dynarmic:
        return std::make_unique<dynarmic_exclusive_monitor>(processor_count);
    case cpu_backend::dyncom:
    case cpu_backend::soravel:
        return std::make_unique<tovrik::exclusive_monitor>(processor_count);
    // Reached only by ids without a backend, since the downgrade has already replaced unicorn and
    // tovrik.
    default:
        return nullptr;
    }
}

std::unique_ptr<core> make_cpu_core(exclusive_monitor *monitor, std::int32_t id) {
    const char *reason = nullptr;
    const std::int32_t actual = downgrade_cpu_backend(id, &reason);
    if (reason) {
        LOG_WARN(cpu, "CPU backend request {} downgraded to {} ({})", id, actual, reason);
    }
    switch (static_cast<cpu_backend>(actual)) {
    case cpu_backend::dynarmic: {
        // The recompiler shares its reservations with the JIT, so it needs the
        // monitor made for it.
        auto *dyn_monitor = dynamic_cast<dynarmic_exclusive_monitor *>(monitor);
        // The cast also gives null for a null monitor, or for one made for dyncom or soravel.
        if (!dyn_monitor) {
            LOG_ERROR(cpu, "The dynarmic backend needs the dynarmic exclusive monitor");
            return nullptr;
        }
        return std::make_unique<dynarmic_core>(dyn_monitor);
    }
    case cpu_backend::dyncom:
        // The dynarmic core passes its page_bits here for its fallback interpreter; 12 bits make
        // 4096-byte pages.
        return make_dyncom_core(monitor, 12);
    case cpu_backend::soravel:
        return make_soravel_core(monitor);
    default:
        return nullptr;
    }
}

void dump_cpu_context(const register_context &ctx) {
    LOG_TRACE(cpu, "CPU context: ");
    LOG_TRACE(cpu, "pc: 0x{:x}", ctx.gpr[15]);
    LOG_TRACE(cpu, "lr: 0x{:x}", ctx.gpr[14]);
    LOG_TRACE(cpu, "sp: 0x{:x}", ctx.gpr[13]);
    LOG_TRACE(cpu, "cpsr: 0x{:x}", ctx.cpsr);
    // Prints sp, lr and pc a second time, as r13 to r15.
    for (int i = 0; i < 16; i++) {
        LOG_TRACE(cpu, "r{}: 0x{:x}", i, ctx.gpr[i]);
    }
}

}  // namespace ulmaro::arm
