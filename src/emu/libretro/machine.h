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
};

using machine_factory = std::function<std::unique_ptr<machine>(const system_create_params &params)>;

// The machine over a real `system` made from the parameters.
std::unique_ptr<machine> make_system_machine(const system_create_params &params);

} // namespace ulmaro::libretro
