#pragma once

// RFCOMM over the network: stream sockets carried by host TCP streams, answering RFCOMM's
// options (a free server channel among them).

#include "services/bluetooth/protocols/btinet_socket.h"
#include "services/bluetooth/protocols/btlink/btlink_inet.h"

namespace ulmaro::epoc::bt {

inline constexpr std::uint32_t option_family_rfcomm = 0x1013;
// The RFCOMM option that hands out a free server channel (Bluetooth port).
inline constexpr std::uint32_t option_rfcomm_free_channel = 1;

class rfcomm_inet_socket final : public btinet_socket {
public:
    using btinet_socket::btinet_socket;

    std::uint64_t get_option(std::uint32_t option_id, std::uint32_t option_family,
        const epoc::socket::guest_range &buffer, std::uint32_t size) override;
};

class rfcomm_inet_protocol final : public btstream_inet_protocol<rfcomm_inet_socket> {
public:
    using btstream_inet_protocol::btstream_inet_protocol;

    std::u16string name() const override { return u"RFCOMM"; }
    std::vector<std::uint32_t> protocol_ids() const override { return {protocol_rfcomm}; }
};

}  // namespace ulmaro::epoc::bt
