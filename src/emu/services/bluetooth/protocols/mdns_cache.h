#pragma once

// The peer cache of LAN discovery: what other devices' mDNS records said about their instances
// (SRV target and port, TXT validity and device address) and about the addresses of their
// hosts, each with its expiry. It asks for what a usable or possible peer still lacks, drops
// what has expired, and tells its owner through `on_change` when the usable set may have
// changed. Times are milliseconds of the clock it is given (the event loop's time in use).
// Only the discovery's loop thread touches it.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "services/bluetooth/protocols/mdns_discovery.h"
#include "services/bluetooth/protocols/mdns_message.h"

namespace ulmaro::epoc::bt::mdns {

inline constexpr std::size_t max_instances = 64;
// The most addresses kept for one host name.
inline constexpr std::size_t max_addresses_per_host = 8;
// An instance is asked about at most once in this time.
inline constexpr std::uint64_t query_interval_ms = 1000;
// A record this close to its expiry makes the sweep ask for the service again.
inline constexpr std::uint64_t refresh_margin_ms = 30000;

struct instance_record {
    std::string target;  // lower case
    std::uint16_t port = 0;
    bool has_srv = false;
    bool has_txt = false;
    bool txt_valid = false;
    device_address address{};
    std::uint64_t expiry = 0;
    std::uint64_t last_query = 0;
};

// An IPv4 address (network byte order) of a host and its expiry.
using host_record = std::map<std::uint32_t, std::uint64_t>;

class peer_cache {
public:
    using clock = std::function<std::uint64_t()>;
    using query_sender = std::function<void(const std::vector<question> &)>;

    peer_cache(const local_names &names, clock now, query_sender query, std::function<void()> on_change);

    // The record of the instance name, made when asked and there is room; none for this
    // device's own instance and for names outside the service.
    instance_record *get_or_add_instance(const std::string &name, bool create);
    // Applies the records of one datagram (in the parser's order), asks for what is missing
    // and tells the owner when something changed.
    void apply(const std::vector<resource_record> &records, const std::uint8_t *datagram, std::size_t length);
    void query_missing_records();
    // Drops what has expired; asks for the service when something expires soon.
    void sweep();
    std::vector<discovered_peer> discovered_peers() const;
    // Empties the cache without telling the owner.
    void clear();

    std::map<std::string, instance_record> instances;
    std::map<std::string, host_record> hosts;

private:
    bool remove_instance(const std::string &name);

    const local_names &names;
    clock now;
    query_sender query;
    std::function<void()> on_change;
};

}  // namespace ulmaro::epoc::bt::mdns
