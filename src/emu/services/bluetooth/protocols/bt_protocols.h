#pragma once

// The Bluetooth protocol family as the socket server lists it: the link manager, L2CAP,
// RFCOMM and SDP, all carried over the host network through the middle man and the internet
// family's TCP protocol. The link manager, L2CAP and RFCOMM describe themselves here; their
// sockets and host resolver come with the Bluetooth socket layer, so until then they make
// none. SDP makes net databases.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/socket/protocol.h"
#include "services/socket/socket.h"

namespace ulmaro::service {
class socket_server;
}

namespace ulmaro::epoc::internet {
class inet_bridged_protocol;
}

namespace ulmaro::epoc::bt {

class midman;

inline constexpr std::uint32_t protocol_sdp = 1;
inline constexpr std::uint32_t protocol_rfcomm = 3;
inline constexpr std::uint32_t protocol_btlink_manager = 0x99;
inline constexpr std::uint32_t protocol_l2cap = 0x100;

// A Bluetooth protocol carried by the middle man (and, for the connection-oriented ones, the
// internet TCP protocol).
class bt_inet_protocol : public epoc::socket::protocol {
public:
    bt_inet_protocol(bool oldarch, midman *mm, epoc::internet::inet_bridged_protocol *inet, std::u16string name,
        std::uint32_t protocol_id)
        : protocol(oldarch)
        , mm(mm)
        , inet(inet)
        , protocol_name(std::move(name))
        , protocol_id(protocol_id) {}

    std::u16string name() const override { return protocol_name; }
    std::vector<std::uint32_t> family_ids() const override { return {epoc::socket::family_bluetooth}; }
    std::vector<std::uint32_t> protocol_ids() const override { return {protocol_id}; }
    std::uint32_t version() const override { return 0x10000; }
    std::uint32_t byte_order() const override { return 0; }
    std::unique_ptr<epoc::socket::host_resolver> make_host_resolver(std::uint32_t, std::uint32_t) override {
        return nullptr;
    }
    std::unique_ptr<epoc::socket::socket> make_socket(std::uint32_t, std::uint32_t, epoc::socket::socket_type) override {
        return nullptr;
    }
    std::unique_ptr<epoc::socket::net_database> make_net_database(std::uint32_t, std::uint32_t) override {
        return nullptr;
    }

    // Borrowed.
    midman *mm;
    epoc::internet::inet_bridged_protocol *inet;

private:
    std::u16string protocol_name;
    std::uint32_t protocol_id;
};

class btlink_inet_protocol final : public bt_inet_protocol {
public:
    btlink_inet_protocol(bool oldarch, midman *mm)
        : bt_inet_protocol(oldarch, mm, nullptr, u"BTLinkManager", protocol_btlink_manager) {}
};

class l2cap_inet_protocol final : public bt_inet_protocol {
public:
    l2cap_inet_protocol(bool oldarch, midman *mm, epoc::internet::inet_bridged_protocol *inet)
        : bt_inet_protocol(oldarch, mm, inet, u"L2CAP", protocol_l2cap) {}
};

class rfcomm_inet_protocol final : public bt_inet_protocol {
public:
    rfcomm_inet_protocol(bool oldarch, midman *mm, epoc::internet::inet_bridged_protocol *inet)
        : bt_inet_protocol(oldarch, mm, inet, u"RFCOMM", protocol_rfcomm) {}
};

class sdp_inet_protocol final : public bt_inet_protocol {
public:
    sdp_inet_protocol(bool oldarch, epoc::internet::inet_bridged_protocol *inet, midman *mm)
        : bt_inet_protocol(oldarch, mm, inet, u"SDP", protocol_sdp) {}

    // An SDP net database over the network (sdp/sdp_inet.h) for every one the guest opens.
    std::unique_ptr<epoc::socket::net_database> make_net_database(std::uint32_t, std::uint32_t) override;
};

// Adds the link manager, L2CAP, RFCOMM and SDP, in this order, to the socket server, over its
// internet TCP protocol, whose event loop it starts. Without that protocol nothing is added:
// every Bluetooth protocol is carried by it.
void add_bluetooth_stack_protocols(service::socket_server *server, midman *mm, bool oldarch);

}  // namespace ulmaro::epoc::bt
