#include "services/internet/protocols/inet_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "common/log.h"
#include "common/thread.h"
#include "kernel/error_codes.h"
#include "services/internet/protocols/inet_host_resolver.h"
#include "services/internet/protocols/inet_socket.h"
#include "services/socket/socket_server.h"

namespace ulmaro::epoc::internet {

using epoc::socket::saddress;

namespace {

constexpr std::uint32_t substitute_ipv4_base = 0xC6120000u;   // 198.18.0.0
constexpr std::uint8_t substitute_ipv6_prefix[4] = {0x20, 0x01, 0x0d, 0xb8};

void put_ipv4(saddress &guest, std::uint32_t value) {
    std::memcpy(guest.user_data, &value, 4);
}

std::uint32_t get_ipv4(const saddress &guest) {
    std::uint32_t value = 0;
    std::memcpy(&value, guest.user_data, 4);
    return value;
}

void fill_ipv4(const saddress &guest, std::uint16_t port, sockaddr_storage &host) {
    std::memset(&host, 0, sizeof(host));
    auto *in = reinterpret_cast<sockaddr_in *>(&host);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(get_ipv4(guest));
}

void fill_ipv6(const saddress &guest, std::uint16_t port, sockaddr_storage &host) {
    std::memset(&host, 0, sizeof(host));
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&host);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, guest.user_data, 16);
    std::memcpy(&in6->sin6_flowinfo, guest.user_data + 16, 4);
    std::memcpy(&in6->sin6_scope_id, guest.user_data + 20, 4);
}

}  // namespace

void host_sockaddr_to_guest(const sockaddr *host, saddress &guest, std::uint32_t *length, bool keep_type) {
    std::uint32_t size = 0;
    if (host->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(host);
        guest.family = epoc::socket::family_inet6;
        guest.port = ntohs(in6->sin6_port);
        std::memcpy(guest.user_data, &in6->sin6_addr, 16);
        std::memcpy(guest.user_data + 16, &in6->sin6_flowinfo, 4);
        std::memcpy(guest.user_data + 20, &in6->sin6_scope_id, 4);
        size = epoc::socket::saddress_ipv6_length;
    } else {
        const auto *in = reinterpret_cast<const sockaddr_in *>(host);
        guest.family = epoc::socket::family_inet;
        guest.port = ntohs(in->sin_port);
        put_ipv4(guest, ntohl(in->sin_addr.s_addr));
        size = epoc::socket::saddress_ipv4_length;
    }
    if (length) {
        *length = keep_type ? ((*length & 0xFF000000u) | size) : size;
    }
}

std::int32_t saddress_to_host_sockaddr(const saddress &guest, std::uint32_t default_family, sockaddr_storage &host) {
    if (guest.port > 0xFFFF) {
        return error_too_big;
    }
    const auto port = static_cast<std::uint16_t>(guest.port);
    switch (guest.family) {
    case 0: {
        const saddress any{};
        if (default_family == epoc::socket::family_inet6) {
            fill_ipv6(any, port, host);
        } else {
            fill_ipv4(any, port, host);
        }
        return 0;
    }
    case epoc::socket::family_inet:
        fill_ipv4(guest, port, host);
        return 0;
    case epoc::socket::family_inet6:
        fill_ipv6(guest, port, host);
        return 0;
    default:
        return error_argument;
    }
}

bool saddress_to_host_peer(const saddress &guest, sockaddr_storage &host) {
    const auto port = static_cast<std::uint16_t>(guest.port & 0xFFFF);
    if (guest.family == epoc::socket::family_inet) {
        fill_ipv4(guest, port, host);
        return true;
    }
    if (guest.family == epoc::socket::family_inet6) {
        fill_ipv6(guest, port, host);
        return true;
    }
    return false;
}

bool same_address_bytes(const saddress &a, const saddress &b) {
    if (a.family != b.family) {
        return false;
    }
    const std::size_t count = a.family == epoc::socket::family_inet6 ? 24 : 4;
    return std::memcmp(a.user_data, b.user_data, count) == 0;
}

saddress host_port_mapper::get_guest_address(const sockaddr *real, std::uint16_t port) {
    saddress key;
    host_sockaddr_to_guest(real, key);
    key.port = port;
    const std::lock_guard guard(lock);
    for (const entry &e : entries) {
        if (e.real_address.port == key.port && same_address_bytes(e.real_address, key)) {
            return e.guest_address;
        }
    }
    saddress made{};
    made.family = key.family;
    made.port = 0;
    if (key.family == epoc::socket::family_inet6) {
        std::memcpy(made.user_data, substitute_ipv6_prefix, 4);
        const auto index = static_cast<std::uint32_t>(next_index);
        std::memcpy(made.user_data + 12, &index, 4);
    } else {
        put_ipv4(made, substitute_ipv4_base + static_cast<std::uint32_t>(next_index));
    }
    ++next_index;
    entries.push_back({made, key});
    return made;
}

bool host_port_mapper::get_real_address(saddress &address) {
    const std::lock_guard guard(lock);
    for (const entry &e : entries) {
        if (same_address_bytes(e.guest_address, address)) {
            address = e.real_address;
            return true;
        }
    }
    return false;
}

inet_bridged_protocol::inet_bridged_protocol(kernel_system *kern, bool pre_eka2, std::uint32_t protocol_id,
    std::shared_ptr<host_port_mapper> mapper, std::shared_ptr<libuv::looper> looper)
    : epoc::socket::protocol(pre_eka2)
    , looper(std::move(looper))
    , kernel(kern)
    , protocol_id(protocol_id)
    , port_mapper(mapper ? std::move(mapper) : std::make_shared<host_port_mapper>()) {}

inet_bridged_protocol::~inet_bridged_protocol() {
    // The sockets made here went first and posted the closes of their handles; the loop's
    // callbacks for those handles take the kernel's lock, so the kernel may go only once they
    // have run. The looper outlives the kernel: a later system's sockets run on it too.
    if (looper && !looper->drain()) {
        LOG_WARN(service_internet, "The event loop did not finish the closed sockets' work in time");
    }
}

std::u16string inet_bridged_protocol::name() const {
    return protocol_id == protocol_tcp ? u"tcp" : u"udp";
}

std::vector<std::uint32_t> inet_bridged_protocol::family_ids() const {
    return {epoc::socket::family_inet, epoc::socket::family_inet6};
}

std::uint32_t inet_bridged_protocol::sock_type() const {
    return protocol_id == protocol_tcp ? epoc::socket::socket_type_stream : epoc::socket::socket_type_datagram;
}

std::int32_t inet_bridged_protocol::message_size() const {
    return protocol_id == protocol_tcp ? 0 : 65507;
}

std::unique_ptr<epoc::socket::host_resolver> inet_bridged_protocol::make_host_resolver(std::uint32_t family,
    std::uint32_t protocol_number) {
    return std::make_unique<inet_host_resolver>(this, family, protocol_number);
}

std::unique_ptr<epoc::socket::socket> inet_bridged_protocol::make_socket(std::uint32_t family,
    std::uint32_t protocol_number, epoc::socket::socket_type type) {
    auto made = std::make_unique<inet_socket>(this);
    if (!made->open(family, protocol_number, type)) {
        last_refusal = made->refused_for_descriptors() ? error_no_memory : error_not_supported;
        return nullptr;
    }
    return made;
}

void inet_bridged_protocol::initialize_looper() {
    if (looper->loop_thread) {
        return;
    }
    looper->start_callback = [] { common::set_thread_priority(3); };
    looper->start();
}

void add_internet_stack_protocols(service::socket_server *server, bool pre_eka2) {
    auto mapper = std::make_shared<host_port_mapper>();
    for (const std::uint32_t id : {protocol_tcp, protocol_udp}) {
        if (!server->add_protocol(std::make_unique<inet_bridged_protocol>(server->get_kernel(), pre_eka2, id, mapper))) {
            LOG_ERROR(service_internet, "Failed to add INET bridged protocol");
        }
    }
}

}  // namespace ulmaro::epoc::internet
