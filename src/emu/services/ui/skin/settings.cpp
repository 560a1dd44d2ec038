/*
 * Reads the skin settings from three central repositories at construction and writes skin PIDs
 * back when they are set. The constructor stores the repository pointers first, because every
 * reader and writer below works through them and has to cope with a null one. Text settings are
 * UTF-16 held in a byte string, so text_bytes and bytes_text convert on the way out and in. A
 * setter changes the copy in memory, then write_text_entry saves the repository at once.
 */
#include "services/ui/skin/settings.h"

#include <cstdlib>
#include <fmt/format.h>

#include "common/cvt.h"
#include "common/log.h"
#include "services/centralrepo/central_repo_server.h"

namespace ulmaro::epoc {

namespace {

using service::central_repo_entry_type;

// Puts the low byte first whatever the host's byte order: u"1" becomes the bytes 0x31, 0x00.
std::string text_bytes(const std::u16string &text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The inverse of text_bytes; an odd last byte is dropped, so 5 bytes give 2 units.
std::u16string bytes_text(const std::string &bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    // The casts to uint8_t matter where char is signed: a low byte 0xE9 would otherwise widen to a
    // negative value and its sign bits would overwrite the high byte.
    for (std::size_t i = 0; i < text.size(); i++) {
        text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                        static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return text;
}

// Parsing stops at the first character that is no digit of the base, and text without a leading
// number gives 0, which as a UID means unset.
std::uint32_t parse_unsigned(const std::string &text, int base) {
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, base));
}

const char *truth(bool value) {
    return value ? "True" : "False";
}

} // namespace

// The padding to eight digits lets read_pid split the name again: UID 0x101F84B9 with timestamp
// 0x1A gives "101f84b90000001a".
std::u16string pid_to_folder_name(const pid &id) {
    std::string name = fmt::format("{:0>8x}", id.uid);
    if (id.timestamp != 0) {
        name += fmt::format("{:0>8x}", id.timestamp);
    }
    return std::u16string(name.begin(), name.end());
}

akn_skin_settings::akn_skin_settings(io_system *io, service::central_repo_server *server)
    : io(io) {
    if (!server) {
        LOG_WARN(service_ui, "Central repository server not provided. Configuration will be tough");
        return;
    }
    devices = server->get_devices();
    mirroring_repo = server->load_repo_with_lookup(io, devices, skin_mirroring_repository);
    skin_repo = server->load_repo_with_lookup(io, devices, skin_repository);
    key14_repo = server->load_repo_with_lookup(io, devices, skin_key14_repository);
    // A failed read costs only the log line; construction goes on and the PID keeps UID 0.
    if (read_default_skin_pid()) {
        LOG_INFO(service_ui, "Default skin UID: 0x{:X}, timestamp: {}", default_pid.uid, default_pid.timestamp);
    }
    if (read_active_skin_pid()) {
        LOG_INFO(service_ui, "Active skin UID: 0x{:X}, timestamp: {}", active_pid.uid, active_pid.timestamp);
    }
    read_mirroring_flag();
    read_highlight_anim_flag();
    // Unlike the reads above, this step can write to its repository.
    force_max_key_14();
    LOG_INFO(service_ui, "Arabic/hebrew mirroring active: {}", truth(mirroring_flag));
    LOG_INFO(service_ui, "Highlight anim enabled: {}", truth(highlight_anim_flag));
}

// The timestamp is cleared even when the read fails, while the UID then keeps its old value.
bool akn_skin_settings::read_pid(const service::central_repo_entry &entry, pid &target, int base, pid_mode mode) {
    target.timestamp = 0;
    if (entry.data.etype != central_repo_entry_type::string) {
        LOG_ERROR(service_ui, "Data of entry PID is not buffer. Reading PID failed!");
        return false;
    }
    const std::string text = common::utf16_to_utf8_replacing(bytes_text(entry.data.strd));
    // Split mode takes eight digits for the UID and the rest for the timestamp. Decimal text needs
    // whole mode: 0x101F84B9 is "270501049", nine digits, and would be cut in the wrong place.
    if (mode == pid_mode::whole || text.size() <= 8) {
        target.uid = parse_unsigned(text, base);
    } else {
        target.uid = parse_unsigned(text.substr(0, 8), base);
        target.timestamp = parse_unsigned(text.substr(8), base);
    }
    return true;
}

bool akn_skin_settings::read_default_skin_pid() {
    if (!skin_repo) {
        LOG_ERROR(service_ui, "Skin repository failed to load!");
        return false;
    }
    // The text entry wins over the integer one; if it exists but can't be read, the integer entry
    // is not tried.
    if (const service::central_repo_entry *entry = skin_repo->find_entry(skin_default_pid_key)) {
        return read_pid(*entry, default_pid, 16, pid_mode::split);
    }
    if (const service::central_repo_entry *entry = skin_repo->find_entry(skin_default_uid_key)) {
        default_pid.uid = static_cast<std::uint32_t>(entry->data.intd);
        return true;
    }
    LOG_ERROR(service_ui, "Can't read default skin id!");
    return false;
}

bool akn_skin_settings::read_active_skin_pid() {
    if (!skin_repo) {
        LOG_ERROR(service_ui, "Skin repository failed to load!");
        return false;
    }
    if (const service::central_repo_entry *entry = skin_repo->find_entry(skin_active_pid_key)) {
        // Base and mode must match what set_active_skin_pid writes.
        return read_pid(*entry, active_pid, 10, pid_mode::whole);
    }
    LOG_ERROR(service_ui, "Can't read active skin id!");
    return false;
}

// A missing repository, a missing entry or one of another type all leave the flag false.
void akn_skin_settings::read_mirroring_flag() {
    mirroring_flag = false;
    const service::central_repo_entry *entry = mirroring_repo ? mirroring_repo->find_entry(skin_mirroring_key) : nullptr;
    if (entry && entry->data.etype == central_repo_entry_type::integer) {
        mirroring_flag = entry->data.intd != 0;
    }
}

void akn_skin_settings::read_highlight_anim_flag() {
    highlight_anim_flag = false;
    const service::central_repo_entry *entry = skin_repo ? skin_repo->find_entry(skin_highlight_anim_key) : nullptr;
    if (entry && entry->data.etype == central_repo_entry_type::integer) {
        highlight_anim_flag = entry->data.intd != 0;
    }
}

void akn_skin_settings::force_max_key_14() {
    constexpr std::int32_t maximum = 0x7FFFFFFF;
    service::central_repo_entry *entry = key14_repo ? key14_repo->find_entry(skin_forced_key) : nullptr;
    // Saves only when the value differs, so a repository already at the maximum is not rewritten;
    // a missing entry is not created.
    if (entry && entry->data.etype == central_repo_entry_type::integer && entry->data.intd != maximum) {
        entry->data.intd = maximum;
        key14_repo->write_changes(io, devices);
    }
}

void akn_skin_settings::write_text_entry(std::uint32_t key, const std::u16string &text) {
    if (!skin_repo) {
        return;
    }
    if (service::central_repo_entry *entry = skin_repo->find_entry(key)) {
        // The type is set as well, since read_pid rejects an entry that is not a string.
        entry->data.etype = central_repo_entry_type::string;
        entry->data.strd = text_bytes(text);
    } else {
        service::central_repo_entry_variant value;
        value.etype = central_repo_entry_type::string;
        value.strd = text_bytes(text);
        skin_repo->add_new_entry(key, value);
    }
    skin_repo->write_changes(io, devices);
}

// Only the UID reaches the repository; the timestamp lives in active_pid until the next start,
// when read_pid sets it to 0.
void akn_skin_settings::set_active_skin_pid(const pid &id) {
    active_pid = id;
    const std::string decimal = std::to_string(id.uid);
    write_text_entry(skin_active_pid_key, std::u16string(decimal.begin(), decimal.end()));
}

void akn_skin_settings::set_default_skin_pid(const pid &id) {
    default_pid = id;
    write_text_entry(skin_default_pid_key, pid_to_folder_name(id));
}

} // namespace ulmaro::epoc
