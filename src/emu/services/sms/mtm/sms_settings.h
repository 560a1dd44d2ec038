#pragma once

// The SMS settings: message defaults and the service centres, kept in
// "C:\System\Data\sms_settings.dat" and copied into the store of every SMS service entry as
// stream 0x1000996E. Only the save counter, the default centre and the centres mean anything
// here; every other field passes through as stored.

#include <cstdint>
#include <vector>

#include "services/sms/mtm/sms_header.h"

namespace ulmaro {
class io_system;
}

namespace ulmaro::epoc::sms {

inline constexpr std::uint32_t sms_settings_stream_uid = 0x1000996E;
inline constexpr const char16_t *sms_settings_path = u"C:\\System\\Data\\sms_settings.dat";

class sms_message_settings {
public:
    virtual ~sms_message_settings() = default;
    virtual void serialize(common::chunkyseri &seri);

    std::uint32_t word_a = 0;
    std::uint8_t byte_b = 16;
    std::uint16_t half_c = 8;
    std::uint32_t word_d = 0;
    std::uint16_t half_e = 0;
};

class sms_settings : public sms_message_settings {
public:
    // Writing (not measuring) counts one more save first.
    void serialize(common::chunkyseri &seri) override;
    // The same; false when a centre count is more than the bytes left could hold (the read
    // stops there, with nothing sized by it).
    bool absorb(common::chunkyseri &seri);

    std::uint32_t save_counter = 300;
    std::uint32_t word_f = 0;
    std::uint8_t bytes_ghij[4] = {5, 5, 0, 0};
    std::int32_t default_service_centre = -1;
    std::vector<sms_number> service_centres;
    std::uint8_t bytes_kl[2] = {0, 2};
    std::uint32_t word_m = 0x1002;
    std::uint32_t word_n = 32;
};

// The centre added to settings that have none.
sms_number default_service_centre();

// Loads the settings file (the defaults for a missing, unreadable or oversized one), adds the
// default centre to an empty list, writes the file back and, when asked, hands the result over.
void create_default_sms_settings(io_system &io, sms_settings *result);

} // namespace ulmaro::epoc::sms
