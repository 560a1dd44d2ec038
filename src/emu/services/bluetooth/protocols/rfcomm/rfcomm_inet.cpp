#include "services/bluetooth/protocols/rfcomm/rfcomm_inet.h"

#include "common/log.h"
#include "kernel/error_codes.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/internet/protocols/inet_protocol.h"

namespace ulmaro::epoc::bt {

std::unique_ptr<epoc::socket::socket> rfcomm_inet_protocol::make_socket(std::uint32_t, std::uint32_t,
    epoc::socket::socket_type) {
    std::unique_ptr<epoc::socket::socket> host;
    if (tcp_protocol) {
        host = tcp_protocol->make_socket(epoc::socket::family_inet6, epoc::internet::protocol_tcp,
            epoc::socket::socket_type_stream);
    }
    return std::make_unique<rfcomm_inet_socket>(this, std::move(host));
}

std::unique_ptr<btinet_socket> rfcomm_inet_protocol::make_blank_socket() {
    return std::make_unique<rfcomm_inet_socket>(this, nullptr);
}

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
