/*
 * Answers the RFCOMM free-channel option by claiming a port from the midman and writing it to the
 * guest as four bytes; options of other families go on to the base socket.
 */
#include "services/bluetooth/protocols/rfcomm/rfcomm_inet.h"

#include "common/log.h"
#include "kernel/error_codes.h"
#include "services/bluetooth/protocols/midman_inet.h"

namespace ulmaro::epoc::bt {

std::uint64_t rfcomm_inet_socket::get_option(std::uint32_t option_id, std::uint32_t option_family,
    const epoc::socket::guest_range &buffer, std::uint32_t size) {
    if (option_family == option_family_rfcomm) {
        if (option_id == option_rfcomm_free_channel) {
            // No port is claimed for a buffer that cannot take it.
            if (size < 4) {
                return epoc::socket::encode_option_error(epoc::error_not_found);
            }
            const std::uint32_t free_port = midman().allocate_port();
            if (!buffer.write_value(free_port)) {
                // The guest never learnt the number, so nobody could give the port back later: the
                // claim is undone here. Zero is not released.
                if (free_port != 0) {
                    midman().release_port(static_cast<std::uint16_t>(free_port));
                }
                return epoc::socket::encode_option_error(epoc::error_not_found);
            }
            return 4;
        }
        LOG_WARN(service_bluetooth, "Unhandled option {} in RFCOMM option family", option_id);
        return 0;
    }
    return socket::get_option(option_id, option_family, buffer, size);
}

}  // namespace ulmaro::epoc::bt
