#pragma once

// What the kernel asks of the guest data utilities (capability names, panic
// texts, security policies, the active-scheduler dump). The kernel starts with
// the implementation over the utilities of this system; tests may set another.

#include <cstdint>
#include <optional>
#include <string>

#include "utils/security.h"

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
    // Logs the active objects of the guest active scheduler at a guest address of the process.
    virtual void dump_active_scheduler(std::uint32_t scheduler, process *pr) = 0;
};

// The implementation over the guest data utilities.
guest_utilities &default_guest_utilities();

}  // namespace ulmaro::kernel
