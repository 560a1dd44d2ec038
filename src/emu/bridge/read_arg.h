#pragma once

// The call bridge: turns a host handler with an ordinary parameter list,
// system object first, into one uniform callable that reads the handler's
// arguments where the guest's procedure-call standard put them (r0 to r3,
// then the guest stack), calls it and writes its result into r0.
//
// Arguments are placed by the standard's slot counting: each takes the next
// core register while one is left, a 64-bit argument takes an even-odd
// register pair (skipping an odd register) or an 8-byte aligned stack slot,
// and once an argument went to the stack every later one does too.
// Floating-point values travel in core registers and stack words, as guest
// code built for software floating-point linkage passes them.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/log.h"
#include "cpu/arm_interface.h"
#include "kernel/ptr.h"
#include "utils/guest_span.h"

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::hle {

enum class arg_kind : std::uint32_t {
    gpr = 0,     // a core register
    fpr = 1,     // a floating-point register: no handler takes one
    stack = 2,   // a word on the guest stack
};

// Where one argument is read from: the register number, or the byte offset from SP.
struct arg_layout {
    arg_kind kind = arg_kind::gpr;
    std::int64_t index = 0;
};

namespace detail {

template <typename T>
struct is_guest_ptr : std::false_type {};
template <typename T>
struct is_guest_ptr<ptr<T>> : std::true_type {};
template <typename T>
struct is_guest_span : std::false_type {};
template <typename T>
struct is_guest_span<guest_span<T>> : std::true_type {};

// How many bytes of argument bits a parameter type carries (1, 2, 4 or 8).
template <typename T>
constexpr std::uint32_t arg_width() {
    if constexpr (is_guest_ptr<T>::value || is_guest_span<T>::value) {
        return 4;
    } else if constexpr (std::is_pointer_v<T>) {
        // A host pointer would be checked for its pointee's size only, and a handler reads and
        // writes through it with lengths the guest gives: pointer parameters are guest_span.
        static_assert(sizeof(T) == 0, "a bridged handler takes guest_span or ptr for a pointer, never a host pointer");
        return 4;
    } else if constexpr (std::is_same_v<T, float>) {
        return 4;
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
        return sizeof(T);
    } else {
        static_assert(sizeof(T) == 0, "the bridge cannot pass this parameter type");
        return 0;
    }
}

// Places one argument of `width` bytes, advancing the next core register and
// the next stack offset.
constexpr arg_layout place_one(std::uint32_t width, std::int64_t &next_register, std::int64_t &next_stack) {
    if (width == 8) {
        next_register = (next_register + 1) & ~std::int64_t{1};
        if (next_register + 2 <= 4) {
            const arg_layout placed{arg_kind::gpr, next_register};
            next_register += 2;
            return placed;
        }
        next_register = 4;
        next_stack = (next_stack + 7) & ~std::int64_t{7};
        const arg_layout placed{arg_kind::stack, next_stack};
        next_stack += 8;
        return placed;
    }
    if (next_register < 4) {
        return arg_layout{arg_kind::gpr, next_register++};
    }
    const arg_layout placed{arg_kind::stack, next_stack};
    next_stack += 4;
    return placed;
}

// A stack argument of `width` bytes, read through the checked range accessor;
// false, with an error line, when the stack cannot be read there. Kept out of
// line: the register path is the hot one.
[[gnu::noinline]] inline bool read_stack_bits(arm::core *core, const arg_layout &layout, kernel::process *pr,
    std::uint32_t width, std::uint64_t &bits) {
    const std::uint32_t address = core->get_sp() + static_cast<std::uint32_t>(layout.index);
    if (!pr || !pr->has_address_space() || !pr->get_memory().read(address, &bits, width)) {
        LOG_ERROR(bridge, "Argument on the guest stack at 0x{:X} cannot be read, the call is dropped", address);
        return false;
    }
    return true;
}

[[gnu::noinline, gnu::cold]] inline void warn_fpr_read() {
    LOG_WARN(bridge, "Reading from FPR unimplemented");
}

// The bits of an argument of `Width` bytes that starts in register `reg`.
template <std::uint32_t Width>
std::uint64_t register_bits(arm::core *core, int reg) {
    std::uint64_t bits = core->get_reg(reg);
    if constexpr (Width == 8) {
        bits |= std::uint64_t{core->get_reg(reg + 1)} << 32;
    } else if constexpr (Width < 4) {
        bits &= (std::uint64_t{1} << (8 * Width)) - 1;
    }
    return bits;
}

// The argument bits as the layout places them, in the low bytes of the result.
template <std::uint32_t Width>
bool read_bits(arm::core *core, const arg_layout &layout, kernel::process *pr, std::uint64_t &bits) {
    bits = 0;
    switch (layout.kind) {
    case arg_kind::gpr:
        bits = register_bits<Width>(core, static_cast<int>(layout.index));
        return true;
    case arg_kind::stack:
        return read_stack_bits(core, layout, pr, Width, bits);
    case arg_kind::fpr:
        warn_fpr_read();
        return true;
    }
    return true;
}

// The parameter's value from its argument bits.
template <typename T>
T convert(std::uint64_t bits, [[maybe_unused]] kernel::process *pr) {
    constexpr std::uint32_t width = arg_width<T>();
    if constexpr (is_guest_ptr<T>::value) {
        return T(static_cast<std::uint32_t>(bits));
    } else if constexpr (is_guest_span<T>::value) {
        return T(pr, static_cast<std::uint32_t>(bits));
    } else if constexpr (std::is_same_v<T, bool>) {
        return bits != 0;
    } else if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    } else {
        using raw = std::conditional_t<width == 8, std::uint64_t,
            std::conditional_t<width == 4, std::uint32_t, std::conditional_t<width == 2, std::uint16_t, std::uint8_t>>>;
        return static_cast<T>(static_cast<raw>(bits));
    }
}

}  // namespace detail

// The layouts of a parameter list, worked out once per handler type.
template <typename... Args>
constexpr std::array<arg_layout, sizeof...(Args)> place_args() {
    [[maybe_unused]] std::int64_t next_register = 0;
    [[maybe_unused]] std::int64_t next_stack = 0;
    return {detail::place_one(detail::arg_width<Args>(), next_register, next_stack)...};
}

// Reads one argument of type T through its layout: a guest span gets the calling process, to
// be resolved where the handler uses it; guest addresses are passed as they are. False, with
// an error line, when a stack argument cannot be read.
template <typename T>
bool read_arg(arm::core *core, const arg_layout &layout, kernel::process *pr, T &value) {
    std::uint64_t bits = 0;
    if (!detail::read_bits<detail::arg_width<T>()>(core, layout, pr, bits)) {
        return false;
    }
    value = detail::convert<T>(bits, pr);
    return true;
}

// Writes a handler's result into r0, widened as the procedure-call standard
// widens results narrower than a word.
template <typename R>
void write_return_value(arm::core *core, R value) {
    if constexpr (detail::is_guest_ptr<R>::value) {
        core->set_reg(0, value.address);
    } else if constexpr (std::is_same_v<R, bool>) {
        core->set_reg(0, value ? 1 : 0);
    } else if constexpr (std::is_same_v<R, float>) {
        core->set_reg(0, std::bit_cast<std::uint32_t>(value));
    } else if constexpr (std::is_enum_v<R>) {
        write_return_value(core, static_cast<std::underlying_type_t<R>>(value));
    } else if constexpr (std::is_integral_v<R> && sizeof(R) <= 4) {
        core->set_reg(0, static_cast<std::uint32_t>(value));
    } else {
        static_assert(sizeof(R) == 0, "the bridge cannot return this result type");
    }
}

// A handler bridged to the guest: invoked with the system object, the process
// whose memory its guest spans name, and the core holding the arguments.
template <typename S, typename R, typename... Args>
class bridged_function {
public:
    using handler_type = R (*)(S *, Args...);

    constexpr explicit bridged_function(handler_type handler) : handler(handler) {}

    void operator()(S *sys, kernel::process *pr, arm::core *core) const {
        invoke(sys, pr, core, std::index_sequence_for<Args...>{});
    }

    static constexpr std::array<arg_layout, sizeof...(Args)> layouts = place_args<Args...>();

private:
    // Register arguments are read straight from their register, known when the handler is wrapped.
    template <std::size_t I, typename T>
    static bool read_placed(arm::core *core, kernel::process *pr, T &value) {
        constexpr arg_layout layout = layouts[I];
        if constexpr (layout.kind == arg_kind::gpr) {
            const auto reg = static_cast<int>(layout.index);
            value = detail::convert<T>(detail::register_bits<detail::arg_width<T>()>(core, reg), pr);
            return true;
        } else {
            return read_arg(core, layout, pr, value);
        }
    }

    template <std::size_t... I>
    void invoke(S *sys, [[maybe_unused]] kernel::process *pr, [[maybe_unused]] arm::core *core,
        std::index_sequence<I...>) const {
        std::tuple<Args...> args{};
        if (!(read_placed<I>(core, pr, std::get<I>(args)) && ...)) {
            return;
        }
        if constexpr (std::is_void_v<R>) {
            handler(sys, std::get<I>(args)...);
        } else {
            write_return_value(core, handler(sys, std::get<I>(args)...));
        }
    }

    handler_type handler;
};

template <typename S, typename R, typename... Args>
constexpr bridged_function<S, R, Args...> bridge(R (*handler)(S *, Args...)) {
    return bridged_function<S, R, Args...>(handler);
}

// The uniform form of a bridged handler.
template <typename S>
using bridged_call = std::function<void(S *, kernel::process *, arm::core *)>;

// One entry of an executive-call table: the bridged handler (empty while the
// call has no handler) and the call's name for log lines.
struct epoc_import_func {
    bridged_call<kernel_system> func;
    std::string name;
};

}  // namespace ulmaro::hle
