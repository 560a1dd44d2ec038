#include "services/bluetooth/protocols/btlink/btlink_inet.h"

#include "services/bluetooth/protocols/btinet_socket.h"
#include "services/bluetooth/protocols/btlink/resolver_inet.h"

#include "services/internet/protocols/inet_protocol.h"

namespace ulmaro::epoc::bt {

btlink_inet_protocol::btlink_inet_protocol(bool oldarch, midman_inet *midman,
    epoc::internet::inet_bridged_protocol *tcp_protocol)
    : protocol(oldarch)
    , midman(midman)
    , tcp_protocol(tcp_protocol) {}

std::unique_ptr<epoc::socket::host_resolver> btlink_inet_protocol::make_host_resolver(std::uint32_t, std::uint32_t) {
    return std::make_unique<btlink_inet_host_resolver>(this);
}

std::unique_ptr<epoc::socket::socket> btlink_inet_protocol::make_socket(std::uint32_t, std::uint32_t,
    epoc::socket::socket_type) {
    return nullptr;
}

std::unique_ptr<btinet_socket> btlink_inet_protocol::make_blank_socket() {
    return nullptr;
}

std::shared_ptr<libuv::looper> btlink_inet_protocol::looper() const {
    return tcp_protocol ? tcp_protocol->looper : libuv::default_looper;
}

}  // namespace ulmaro::epoc::bt
