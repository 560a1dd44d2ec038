#include "services/sms/mtm/sms_header.h"

#include "common/chunkyseri.h"
#include "common/log.h"
#include "utils/externalize.h"

namespace ulmaro::epoc::sms {

namespace {

bool reading(const common::chunkyseri &seri) {
    return seri.mode == common::chunkyseri_mode::reading;
}

} // namespace

void sms_number::serialize(common::chunkyseri &seri) {
    seri.absorb(version);
    seri.absorb(word1);
    seri.absorb(word2);
    seri.absorb(word3);
    seri.absorb(word64);
    absorb_des_string16(address, seri);
    absorb_des_string16(name, seri);
    seri.absorb(word4);
    if (reading(seri)) {
        trailing = 0;
    }
    if (version > 1) {
        seri.absorb(trailing);
    }
}

void sms_octet::serialize(common::chunkyseri &seri) {
    seri.absorb(value);
}

void sms_type_of_address::serialize_address(common::chunkyseri &seri, std::u16string &address) {
    serialize(seri);
    absorb_des_string16(address, seri);
}

void sms_validity_period::serialize(common::chunkyseri &seri) {
    format.serialize(seri);
    seri.absorb(value);
}

void sms_submit::serialize(common::chunkyseri &seri) {
    service_centre_type.serialize_address(seri, service_centre);
    first_octet.serialize(seri);
    message_reference.serialize(seri);
    destination_type.serialize_address(seri, destination);
    protocol_identifier.serialize(seri);
    data_coding_scheme.serialize(seri);
    validity_period.serialize(seri);
}

bool sms_message::serialize(common::chunkyseri &seri) {
    seri.absorb(word1);
    seri.absorb(status);
    seri.absorb(word3);
    seri.absorb(word64);
    if (reading(seri)) {
        std::uint8_t type = 0;
        seri.absorb(type);
        if (type != sms_pdu_submit) {
            LOG_ERROR(service_sms, "Serialization PDU type other then SUBMIT not supported!");
            return false;
        }
        pdu = std::make_unique<sms_submit>();
        pdu->serialize(seri);
        tail.resize(seri.failed ? 0 : seri.bytes_left());
        if (!tail.empty()) {
            seri.absorb_impl(tail.data(), tail.size());
        }
        return true;
    }
    if (!pdu || pdu->type != sms_pdu_submit) {
        LOG_ERROR(service_sms, "Serialization PDU type other then SUBMIT not supported!");
        return false;
    }
    seri.absorb(pdu->type);
    pdu->serialize(seri);
    if (!tail.empty()) {
        seri.absorb_impl(tail.data(), tail.size());
    }
    return true;
}

bool sms_header::serialize(common::chunkyseri &seri) {
    seri.absorb(version);
    std::uint32_t count = static_cast<std::uint32_t>(recipients.size());
    seri.absorb(count);
    if (reading(seri)) {
        // The count comes from the store: no more records than the bytes left could hold.
        if (seri.failed || std::uint64_t{count} * sms_number_min_size > seri.bytes_left()) {
            seri.failed = true;
            recipients.clear();
            return false;
        }
        recipients.assign(count, sms_number{});
    }
    for (sms_number &number : recipients) {
        number.serialize(seri);
    }
    seri.absorb(word);
    seri.absorb(byte);
    return message.serialize(seri);
}

} // namespace ulmaro::epoc::sms
