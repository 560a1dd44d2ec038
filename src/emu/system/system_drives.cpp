// The current device's drives C:, D: and E:, their remounting when the device changes, and the
// questions servers and the frontend ask about the kind of device.

#include "common/host_fs.h"
#include "config/state.h"
#include "kernel/process.h"
#include "system/system_impl.h"

namespace ulmaro {

namespace {

constexpr std::uint32_t drive_attributes_internal = 16;
constexpr std::uint32_t drive_attributes_removable = 32;

bool is_device_drive(drive_number drive) {
    return drive == drive_c || drive == drive_d || drive == drive_e;
}

}  // namespace

void system_impl::mount(drive_number drive, drive_media media, const std::string &host_path, std::uint32_t attributes) {
    io->mount_host_dir(drive, media, attributes, host_path);
}

std::string system_impl::get_device_drive_path(drive_number drive) {
    device *dvc = current_device();
    if (!dvc || !is_device_drive(drive)) {
        return {};
    }
    const std::optional<common::host_path> folder =
        get_device_drive_folder(dvc->firmware_code, dvc->isolated_drives, drive);
    return folder ? (data_folder_of(*conf) / *folder).string() : std::string();
}

bool system_impl::mount_device_drive(drive_number drive) {
    const std::string path = get_device_drive_path(drive);
    // Leaves early for drives other than C:, D: and E:, which keeps the index below in range: C:
    // is 0, E: is 2, and A: would be -2.
    if (path.empty()) {
        return false;
    }
    common::create_directories(common::host_path(path));
    drive_mount &record = drive_mounts[drive - drive_c];
    // Emptied before the unmount, so that a failed mount leaves no record and
    // remount_device_drives passes the drive over.
    record = {};
    io->unmount(drive);
    const std::uint32_t attributes = drive == drive_e ? drive_attributes_removable : drive_attributes_internal;
    if (!io->mount_host_dir(drive, drive_media::physical, attributes, path)) {
        return false;
    }
    if (const std::optional<ulmaro::drive> info = io->drive_info(drive)) {
        // Both paths are kept as they answer different questions on a device change: the reported
        // one whether this mount is still there, the asked-for one whether the new device uses
        // another folder.
        record = {path, info->real_path};
    }
    return true;
}

bool system_impl::mount_device_drives() {
    io->set_memory_card_size(conf->memory_card_bytes());
    mount_device_drive(drive_c);
    mount_device_drive(drive_d);
    return mount_device_drive(drive_e);
}

// Follows a device change: a drive still showing the folder mounted for the old device is moved to
// the new device's folder. Before mount_device_drive has run there are no records, so nothing is
// mounted and the result is false.
bool system_impl::remount_device_drives() {
    bool remounted = false;
    for (const drive_number drive : {drive_c, drive_d, drive_e}) {
        drive_mount &record = drive_mounts[drive - drive_c];
        if (record.reported_path.empty()) {
            continue;
        }
        // Another folder mounted there since (a game card, say) is left alone.
        const std::optional<ulmaro::drive> info = io->drive_info(drive);
        if (!info || info->real_path != record.reported_path) {
            // Forgotten, so that later device changes leave the drive alone as well.
            record = {};
            continue;
        }
        const std::string path = get_device_drive_path(drive);
        if (!path.empty() && path != record.mounted_folder) {
            mount_device_drive(drive);
            // Set even if the mount fails, since the old folder is unmounted by then.
            remounted = true;
        }
    }
    return remounted;
}

std::int32_t system_impl::install_package(const common::host_path &path, drive_number drive) {
    return packages ? packages->install_package(path, drive) : -1;
}

bool system_impl::launch_process(const std::u16string &guest_path, const std::u16string &cmd_line) {
    if (!kern) {
        return false;
    }
    if (guest_path.find(u'\0') != std::u16string::npos) {
        return false;
    }
    // Held from the creation to the start, so that no other holder of the kernel lock finds the
    // process without its started thread.
    const std::lock_guard guard(kern->lock());
    kernel::process *pr = kern->spawn_new_process(common::guest_path(guest_path), cmd_line);
    return pr && pr->run();
}

bool system_impl::is_listed_product_device() {
    device *dvc = current_device();
    return dvc && dvc->is_listed_product();
}

// Version and a file on Z: decide together, so the answer means something only after a device's
// ROM is in place; without a kernel it is false.
bool system_impl::is_uiq2_device() {
    return kern && kern->get_epoc_version() == epoc70 &&
           io->path_exists(common::guest_path(u"Z:\\System\\Libs\\qikctl.dll"));
}

bool system_impl::is_uiq3_device() {
    return kern && kern->get_epoc_version() == epoc91 && io->path_exists(common::guest_path(u"Z:\\sys\\bin\\qikctl.dll"));
}

drive_number system_impl::get_default_install_drive() {
    return is_listed_product_device() || is_uiq3_device() ? drive_d : drive_e;
}

}  // namespace ulmaro
