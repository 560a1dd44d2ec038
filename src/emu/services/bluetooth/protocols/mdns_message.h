#pragma once

// The bytes of LAN discovery: multicast DNS (RFC 6762) carrying DNS service discovery records
// (RFC 6763). A device is an instance of the service "_ulmaro._udp.local"; its responses (which
// also serve as announcements and goodbyes) carry a PTR, an SRV, a TXT and an A record. This
// file builds queries and responses and splits a received datagram into its questions and
// records. Nothing received is trusted: every read is bounded by the datagram or the record's
// data, and a malformed datagram is dropped silently. Integers on the wire are big-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/bluetooth/protocols/midman.h"

namespace ulmaro::epoc::bt::mdns {

inline constexpr std::uint16_t mdns_port = 5353;
inline constexpr const char *group_address = "224.0.0.251";
inline constexpr const char *service_label = "_ulmaro._udp";
inline constexpr std::size_t receive_buffer_size = 9000;
inline constexpr std::size_t header_size = 12;

inline constexpr std::uint16_t type_a = 1;
inline constexpr std::uint16_t type_ptr = 12;
inline constexpr std::uint16_t type_txt = 16;
inline constexpr std::uint16_t type_srv = 33;
inline constexpr std::uint16_t type_any = 255;
inline constexpr std::uint16_t class_in = 1;
// Cache-flush on records, unicast response wanted on questions.
inline constexpr std::uint16_t class_top_bit = 0x8000;

// The longest chain of compression pointers a name may follow.
inline constexpr int max_name_pointers = 16;
inline constexpr std::size_t max_label_length = 63;

using room_digest = std::array<std::uint8_t, 32>;

struct question {
    std::string name;
    std::uint16_t type = 0;

    bool operator==(const question &) const = default;
};

// One local IPv4 interface; both in network byte order, as the host reports them.
struct interface_address {
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
};

// One record of a received datagram; its data stays in the datagram, found by offset.
struct resource_record {
    std::string name;  // lower case
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    std::size_t data_offset = 0;
    std::uint16_t data_length = 0;
};

// What the local device announces, computed once.
struct local_names {
    std::string instance_name;        // "ULMARO-" and 12 hex digits, ".", service, ".local"
    std::string instance_name_lower;
    std::string service_name;         // "_ulmaro._udp.local"
    std::string host_name;            // "ULMARO-" and 12 hex digits, ".local"
    std::string host_name_lower;
    mdns::room_digest room_digest{};  // SHA-256 of the room string
    device_address address{};
    std::uint16_t port = 0;
};

local_names make_local_names(const device_address &address, const std::string &room, std::uint16_t port);

// Lower-cases the ASCII letters A to Z and nothing else.
std::string to_lower(std::string_view text);

// Appends the name as labels, each piece between dots cut to 63 bytes, ended by a zero byte.
// No compression is ever written.
void write_name(std::vector<std::uint8_t> &out, std::string_view name);

// One query message for the questions (class IN, no unicast-response bit); empty for none.
std::vector<std::uint8_t> build_query(const std::vector<question> &questions);

// A response: the questions echoed, then the PTR, SRV, TXT and A records of the device, all
// with the TTL; the A record carries the interface's address. Cache-flush is set on the last
// three unless the answer goes to a legacy resolver.
std::vector<std::uint8_t> build_response(const local_names &names, std::uint16_t id,
    const std::vector<question> &questions, std::uint32_t ttl, bool legacy_unicast,
    const interface_address &interface);

// Reads the name at the position, bounded by the limit. On success the name is lower case and
// the position moves past it (past the first pointer when one was followed).
std::optional<std::string> read_name(const std::uint8_t *data, std::size_t limit, std::size_t &position);

struct message_header {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t question_count = 0;
    std::uint16_t answer_count = 0;
    std::uint16_t authority_count = 0;
    std::uint16_t additional_count = 0;

    bool is_response() const { return (flags & 0x8000) != 0; }
};

struct received_question {
    mdns::question question;
    bool unicast_response = false;
};

struct parsed_message {
    message_header header;
    std::vector<received_question> questions;
    // Only of a response from port 5353; every A record comes after the others.
    std::vector<resource_record> records;
};

// Splits a datagram; none when it is dropped (too short, or a question that cannot be read).
// Records whose framing fails are all discarded, the questions stay.
std::optional<parsed_message> parse_message(const std::uint8_t *data, std::size_t length,
    std::uint16_t sender_port);

// The strings of a TXT record: valid when "version" is "1", "room" is our digest and
// "address" is six bytes; the address is zero without an accepted one.
struct txt_contents {
    bool valid = false;
    device_address address{};
};

txt_contents read_txt(const std::uint8_t *data, std::size_t length, const room_digest &own_room);

}  // namespace ulmaro::epoc::bt::mdns
