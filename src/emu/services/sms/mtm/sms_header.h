#pragma once

// The header of an SMS message as the guest's SMS MTM keeps it in stream 0x10001834 of the
// message's store: its recipients and the message with its SUBMIT PDU, the addresses as text
// and the user data kept as raw bytes. One routine per record reads, writes or measures it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ulmaro::common {
struct chunkyseri;
}

namespace ulmaro::epoc::sms {

inline constexpr std::uint32_t sms_header_stream_uid = 0x10001834;

// One recipient, or one service centre of the SMS settings. Written back at the version it
// was read at, with the byte that versions past 1 add.
struct sms_number {
    std::uint16_t version = 1;
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    std::uint32_t word3 = 0;
    std::uint64_t word64 = 0;
    std::u16string address;
    std::u16string name;
    std::uint32_t word4 = 0;
    std::uint8_t trailing = 0;

    void serialize(common::chunkyseri &seri);
};

// The smallest stored recipient: version, four words, the 64-bit word and two empty texts.
inline constexpr std::uint64_t sms_number_min_size = 2 + 16 + 8 + 2;

class sms_octet {
public:
    virtual ~sms_octet() = default;
    virtual void serialize(common::chunkyseri &seri);

    std::uint8_t value = 0;
};

class sms_type_of_address : public sms_octet {
public:
    void serialize_address(common::chunkyseri &seri, std::u16string &address);
};
class sms_first_octet : public sms_octet {};
class sms_protocol_identifier : public sms_octet {};
class sms_data_encoding_scheme : public sms_octet {};

struct sms_validity_period {
    sms_first_octet format;
    std::uint32_t value = 0;

    void serialize(common::chunkyseri &seri);
};

enum sms_pdu_type : std::uint8_t {
    sms_pdu_submit = 2,
};

class sms_pdu {
public:
    explicit sms_pdu(std::uint8_t type)
        : type(type) {}
    virtual ~sms_pdu() = default;
    virtual void serialize(common::chunkyseri &seri) = 0;

    std::uint8_t type;
};

class sms_submit final : public sms_pdu {
public:
    sms_submit()
        : sms_pdu(sms_pdu_submit) {}
    void serialize(common::chunkyseri &seri) override;

    sms_type_of_address service_centre_type;
    std::u16string service_centre;
    sms_first_octet first_octet;
    sms_octet message_reference;
    sms_type_of_address destination_type;
    std::u16string destination;
    sms_protocol_identifier protocol_identifier;
    sms_data_encoding_scheme data_coding_scheme;
    sms_validity_period validity_period;
};

// The status the send operation gives a message it has sent.
inline constexpr std::uint32_t sms_status_sent = 4;

struct sms_message {
    std::uint32_t word1 = 0;
    std::uint32_t status = 0;
    std::uint32_t word3 = 0;
    std::uint64_t word64 = 0;
    std::unique_ptr<sms_pdu> pdu;
    // The user data and everything after the PDU fields, as stored.
    std::vector<std::uint8_t> tail;

    // False for a PDU other than a SUBMIT (read) or no SUBMIT to write.
    bool serialize(common::chunkyseri &seri);
};

// Written back at the version it was read at.
struct sms_header {
    std::uint16_t version = 0;
    std::vector<sms_number> recipients;
    std::uint32_t word = 0;
    std::uint8_t byte = 0;
    sms_message message;

    // False when the message is refused, or when the recipient count is more than the bytes
    // left could hold (nothing is sized by it then).
    bool serialize(common::chunkyseri &seri);
};

} // namespace ulmaro::epoc::sms
