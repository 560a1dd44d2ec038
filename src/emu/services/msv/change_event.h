#pragma once

// A change to the message tree, as the messaging server hands it to every listening client.

#include <cstdint>
#include <vector>

namespace ulmaro::epoc::msv {

enum change_event_type : std::uint32_t {
    change_entries_created = 1,
    change_entries_changed = 2,
    change_entries_moved = 4,
    change_session_opened = 9,
};

struct change_event {
    std::uint32_t type = 0;
    // The parent of created or changed entries; the new parent of moved ones.
    std::uint32_t arg1 = 0;
    // The old parent of moved entries.
    std::uint32_t arg2 = 0;
    std::vector<std::uint32_t> ids;
};

} // namespace ulmaro::epoc::msv
