#pragma once

// What the guest utilities ask of the emulated drives. The I/O system
// implements it, so that this area need not link the file systems.

#include <optional>

#include "common/path.h"

namespace ulmaro::utils {

class drive_lookup {
public:
    virtual bool path_exists(const common::guest_path &path) = 0;
    // The full path of the first entry that listing the pattern (wildcards in
    // its last element) yields, in the file system's own order.
    virtual std::optional<common::guest_path> first_entry_matching(const common::guest_path &pattern) = 0;

protected:
    ~drive_lookup() = default;
};

} // namespace ulmaro::utils
