#pragma once

// Platform security (EKA2): what a process holds (its security information:
// secure id, vendor id, capability set) and what an operation demands (an
// 8-byte security policy), the check of one against the other, and the names
// of the capabilities.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ulmaro::epoc {

// A capability byte of this value names no capability.
inline constexpr std::uint8_t cap_none = 0xFF;
inline constexpr std::int32_t cap_count = 20;

// The guest's own record, as processes copy it from their image and the
// executive calls hand it to the guest.
struct security_info {
    std::uint32_t secure_id = 0;
    std::uint32_t vendor_id = 0;
    std::uint32_t caps[2] = {};   // bit n of the 64 is capability n

    security_info() = default;
    // Ids 0 and the listed capabilities; numbers outside 0-63 are ignored.
    explicit security_info(const std::vector<std::int32_t> &capabilities);

    bool has_capability(std::int32_t cap) const {
        return cap >= 0 && cap < 64 && ((caps[cap / 32] >> (cap % 32)) & 1);
    }
    void add_capability(std::int32_t cap);
    bool has_no_capabilities() const { return caps[0] == 0 && caps[1] == 0; }
};
static_assert(sizeof(security_info) == 16);
static_assert(offsetof(security_info, vendor_id) == 4);
static_assert(offsetof(security_info, caps) == 8);

enum class policy_type : std::uint8_t {
    fail = 0,
    pass = 1,
    capabilities_3 = 2,   // the three capabilities of bytes 1-3
    capabilities_7 = 3,   // the seven capabilities of bytes 1-7
    secure_id = 4,        // the secure id at offset 4 and the capabilities of bytes 1-3
    vendor_id = 5,        // the vendor id at offset 4 and the capabilities of bytes 1-3
};

// The guest's policy record. Types 6 to 255 are not valid and always fail.
struct security_policy {
    std::uint8_t type = 0;
    std::uint8_t caps[3] = {cap_none, cap_none, cap_none};
    // Type 3: four more capabilities; type 4 the secure id, type 5 the vendor id (little-endian).
    std::uint8_t extra[4] = {cap_none, cap_none, cap_none, cap_none};

    // Whether the information satisfies the policy. When it does not, `missing`
    // (cleared first) describes why: the capabilities demanded and not held,
    // and the secure or vendor id demanded when it did not match.
    bool check(const security_info &info, security_info *missing = nullptr) const;
};
static_assert(sizeof(security_policy) == 8);
static_assert(offsetof(security_policy, extra) == 4);

security_policy make_always_pass_policy();
// Type 2 with up to three capabilities, type 3 with four to seven (later ones
// are dropped); unused bytes name no capability. An empty list passes every check.
security_policy make_security_policy(const std::vector<std::int32_t> &capabilities);

// "TCB" ... "UserEnv" for 0-19, "Denied" for -2, "Unknown" otherwise.
std::string capability_to_string(std::int32_t cap);

} // namespace ulmaro::epoc
