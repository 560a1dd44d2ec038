#pragma once

// Recognises numeric network addresses as the host's resolver reads them.

#include <string>

namespace ulmaro::common {

// True for a numeric IPv4 or IPv6 address (no port, no brackets); false for a text holding NUL.
bool is_ip_address(const std::string &text);

} // namespace ulmaro::common
