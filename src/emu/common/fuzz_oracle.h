#pragma once

// What a fuzz target may arm to fail an input on faults the host survives but must not have:
// an exception caught at the boundary of a guest call, or a request answered with success
// after its answer could not be written. Only fuzz builds (ULMARO_FUZZ_ORACLE, set by the
// top-level CMakeLists with ULMARO_FUZZ) hold it; elsewhere every check is empty, and in a fuzz
// build it stays off until a target arms it, so the other targets run as they did.

#ifdef ULMARO_FUZZ_ORACLE
#include <sanitizer/common_interface_defs.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#endif

namespace ulmaro::common::fuzz_oracle {

#ifdef ULMARO_FUZZ_ORACLE

inline std::atomic<bool> armed{false};

inline void arm(bool on) {
    armed.store(on, std::memory_order_relaxed);
}

// Ends the process the way a sanitizer's report does, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "fuzz oracle: %s\n", what);
    __sanitizer_print_stack_trace();
    std::abort();
}

// Fails the input, when armed, unless the condition holds.
inline void expect(bool sound, const char *what) {
    if (!sound && armed.load(std::memory_order_relaxed)) {
        fail(what);
    }
}

#else

inline void arm(bool) {}
inline void expect(bool, const char *) {}

#endif

}  // namespace ulmaro::common::fuzz_oracle
