#pragma once

// The Bluetooth protocol family as the socket server lists it: the link manager, L2CAP,
// RFCOMM and SDP, all carried over the host network through the middle man and the internet
// family's TCP protocol. The link manager is the base of L2CAP and RFCOMM (btlink/, l2cap/,
// rfcomm/); SDP makes net databases.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/bluetooth/protocols/btlink/btlink_inet.h"
#include "services/bluetooth/protocols/l2cap/socket_inet.h"
#include "services/bluetooth/protocols/rfcomm/rfcomm_inet.h"
#include "services/socket/protocol.h"
#include "services/socket/socket.h"

namespace ulmaro::service {
class socket_server;
}

namespace ulmaro::epoc::bt {

class midman;

// SDP over the network: net databases that ask other instances' SDP servers over TCP. It makes
// no socket and no host resolver.
class sdp_inet_protocol final : public epoc::socket::protocol {
public:
    sdp_inet_protocol(bool oldarch, epoc::internet::inet_bridged_protocol *inet, midman *mm)
        : protocol(oldarch)
        , mm(mm)
        , inet(inet) {}

    std::u16string name() const override { return u"SDP"; }
    std::vector<std::uint32_t> family_ids() const override { return {epoc::socket::family_bluetooth}; }
    std::vector<std::uint32_t> protocol_ids() const override { return {protocol_sdp}; }
    std::uint32_t version() const override { return 0x10000; }
    std::uint32_t byte_order() const override { return 0; }
    std::unique_ptr<epoc::socket::host_resolver> make_host_resolver(std::uint32_t, std::uint32_t) override {
        return nullptr;
    }
    std::unique_ptr<epoc::socket::socket> make_socket(std::uint32_t, std::uint32_t, epoc::socket::socket_type) override {
        return nullptr;
    }
    // An SDP net database over the network (sdp/sdp_inet.h) for every one the guest opens.
    std::unique_ptr<epoc::socket::net_database> make_net_database(std::uint32_t, std::uint32_t) override;

    // Borrowed.
    midman *mm;
    epoc::internet::inet_bridged_protocol *inet;
};

// Adds the link manager, L2CAP, RFCOMM and SDP, in this order, to the socket server, over its
// internet TCP protocol, whose event loop it starts. Without that protocol nothing is added:
// every Bluetooth protocol is carried by it. The protocols other than SDP need the network
// middle man; with another kind only SDP is added.
void add_bluetooth_stack_protocols(service::socket_server *server, midman *mm, bool oldarch);

}  // namespace ulmaro::epoc::bt
