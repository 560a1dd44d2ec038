#pragma once

// L2CAP over the network: sockets carried by host TCP streams, answering L2CAP's options, with
// reads that complete on whatever data has arrived as a packet protocol's would.

#include "services/bluetooth/protocols/btlink/btlink_inet.h"

namespace ulmaro::epoc::bt {

class l2cap_inet_protocol final : public btlink_inet_protocol {
public:
    l2cap_inet_protocol(bool oldarch, midman_inet *midman, epoc::internet::inet_bridged_protocol *tcp_protocol)
        : btlink_inet_protocol(oldarch, midman, tcp_protocol) {}

    std::u16string name() const override { return u"L2CAP"; }
    std::vector<std::uint32_t> protocol_ids() const override { return {protocol_l2cap}; }
    std::int32_t message_size() const override { return -1; }
    std::unique_ptr<epoc::socket::socket> make_socket(std::uint32_t family, std::uint32_t protocol_number,
        epoc::socket::socket_type type) override;
    std::unique_ptr<btinet_socket> make_blank_socket() override;
};

}  // namespace ulmaro::epoc::bt
