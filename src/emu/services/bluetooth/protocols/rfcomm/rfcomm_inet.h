#pragma once

// RFCOMM over the network: stream sockets carried by host TCP streams, answering RFCOMM's
// options (a free server channel among them).

#include "services/bluetooth/protocols/btlink/btlink_inet.h"

namespace ulmaro::epoc::bt {

class rfcomm_inet_protocol final : public btlink_inet_protocol {
public:
    rfcomm_inet_protocol(bool oldarch, midman_inet *midman, epoc::internet::inet_bridged_protocol *tcp_protocol)
        : btlink_inet_protocol(oldarch, midman, tcp_protocol) {}

    std::u16string name() const override { return u"RFCOMM"; }
    std::vector<std::uint32_t> protocol_ids() const override { return {protocol_rfcomm}; }
    std::int32_t message_size() const override { return -1; }
    std::unique_ptr<epoc::socket::socket> make_socket(std::uint32_t family, std::uint32_t protocol_number,
        epoc::socket::socket_type type) override;
    std::unique_ptr<btinet_socket> make_blank_socket() override;
};

}  // namespace ulmaro::epoc::bt
