/*
 * Forwards the frontend's calls to one owned `system` and answers for parts of it that may be
 * absent, such as the kernel, the package manager or the application list server. Those parts are
 * looked up again on each call, because a device switch makes a new kernel. The one thing cached
 * from a kernel is the window server adapter, which is checked against the current server on each
 * request and dropped after a successful switch. A device rescan is handed this object as its
 * control, so its pause, switch and resume come back through the methods here.
 */
#include "libretro/machine.h"

#include "libretro/window_server_link.h"

#include "common/log.h"
#include "config/state.h"
#include "kernel/kernel.h"
#include "kernel/server.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/framework/app_registry_port.h"
#include "services/host_launch/host_launch.h"
#include "utils/command_line.h"
#include "system/device_manager.h"
#include "system/rescan.h"
#include "system/system_control.h"
#include "system/window_server_port.h"
#include "vfs/io_system.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace ulmaro::libretro {

namespace {

// The system as the frontend drives it. The window server is presented through an adapter made
// once the kernel has the server and kept while it stays the same server; a device switch makes
// a new kernel, so the adapter goes with it.
class system_machine final : public machine, public system_control {
public:
    explicit system_machine(const system_create_params &params)
        : sys(params)
        , conf(params.conf) {}

    device_manager &devices() override { return *sys.get_device_manager(); }
    void startup() override { sys.startup(); }

    // The rescan switches devices while it holds the machine paused; the frontend's own switch
    // holds it here.
    bool set_device(std::uint8_t index) override {
        // `held` picks the variant: between pause_and_lock and unlock_and_resume the pause is
        // already in place, so the switch must not take it again. Outside that span sys.set_device
        // does its own holding.
        const bool switched = held ? sys.set_device_while_held(index) : sys.set_device(index);
        if (switched) {
            drop_window_server_link();
        }
        return switched;
    }

    void rescan_devices(drive_number rom_drive) override {
        // The qualification is needed: inside the class the plain name finds this method, not the
        // free function.
        ulmaro::rescan_devices(*this, *sys.get_device_manager(), *conf, rom_drive);
    }

    void mount(drive_number drive, drive_media media, const std::string &host_folder,
        std::uint32_t attributes) override {
        // The last two arguments change places here: mount_host_dir takes the attributes before
        // the folder.
        sys.get_io_system()->mount_host_dir(drive, media, attributes, host_folder);
    }

    int loop() override {
        // Without a device's memory the slice returns at once; the emulator thread would spin.
        if (!sys.get_memory_system()) {
            // One millisecond bounds the polling to about a thousand empty slices a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1;
        }
        return sys.loop();
    }
    void set_graphics_driver(drivers::graphics_driver *driver) override { sys.set_graphics_driver(driver); }
    void set_audio_driver(drivers::audio_driver *driver) override { sys.set_audio_driver(driver); }

    void initialize_user_parties() override { sys.initialize_user_parties(); }

    epocver os_version() override { return sys.get_symbian_version_use(); }

    std::optional<std::string> host_path_of(const common::guest_path &path) override {
        return sys.get_io_system()->host_path_of(path);
    }

    void load_package_registries() override {
        if (packages_port *packages = sys.get_package_manager()) {
            packages->load_registries();
            packages->migrate_app_registry_yml();
        }
    }

    window_server_link *window_server() override {
        kernel_system *kern = sys.get_kernel_system();
        // A null from the lookup stays null through the cast, so no kernel, no server and a server
        // of another type all end as null. The class name is qualified because this method's own
        // name hides it.
        auto *server = kern ? dynamic_cast<ulmaro::window_server *>(find_window_server(*kern)) : nullptr;
        const std::lock_guard guard(link_mutex);
        // Three cases: the same server keeps its adapter, a different server replaces it, and no
        // server leaves null. Comparing addresses catches a kernel that changed without passing
        // through set_device here.
        if (link && (!server || &link->server() != server)) {
            link->detach();
            link.reset();
        }
        if (server && !link) {
            link = std::make_unique<window_server_adapter>(*server, *kern);
        }
        // The pointer stays owned by `link` and the mutex is released on return, so a caller must
        // not keep it across a device switch.
        return link.get();
    }

    void wake_idle_cores() override {
        if (kernel_system *kern = sys.get_kernel_system()) {
            kern->wake_idle_cores();
        }
    }

    std::string device_drive_path(drive_number drive) override { return sys.get_device_drive_path(drive); }
    std::optional<drive_space> drive_space_of(drive_number drive) override {
        return sys.get_io_system()->space_of(drive);
    }
    bool is_listed_product_device() override { return sys.is_listed_product_device(); }
    bool has_package_manager() override { return sys.get_package_manager() != nullptr; }
    std::int32_t install_package(const common::host_path &path, drive_number drive) override {
        return sys.install_package(path, drive);
    }
    std::string package_refusal() override {
        const packages_port *packages = sys.get_package_manager();
        return packages ? packages->refusal() : std::string();
    }
    void set_package_stop(std::function<bool()> stop) override {
        if (packages_port *packages = sys.get_package_manager()) {
            packages->set_stop_hook(std::move(stop));
        }
    }
    std::vector<std::uint32_t> package_uids() override {
        packages_port *packages = sys.get_package_manager();
        return packages ? packages->uids() : std::vector<std::uint32_t>{};
    }
    std::optional<std::vector<std::uint32_t>> package_sids(std::uint32_t uid) override {
        packages_port *packages = sys.get_package_manager();
        // No value means that the package or the manager is absent; an empty list would mean a
        // package without executables.
        return packages ? packages->package_sids(uid) : std::nullopt;
    }

    std::int32_t install_ngage_game_card(const std::string &card, const game_card_listing &listing,
        const std::function<void(const std::string &)> &found, const std::function<bool()> &stop) override {
        // The listing is passed by address, so it must stay alive until the call returns.
        return sys.install_ngage_game_card(common::host_path(card), found, {}, &listing, stop);
    }

    bool app_list_up() override { return app_list() != nullptr; }
    bool app_registered(std::uint32_t uid) override {
        service::app_registry_port *apps = app_list();
        return apps && apps->has_registration(uid);
    }
    void rescan_app_registries() override {
        kernel_system *kern = sys.get_kernel_system();
        service::app_registry_port *apps = app_list();
        if (!kern || !apps) {
            return;
        }
        // Taken after the null checks and held to the end of the method, so the rescan runs wholly
        // under the kernel lock.
        std::lock_guard lock(kern->lock());
        apps->rescan_registries(sys.get_io_system());
    }
    bool launch_registered_app(std::uint32_t uid) override {
        kernel_system *kern = sys.get_kernel_system();
        service::app_registry_port *apps = app_list();
        if (!kern || !apps) {
            return false;
        }
        epoc::apa::command_line cmd;
        cmd.launch_command = epoc::apa::launch_create;
        std::lock_guard lock(kern->lock());
        // The result is computed before the lock guard is released.
        return apps->launch_app(uid, cmd);
    }

    void pause_and_lock() override {
        sys.pause_and_lock();
        // Set only once the pause is in place, and cleared before the resume, so `held` is never
        // true while the machine runs freely.
        held = true;
    }
    void unlock_and_resume() override {
        held = false;
        sys.unlock_and_resume();
    }

private:
    // The application list server among the kernel's servers, when it offers launching.
    service::app_registry_port *app_list() {
        kernel_system *kern = sys.get_kernel_system();
        if (!kern) {
            return nullptr;
        }
        service::server *found =
            service::find_server_by_name(*kern, service::get_app_list_server_name_by_epocver(kern->get_epoc_version()));
        // Null both when no server has that name and when the one found does not implement the
        // port.
        return dynamic_cast<service::app_registry_port *>(found);
    }

    // The old kernel's server is gone with its screens: nothing of them is touched.
    void drop_window_server_link() {
        const std::lock_guard guard(link_mutex);
        if (link) {
            // Detaching comes before the reset, since destroying an attached adapter would reach
            // for the screens to take its callbacks off.
            link->detach();
            link.reset();
        }
    }

    system sys;
    // Not owned: the caller's configuration must outlive this object, and rescan_devices
    // dereferences it unchecked.
    config::state *conf;
    // Set while the machine is held paused through this object.
    bool held = false;
    // Guards `link` alone, while it is compared, replaced or dropped.
    std::mutex link_mutex;
    // Declared after the system, so that it takes its callbacks off the screens before they go.
    std::unique_ptr<window_server_adapter> link;
};

} // namespace

std::unique_ptr<machine> make_system_machine(const system_create_params &params) {
    return std::make_unique<system_machine>(params);
}

} // namespace ulmaro::libretro
