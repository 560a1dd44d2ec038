#include "common/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace ulmaro::common {

bool is_ip_address(const std::string &text) {
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return true;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

} // namespace ulmaro::common
