#include "services/bluetooth/protocols/rfcomm/rfcomm_inet.h"

#include "services/bluetooth/protocols/btinet_socket.h"

namespace ulmaro::epoc::bt {

std::unique_ptr<epoc::socket::socket> rfcomm_inet_protocol::make_socket(std::uint32_t, std::uint32_t,
    epoc::socket::socket_type) {
    return nullptr;
}

std::unique_ptr<btinet_socket> rfcomm_inet_protocol::make_blank_socket() {
    return nullptr;
}

}  // namespace ulmaro::epoc::bt
