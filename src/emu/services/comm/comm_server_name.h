#pragma once

// The guest-visible name of the serial communications server on an OS version; the comm
// server registers itself under it.

#include <cstdint>
#include <string>

namespace ulmaro::epoc {

inline std::string get_comm_server_name_by_epocver(std::int32_t version) {
    // epoc81b (8) and every later version protect the name.
    return version > 7 ? "!CommServer" : "CommServer";
}

}  // namespace ulmaro::epoc
