#pragma once

// The Bluetooth link manager protocol over the host network, and the base of the L2CAP and
// RFCOMM protocols. There is no radio: its sockets are carried by host TCP sockets of the
// internet family, its devices are other instances of this system that the middle man knows,
// and its inquiries ask those instances for their virtual addresses and names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "looper/looper.h"
#include "services/socket/protocol.h"
#include "services/socket/socket.h"

namespace ulmaro::epoc::internet {
class inet_bridged_protocol;
}

namespace ulmaro::epoc::bt {

class midman_inet;
class btinet_socket;

inline constexpr std::uint32_t protocol_sdp = 1;
inline constexpr std::uint32_t protocol_rfcomm = 3;
inline constexpr std::uint32_t protocol_btlink_manager = 0x99;
inline constexpr std::uint32_t protocol_l2cap = 0x100;

class btlink_inet_protocol : public epoc::socket::protocol {
public:
    // `tcp_protocol` carries the sockets and gives the event loop; it may be null for a link
    // manager that only answers descriptions (its resolver and sockets then use the default loop).
    btlink_inet_protocol(bool oldarch, midman_inet *midman, epoc::internet::inet_bridged_protocol *tcp_protocol);

    std::u16string name() const override { return u"BTLinkManager"; }
    std::vector<std::uint32_t> family_ids() const override { return {epoc::socket::family_bluetooth}; }
    std::vector<std::uint32_t> protocol_ids() const override { return {protocol_btlink_manager}; }
    std::uint32_t version() const override { return 0x10000; }
    std::uint32_t byte_order() const override { return 0; }
    std::unique_ptr<epoc::socket::host_resolver> make_host_resolver(std::uint32_t family,
        std::uint32_t protocol_number) override;
    // A link manager control socket: a Bluetooth socket without a host socket.
    std::unique_ptr<epoc::socket::socket> make_socket(std::uint32_t family, std::uint32_t protocol_number,
        epoc::socket::socket_type type) override;
    std::unique_ptr<epoc::socket::net_database> make_net_database(std::uint32_t, std::uint32_t) override {
        return nullptr;
    }
    // A socket of this protocol's own kind without a host socket, for an accept to fill; the
    // link manager makes none.
    virtual std::unique_ptr<btinet_socket> make_blank_socket();

    // The event loop the host sockets and the peer queries run on.
    std::shared_ptr<libuv::looper> looper() const;
    // A fresh host TCP socket of the internet family to carry a guest socket; none without
    // the TCP protocol.
    std::unique_ptr<epoc::socket::socket> make_host_stream_socket() const;

    // Borrowed: the middle man of this system, and the internet TCP protocol.
    midman_inet *midman;
    epoc::internet::inet_bridged_protocol *tcp_protocol;
};

// A protocol whose sockets (of the type `Socket`) are each carried by a host TCP stream: L2CAP
// and RFCOMM, which differ only in their names and in the options their sockets answer.
template <typename Socket>
class btstream_inet_protocol : public btlink_inet_protocol {
public:
    using btlink_inet_protocol::btlink_inet_protocol;

    std::int32_t message_size() const override { return -1; }
    std::unique_ptr<epoc::socket::socket> make_socket(std::uint32_t, std::uint32_t, epoc::socket::socket_type) override {
        return std::make_unique<Socket>(this, make_host_stream_socket());
    }
    std::unique_ptr<btinet_socket> make_blank_socket() override { return std::make_unique<Socket>(this, nullptr); }
};

}  // namespace ulmaro::epoc::bt
