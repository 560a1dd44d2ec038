#pragma once

// The guest records the telephony server writes and reads. Every record starts zeroed: the
// server never hands the guest bytes it did not set.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ulmaro::service {

// A modifiable 16-bit buffer descriptor of N units in guest layout: type 3 and the length in
// the first word, the maximum in the second, then the units.
template <std::size_t N>
struct etel_buf16 {
    std::uint32_t header = 3u << 28;
    std::uint32_t max_length = N;
    char16_t data[N] = {};

    // A text longer than N units leaves the buffer empty.
    void assign(const std::u16string &text) {
        header = 3u << 28;
        for (char16_t &unit : data) {
            unit = 0;
        }
        if (text.size() > N) {
            return;
        }
        for (std::size_t i = 0; i < text.size(); i++) {
            data[i] = text[i];
        }
        header |= static_cast<std::uint32_t>(text.size());
    }
    std::u16string text() const {
        const std::size_t length = std::min<std::size_t>(header & 0x0FFFFFFF, N);
        return std::u16string(data, length);
    }
};
static_assert(sizeof(etel_buf16<50>) == 108);
static_assert(sizeof(etel_buf16<128>) == 264);

// What the session's get phone information request writes.
struct etel_phone_info {
    std::int32_t network_type = 3;
    etel_buf16<128> name;
    std::uint32_t line_count = 0;
    std::uint32_t extensions = 0;
};
static_assert(sizeof(etel_phone_info) == 276);
static_assert(offsetof(etel_phone_info, name) == 4);
static_assert(offsetof(etel_phone_info, line_count) == 268);
static_assert(offsetof(etel_phone_info, extensions) == 272);

// The phone identity, 432 bytes; the 436-byte form puts a word before it.
struct etel_phone_identity {
    etel_buf16<50> manufacturer;
    etel_buf16<50> model;
    etel_buf16<50> revision;
    etel_buf16<50> serial_number;
};
static_assert(sizeof(etel_phone_identity) == 432);
static_assert(offsetof(etel_phone_identity, model) == 108);
static_assert(offsetof(etel_phone_identity, revision) == 216);
static_assert(offsetof(etel_phone_identity, serial_number) == 324);

struct etel_phone_identity_v2 {
    std::uint32_t extension_id = 0;
    etel_phone_identity identity;
};
static_assert(sizeof(etel_phone_identity_v2) == 436);
static_assert(offsetof(etel_phone_identity_v2, identity) == 4);

struct etel_subscriber_identity {
    std::uint32_t header = 3u << 28;
    std::uint32_t max_length = 15;
    char16_t data[15] = {};
    std::uint8_t padding[2] = {};
};
static_assert(sizeof(etel_subscriber_identity) == 40);
static_assert(offsetof(etel_subscriber_identity, padding) == 38);

// The network information of layouts 1 and 2: 248 bytes, and 8 more in the 256-byte form.
struct etel_network_info {
    std::uint32_t client_word = 0;
    std::uint32_t mode = 0;
    std::uint32_t status = 0;
    std::uint32_t band = 0;
    etel_buf16<4> country_code;
    etel_buf16<8> cdma_sid;
    etel_buf16<8> analog_sid;
    etel_buf16<8> network_id;
    etel_buf16<30> display_tag;
    etel_buf16<10> short_name;
    etel_buf16<20> long_name;
    std::uint8_t tail[8] = {};
};
static_assert(sizeof(etel_network_info) == 256);
static_assert(offsetof(etel_network_info, country_code) == 16);
static_assert(offsetof(etel_network_info, cdma_sid) == 32);
static_assert(offsetof(etel_network_info, analog_sid) == 56);
static_assert(offsetof(etel_network_info, network_id) == 80);
static_assert(offsetof(etel_network_info, display_tag) == 104);
static_assert(offsetof(etel_network_info, short_name) == 172);
static_assert(offsetof(etel_network_info, long_name) == 200);
static_assert(offsetof(etel_network_info, tail) == 248);
inline constexpr std::uint32_t etel_network_info_v1_size = 248;

// The network information of layout 0.
struct etel_network_info_v0 {
    std::uint32_t client_words[2] = {};
    std::uint32_t status = 0;
    etel_buf16<20> short_name;
    etel_buf16<30> long_name;
};
static_assert(sizeof(etel_network_info_v0) == 128);
static_assert(offsetof(etel_network_info_v0, status) == 8);
static_assert(offsetof(etel_network_info_v0, short_name) == 12);
static_assert(offsetof(etel_network_info_v0, long_name) == 60);

struct etel_location_area {
    std::uint32_t client_word = 0;
    std::uint8_t zero[12] = {};
};
static_assert(sizeof(etel_location_area) == 16);

struct etel_line_entry {
    std::int32_t index = 0;
    std::uint32_t status = 0;
    std::uint32_t caps = 0;
    etel_buf16<128> name;
};
static_assert(sizeof(etel_line_entry) == 276);
static_assert(offsetof(etel_line_entry, name) == 12);

// The answer of function 20030.
struct etel_twelve_byte_record {
    std::uint32_t client_word = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};
static_assert(sizeof(etel_twelve_byte_record) == 12);

} // namespace ulmaro::service
