#include "services/internet/protocols/inet_host_resolver.h"

#include <unistd.h>

#include <cstddef>

#include "common/cvt.h"
#include "common/ip_address.h"
#include "common/log.h"
#include "config/state.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "services/internet/protocols/inet_protocol.h"

namespace ulmaro::epoc::internet {

using epoc::socket::name_entry;
using epoc::socket::saddress;

inet_host_resolver::inet_host_resolver(inet_bridged_protocol *protocol, std::uint32_t family,
    std::uint32_t protocol_id)
    : protocol(protocol)
    , family(family)
    , protocol_id(protocol_id) {}

inet_host_resolver::~inet_host_resolver() {
    release_results();
}

void inet_host_resolver::release_results() {
    if (results) {
        freeaddrinfo(results);
    }
    results = nullptr;
    next_result = nullptr;
}

std::u16string inet_host_resolver::get_host_name() {
    char name[256] = {};
    if (gethostname(name, 255) != 0 || name[0] == '\0') {
        return u"localhost";
    }
    return common::utf8_to_utf16(name);
}

void inet_host_resolver::get_by_address(const saddress &, const epoc::socket::guest_range &,
    epoc::notify_info request) {
    LOG_WARN(service_internet, "Get host by address stubbed to not found");
    request.complete(error_not_supported);
}

bool inet_host_resolver::write_result(const addrinfo *result, const epoc::socket::guest_range &entry) {
    const std::optional<std::uint32_t> word = entry.read_value<std::uint32_t>(offsetof(name_entry, address_length_word));
    if (!word) {
        return false;
    }
    std::uint32_t length = *word;
    saddress address;
    host_sockaddr_to_guest(result->ai_addr, address, &length, true);
    if (has_mapped_port) {
        address = protocol->port_mapper->get_guest_address(result->ai_addr, mapped_port);
    }
    return entry.write_value(length, offsetof(name_entry, address_length_word))
        && entry.write_value(address, offsetof(name_entry, address))
        && entry.write_value(std::uint32_t{0}, offsetof(name_entry, flags));
}

void inet_host_resolver::get_by_name(const epoc::socket::guest_range &entry, epoc::notify_info request) {
    const std::optional<std::uint32_t> word = entry.read_value<std::uint32_t>(offsetof(name_entry, name_length_word));
    const std::uint32_t units = word ? (*word & 0xFFFFFF) : 0;
    if (!word || units > epoc::socket::name_entry_name_capacity) {
        request.complete(error_argument);
        return;
    }
    std::u16string name(units, u'\0');
    if (!entry.read(offsetof(name_entry, name), name.data(), units * 2)) {
        request.complete(error_argument);
        return;
    }
    // A name that is not well-formed text names no host.
    if (!common::is_well_formed_utf16(name)) {
        LOG_WARN(service_internet, "Get address by name: the name is no host name");
        request.complete(error_not_found);
        return;
    }
    std::string host = common::utf16_to_utf8(name);
    has_mapped_port = false;
    config::state *conf = protocol->kernel ? protocol->kernel->get_config() : nullptr;
    if (conf) {
        if (const std::optional<config::host_address> target = conf->find_host(host)) {
            host = target->host;
            mapped_port = target->port;
            has_mapped_port = target->has_port;
        }
    }
    release_results();
    addrinfo hints{};
    hints.ai_family = family == epoc::socket::family_inet6 ? AF_INET6 : AF_INET;
    if (protocol_id == protocol_udp) {
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
    } else {
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
    }
    if (common::is_ip_address(host)) {
        hints.ai_flags |= AI_NUMERICHOST;
    }
    addrinfo *found = nullptr;
    const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        LOG_ERROR(service_internet, "Get address by name failed with code {}", code);
        request.complete(error_general);
        return;
    }
    if (!found || !found->ai_addr) {
        LOG_ERROR(service_internet, "Address retrieve is not fullfilled!");
        if (found) {
            freeaddrinfo(found);
        }
        request.complete(error_not_found);
        return;
    }
    if (!write_result(found, entry)) {
        freeaddrinfo(found);
        request.complete(error_argument);
        return;
    }
    results = found;
    next_result = found->ai_next;
    request.complete(0);
}

void inet_host_resolver::next(const epoc::socket::guest_range &entry, epoc::notify_info request) {
    if (!next_result) {
        request.complete(error_eof);
        return;
    }
    const addrinfo *current = next_result;
    if (!write_result(current, entry)) {
        request.complete(error_argument);
        return;
    }
    next_result = current->ai_next;
    request.complete(0);
}

}  // namespace ulmaro::epoc::internet
