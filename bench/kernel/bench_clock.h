#pragma once

// Wall-clock timing of whole runs inside one benchmark iteration.

#include <chrono>

namespace ulmaro::bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace ulmaro::bench
