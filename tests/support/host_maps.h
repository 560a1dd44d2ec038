#pragma once

// What the host's own memory map (/proc/self/maps) says about an address, for tests that check
// protections and mappings the system set up.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace ulmaro::test {

// The whole line of the mapping that holds the address, or empty when nothing is mapped there.
inline std::string host_mapping_line(const void *address) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        in >> std::hex >> start >> dash >> end;
        if (a >= start && a < end) {
            return line;
        }
    }
    return {};
}

// The permission field of that mapping ("rw-p", "r--s" and so on), or empty.
inline std::string host_permissions_at(const void *address) {
    std::istringstream in(host_mapping_line(address));
    std::string range;
    std::string perms;
    in >> range >> perms;
    return perms;
}

}  // namespace ulmaro::test
