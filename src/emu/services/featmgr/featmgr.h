#pragma once

// The feature manager server ("!FeatMgrServer"): whether the phone supports a platform feature,
// named by a 32-bit UID. The answer comes from the ROM's feature registration file plus built-in
// features that depend on the firmware's files and the system language. Host code (the guest
// call dispatcher) asks the same through is_feature_supported.

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/server.h"

namespace ulmaro {
class io_system;
}

namespace ulmaro::service {

inline constexpr const char *featmgr_server_name = "!FeatMgrServer";

class featmgr_server : public server {
public:
    featmgr_server(kernel_system *kern, system *sys);

    // Opcode 0: the UID in argument 0 (a 16-byte package from epoc95 on), 1 or 0 into argument 1.
    void feature_supported(ipc_context &ctx);
    // Loads on first use, then answers.
    bool is_feature_supported(std::uint32_t uid);

    // Reads the registration file into the two lists; false when it is absent or not one.
    bool load_config(io_system *io);
    void add_builtin_features();

    const std::vector<std::uint32_t> &supported_features() const { return features; }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> &default_ranges() const { return ranges; }

private:
    void ensure_loaded();
    bool answer(std::uint32_t uid) const;

    // Sorted once loaded; duplicates do no harm.
    std::vector<std::uint32_t> features;
    // Inclusive, in file order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    bool loaded = false;
};

} // namespace ulmaro::service
