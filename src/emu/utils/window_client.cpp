#include "utils/window_client.h"

#include <cstring>

namespace ulmaro::utils {

window_session *window_client_interface::get_session(epoc::process_memory *pr) const {
    const std::uint8_t *slot = pr ? pr->resolve_range(session_slot, 4, false) : nullptr;
    if (!slot) {
        return nullptr;
    }
    std::uint32_t address;
    std::memcpy(&address, slot, sizeof(address));
    return reinterpret_cast<window_session *>(pr->resolve_range(address, sizeof(window_session), false));
}

} // namespace ulmaro::utils
