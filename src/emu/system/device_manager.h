#pragma once

// The registry of installed devices. A device is one phone firmware installed into the data
// folder: its Z: drive dump in drives/z/{code}/, its ROM image in roms/{code}/SYM.ROM and a
// record here, persisted in devices.yml. {code} is the firmware code in lower case; the
// registry itself keys and compares codes exactly as given.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/epocver.h"
#include "common/path.h"
#include "config/state.h"

namespace ulmaro {

struct device {
    // Bit 0: a listed product; computed on first request.
    std::optional<std::uint32_t> product_flags;
    epocver platform_version = epoc94;
    std::string firmware_code;
    std::string manufacturer;
    std::string model;
    // Language codes of the firmware in file order; never empty.
    std::vector<std::int32_t> languages;
    // 0: no machine UID known.
    std::uint32_t machine_uid = 0;
    std::int32_t default_language_code = 1;
    // The device keeps C:, D: and E: folders of its own instead of the shared ones.
    bool isolated_drives = false;
    // The device is removed, folders and all, at the next load of devices.yml.
    bool pending_deletion = false;

    bool is_listed_product();
};

inline constexpr const char *devices_file_name = "devices.yml";

// Results of device_manager::add_new_device; callers treat anything but added as failure.
inline constexpr int device_added = 0;
inline constexpr int device_already_installed = 1;
inline constexpr int device_code_refused = 2;

// Whether a firmware code may name the device's folders: letters, digits, '.', '_' and '-'
// only, and never a name the data folder's layout uses itself ("", ".", "..", a single letter,
// which names a shared drive folder, and the installers' "temp" and "temp_c").
bool is_valid_firmware_code(const std::string &code);

using config::data_folder_of;

// Folders of a device, relative to the data folder; nothing for a code that cannot name a
// folder. drives/{code}/: the folder of an isolated device's drive folders.
std::optional<common::host_path> get_private_drives_root(const std::string &code);
// One drive of a device (drive 0 is A:): drives/{code}/{letter}/ when isolated, else the shared
// drives/{letter}/.
std::optional<common::host_path> get_device_drive_folder(const std::string &code, bool isolated_drives,
    std::int32_t drive);
// The 15 folders that belong to a device, in removal order; empty for a refused code.
std::vector<common::host_path> get_device_folders(const std::string &code);
// Removes every folder of get_device_folders under the data folder; false, removing nothing,
// for a refused code.
bool delete_device_folders(const common::host_path &data_folder, const std::string &code);

class device_manager {
public:
    // Reads devices.yml.
    explicit device_manager(config::state *conf);

    // Rebuilds the list from devices.yml, removing the devices marked for deletion, then
    // rewrites the file. A missing or unparsable file leaves the list empty and the file as it
    // is; an entry that cannot be read is logged and left out.
    void load_devices();
    // Writes devices.yml from the list; takes no lock. A failed write is ignored.
    void save_devices();

    // device_added, device_already_installed or device_code_refused. Reads the languages from
    // the device's Z: drive dump; does not save.
    int add_new_device(const std::string &firmware_code, const std::string &model, const std::string &manufacturer,
        epocver version, std::uint32_t machine_uid, bool isolated_drives);
    // Exact code match; null when none. No lock.
    device *get(const std::string &firmware_code);
    // Inline, so that the servers below this area can name the current device.
    device *get_by_index(std::uint8_t index) { return index < devices.size() ? &devices[index] : nullptr; }
    bool set_current(std::uint8_t index);
    bool set_current_by_code(const std::string &firmware_code);
    // Empties the list; the current index stays.
    void clear();
    // Flags the device and saves; its folders go at the next load.
    bool mark_for_deletion(const std::string &firmware_code);
    // Drops the record (not its folders) and saves, keeping the current index on the same
    // device where it can.
    bool delete_device(const std::string &firmware_code);

    std::vector<device> devices;
    config::state *conf;
    std::int32_t current = 0;
    // Guards the list and the current index in the operations that change them.
    std::mutex lock;

private:
    device *find(const std::string &firmware_code);
};

} // namespace ulmaro
