/*
 * Keeps the list of installed devices in step with devices.yml and works out which host folders
 * belong to each device. Loading empties the list, deletes the folders of entries marked for
 * deletion, passes the rest through add_new_device and writes the file again. Marking and deleting
 * a device also write the file, while adding one leaves the saving to the caller. The mutex is not
 * recursive, so find and save_devices, which run under it, do not take it themselves.
 */
#include "system/device_manager.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <yaml-cpp/yaml.h>

#include "common/host_fs.h"
#include "common/log.h"
#include "common/names.h"
#include "common/strings.h"
#include "common/text_file_reader.h"
#include "config/state.h"
#include "config/yaml_fields.h"
#include "config/yaml_file.h"
#include "system/product_codes.h"

namespace ulmaro {

namespace {

// The per-device folders of the shared drives C:, D: and E:, each followed by the code.
constexpr const char *shared_drive_device_folders[] = {
    "private/10202be9/persists/",
    "private/1000484b/mail2/",
    "system/mail/",
    "system/mtm/",
};

// Checks nothing itself: callers pass a code that is_valid_firmware_code accepted, so the result
// is one folder name, such as "rm-84/" for "RM-84".
common::host_path code_folder(const std::string &code) {
    return common::host_path(common::lowercase_string(code) + "/");
}

// Where languages.txt lies in a device's Z: drive dump.
const char16_t *languages_file_guest_path(epocver version) {
    return version > epoc81a ? u"resource\\bootdata\\languages.txt" : u"system\\bootdata\\languages.txt";
}

// The leading decimal number of a line after white space, as the standard string-to-int
// conversion reads it; nothing when there is no number or it does not fit 32 bits.
std::optional<std::int32_t> leading_int(const std::string &line) {
    const char *start = line.c_str();
    char *end = nullptr;
    // strtoll reports overflow through errno and never clears it, so a value left by an earlier
    // call would look like a failure here.
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    // Parsed in 64 bits, then checked against 32: "3000000000" parses but lies above 2147483647,
    // so it gives nothing.
    if (end == start || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

struct language_list {
    std::vector<std::int32_t> languages;
    // Stays empty when no line is marked; add_new_device then takes the first language.
    std::optional<std::int32_t> default_language;
};

// One language per line; a line holding ',' or 'd' marks the default (the last marked wins).
// Lines without a number are logged and skipped.
language_list read_languages(const common::host_path &file) {
    language_list result;
    common::text_file_reader reader(file.string());
    if (reader.failed()) {
        LOG_ERROR(system, "Fail to load languages.txt file! (Searched path: {}).", file.string());
        return result;
    }
    std::string line;
    while (reader.get_line(line)) {
        if (line.empty() || line[0] == '\0' || line == "\r" || line == "\n" || line == "\r\n") {
            continue;
        }
        const auto code = leading_int(line);
        if (!code) {
            LOG_WARN(system, "Skipping a line of {} without a language number: {}", file.string(), line);
            continue;
        }
        // A marked code joins the list like the others: lines "1", "2,d" and "3" give the
        // languages 1, 2, 3 and the default 2.
        result.languages.push_back(*code);
        if (line.find(',') != std::string::npos || line.find('d') != std::string::npos) {
            result.default_language = *code;
        }
    }
    return result;
}

// A machine UID as devices.yml holds it: base from the prefix (0x hexadecimal, a leading 0
// octal, else decimal), no white space before the number and only white space after it.
// The writer stores the UID unsigned, so the whole unsigned range reads back, beside the
// signed one.
std::uint32_t read_machine_uid(const YAML::Node &entry) {
    // A missing key gives an invalid node, whose type queries throw.
    const YAML::Node value = entry["machine-uid"];
    if (!value.IsDefined() || !value.IsScalar()) {
        // 0 also stands for "no UID", so a failure here makes load_devices derive one from the
        // product code.
        return 0;
    }
    const std::string &text = value.Scalar();
    // strtoll would skip leading white space without a word, so it has to be refused before
    // parsing.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 0);
    // Both "-1" and "4294967295" pass and become 0xFFFFFFFF in the cast at the end; "4294967296"
    // gives 0.
    if (end == text.c_str() || errno == ERANGE || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    for (; *end != '\0'; end++) {
        if (!std::isspace(static_cast<unsigned char>(*end))) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(number);
}

// The value of a key when it is present and a YAML boolean; else the fallback.
bool read_bool(const YAML::Node &entry, const char *key, bool fallback) {
    const YAML::Node value = entry[key];
    bool result = fallback;
    // decode returns false for a scalar that is not a boolean instead of throwing, so a bad flag
    // costs only the fallback and not the whole entry.
    if (value.IsDefined() && value.IsScalar() && YAML::convert<bool>::decode(value, result)) {
        return result;
    }
    return fallback;
}

} // namespace

// The answer is kept from the first call on, so a later change of firmware_code does not alter it.
bool device::is_listed_product() {
    if (!product_flags) {
        product_flags = is_listed_product_code(firmware_code) ? 1u : 0u;
    }
    return (*product_flags & 1) != 0;
}

// Tests the lower-case form because the folders use it: "TEMP" is refused like "temp". The
// explicit ranges admit ASCII only and leave out '/' and '\', which keeps a code to a single path
// component. A single digit passes.
bool is_valid_firmware_code(const std::string &code) {
    const std::string lower = common::lowercase_string(code);
    if (lower.empty() || lower == "." || lower == ".." || lower == "temp" || lower == "temp_c" ||
        (lower.size() == 1 && std::isalpha(static_cast<unsigned char>(lower[0])))) {
        return false;
    }
    for (const char c : lower) {
        const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && c != '.' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

std::optional<common::host_path> get_private_drives_root(const std::string &code) {
    if (!is_valid_firmware_code(code)) {
        LOG_ERROR(system, "Refusing the firmware code {} as a folder name", code);
        return std::nullopt;
    }
    return common::host_path("drives") / code_folder(code);
}

// Drive 2 of "RM-84" is drives/c/ when shared and drives/rm-84/c/ when isolated. The shared path
// does not contain the code, so a bad code is refused only for isolated drives.
std::optional<common::host_path> get_device_drive_folder(const std::string &code, bool isolated_drives,
    std::int32_t drive) {
    if (drive < 0 || drive > 25) {
        return std::nullopt;
    }
    const common::host_path letter(std::string(1, static_cast<char>('a' + drive)) + "/");
    if (!isolated_drives) {
        return common::host_path("drives") / letter;
    }
    const auto root = get_private_drives_root(code);
    if (!root) {
        return std::nullopt;
    }
    return *root / letter;
}

// Three folders of the device's own, then four on each of three shared drives: 3 + 3 * 4 = 15. The
// check matters because delete_device_folders removes whatever is listed here: the code "c" would
// list drives/c/, a whole shared drive.
std::vector<common::host_path> get_device_folders(const std::string &code) {
    if (!is_valid_firmware_code(code)) {
        LOG_ERROR(system, "Refusing the firmware code {} as a folder name", code);
        return {};
    }
    const common::host_path folder = code_folder(code);
    std::vector<common::host_path> folders = {
        common::host_path("drives/z") / folder,
        common::host_path("drives") / folder,
        common::host_path("roms") / folder,
    };
    for (const char *letter : {"c", "d", "e"}) {
        for (const char *shared : shared_drive_device_folders) {
            folders.push_back(common::host_path("drives") / letter / shared / folder);
        }
    }
    return folders;
}

bool delete_device_folders(const common::host_path &data_folder, const std::string &code) {
    const std::vector<common::host_path> folders = get_device_folders(code);
    if (folders.empty()) {
        return false;
    }
    for (const common::host_path &folder : folders) {
        common::delete_folder(data_folder / folder);
    }
    return true;
}

// conf must not be null and must outlive the manager: loading, saving and adding all read the data
// folder from it.
device_manager::device_manager(config::state *conf)
    : conf(conf) {
    load_devices();
}

void device_manager::load_devices() {
    {
        // Released before the entries are read, because add_new_device locks the same mutex and
        // would deadlock.
        const std::lock_guard guard(lock);
        devices.clear();
    }
    const common::host_path data = data_folder_of(*conf);
    const common::host_path path = data / devices_file_name;
    const auto text = common::read_whole_file(path, common::max_text_file_bytes);
    if (!text) {
        // A new data folder has none until a device is installed.
        if (!common::exists(path)) {
            LOG_INFO(system, "No devices file at {} yet", path.string());
        } else {
            LOG_ERROR(system, "Devices file {} cannot be read", path.string());
        }
        return;
    }
    YAML::Node doc;
    try {
        doc = YAML::Load(*text);
    } catch (const YAML::Exception &) {
        return;
    }
    // An empty file is a null document and passes: the loop finds no entries and an empty map is
    // written back.
    if (!doc.IsMap() && !doc.IsNull()) {
        // Rewriting it would throw its content away.
        LOG_ERROR(system, "{} does not hold a map of devices; it is left as it is", devices_file_name);
        return;
    }
    for (const auto &entry : doc) {
        // Declared outside the try so that the handler can name the entry; still empty there when
        // the key itself could not be read.
        std::string code;
        try {
            code = entry.first.as<std::string>();
            const YAML::Node fields = entry.second;
            // The manufacturer, model and platver are required: as() throws on a missing key and
            // the entry is skipped. The firmcode field that save_devices writes is not read back;
            // the map key is what counts.
            const std::string manufacturer = fields["manufacturer"].as<std::string>();
            const std::string model = fields["model"].as<std::string>();
            const epocver version = common::string_to_epocver(fields["platver"].as<std::string>().c_str());
            std::uint32_t machine_uid = read_machine_uid(fields);
            if (machine_uid == 0) {
                machine_uid = machine_uid_of_product_code(code);
            }
            // Skipping the add keeps the device off the list, so the save at the end drops its
            // record too.
            if (read_bool(fields, "pending-deletion", false)) {
                delete_device_folders(data, code);
                continue;
            }
            add_new_device(code, model, manufacturer, version, machine_uid, read_bool(fields, "isolated-drives", false));
        } catch (const YAML::Exception &e) {
            LOG_ERROR(system, "Skipping the entry {} of {}, which cannot be read: {}", code, devices_file_name, e.what());
        }
    }
    save_devices();
}

// mark_for_deletion and delete_device call this with the mutex held, so locking here would
// deadlock.
void device_manager::save_devices() {
    YAML::Emitter out;
    out << YAML::BeginMap;
    for (const device &d : devices) {
        const char *version = common::epocver_to_string(d.platform_version);
        out << YAML::Key;
        config::emit_text(out, d.firmware_code);
        out << YAML::Value << YAML::BeginMap;
        // A version without a name reads back as the default one.
        out << YAML::Key << "platver" << YAML::Value << (version ? version : common::epocver_to_string(epoc94));
        config::emit_string(out, "manufacturer", d.manufacturer);
        config::emit_string(out, "firmcode", d.firmware_code);
        config::emit_string(out, "model", d.model);
        out << YAML::Key << "machine-uid" << YAML::Value << d.machine_uid;
        out << YAML::Key << "isolated-drives" << YAML::Value << d.isolated_drives;
        if (d.pending_deletion) {
            out << YAML::Key << "pending-deletion" << YAML::Value << true;
        }
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
    // Tested before the file is touched, so that a failed emit does not replace the stored list
    // with broken text.
    if (!out.good()) {
        LOG_ERROR(system, "Unable to write {}: {}", devices_file_name, out.GetLastError());
        return;
    }
    config::write_whole_file(data_folder_of(*conf) / devices_file_name, out.c_str());
}

int device_manager::add_new_device(const std::string &firmware_code, const std::string &model,
    const std::string &manufacturer, epocver version, std::uint32_t machine_uid, bool isolated_drives) {
    // Held to the end, so the duplicate test and the push_back are one step for other threads.
    const std::lock_guard guard(lock);
    if (find(firmware_code)) {
        LOG_ERROR(system, "Device already installed ({})!", firmware_code);
        return device_already_installed;
    }
    if (!is_valid_firmware_code(firmware_code)) {
        LOG_ERROR(system, "Refusing a device whose firmware code cannot name a folder ({})", firmware_code);
        return device_code_refused;
    }
    const common::host_path data = data_folder_of(*conf);
    const common::host_path dump = data / "drives/z" / code_folder(firmware_code);
    language_list found = read_languages(common::host_path::from_guest(dump, languages_file_guest_path(version)));
    if (found.languages.empty()) {
        LOG_WARN(system, "No language is specified, adding English to prevent empty");
        // Also keeps front() below valid when the dump has no readable languages.txt.
        found.languages.push_back(1);
    }

    device d;
    d.platform_version = version;
    d.firmware_code = firmware_code;
    d.manufacturer = manufacturer;
    d.model = model;
    // Has to come before the next line, which moves the list out of found.
    d.default_language_code = found.default_language.value_or(found.languages.front());
    d.languages = std::move(found.languages);
    d.machine_uid = machine_uid;
    d.isolated_drives = isolated_drives;
    if (isolated_drives) {
        // Dereferenced without a test because the code passed is_valid_firmware_code above, the
        // one condition for a root.
        common::create_directories(data / *get_private_drives_root(firmware_code));
    }
    // May reallocate the vector, so device pointers obtained earlier from get or get_by_index
    // become invalid.
    devices.push_back(std::move(d));
    return device_added;
}

device *device_manager::find(const std::string &firmware_code) {
    for (device &d : devices) {
        if (d.firmware_code == firmware_code) {
            return &d;
        }
    }
    return nullptr;
}

device *device_manager::get(const std::string &firmware_code) {
    return find(firmware_code);
}

bool device_manager::set_current(std::uint8_t index) {
    const std::lock_guard guard(lock);
    if (index >= devices.size()) {
        return false;
    }
    current = index;
    return true;
}

bool device_manager::set_current_by_code(const std::string &firmware_code) {
    const std::lock_guard guard(lock);
    for (std::size_t i = 0; i < devices.size(); i++) {
        if (devices[i].firmware_code == firmware_code) {
            current = static_cast<std::int32_t>(i);
            return true;
        }
    }
    return false;
}

void device_manager::clear() {
    const std::lock_guard guard(lock);
    devices.clear();
}

bool device_manager::mark_for_deletion(const std::string &firmware_code) {
    const std::lock_guard guard(lock);
    device *d = find(firmware_code);
    if (!d) {
        return false;
    }
    d->pending_deletion = true;
    save_devices();
    return true;
}

bool device_manager::delete_device(const std::string &firmware_code) {
    const std::lock_guard guard(lock);
    device *d = find(firmware_code);
    if (!d) {
        return false;
    }
    // Taken before the erase, after which d no longer points at this device.
    const auto index = static_cast<std::int32_t>(d - devices.data());
    // Later devices move down by one: with current 3 and index 1, the same device is then at 2. If
    // the current device itself is deleted, the index stays and names the one that followed it.
    if (current > index) {
        current--;
    }
    devices.erase(devices.begin() + index);
    save_devices();
    // Reached when the current device was the last: deleting index 2 of three leaves two devices,
    // and current becomes 1. An emptied list gives -1, which the unsigned comparison also counts
    // as out of range.
    if (static_cast<std::uint32_t>(current) >= devices.size()) {
        current = static_cast<std::int32_t>(devices.size()) - 1;
    }
    return true;
}

} // namespace ulmaro
