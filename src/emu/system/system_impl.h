#pragma once

// What the system object owns, and the operations behind its interface. The members are
// declared in the order the machine is built; the teardown first takes the machine apart
// explicitly (time base stopped, scripts, dispatcher, kernel, memory, time base), then the
// members go in reverse declaration order.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/callback_list.h"
#include "cpu/memory_ports.h"
#include "disasm/disasm.h"
#include "j2me/app_list.h"
#include "kernel/kernel.h"
#include "loader/guest_memory.h"
#include "loader/rom.h"
#include "mem/memory_options.h"
#include "mem/memory_system.h"
#include "mem/ntimer.h"
#include "system/components.h"
#include "system/device_manager.h"
#include "system/game_card.h"
#include "system/hal.h"
#include "system/ldd_port.h"
#include "system/save_state.h"
#include "system/system.h"
#include "system/window_server_port.h"
#include "vfs/io_system.h"

namespace ulmaro::common {
class file_transaction;
}

namespace ulmaro {

struct apa_app_registry;

class system_impl final : public pausable_machine {
public:
    system_impl(system *parent, const system_create_params &params);
    ~system_impl();
    system_impl(const system_impl &) = delete;
    system_impl &operator=(const system_impl &) = delete;

    void startup();
    void set_symbian_version_use(epocver version);
    // index -1: the current device; lock: hold the machine paused while it works.
    bool set_device(bool lock, std::int32_t index);
    bool load_rom(const common::host_path &path);
    void initialize_user_parties();

    void mount(drive_number drive, drive_media media, const std::string &host_path, std::uint32_t attributes);
    std::string get_device_drive_path(drive_number drive);
    bool mount_device_drive(drive_number drive);
    bool mount_device_drives();
    std::int32_t install_package(const common::host_path &path, drive_number drive);
    bool launch_process(const std::u16string &guest_path, const std::u16string &cmd_line);
    bool is_listed_product_device();
    bool is_uiq2_device();
    bool is_uiq3_device();
    drive_number get_default_install_drive();

    // N-Gage game cards (game_card.h for the result codes).
    int find_ngage_game_card_app(const common::host_path &apps_folder, apa_app_registry &registration,
        game_card_app_folders *folders);
    bool find_installed_ngage_game_card_app(apa_app_registry &registration);
    // The listing, when given, is the caller's listing of the same card (list_game_card). The
    // stop hook, asked while the card is unpacked and copied, ends the installation soon after it
    // answers true, leaving what is not dropped by then to the next start.
    int install_ngage_game_card(const common::host_path &card, const game_found_callback &found,
        const game_card_progress &progress, const game_card_listing *listing = nullptr,
        const game_card_cancel &stop = {});
    int install_ngage_game_card_archive(const common::host_path &archive, const game_found_callback &found,
        const game_card_progress &progress, const game_card_listing *listing = nullptr,
        const game_card_cancel &stop = {});
    int mount_game_zip(drive_number drive, drive_media media, const common::host_path &archive,
        std::uint32_t attributes, const game_card_progress &progress, const game_card_cancel &cancel);

    // In-memory save states (save_state.h for the result codes). Called from a thread that
    // does not hold the system lock.
    int save_state();
    int load_state(std::uint64_t id);
    std::vector<snapshot_info> list_snapshots();
    void set_snapshot_limit(std::uint64_t limit) { snapshot_limit = limit ? limit : 1; }
    // Empties the list; unless graphics are kept, the records first forget the graphics driver.
    void clear_snapshots(bool keep_graphics);
    int take_snapshot(snapshot_record &record);
    int apply_snapshot(const snapshot_record &record);
    bool restore_graphics_state(const snapshot_record &record);
    void capture_thumbnail(snapshot_info &info);

    int loop();
    bool pause();
    bool unpause();
    void pause_and_lock() override;
    void unlock_and_resume() override;
    void set_graphics_driver(drivers::graphics_driver *driver);
    void stop();
    void stop_cpu();
    bool should_exit() const { return exit_requested.load(); }

    arm::core *get_cpu() { return cpu.get(); }
    mem::memory_system *get_memory_system() { return memory.get(); }
    kernel_system *get_kernel_system() { return kern.get(); }
    hle::lib_manager *get_lib_manager() { return kern ? kern->get_lib_manager() : nullptr; }
    device_manager *get_device_manager() { return devices.get(); }
    mem::ntimer *get_ntimer() { return timing.get(); }
    io_system *get_io_system() { return io.get(); }
    disasm *get_disassembler() { return disassembler.get(); }
    gdb_stub_port *get_gdb_stub() { return gdb_stub.get(); }
    dispatcher_port *get_dispatcher() { return dispatcher.get(); }
    packages_port *get_package_manager() { return packages.get(); }
    scripts_port *get_scripts() { return scripts.get(); }
    j2me::app_list *get_j2me_applist() { return j2me_list.get(); }
    drivers::graphics_driver *get_graphics_driver() { return graphics; }
    drivers::audio_driver *get_audio_driver() { return audio; }
    drivers::sensor_driver *get_sensor_driver() { return sensor; }
    config::state *get_config() { return conf; }
    loader::rom *get_rom_info() { return &rom_image; }
    epocver get_symbian_version_use() const { return kern ? kern->get_epoc_version() : epoc94; }
    std::int32_t get_system_language() const { return kern ? kern->get_system_language() : -1; }
    std::int32_t get_cpu_backend() const { return cpu_backend; }
    epoc::hal *get_hal(std::uint32_t category);

    void set_audio_driver(drivers::audio_driver *driver) { audio = driver; }
    void set_sensor_driver(drivers::sensor_driver *driver) { sensor = driver; }
    void set_config(config::state *next) { conf = next; }
    void set_cpu_backend(std::int32_t backend) { cpu_backend = backend; }
    void set_system_language(std::int32_t language);

    void add_new_hal(std::uint32_t category, std::unique_ptr<epoc::hal> hal);
    std::size_t add_system_reset_callback(system::reset_callback callback);
    bool remove_system_reset_callback(std::size_t handle);

private:
    friend struct test::system_peer;

    // The memory system as the I/O system's ROM readers see it.
    class memory_view final : public loader::guest_memory {
    public:
        std::uint8_t *get_host_pointer(std::uint32_t address, std::int32_t asid) override {
            return memory ? memory->get_host_pointer(address, asid) : nullptr;
        }
        mem::memory_system *memory = nullptr;
    };

    // Steps 1 to 7 of the teardown: everything built on the time base, the core and the kernel.
    void take_machine_apart();
    // The bring-up of the device just made current, once the machine is held.
    bool bring_up_device(std::int32_t index);
    // The servers, HAL, dispatcher and hooks of a device whose ROM is mapped.
    void setup_outsider();
    // True when a drive the system had mounted moved to the new device's folder.
    bool remount_device_drives();
    std::int32_t get_device_value(std::int32_t attribute);
    std::int32_t choose_package_language(const std::int32_t *languages, std::int32_t count);
    void on_breakpoint_hit(arm::core *core, kernel::thread *thr, std::uint32_t address);
    device *current_device();
    // Steps 2 to 15 of a card installation, on a card folder; a folder of the system's own (an
    // extracted archive) has its files moved onto E: instead of copied. Everything it puts on E:
    // goes there through the transaction, at once at its commit, or nothing does.
    int install_ngage_game_card_folder(const common::host_path &card, const game_found_callback &found,
        const game_card_progress &progress, bool move_card, common::file_transaction &stage,
        const game_card_cancel &stop);
    // Refuses a listed card that takes more than a card holds or needs more than drive E has
    // free, with a log line: 0, game_card_too_large or game_card_disk_full.
    int check_card_room(const common::host_path &card, const game_card_listing &listing);
    // Where archives are extracted: the creation parameters' cache folder, else "cache/".
    common::host_path cache_base() const;
    // Finishes or undoes the copies onto the drives that a host process ended midway, by their
    // journals in the data folder; the names they record must lie in the data folder, the cache
    // folder or a mounted drive's folder.
    void recover_copies();
    // Holds the machine paused (when it was not) for a save or load, and releases it unless
    // somebody else paused it meanwhile.
    class pause_for_state;

    // The host folder the system mounted for one of C:, D: and E:, and the host path the I/O
    // system reported for the drive right after; both empty while the system has not mounted it.
    struct drive_mount {
        std::string mounted_folder;
        std::string reported_path;
    };

    std::mutex lock;
    std::unique_ptr<arm::core> cpu;
    std::unique_ptr<arm::exclusive_monitor> monitor;
    // How the memory system reaches the monitor and the core without linking the CPU area.
    std::unique_ptr<arm::core_memory_port> core_port;
    std::unique_ptr<arm::monitor_memory_port> monitor_port;
    std::int32_t cpu_backend;
    drivers::graphics_driver *graphics;
    drivers::audio_driver *audio;
    drivers::sensor_driver *sensor = nullptr;
    mem::memory_options memory_options;
    memory_view rom_memory;
    std::unique_ptr<mem::memory_system> memory;
    std::unique_ptr<kernel_system> kern;
    std::unique_ptr<device_manager> devices;
    std::unique_ptr<mem::ntimer> timing;
    std::unique_ptr<io_system> io;
    std::unique_ptr<disasm> disassembler;
    std::unique_ptr<gdb_stub_port> gdb_stub;
    std::unique_ptr<j2me::app_list> j2me_list;
    std::unique_ptr<dispatcher_port> dispatcher;
    std::unique_ptr<packages_port> packages;
    std::unique_ptr<scripts_port> scripts;
    // C:, D:, E:.
    drive_mount drive_mounts[3];
    loader::rom rom_image;
    // The kernel's server that is the window server, when there is one.
    window_server_port *window_server = nullptr;
    config::state *conf;
    config::app_settings *app_settings;
    std::string cache_folder;
    std::atomic<bool> exit_requested{false};
    // True while no slice may run.
    std::atomic<bool> paused{false};
    // What users of pause asked for; a pause-and-lock operation leaves paused equal to it.
    std::atomic<bool> pause_requested{false};
    std::atomic<std::int32_t> pause_count{0};
    std::unordered_map<std::uint32_t, std::unique_ptr<epoc::hal>> hals;
    std::optional<std::uint64_t> rom_file_system_id;
    std::optional<std::uint64_t> host_file_system_id;
    system *parent;
    std::uint32_t breakpoint_hook_id = 0;
    std::uint32_t ldd_provider_id = 0;
    // A device has been brought up: the user side may start.
    bool device_up = false;
    system_components components;
    // The HAL and the host drivers as the kernel's executive calls and logical devices reach them.
    ldd_port drivers_port;
    common::function_callback_list<void(system *)> reset_callbacks;
    // The saved states, oldest first; the list mutex comes after the system and kernel locks.
    std::mutex snapshot_mutex;
    std::deque<snapshot_record> snapshots;
    std::atomic<std::uint64_t> snapshot_limit{3};
    std::uint64_t next_snapshot_id = 1;
};

}  // namespace ulmaro
