#pragma once

// The bytes this process has read from files so far, as the kernel counts them ("rchar" of
// /proc/self/io): a test measures what a reader reads by the difference, independently of the
// reader's own bookkeeping. 0 where the count cannot be had.

#include <cstdint>
#include <fstream>
#include <string>

namespace ulmaro::test {

inline std::uint64_t process_bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

}  // namespace ulmaro::test
