#pragma once

// Thread panics the emulator ignores because the programs survive them on a
// phone: (process, thread, category, code) entries read once from
// "compat//panicBlackList.json" in the base directory.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/path.h"

namespace ulmaro::config {

inline constexpr const char *panic_blacklist_file = "compat//panicBlackList.json";

class panic_blacklist {
public:
    struct entry {
        std::string process_name;
        std::string thread_name;
        std::string category;
        std::int32_t code = 0;
    };

    // Empties the list, then reads the file (the base directory's one by default).
    // A missing or malformed file is logged; entries read before an error stay.
    void load(const common::host_path &path = common::absolute_path_from_base(panic_blacklist_file));
    bool contains(const std::string &process_name, const std::string &thread_name, const std::string &category,
        std::int32_t code) const;
    std::size_t size() const { return entries.size(); }

private:
    std::unordered_multimap<std::string, entry> entries;
};

}  // namespace ulmaro::config
