#pragma once

// The guest's security information record, as processes copy it from their
// code segment and the executive calls hand it to the guest.

#include <cstddef>
#include <cstdint>

namespace ulmaro::epoc {

struct security_info {
    std::uint32_t secure_id = 0;
    std::uint32_t vendor_id = 0;
    std::uint32_t caps[2] = {};   // bit n of the 64 is capability n

    bool has_capability(int cap) const { return cap >= 0 && cap < 64 && (caps[cap / 32] >> (cap % 32)) & 1; }
};
static_assert(sizeof(security_info) == 16);
static_assert(offsetof(security_info, caps) == 8);

}  // namespace ulmaro::epoc
