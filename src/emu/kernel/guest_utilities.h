#pragma once

// What the kernel asks of the guest data utilities (capability names, panic
// texts, security policies, the active-scheduler dump), which a later layer
// implements. Without them, processes log capabilities by number, panics go
// without description and EKA2 policy checks fail.

#include <cstdint>
#include <optional>
#include <string>

#include "kernel/security_info.h"

namespace ulmaro::kernel {

class process;

class guest_utilities {
public:
    virtual ~guest_utilities() = default;

    virtual std::string capability_to_string(int capability) = 0;
    virtual std::optional<std::string> get_panic_description(const std::string &category, int code) = 0;
    // Checks a guest security policy record against the information; fills
    // the capabilities that were missing when asked.
    virtual bool check_policy(const std::uint8_t *policy, const epoc::security_info &info,
        epoc::security_info *missing) = 0;
    // Logs the active objects of a guest active scheduler of the process.
    virtual void dump_active_scheduler(std::uint8_t *scheduler, process *pr) = 0;
};

}  // namespace ulmaro::kernel
