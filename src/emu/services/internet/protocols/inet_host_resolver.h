#pragma once

// Host names to guest addresses through the host's own resolver, after the configuration's
// host table had its say: a name the table sends to a host and port resolves to a substitute
// address that connect and send turn back into that host and port.

#include <cstdint>

#include <netdb.h>

#include "services/socket/socket.h"

namespace ulmaro::epoc::internet {

class inet_bridged_protocol;

class inet_host_resolver final : public epoc::socket::host_resolver {
public:
    inet_host_resolver(inet_bridged_protocol *protocol, std::uint32_t family, std::uint32_t protocol_id);
    ~inet_host_resolver() override;

    std::u16string get_host_name() override;
    bool set_host_name(const std::u16string &) override { return true; }
    void get_by_address(const epoc::socket::saddress &address, const epoc::socket::guest_range &entry,
        epoc::notify_info request) override;
    void get_by_name(const epoc::socket::guest_range &entry, epoc::notify_info request) override;
    void next(const epoc::socket::guest_range &entry, epoc::notify_info request) override;

private:
    void release_results();
    // False when the entry cannot be written.
    bool write_result(const addrinfo *result, const epoc::socket::guest_range &entry);

    inet_bridged_protocol *protocol;
    std::uint32_t family;
    std::uint32_t protocol_id;
    addrinfo *results = nullptr;
    addrinfo *next_result = nullptr;
    std::uint16_t mapped_port = 0;
    bool has_mapped_port = false;
};

}  // namespace ulmaro::epoc::internet
