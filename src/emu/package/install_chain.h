#pragma once

// The package files being installed right now, outermost first, with their UIDs. Installations
// nest (packages extracted by a package, packages embedded in an older-format one); a package
// that holds itself, or a copy of one it is inside, would nest without end, and extracting a
// file over a package that is still being read would destroy it. The chain refuses both.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/path.h"

namespace ulmaro::manager {

class install_chain {
public:
    static constexpr std::size_t max_depth = 8;

    // Holds one installation in the chain for its lifetime.
    class link {
    public:
        link(install_chain &chain, const common::host_path &path, std::uint32_t uid);
        ~link();
        link(const link &) = delete;
        link &operator=(const link &) = delete;

    private:
        install_chain &chain_;
    };

    // Whether another installation may start inside the ones under way.
    bool has_room() const { return entries_.size() < max_depth; }
    // False, with a log line, when the chain is full or already installs the path or the UID.
    bool may_enter(const common::host_path &path, std::uint32_t uid) const;
    bool holds_path(const common::host_path &path) const;

private:
    struct entry {
        std::string key;
        std::uint32_t uid;
    };

    std::vector<entry> entries_;
};

} // namespace ulmaro::manager
