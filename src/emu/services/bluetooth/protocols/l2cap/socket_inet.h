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

}  // namespace ulmaro::epoc::bt
