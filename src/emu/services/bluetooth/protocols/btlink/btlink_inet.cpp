/*
 * Builds the link manager's own objects and the host TCP streams that derived protocols carry
 * guest sockets on. The resolver takes its middle man and event loop from the protocol handed to
 * it, while the control socket gets no host stream. Without a TCP protocol, stream creation yields
 * null and the loop falls back to the default one.
 */
#include "services/bluetooth/protocols/btlink/btlink_inet.h"

#include "services/bluetooth/protocols/btinet_socket.h"
#include "services/bluetooth/protocols/btlink/resolver_inet.h"

#include "services/internet/protocols/inet_protocol.h"

namespace ulmaro::epoc::bt {

namespace {

// The link manager's socket: link-level options and requests, with no host socket behind it.
class btlink_control_inet_socket final : public btinet_socket {
public:
    explicit btlink_control_inet_socket(btlink_inet_protocol *protocol)
        : btinet_socket(protocol, nullptr) {}

    bool set_option(std::uint32_t option_id, std::uint32_t option_family, const epoc::socket::guest_range &buffer,
        std::uint32_t size) override {
        // Option 1 of the link manager's own level is taken and has no effect here.
        if (option_family == 0xFFFFFFFEu && option_id == 1) {
            return true;
        }
        return btinet_socket::set_option(option_id, option_family, buffer, size);
    }
};

}  // namespace

btlink_inet_protocol::btlink_inet_protocol(bool oldarch, midman_inet *midman,
    epoc::internet::inet_bridged_protocol *tcp_protocol)
    : protocol(oldarch)
    , midman(midman)
    , tcp_protocol(tcp_protocol) {}

// The resolver copies the `midman` pointer when constructed and still uses it in its destructor,
// so the middle man must outlive the resolvers made here.
std::unique_ptr<epoc::socket::host_resolver> btlink_inet_protocol::make_host_resolver(std::uint32_t, std::uint32_t) {
    return std::make_unique<btlink_inet_host_resolver>(this);
}

std::unique_ptr<epoc::socket::socket> btlink_inet_protocol::make_socket(std::uint32_t, std::uint32_t,
    epoc::socket::socket_type) {
    return std::make_unique<btlink_control_inet_socket>(this);
}

// Null is a normal result here, so code holding this base type must check before filling the
// socket; btstream_inet_protocol overrides it.
std::unique_ptr<btinet_socket> btlink_inet_protocol::make_blank_socket() {
    return nullptr;
}

std::unique_ptr<epoc::socket::socket> btlink_inet_protocol::make_host_stream_socket() const {
    if (!tcp_protocol) {
        return nullptr;
    }
    return tcp_protocol->make_socket(epoc::socket::family_inet6, epoc::internet::protocol_tcp,
        epoc::socket::socket_type_stream);
}

std::shared_ptr<libuv::looper> btlink_inet_protocol::looper() const {
    return tcp_protocol ? tcp_protocol->looper : libuv::default_looper;
}

}  // namespace ulmaro::epoc::bt
