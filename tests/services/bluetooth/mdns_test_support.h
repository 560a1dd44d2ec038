/*
 * Builds mDNS packets field by field in network byte order. The record helpers encode the data of
 * one record, and response() puts a header before the records and writes each record's length from
 * its data. Names go through the library's own write_name, so they are encoded as the code under
 * test encodes them.
 */
#pragma once

// Hand-made mDNS messages for the discovery tests: records and responses written byte by
// byte, so a test can say exactly what a peer sent.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "services/bluetooth/protocols/mdns_message.h"

namespace ulmaro::test::mdns {

using bytes = std::vector<std::uint8_t>;

// High byte first: 0x8400 becomes 84 00.
inline void put16(bytes &out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void put32(bytes &out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}

inline bytes name_bytes(const std::string &name) {
    bytes out;
    epoc::bt::mdns::write_name(out, name);
    return out;
}

struct record {
    std::string name;
    std::uint16_t type = 0;
    std::uint32_t ttl = 120;
    bytes data;
    // Class IN with mDNS's cache-flush bit on top. ptr() passes a plain 1, since several hosts may
    // share one service name.
    std::uint16_t klass = 0x8001;
};

inline record ptr(const std::string &service, const std::string &instance, std::uint32_t ttl = 120) {
    return {service, epoc::bt::mdns::type_ptr, ttl, name_bytes(instance), 1};
}

inline record srv(const std::string &instance, std::uint16_t port, const std::string &target, std::uint32_t ttl = 120) {
    // Priority and weight, both zero, come before the port.
    bytes data{0, 0, 0, 0};
    put16(data, port);
    const bytes target_bytes = name_bytes(target);
    data.insert(data.end(), target_bytes.begin(), target_bytes.end());
    return {instance, epoc::bt::mdns::type_srv, ttl, data};
}

// The length byte counts key, '=' and value: a one-byte key with a two-byte value gives 4. Key and
// value together must stay within 254 bytes, or the length wraps.
inline bytes txt_string(const std::string &key, const bytes &value) {
    bytes out(1 + key.size());
    out[0] = static_cast<std::uint8_t>(key.size() + 1 + value.size());
    std::copy(key.begin(), key.end(), out.begin() + 1);
    out.push_back('=');
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Takes strings already encoded by txt_string, joined end to end.
inline record txt(const std::string &instance, const bytes &strings, std::uint32_t ttl = 120) {
    return {instance, epoc::bt::mdns::type_txt, ttl, strings};
}

inline record a(const std::string &host, std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3,
    std::uint32_t ttl = 120) {
    return {host, epoc::bt::mdns::type_a, ttl, bytes{a0, a1, a2, a3}};
}

// A response (QR and AA set) with the records as answers.
inline bytes response(const std::vector<record> &records, std::uint16_t id = 0) {
    bytes out;
    put16(out, id);
    put16(out, 0x8400);
    // Counts in header order: no questions, the answers, no authority and no additional records.
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(records.size()));
    put16(out, 0);
    put16(out, 0);
    for (const record &r : records) {
        const bytes owner = name_bytes(r.name);
        out.insert(out.end(), owner.begin(), owner.end());
        put16(out, r.type);
        put16(out, r.klass);
        put32(out, r.ttl);
        put16(out, static_cast<std::uint16_t>(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

}  // namespace ulmaro::test::mdns
