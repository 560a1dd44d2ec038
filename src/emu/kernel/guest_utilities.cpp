/*
 * Answers the kernel's questions about guest data by forwarding them to the epoc and utils
 * helpers. One stateless object, built on the first call of default_guest_utilities, serves all
 * callers.
 */
#include "kernel/guest_utilities.h"

#include <cstring>

#include "kernel/process.h"
#include "utils/active_scheduler.h"
#include "utils/panic.h"

namespace ulmaro::kernel {

namespace {

class epoc_utilities final : public guest_utilities {
public:
    std::string capability_to_string(int capability) override { return epoc::capability_to_string(capability); }

    std::optional<std::string> get_panic_description(const std::string &category, int code) override {
        return epoc::get_panic_description(category, code);
    }

    bool check_policy(const std::uint8_t *policy, const epoc::security_info &info,
        epoc::security_info *missing) override {
        epoc::security_policy record;
        // Copied into a local record because the guest bytes come as a plain byte pointer with no
        // promised alignment. The caller must supply at least sizeof(record) readable bytes.
        std::memcpy(&record, policy, sizeof(record));
        return record.check(info, missing);
    }

    void dump_active_scheduler(std::uint32_t scheduler, process *pr) override {
        // A null process or a range that does not resolve leaves the record null, and the dump is
        // skipped without a message.
        const auto *record = pr ? reinterpret_cast<const utils::active_scheduler *>(
            pr->resolve_range(scheduler, sizeof(utils::active_scheduler), false)) : nullptr;
        if (record) {
            utils::dump_active_scheduler(record, pr);
        }
    }
};

} // namespace

guest_utilities &default_guest_utilities() {
    static epoc_utilities utilities;
    return utilities;
}

}  // namespace ulmaro::kernel
