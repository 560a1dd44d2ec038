#include "utils/window_client.h"

#include "utils/guest_span.h"

namespace ulmaro::utils {

std::optional<window_session> window_client_interface::get_session(epoc::process_memory *pr) const {
    const std::optional<std::uint32_t> address = guest_span<std::uint32_t>(pr, session_slot).read();
    if (!address) {
        return std::nullopt;
    }
    return guest_span<window_session>(pr, *address).read();
}

} // namespace ulmaro::utils
