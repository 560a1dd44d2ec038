#include "utils/security.h"

#include <cstring>

namespace ulmaro::epoc {

namespace {

constexpr const char *capability_names[cap_count] = {"TCB", "CommDD", "PowerMgmt", "MultiMediaDD",
    "ReadDeviceData", "WriteDeviceData", "DRM", "TrustedUI", "ProtServer", "DiskAdmin", "NetworkCtrl", "AllFiles",
    "SwEvent", "NetworkSvr", "LocalService", "ReadUserData", "WriteUserData", "Location", "SurroundingDD",
    "UserEnv"};

void add_capability_bytes(security_info &set, const std::uint8_t *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; i++) {
        set.add_capability(bytes[i]);
    }
}

// Keeps only the capabilities of `demanded` that `held` lacks.
void remove_held(security_info &demanded, const security_info &held) {
    demanded.caps[0] &= ~held.caps[0];
    demanded.caps[1] &= ~held.caps[1];
}

} // namespace

security_info::security_info(const std::vector<std::int32_t> &capabilities) {
    for (const std::int32_t cap : capabilities) {
        add_capability(cap);
    }
}

void security_info::add_capability(std::int32_t cap) {
    if (cap >= 0 && cap < 64) {
        caps[cap / 32] |= 1u << (cap % 32);
    }
}

bool security_policy::check(const security_info &info, security_info *missing) const {
    security_info scratch;
    security_info &out = missing ? *missing : scratch;
    out = security_info();
    add_capability_bytes(out, caps, sizeof(caps));
    remove_held(out, info);
    std::uint32_t id = 0;
    std::memcpy(&id, extra, sizeof(id));
    switch (static_cast<policy_type>(type)) {
    case policy_type::pass:
        return true;
    case policy_type::capabilities_3:
        return out.has_no_capabilities();
    case policy_type::capabilities_7:
        add_capability_bytes(out, extra, sizeof(extra));
        remove_held(out, info);
        return out.has_no_capabilities();
    case policy_type::secure_id:
        if (id != info.secure_id) {
            out.secure_id = id;
            return false;
        }
        return out.has_no_capabilities();
    case policy_type::vendor_id:
        if (id != info.vendor_id) {
            out.vendor_id = id;
            return false;
        }
        return out.has_no_capabilities();
    default:
        return false;
    }
}

security_policy make_always_pass_policy() {
    security_policy policy;
    policy.type = static_cast<std::uint8_t>(policy_type::pass);
    std::memset(policy.caps, 0, sizeof(policy.caps));
    std::memset(policy.extra, 0, sizeof(policy.extra));
    return policy;
}

security_policy make_security_policy(const std::vector<std::int32_t> &capabilities) {
    security_policy policy;
    policy.type = static_cast<std::uint8_t>(capabilities.size() <= 3 ? policy_type::capabilities_3
                                                                     : policy_type::capabilities_7);
    for (std::size_t i = 0; i < capabilities.size() && i < 7; i++) {
        const auto byte = static_cast<std::uint8_t>(capabilities[i]);
        if (i < 3) {
            policy.caps[i] = byte;
        } else {
            policy.extra[i - 3] = byte;
        }
    }
    return policy;
}

std::string capability_to_string(std::int32_t cap) {
    if (cap >= 0 && cap < cap_count) {
        return capability_names[cap];
    }
    return cap == -2 ? "Denied" : "Unknown";
}

} // namespace ulmaro::epoc
