#pragma once

// The emulated system as the frontend drives it: system setup and bring-up, the emulator
// thread's slices, the drivers it is handed and the window server it presents. The real one
// wraps a `system`; tests put a fake in its place through the emulator's machine factory.

#include "common/epocver.h"
#include "common/path.h"
#include "system/system.h"
#include "vfs/vfs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ulmaro {
class device_manager;
}

namespace ulmaro::drivers {
class audio_driver;
class graphics_driver;
} // namespace ulmaro::drivers

namespace ulmaro::libretro {

class window_server_link;

class machine {
public:
    virtual ~machine() = default;

    virtual device_manager &devices() = 0;
    // Time base, exclusive monitor, CPU core and kernel.
    virtual void startup() = 0;
    // Switches the machine to the installed device at the index; false when it names none or
    // the device cannot be set up.
    virtual bool set_device(std::uint8_t index) = 0;
    // Rebuilds the device list from the installed dumps (rom_drive: the drive whose folders hold
    // them).
    virtual void rescan_devices(drive_number rom_drive) = 0;
    virtual void mount(drive_number drive, drive_media media, const std::string &host_folder,
        std::uint32_t attributes) = 0;
    // One slice on the emulator thread.
    virtual int loop() = 0;
    virtual void set_graphics_driver(drivers::graphics_driver *driver) = 0;
    virtual void set_audio_driver(drivers::audio_driver *driver) = 0;
    // The library manager's patches and the services that start after boot.
    virtual void initialize_user_parties() = 0;
    virtual epocver os_version() = 0;
    // The host file behind a guest path, when its drive is a host folder.
    virtual std::optional<std::string> host_path_of(const common::guest_path &path) = 0;
    // The installed-package registries, then the older application registry taken over.
    virtual void load_package_registries() = 0;
    // The window server among the kernel's servers, or null.
    virtual window_server_link *window_server() = 0;
    // Breaks an idle emulator slice's wait; from any thread.
    virtual void wake_idle_cores() = 0;

    // What launching content asks of the system. The defaults answer as a system without the
    // part in question: no device drive, no package manager, no application list.
    // The host folder of the current device's drive; empty without a device.
    virtual std::string device_drive_path(drive_number) { return {}; }
    // The room of a mounted drive.
    virtual std::optional<drive_space> drive_space_of(drive_number) { return std::nullopt; }
    virtual bool is_listed_product_device() { return false; }
    virtual bool has_package_manager() { return false; }
    // The package manager's result code.
    virtual std::int32_t install_package(const common::host_path &, drive_number) { return -1; }
    // Why the last install_package refused its package, in words; empty when it gave none.
    virtual std::string package_refusal() { return {}; }
    // What an installation under way asks to learn that it is to stop.
    virtual void set_package_stop(std::function<bool()>) {}
    // Each registered package's UID once, ascending.
    virtual std::vector<std::uint32_t> package_uids() { return {}; }
    // The secure ids of the executables of the package with the UID; none without that package.
    virtual std::optional<std::vector<std::uint32_t>> package_sids(std::uint32_t) { return std::nullopt; }
    // Copies an N-Gage 1.0 game card (a folder or an archive), listed by list_game_card, onto
    // drive E, telling each application found, until the stop hook answers true; 0 on success.
    virtual std::int32_t install_ngage_game_card(const std::string &, const game_card_listing &,
        const std::function<void(const std::string &)> &, const std::function<bool()> &) {
        return -1;
    }
    // Whether the application list server is among the kernel's servers.
    virtual bool app_list_up() { return false; }
    virtual bool app_registered(std::uint32_t) { return false; }
    // Under the kernel lock.
    virtual void rescan_app_registries() {}
    // Starts the registered application with a default command line (launch command "create")
    // under the kernel lock; false when it cannot be started.
    virtual bool launch_registered_app(std::uint32_t) { return false; }
};

using machine_factory = std::function<std::unique_ptr<machine>(const system_create_params &params)>;

// The machine over a real `system` made from the parameters.
std::unique_ptr<machine> make_system_machine(const system_create_params &params);

} // namespace ulmaro::libretro
