/*
 * Serves the controls of a memory card channel. For the identification control, the guest passes
 * the address of a record, which do_control reads, lets parse_mmc_id overwrite from the
 * configuration and writes back. No state is kept between calls, and requests are completed at
 * once with an error.
 */
#include "ldd/mmcif/mmcif.h"

#include "common/log.h"
#include "kernel/error_codes.h"
#include "common/strings.h"
#include "config/state.h"
#include "kernel/kernel.h"

namespace ulmaro::ldd {

namespace {

enum mmcif_opcode : std::int32_t {
    select_card_slot = 4,
    card_identification = 6,
};

// Read from the last character to the first in 32-bit arithmetic, so digits beyond the eighth
// from the right weigh nothing; any character that is no hexadecimal digit makes it 0.
std::uint32_t parse_hex_part(const std::string &part) {
    // "1F" gives 15 * 1 + 1 * 16 = 31; an empty part skips the loop and also gives 0.
    std::uint32_t sum = 0;
    std::uint32_t weight = 1;
    for (auto it = part.rbegin(); it != part.rend(); ++it) {
        const char c = *it;
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return 0;
        }
        sum += digit * weight;
        weight *= 16;
    }
    return sum;
}

}  // namespace

void parse_mmc_id(const config::state &conf, mmc_card_id &record) {
    const std::vector<std::string> parts = common::split_string(conf.mmc_id, "-");
    // A wrong number of parts is only logged: "1-2" sets the first two numbers and leaves the last
    // two as the caller had them, and a fifth part is ignored.
    if (parts.size() != 4) {
        LOG_WARN(ldd_mmcif, "Config's MMC ID does not have full 4 code numbers!");
    }
    for (std::size_t i = 0; i < parts.size() && i < 4; i++) {
        record.numbers[i] = parse_hex_part(parts[i]);
    }
}

std::int32_t mmcif_channel::do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1,
    std::uint32_t) {
    // On EKA2 every opcode gets 0 and guest memory stays untouched.
    if (kern->is_eka2()) {
        return 0;
    }
    switch (opcode) {
    case select_card_slot:
        LOG_TRACE(ldd_mmcif, "Card slot {} selected", a1);
        return 0;
    case card_identification: {
        const std::optional<mem::guest_memory> memory = memory_of(caller);
        mmc_card_id record{};
        // The record is read first because numbers without a configured part must go back to the
        // guest unchanged.
        if (!memory || !memory->read_value(a1, record)) {
            return 0;
        }
        record.reserved = 0;
        if (const config::state *conf = kern->get_config()) {
            parse_mmc_id(*conf, record);
        }
        memory->write_value(a1, record);
        return 0;
    }
    default:
        LOG_TRACE(ldd_mmcif, "Unimplemented control opcode {}", opcode);
        return 0;
    }
}

std::int32_t mmcif_channel::do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t, std::uint32_t) {
    LOG_TRACE(ldd_mmcif, "Unimplemented request opcode {}", opcode);
    request.complete(epoc::error_not_supported);
    return 0;
}

}  // namespace ulmaro::ldd
