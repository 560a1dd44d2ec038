/*
 * Builds and parses the multicast DNS messages by which devices on one network find each other.
 * make_local_names prepares the names and the room digest once, and build_query and build_response
 * write whole messages into a byte vector through the small put helpers. In the other direction
 * parse_message walks a datagram with one moving offset, reads names through read_name and leaves
 * record data in the caller's buffer, noted by offset. read_txt takes the data of a TXT record and
 * tells whether the peer shares the room. No state is kept between calls.
 */
#include "services/bluetooth/protocols/mdns_message.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <mbedtls/sha256.h>

namespace ulmaro::epoc::bt::mdns {

namespace {

void put16(std::vector<std::uint8_t> &out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

std::uint16_t get16(const std::uint8_t *at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

std::uint32_t get32(const std::uint8_t *at) {
    return (static_cast<std::uint32_t>(get16(at)) << 16) | get16(at + 2);
}

void put_header(std::vector<std::uint8_t> &out, std::uint16_t id, std::uint16_t flags, std::size_t questions,
    std::uint16_t answers) {
    put16(out, id);
    put16(out, flags);
    put16(out, static_cast<std::uint16_t>(questions));
    put16(out, answers);
    // The authority and additional counts stay zero, since everything written here is a question
    // or an answer.
    put16(out, 0);
    put16(out, 0);
}

void put_questions(std::vector<std::uint8_t> &out, const std::vector<question> &questions) {
    for (const question &q : questions) {
        write_name(out, q.name);
        put16(out, q.type);
        put16(out, class_in);
    }
}

// Writes the owner, type, class and TTL, then the data the writer appends, then patches the
// data length in.
template <typename F>
void put_record(std::vector<std::uint8_t> &out, std::string_view owner, std::uint16_t type, std::uint16_t klass,
    std::uint32_t ttl, F &&write_data) {
    write_name(out, owner);
    put16(out, type);
    put16(out, klass);
    put32(out, ttl);
    const std::size_t length_at = out.size();
    // Two placeholder bytes hold the length field, because the size of the data is known only once
    // write_data has run. The later subtraction of 2 leaves the field itself out: with length_at
    // 40 and the vector ending at 56, the length is 14.
    put16(out, 0);
    write_data();
    const std::size_t length = out.size() - length_at - 2;
    out[length_at] = static_cast<std::uint8_t>(length >> 8);
    out[length_at + 1] = static_cast<std::uint8_t>(length);
}

void put_string(std::vector<std::uint8_t> &out, std::string_view key, const std::uint8_t *value, std::size_t size) {
    // The leading byte counts the key, the equals sign and the value together: "version=1" gives 7
    // + 1 + 1 = 9.
    out.push_back(static_cast<std::uint8_t>(key.size() + 1 + size));
    out.insert(out.end(), key.begin(), key.end());
    out.push_back('=');
    out.insert(out.end(), value, value + size);
}

}  // namespace

std::string to_lower(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

local_names make_local_names(const device_address &address, const std::string &room, std::uint16_t port) {
    char label[32];
    std::snprintf(label, sizeof(label), "ULMARO-%02x%02x%02x%02x%02x%02x", address[0], address[1], address[2],
        address[3], address[4], address[5]);
    local_names names;
    // Names read from the network come back in lower case, so the lower-case copies made here can
    // be compared with them directly; the mixed-case ones are what goes on the wire.
    names.service_name = to_lower(std::string(service_label) + ".local");
    names.instance_name = std::string(label) + "." + service_label + ".local";
    names.instance_name_lower = to_lower(names.instance_name);
    names.host_name = std::string(label) + ".local";
    names.host_name_lower = to_lower(names.host_name);
    // The last argument 0 selects SHA-256 rather than SHA-224, which fills all 32 bytes of the
    // digest. Peers see this digest and not the room string.
    mbedtls_sha256_ret(reinterpret_cast<const unsigned char *>(room.data()), room.size(), names.room_digest.data(), 0);
    names.address = address;
    names.port = port;
    return names;
}

void write_name(std::vector<std::uint8_t> &out, std::string_view name) {
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            dot = name.size();
        }
        // "a.local" becomes 1, 'a', 5, 'local', 0. The start moves on from the dot and not from
        // the cut, so the tail of an overlong label is dropped instead of becoming a label of its
        // own.
        const std::size_t length = std::min(dot - start, max_label_length);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
            name.begin() + static_cast<std::ptrdiff_t>(start + length));
        start = dot + 1;
    }
    out.push_back(0);
}

std::vector<std::uint8_t> build_query(const std::vector<question> &questions) {
    std::vector<std::uint8_t> out;
    if (questions.empty()) {
        return out;
    }
    put_header(out, 0, 0, questions.size(), 0);
    put_questions(out, questions);
    return out;
}

std::vector<std::uint8_t> build_response(const local_names &names, std::uint16_t id,
    const std::vector<question> &questions, std::uint32_t ttl, bool legacy_unicast,
    const interface_address &interface) {
    std::vector<std::uint8_t> out;
    out.reserve(256);
    // 0x8400 is the response bit with the authoritative-answer bit. The 4 has to equal the number
    // of put_record calls below, as a receiver reads exactly that many answers.
    put_header(out, id, 0x8400, questions.size(), 4);
    put_questions(out, questions);
    // The PTR record goes without the cache-flush bit because its name is the service's, which
    // other devices answer for too; flushing would make listeners forget them. The other three
    // records belong to this device alone.
    const std::uint16_t flushed = legacy_unicast ? class_in : static_cast<std::uint16_t>(class_in | class_top_bit);

    put_record(out, names.service_name, type_ptr, class_in, ttl, [&] { write_name(out, names.instance_name); });
    put_record(out, names.instance_name, type_srv, flushed, ttl, [&] {
        // SRV data starts with priority and weight, both zero, before the port and the host.
        put16(out, 0);
        put16(out, 0);
        put16(out, names.port);
        write_name(out, names.host_name);
    });
    put_record(out, names.instance_name, type_txt, flushed, ttl, [&] {
        static constexpr std::uint8_t version[] = {'1'};
        put_string(out, "version", version, sizeof(version));
        put_string(out, "room", names.room_digest.data(), names.room_digest.size());
        put_string(out, "address", names.address.data(), names.address.size());
    });
    put_record(out, names.host_name, type_a, flushed, ttl, [&] {
        // The address is already in network byte order, so its bytes are copied as they lie in
        // memory.
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(&interface.address);
        out.insert(out.end(), bytes, bytes + 4);
    });
    return out;
}

// Follows labels and compression pointers until a zero byte ends the name. The position changes
// only on success, so a caller sees it untouched after a failure.
std::optional<std::string> read_name(const std::uint8_t *data, std::size_t limit, std::size_t &position) {
    std::string name;
    std::size_t at = position;
    int pointers = 0;
    std::optional<std::size_t> saved_end;
    while (at < limit) {
        const std::uint8_t b = data[at];
        if (b >= 0xC0) {
            // A pointer needs its second byte inside the limit. Counting the pointers ends a loop
            // of pointers that lead back to each other.
            if (at + 1 >= limit || ++pointers > max_name_pointers) {
                return std::nullopt;
            }
            // Only the first pointer decides where the caller goes on: for one at offset 40 that
            // is 42, wherever the chain leads.
            if (!saved_end) {
                saved_end = at + 2;
            }
            // The low 14 bits are an offset from the start of the message: bytes C0 0C lead to 12,
            // the first byte after the header.
            at = (static_cast<std::size_t>(b & 0x3F) << 8) | data[at + 1];
            continue;
        }
        // Lengths from 0x40 to 0xBF have a reserved form, neither a plain label nor a pointer.
        if (b >= 0x40) {
            return std::nullopt;
        }
        if (b == 0) {
            position = saved_end ? *saved_end : at + 1;
            return to_lower(name);
        }
        if (at + 1 + b > limit || name.size() + b > 255) {
            return std::nullopt;
        }
        if (!name.empty()) {
            name.push_back('.');
        }
        name.append(reinterpret_cast<const char *>(data + at + 1), b);
        at += 1 + b;
    }
    return std::nullopt;
}

std::optional<parsed_message> parse_message(const std::uint8_t *data, std::size_t length,
    std::uint16_t sender_port) {
    length = std::min(length, receive_buffer_size);
    if (length < header_size) {
        return std::nullopt;
    }
    parsed_message message;
    message_header &h = message.header;
    h.id = get16(data);
    h.flags = get16(data + 2);
    h.question_count = get16(data + 4);
    h.answer_count = get16(data + 6);
    h.authority_count = get16(data + 8);
    h.additional_count = get16(data + 10);

    std::size_t at = header_size;
    for (std::uint32_t i = 0; i < h.question_count; i++) {
        std::optional<std::string> name = read_name(data, length, at);
        // A successful read_name leaves the position at or below the length, so this subtraction
        // cannot wrap.
        if (!name || length - at < 4) {
            return std::nullopt;
        }
        const std::uint16_t type = get16(data + at);
        const std::uint16_t klass = get16(data + at + 2);
        at += 4;
        // The top bit is masked off before the class is compared. A question of another class is
        // skipped, but its bytes are consumed already, so the next one still starts at the right
        // place.
        if ((klass & ~class_top_bit) != class_in) {
            continue;
        }
        message.questions.push_back({{std::move(*name), type}, (klass & class_top_bit) != 0});
    }

    if (!h.is_response() || sender_port != mdns_port) {
        return message;
    }
    // The sum is made in 32 bits: three counts of 65535 give 196605, which 16 bits could not hold.
    const std::uint32_t count = static_cast<std::uint32_t>(h.answer_count) + h.authority_count + h.additional_count;
    std::vector<resource_record> records;
    for (std::uint32_t i = 0; i < count; i++) {
        std::optional<std::string> name = read_name(data, length, at);
        // Ten bytes follow a name: type 2, class 2, TTL 4 and data length 2.
        if (!name || length - at < 10) {
            // The records reach the message only at the end, so returning here gives the questions
            // with no records at all.
            return message;
        }
        resource_record record;
        record.name = std::move(*name);
        record.type = get16(data + at);
        const std::uint16_t klass = get16(data + at + 2);
        record.ttl = get32(data + at + 4);
        record.data_length = get16(data + at + 8);
        record.data_offset = at + 10;
        if (record.data_length > length - record.data_offset) {
            return message;
        }
        at = record.data_offset + record.data_length;
        if ((klass & ~class_top_bit) != class_in) {
            continue;
        }
        records.push_back(std::move(record));
    }
    // The partition is stable, so within the A records and within the others the order of the
    // datagram is kept.
    std::stable_partition(records.begin(), records.end(), [](const resource_record &r) { return r.type != type_a; });
    message.records = std::move(records);
    return message;
}

txt_contents read_txt(const std::uint8_t *data, std::size_t length, const room_digest &own_room) {
    bool version = false;
    bool room = false;
    bool address = false;
    txt_contents contents;
    std::size_t at = 0;
    while (at < length) {
        const std::size_t size = data[at];
        // A string that claims more bytes than remain ends the reading; what was accepted before
        // it still counts.
        if (at + 1 + size > length) {
            break;
        }
        const std::string_view string(reinterpret_cast<const char *>(data + at + 1), size);
        at += 1 + size;
        // The split is at the first equals sign, so a binary value such as the digest may itself
        // hold the byte 0x3D.
        const std::size_t equals = string.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key = to_lower(string.substr(0, equals));
        const std::string_view value = string.substr(equals + 1);
        if (key == "version") {
            // A repeated "version" or "room" replaces the earlier verdict, so the last one
            // decides.
            version = value == "1";
        } else if (key == "room") {
            room = value.size() == own_room.size() && std::memcmp(value.data(), own_room.data(), own_room.size()) == 0;
        } else if (key == "address" && value.size() == contents.address.size()) {
            std::memcpy(contents.address.data(), value.data(), value.size());
            address = true;
        }
    }
    contents.valid = version && room && address;
    return contents;
}

}  // namespace ulmaro::epoc::bt::mdns
