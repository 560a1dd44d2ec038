#pragma once

// Stand-ins for host functions that are not built yet. Each stub row is bound to its own
// function of the row's exact signature, so the row reads its arguments as the real function
// will; the stand-in logs the call and answers what a caller can live with: nothing for a void
// row, "not supported" (-5) for the error-code results of the media, TLS and tone ranges,
// VGU_BAD_HANDLE_ERROR for the VGU rows, and 0 otherwise (no handle, EGL_FALSE, no string).

#include <cstdint>
#include <type_traits>

#include "common/log.h"
#include "dispatch/dispatch_table.h"

namespace ulmaro::dispatch {

inline constexpr int error_not_supported = -5;
inline constexpr unsigned int vgu_bad_handle_error = 0xF000;

template <std::uint32_t Number, typename R>
R stub_default() {
    if constexpr (std::is_same_v<R, int>) {
        if constexpr (Number >= 0x20 && Number <= 0xE3) {
            return error_not_supported;
        } else {
            return 0;
        }
    } else if constexpr (std::is_same_v<R, unsigned int>) {
        if constexpr (Number >= 0x144D && Number <= 0x1455) {
            return vgu_bad_handle_error;
        } else {
            return 0;
        }
    } else {
        return R{};
    }
}

// Logs the row by its name, or by its number for the unnamed ranges: the first few calls of each
// row, counted by the system's kernel, so that a guest looping on one cannot flood the log.
void log_unimplemented(system *sys, std::uint32_t number);

template <std::uint32_t Number, typename R, typename... Args>
R stub_function(system *sys, Args...) {
    log_unimplemented(sys, Number);
    if constexpr (!std::is_void_v<R>) {
        return stub_default<Number, R>();
    }
}

template <std::uint32_t Number, typename Signature>
struct stub_binder;

template <std::uint32_t Number, typename R, typename... Args>
struct stub_binder<Number, R(Args...)> {
    static void bind(row_list &rows, const char *name) {
        rows.add(Number, &stub_function<Number, R, Args...>, name, true);
    }
};

// A row whose host function is not built yet: `Signature` is the host function's result and
// parameters after the system pointer.
template <std::uint32_t Number, typename Signature>
void stub(row_list &rows, const char *name = nullptr) {
    stub_binder<Number, Signature>::bind(rows, name);
}

}  // namespace ulmaro::dispatch
