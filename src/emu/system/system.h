#pragma once

// The emulated phone: one object per loaded library, created by the frontend when the library
// is initialised and destroyed when it stops. It owns every part of the machine and hands them
// out; every other area reaches the machine through a system pointer. Each operation forwards
// to the implementation object of system_impl.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/epocver.h"
#include "common/path.h"
#include "system/components.h"
#include "system/game_card.h"
#include "system/save_state.h"
#include "system/system_control.h"
#include "vfs/vfs.h"

namespace ulmaro {

namespace arm {
class core;
}
namespace config {
class app_settings;
class state;
}  // namespace config
namespace drivers {
class audio_driver;
class graphics_driver;
class sensor_driver;
}  // namespace drivers
namespace epoc {
class hal;
}
namespace j2me {
class app_list;
}
namespace hle {
class lib_manager;
}
namespace loader {
struct rom;
}
namespace mem {
class memory_system;
class ntimer;
}  // namespace mem
namespace test {
struct system_peer;
}

class device_manager;
class disasm;
class io_system;
class kernel_system;
class system_impl;

// What the frontend fills in to create a system; read once by the constructor, not kept.
struct system_create_params {
    // May be null: handed over later (system::set_graphics_driver).
    drivers::graphics_driver *graphics_driver = nullptr;
    // May be null: set later (system::set_audio_driver).
    drivers::audio_driver *audio_driver = nullptr;
    // Must not be null.
    config::state *conf = nullptr;
    config::app_settings *app_settings = nullptr;
    // The host folder content is extracted into; may be empty.
    std::string cache_folder;
    system_components components;
};

class system final : public pausable_machine {
public:
    using reset_callback = std::function<void(system *)>;

    // Makes the device registry (reading devices.yml), the disassembler, the I/O system without
    // file systems, the GDB stub and the package manager. A part that throws leaves the parts
    // made before it destroyed and the exception leaving the constructor.
    explicit system(const system_create_params &params);
    ~system();
    system(const system &) = delete;
    system &operator=(const system &) = delete;

    // The parts that do not depend on the device: time base, host-directory file system,
    // exclusive monitor, CPU core and kernel. May run again: it replaces them, and the memory
    // system and everything else built on the previous kernel go with it. Takes no lock: it
    // runs before the emulator thread.
    void startup();
    // The OS-version dependent set-up: the I/O system's version, a new memory system for the
    // version's model and layout, the kernel's version and emulated CPU clock. Takes no lock;
    // the kernel must hold no objects built on a previous memory system.
    void set_symbian_version_use(epocver version);
    // Makes the registered device at the index current and brings it up: OS version, memory
    // system, ROM and its file system, scripts, drives, servers, HAL, dispatcher. Also switches
    // devices at run time; holds the machine paused meanwhile. True when the device is up.
    bool set_device(std::uint8_t index);
    // The same for a caller that holds the machine paused already (pause_and_lock).
    bool set_device_while_held(std::uint8_t index);
    // Brings the current device up again.
    bool reset();
    // Once per launch, after the bring-up and the graphics driver hand-over: patches the guest
    // libraries, starts the services that need the user side and makes the kernel's process.
    void initialize_user_parties();

    // One emulation slice, on the emulator thread: 1 after a normal or skipped slice, 0 when
    // the kernel asks to end emulation.
    int loop();
    // Stops the slices, the time base and the audio output; from any thread; always true.
    bool pause();
    // Resumes them; always true.
    bool unpause();
    void pause_and_lock() override;
    void unlock_and_resume() override;
    // Hands a host graphics driver (or null) to the system and the dispatcher.
    void set_graphics_driver(drivers::graphics_driver *driver);
    // Stops the CPU core as soon as possible, then raises the exit flag.
    void stop();
    // Stops the CPU core only.
    void stop_cpu();
    bool should_exit() const;

    // Accessors: the part as it is now, null when it does not exist (yet). None takes the
    // system lock.
    arm::core *get_cpu();
    mem::memory_system *get_memory_system();
    kernel_system *get_kernel_system();
    hle::lib_manager *get_lib_manager();
    device_manager *get_device_manager();
    mem::ntimer *get_ntimer();
    io_system *get_io_system();
    disasm *get_disassembler();
    gdb_stub_port *get_gdb_stub();
    dispatcher_port *get_dispatcher();
    packages_port *get_package_manager();
    scripts_port *get_scripts();
    // The J2ME application list, made at each device start-up; none before the first.
    j2me::app_list *get_j2me_applist();
    drivers::graphics_driver *get_graphics_driver();
    drivers::audio_driver *get_audio_driver();
    drivers::sensor_driver *get_sensor_driver();
    config::state *get_config();
    loader::rom *get_rom_info();
    // The kernel's OS version; epoc94 before there is a kernel.
    epocver get_symbian_version_use() const;
    // The kernel's system language; -1 before there is a kernel.
    std::int32_t get_system_language() const;
    std::int32_t get_cpu_backend() const;
    // The HAL category's object, or null.
    epoc::hal *get_hal(std::uint32_t category);

    // Setters; none takes the system lock.
    void set_audio_driver(drivers::audio_driver *driver);
    // Users of the sensor driver treat null as a phone without sensors.
    void set_sensor_driver(drivers::sensor_driver *driver);
    void set_config(config::state *conf);
    // Takes effect at the next startup.
    void set_cpu_backend(std::int32_t backend);
    // Stored into the kernel; nothing before there is a kernel.
    void set_system_language(std::int32_t language);

    // Drives, packages and device queries. Drives are numbered from A: (0); the device's own
    // drives are C:, D: and E:.
    void mount(drive_number drive, drive_media media, const std::string &host_path, std::uint32_t attributes);
    // The host folder of the current device's drive; empty without a device or for another drive.
    std::string get_device_drive_path(drive_number drive);
    bool mount_device_drive(drive_number drive);
    // C:, D: and E:; the result of E:.
    bool mount_device_drives();
    // The package manager's result; -1 without a package manager.
    std::int32_t install_package(const common::host_path &path, drive_number drive);
    // Spawns the executable and starts its primary thread.
    bool launch_process(const std::u16string &guest_path, const std::u16string &cmd_line);
    bool is_listed_product_device();
    bool is_uiq2_device();
    bool is_uiq3_device();
    // D: on listed products and UIQ 3, E: otherwise.
    drive_number get_default_install_drive();

    // N-Gage game cards. Installs a card folder or archive onto drive E:; 0, or a code of
    // game_card_result. A caller that has listed the card (list_game_card) hands the listing
    // over, so that the card is not listed again. Once the stop hook answers true the
    // installation ends soon, leaving E: as it was once the next start has run its journal.
    int install_ngage_game_card(const common::host_path &card, game_found_callback found = {},
        game_card_progress progress = {}, const game_card_listing *listing = nullptr, game_card_cancel stop = {});
    // Mounts a zipped card, extracted into the cache folder, as the drive (attributes plus the
    // removable bit); 0, or a code of game_zip_mount_result.
    int mount_game_zip(drive_number drive, drive_media media, const common::host_path &archive,
        std::uint32_t attributes, game_card_progress progress = {}, game_card_cancel cancel = {});
    // The registration of the game installed from a card on E:, with its executable's path.
    bool find_installed_ngage_game_card_app(apa_app_registry &registration);

    // In-memory save states; from a thread that does not hold the system lock. 0, or a code of
    // save_state_result.
    int save_state();
    // Loading a record drops the records saved after it.
    int load_state(std::uint64_t id);
    // The descriptions, oldest first (thumbnails shared).
    std::vector<snapshot_info> list_snapshots();
    // How many records are kept; 0 counts as 1. Takes effect at the next save.
    void set_snapshot_limit(std::uint64_t limit);

    // Registers the category's object; when the category has one already, the new object is
    // destroyed and the first stays.
    void add_new_hal(std::uint32_t category, std::unique_ptr<epoc::hal> hal);
    // A handle that is never 0; the callbacks run after every successful device bring-up.
    std::size_t add_system_reset_callback(reset_callback callback);
    // False for 0 and for handles beyond the table; removing a free slot again is true.
    bool remove_system_reset_callback(std::size_t handle);

private:
    friend struct test::system_peer;

    std::unique_ptr<system_impl> impl;
};

}  // namespace ulmaro
