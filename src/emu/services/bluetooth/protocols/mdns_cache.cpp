/*
 * Turns the records of received mDNS datagrams into a list of peers the guest can connect to. A
 * peer is built up in steps: PTR, SRV or TXT make an instance, SRV links it to a host name, and A
 * records give that host its addresses. apply takes in a datagram and then asks for the missing
 * steps, sweep ages the two maps, and discovered_peers joins them through the SRV target.
 * Instances and hosts expire separately, so the reader checks both times again.
 */
#include "services/bluetooth/protocols/mdns_cache.h"

#include <algorithm>
#include <cstring>

#include <netinet/in.h>

namespace ulmaro::epoc::bt::mdns {

// Only a reference to the names is kept, so they must outlive the cache.
peer_cache::peer_cache(const local_names &names, clock now, query_sender query, std::function<void()> on_change)
    : names(names)
    , now(std::move(now))
    , query(std::move(query))
    , on_change(std::move(on_change)) {}

instance_record *peer_cache::get_or_add_instance(const std::string &name, bool create) {
    if (name == names.instance_name_lower) {
        return nullptr;
    }
    const std::string &service = names.service_name;
    // The name must be strictly longer than the service, which keeps the index of the dot in
    // range. With service "ab", "x.ab" has its dot at 4 - 2 - 1 = 1 and passes, while "xab" has
    // 'x' at 0 and is refused.
    if (name.size() <= service.size() || name.compare(name.size() - service.size(), service.size(), service) != 0 ||
        name[name.size() - service.size() - 1] != '.') {
        return nullptr;
    }
    if (auto found = instances.find(name); found != instances.end()) {
        return &found->second;
    }
    // A full cache still finds and updates the instances it has; only new names are turned away.
    if (!create || instances.size() >= max_instances) {
        return nullptr;
    }
    return &instances[name];
}

// Tells whether there was anything to remove, so a repeated goodbye does not count as a change.
// The host's addresses stay until the next sweep finds no instance naming them.
bool peer_cache::remove_instance(const std::string &name) {
    return instances.erase(name) != 0;
}

void peer_cache::apply(const std::vector<resource_record> &records, const std::uint8_t *datagram,
    std::size_t length) {
    const std::uint64_t time = now();
    bool changed = false;
    for (const resource_record &record : records) {
        const std::uint8_t *data = datagram + record.data_offset;
        const std::size_t data_end = record.data_offset + record.data_length;
        // A record whose data runs past the datagram is skipped alone; the others still count.
        if (data_end > length) {
            continue;
        }
        // Seconds become milliseconds in 64 bits, so a large TTL does not wrap. A TTL of 120
        // received at 5000 expires at 125000.
        const std::uint64_t expiry = time + static_cast<std::uint64_t>(record.ttl) * 1000;
        switch (record.type) {
        case type_ptr: {
            if (record.name != names.service_name) {
                break;
            }
            std::size_t at = record.data_offset;
            // The whole datagram is passed because a DNS name may point back to bytes before its
            // own record.
            const std::optional<std::string> instance = read_name(datagram, data_end, at);
            if (!instance) {
                break;
            }
            if (record.ttl == 0) {
                changed |= remove_instance(*instance);
            } else if (instance_record *found = get_or_add_instance(*instance, true)) {
                // The later time wins, as PTR, SRV and TXT share one expiry and a shorter TTL must
                // not cut it. No change is reported, since a new instance without SRV and TXT is
                // not listed yet.
                found->expiry = std::max(found->expiry, expiry);
            }
            break;
        }
        case type_srv: {
            // Priority, weight and port take two bytes each, and the target name follows at offset
            // 6.
            if (record.data_length < 6) {
                break;
            }
            std::size_t at = record.data_offset + 6;
            const std::optional<std::string> target = read_name(datagram, data_end, at);
            if (!target) {
                break;
            }
            if (record.ttl == 0) {
                changed |= remove_instance(record.name);
                break;
            }
            instance_record *found = get_or_add_instance(record.name, true);
            if (!found) {
                break;
            }
            // The port is big-endian: bytes 0x13 and 0x89 give 5001.
            const std::uint16_t port = static_cast<std::uint16_t>((data[4] << 8) | data[5]);
            changed |= !found->has_srv || found->port != port || found->target != *target;
            found->has_srv = true;
            found->port = port;
            found->target = *target;
            found->expiry = std::max(found->expiry, expiry);
            break;
        }
        case type_txt: {
            // A goodbye must not create an entry for an unknown name, so creation depends on the
            // TTL.
            instance_record *found = get_or_add_instance(record.name, record.ttl > 0);
            if (!found) {
                break;
            }
            if (record.ttl == 0) {
                changed |= remove_instance(record.name);
                break;
            }
            const txt_contents txt = read_txt(data, record.data_length, names.room_digest);
            changed |= !found->has_txt || found->txt_valid != txt.valid || found->address != txt.address;
            // Set even when the contents are not valid, which stops query_missing_records from
            // asking for the same TXT again.
            found->has_txt = true;
            found->txt_valid = txt.valid;
            found->address = txt.address;
            found->expiry = std::max(found->expiry, expiry);
            break;
        }
        case type_a: {
            if (record.data_length != 4) {
                break;
            }
            std::uint32_t address = 0;
            // Copied without conversion, so the map key stays in network byte order.
            std::memcpy(&address, data, 4);
            if (record.ttl == 0) {
                if (auto host = hosts.find(record.name); host != hosts.end()) {
                    changed |= host->second.erase(address) != 0;
                }
                break;
            }
            // Addresses are kept only for hosts that an SRV already named. One that comes before
            // its SRV is dropped and asked for again below.
            const bool named = std::any_of(instances.begin(), instances.end(),
                [&](const auto &entry) { return entry.second.target == record.name; });
            if (!named) {
                break;
            }
            host_record &host = hosts[record.name];
            const bool known = host.find(address) != host.end();
            // A host's addresses are outside input too: a few are kept, as instances are.
            if (!known && host.size() >= max_addresses_per_host) {
                break;
            }
            changed |= !known;
            // Here the newest TTL replaces the old expiry, even when it is shorter.
            host[address] = expiry;
            break;
        }
        default:
            break;
        }
    }
    query_missing_records();
    if (changed) {
        on_change();
    }
}

void peer_cache::query_missing_records() {
    const std::uint64_t time = now();
    std::vector<question> questions;
    // Stamps the record when it says yes, so it must be the last condition tested. An instance
    // asked at 5000 is refused at 5900 and asked again from 6000; SRV, TXT and A questions share
    // this one limit.
    const auto due = [&](instance_record &record) {
        if (time - record.last_query < query_interval_ms) {
            return false;
        }
        record.last_query = time;
        return true;
    };
    for (auto &[name, record] : instances) {
        if (!record.has_srv) {
            if (due(record)) {
                questions.push_back({name, type_srv});
                // Both questions go out under one stamp; a second call to due would refuse the
                // TXT.
                if (!record.has_txt) {
                    questions.push_back({name, type_txt});
                }
            }
        } else if (!record.txt_valid) {
            if (!record.has_txt && due(record)) {
                questions.push_back({name, type_txt});
            }
        } else {
            // May add an empty host entry, which sweep removes once no instance names it.
            const host_record &host = hosts[record.target];
            if (host.empty() && due(record)) {
                questions.push_back({record.target, type_a});
            }
        }
    }
    if (!questions.empty()) {
        query(questions);
    }
}

// Instances go first, so that a host which loses its last instance is dropped in the same pass.
void peer_cache::sweep() {
    const std::uint64_t time = now();
    bool refresh = false;
    bool changed = false;
    for (auto it = instances.begin(); it != instances.end();) {
        if (it->second.expiry <= time) {
            it = instances.erase(it);
            changed = true;
        } else {
            // Cannot wrap, as expired entries took the other branch. With expiry 120000, a sweep
            // at 90000 has 30000 left and stays quiet; one at 100000 has 20000 left and asks.
            refresh |= it->second.expiry - time < refresh_margin_ms;
            ++it;
        }
    }
    for (auto host = hosts.begin(); host != hosts.end();) {
        for (auto address = host->second.begin(); address != host->second.end();) {
            if (address->second <= time) {
                address = host->second.erase(address);
                changed = true;
            } else {
                refresh |= address->second - time < refresh_margin_ms;
                ++address;
            }
        }
        const bool named = std::any_of(instances.begin(), instances.end(),
            [&](const auto &entry) { return entry.second.target == host->first; });
        host = named ? std::next(host) : hosts.erase(host);
    }
    if (refresh) {
        query({{names.service_name, type_ptr}});
    }
    if (changed) {
        on_change();
    }
}

std::vector<discovered_peer> peer_cache::discovered_peers() const {
    const std::uint64_t time = now();
    std::vector<discovered_peer> peers;
    for (const auto &[name, record] : instances) {
        // Expiry is tested here as well because a record can run out between two sweeps. Port 0
        // cannot be connected to.
        if (!record.has_srv || !record.txt_valid || record.port == 0 || record.expiry <= time) {
            continue;
        }
        const auto host = hosts.find(record.target);
        if (host == hosts.end()) {
            continue;
        }
        for (const auto &[address, expiry] : host->second) {
            if (expiry <= time) {
                continue;
            }
            discovered_peer peer;
            peer.address.family = epoc::socket::family_inet;
            peer.address.port = record.port;
            // The guest form the internet family gives every IPv4 address.
            const std::uint32_t value = ntohl(address);
            std::memcpy(peer.address.user_data, &value, 4);
            peer.device_address = record.address;
            peers.push_back(peer);
        }
    }
    return peers;
}

void peer_cache::clear() {
    instances.clear();
    hosts.clear();
}

}  // namespace ulmaro::epoc::bt::mdns
