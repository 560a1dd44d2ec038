#pragma once

// The internet family: one protocol object for TCP and one for UDP, sharing the looper that
// runs their host sockets and the mapper of substitute addresses that lets the host table of
// the configuration send a name to another host and port. Also the conversions between guest
// socket addresses and host ones.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/socket.h>

#include "looper/looper.h"
#include "kernel/error_codes.h"
#include "services/socket/protocol.h"

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::service {
class socket_server;
}

namespace ulmaro::epoc::internet {

inline constexpr std::uint32_t protocol_tcp = 6;
inline constexpr std::uint32_t protocol_udp = 17;

// The guest address of a host one; the length word (12 or 32) when asked, with `keep_type`
// keeping its top 8 bits.
void host_sockaddr_to_guest(const sockaddr *host, epoc::socket::saddress &guest, std::uint32_t *length = nullptr,
    bool keep_type = false);
// For binding: -40 for a port above 65535, family 0 becomes the any-address of the default
// family, -6 for a family that is not internet; 0 otherwise.
std::int32_t saddress_to_host_sockaddr(const epoc::socket::saddress &guest, std::uint32_t default_family,
    sockaddr_storage &host);
// For connect and send: the low 16 bits of the port; false for a family that is not internet.
bool saddress_to_host_peer(const epoc::socket::saddress &guest, sockaddr_storage &host);
// The compared bytes: 4 for IPv4, 24 for IPv6 (address, flow label, scope id).
bool same_address_bytes(const epoc::socket::saddress &a, const epoc::socket::saddress &b);

// Substitute addresses in 198.18.0.0/15 and 2001:db8::/32, one per (real address, configured
// port) pair; entries only grow.
class host_port_mapper {
public:
    epoc::socket::saddress get_guest_address(const sockaddr *real, std::uint16_t port);
    // Replaces a substitute address (any port) by its real address and configured port.
    bool get_real_address(epoc::socket::saddress &address);

private:
    struct entry {
        epoc::socket::saddress guest_address;
        epoc::socket::saddress real_address;
    };
    std::vector<entry> entries;
    std::mutex lock;
    std::int32_t next_index = 1;
};

class inet_bridged_protocol final : public epoc::socket::protocol {
public:
    inet_bridged_protocol(kernel_system *kern, bool pre_eka2, std::uint32_t protocol_id,
        std::shared_ptr<host_port_mapper> mapper = nullptr,
        std::shared_ptr<libuv::looper> looper = libuv::default_looper);
    ~inet_bridged_protocol() override;

    std::u16string name() const override;
    std::vector<std::uint32_t> family_ids() const override;
    std::vector<std::uint32_t> protocol_ids() const override { return {protocol_id}; }
    std::uint32_t version() const override { return 0x10000; }
    std::uint32_t byte_order() const override { return 0; }
    std::uint32_t sock_type() const override;
    std::int32_t message_size() const override;
    std::unique_ptr<epoc::socket::host_resolver> make_host_resolver(std::uint32_t family,
        std::uint32_t protocol_number) override;
    std::unique_ptr<epoc::socket::socket> make_socket(std::uint32_t family, std::uint32_t protocol_number,
        epoc::socket::socket_type type) override;
    std::unique_ptr<epoc::socket::net_database> make_net_database(std::uint32_t, std::uint32_t) override {
        return nullptr;
    }
    // -4 when the last socket was refused for the host descriptors it would take, else -5.
    std::int32_t refusal_code() const override { return last_refusal; }

    // Starts the looper's thread, at raised priority, unless it was started before.
    void initialize_looper();

    std::shared_ptr<libuv::looper> looper;
    kernel_system *kernel;
    std::uint32_t protocol_id;
    std::shared_ptr<host_port_mapper> port_mapper;
    std::int32_t last_refusal = error_not_supported;
};

void add_internet_stack_protocols(service::socket_server *server, bool pre_eka2);

}  // namespace ulmaro::epoc::internet
