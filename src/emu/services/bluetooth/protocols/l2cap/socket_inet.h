#pragma once

// L2CAP over the network: sockets carried by host TCP streams, answering L2CAP's options, with
// reads that complete on whatever data has arrived as a packet protocol's would.

#include "services/bluetooth/protocols/btinet_socket.h"
#include "services/bluetooth/protocols/btlink/btlink_inet.h"

namespace ulmaro::epoc::bt {

// The option families the L2CAP socket answers.
inline constexpr std::uint32_t option_family_link_manager = 0x1011;
inline constexpr std::uint32_t option_family_l2cap = 0x1012;
// The largest packet an L2CAP socket says it takes and gives.
inline constexpr std::uint32_t l2cap_mtu = 1020;

class l2cap_inet_socket final : public btinet_socket {
public:
    using btinet_socket::btinet_socket;

    std::uint64_t get_option(std::uint32_t option_id, std::uint32_t option_family,
        const epoc::socket::guest_range &buffer, std::uint32_t size) override;
    // Completes as soon as any data is buffered; a caller that asked for a full buffer reads 0
    // in its length out-value after a successful read.
    void receive(const epoc::socket::guest_range &buffer, std::optional<epoc::socket::guest_range> received_count,
        std::optional<epoc::socket::guest_range> source, std::uint32_t flags, epoc::notify_info request,
        std::function<void(std::int64_t)> done) override;
};

class l2cap_inet_protocol final : public btstream_inet_protocol<l2cap_inet_socket> {
public:
    using btstream_inet_protocol::btstream_inet_protocol;

    std::u16string name() const override { return u"L2CAP"; }
    std::vector<std::uint32_t> protocol_ids() const override { return {protocol_l2cap}; }
};

}  // namespace ulmaro::epoc::bt
