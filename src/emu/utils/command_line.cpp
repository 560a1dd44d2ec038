#include "utils/command_line.h"

#include <stdexcept>
#include <vector>

#include "common/chunkyseri.h"
#include "common/log.h"
#include "utils/externalize.h"

namespace ulmaro::epoc::apa {

namespace {

constexpr char16_t launch_letters[] = u"OCRBVW";

// UTF-16 units made of the bytes taken in pairs, little-endian; an odd byte
// count ends with a unit whose high byte is 0.
std::u16string pack_bytes(const std::string &bytes) {
    std::u16string units((bytes.size() + 1) / 2, u'\0');
    for (std::size_t i = 0; i < bytes.size(); i++) {
        units[i / 2] |= static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) << (8 * (i % 2)));
    }
    return units;
}

} // namespace

void command_line::absorb(common::chunkyseri &seri) {
    epoc::absorb_des_string16(document_name, seri);
    std::u16string path = executable_path.text();
    epoc::absorb_des_string16(path, seri);
    if (seri.mode == common::chunkyseri_mode::reading && !seri.failed) {
        try {
            executable_path = common::guest_path(path);
        } catch (const std::invalid_argument &) {
            LOG_WARN(utils, "Command line names an executable path holding NUL");
            executable_path = common::guest_path();
            seri.failed = true;
        }
    }
    epoc::absorb_des_string8(opaque_data, seri);
    epoc::absorb_des_string8(tail, seri);
    seri.absorb(launch_command);
    for (std::int32_t &value : carried) {
        seri.absorb(value);
    }
}

std::string command_line::to_string() {
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    absorb(measure);
    std::string record(measure.used_size(), '\0');
    common::chunkyseri write(reinterpret_cast<std::uint8_t *>(record.data()), record.size(),
        common::chunkyseri_mode::writing);
    absorb(write);
    return record;
}

std::u16string command_line::to_string_eka1(bool eka1) {
    if (!eka1) {
        return pack_bytes(to_string());
    }
    const char16_t letter = launch_command >= launch_open && launch_command <= launch_run_without_views
        ? launch_letters[launch_command]
        : launch_letters[launch_run];
    std::u16string text = u"\"" + executable_path.text() + u"\" ";
    text += letter;
    text += u"\"" + document_name + u"\" ";
    return text + pack_bytes(tail);
}

} // namespace ulmaro::epoc::apa
