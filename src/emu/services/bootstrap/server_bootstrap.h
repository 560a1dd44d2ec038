#pragma once

// The server bootstrap: at every boot of a device it creates each system server once, in a
// fixed order that depends on the OS version and the configuration, publishes the locale data
// and a few system properties, installs the kernel hooks some servers need and finally the
// host launchers. The post-boot step finishes what needs the user side.
//
// The order is a table of rows; a row is created only when the factory set has a factory for
// its server, so each server's own code adds its factory and the row comes to life.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/epocver.h"
#include "common/path.h"
#include "services/host_launch/host_launch.h"
#include "services/window/window_device.h"

namespace ulmaro {
class device_manager;
class kernel_system;
class system;
namespace config {
struct state;
}
namespace kernel {
class codeseg;
class process;
} // namespace kernel
namespace manager {
class packages;
}
} // namespace ulmaro

namespace ulmaro::service {

class server;
// A central repository as the repository server loads it (its own area defines it).
class central_repo;

// What the bootstrap asks of the system it brings the servers up for; the system answers.
class bootstrap_system {
public:
    virtual ~bootstrap_system() = default;

    // Handed to the server constructors.
    virtual ulmaro::system *owner() = 0;
    virtual kernel_system &kernel() = 0;
    virtual config::state &config() = 0;
    // The default language of the installed device at the index; none when no device is there.
    virtual std::optional<std::int32_t> device_default_language(std::int32_t index) = 0;
    virtual bool is_uiq3_device() = 0;
    // Whether the path exists on any mounted drive.
    virtual bool path_exists(const common::guest_path &path) = 0;
    // Hands the executable to the kernel's spawn queue.
    virtual bool queue_spawn_request(const common::guest_path &path, bool wait) = 0;
    // What the window server learns of the current device; an ordinary device by default.
    virtual window_device_source window_device() { return {}; }
    // The system's package manager, which the package registry server answers from; none by
    // default.
    virtual manager::packages *package_manager() { return nullptr; }
    // The installed devices, whose current one names per-device folders; none by default.
    virtual device_manager *devices() { return nullptr; }
};

enum class server_kind : std::uint8_t {
    fs,
    loader,
    shutdown,
    memory_manager,
    linnea,
    camera,
    fbs,
    window,
    central_repo,
    featmgr,
    sa,
    applist,
    oom_ui_app,
    hwrm,
    haptics,
    view,
    remcon,
    etel,
    notifier,
    msv,
    sensor,
    lbs,
    connmonitor,
    nifman,
    sisregistry,
    alarm,
    socket,
    comm,
    bt,
    btman,
    accessory,
    keysound,
    eikappui,
    akn_icon,
    akn_skin,
    system_agent,
    timezone,
    goom_monitor,
    alf_streamer,
    dm_domain,
    mmf_dev,
    mmf_audio,
    redir,
    backup_old,
};

inline constexpr std::size_t server_kind_count = static_cast<std::size_t>(server_kind::backup_old) + 1;

// One row of the creation order: the server and when it is made. Versions are inclusive.
struct server_row {
    server_kind kind;
    std::int32_t lowest_version;
    std::int32_t highest_version;
    // Made only while the configuration's "enable-srv-sa" is on.
    bool needs_srv_sa;
    // Constructed, then appended together with the next row's server (the DevSound server is
    // handed to the audio server made after it).
    bool appended_with_next;
};

// The 44 rows, in creation order.
extern const std::array<server_row, 44> server_order;

using repository_load_hook = std::function<void(central_repo &repo)>;

// What a server constructor gets beside the system.
struct server_args {
    ulmaro::system *sys;
    kernel_system *kern;
    // For the central repository server.
    const repository_load_hook *repository_hook;
    // For the MMF audio server: the DevSound server made just before it.
    server *mmf_dev;
    // For the window server.
    window_device_source window_device;
    // For the package registry server; may be null.
    manager::packages *packages = nullptr;
    // For the central repository server; may be null.
    device_manager *devices = nullptr;
};

using server_factory = std::function<std::unique_ptr<server>(const server_args &args)>;

// The per-process POSIX server of EKA1 programs, as the bootstrap's hooks drive it.
struct posix_server_factory {
    std::function<std::unique_ptr<server>(ulmaro::system *sys, kernel::process *pr, const common::guest_path &path)>
        create;
    std::function<void(server &posix, const common::guest_path &path)> set_working_directory;
};

// The two things the repository-load hook does, provided by the areas that own them.
struct repository_steps {
    std::function<void(central_repo &repo, epocver version)> write_commsdat_defaults;
    std::function<void(central_repo &repo, std::int32_t language)> apply_system_language;
};

// The post-boot steps that belong to other servers.
struct post_boot_steps {
    // The font and bitmap server found by name copies the guest's default palettes.
    std::function<void(server &fbs)> load_guest_palettes;
    // Takes the bootstrap's system: the settings file is written through its kernel's file system.
    std::function<void(bootstrap_system &sys)> create_default_sms_settings;
    // Takes the bootstrap's system: the telephony server writes through its kernel's file system.
    std::function<void(bootstrap_system &sys)> etel_init_environment;
};

struct server_factories {
    std::array<server_factory, server_kind_count> servers;
    posix_server_factory posix;
    repository_steps repository;
    post_boot_steps post_boot;
    // The browser's host launcher makes its application server with it.
    browser_server_factory browser_server;

    server_factory &operator[](server_kind kind) { return servers[static_cast<std::size_t>(kind)]; }
    const server_factory &operator[](server_kind kind) const { return servers[static_cast<std::size_t>(kind)]; }
};

// The factories of the servers that exist.
server_factories default_server_factories();

// Whether the row's server is made on the OS version with the "enable-srv-sa" setting.
bool row_applies(const server_row &row, std::int32_t version, bool srv_sa);

// Creates the servers, the locale data and properties, the hooks and the host launchers.
void init_services(bootstrap_system &sys, const server_factories &factories);
// The post-boot steps: palettes, messaging and telephony files, and on UIQ 3 the guest servers.
void init_services_post_boot(bootstrap_system &sys, const server_factories &factories);
// The locale texts in the kernel's global data and the eleven properties.
void fill_locale_names(bootstrap_system &sys, config::state &conf);

// The first server in the kernel's list whose full name is exactly the name, or null.
server *find_server_by_name(kernel_system &kern, const std::string &name);

// The repository-load hook: the communications-database defaults for the OS version, then the
// system language the kernel holds when the repository is loaded.
repository_load_hook make_repository_load_hook(kernel_system &kern, repository_steps steps);

// The EKA1 POSIX servers, one per process, keyed by the process's unique id.
class posix_server_map {
public:
    posix_server_map(bootstrap_system &sys, posix_server_factory factory);

    // A code segment attached to a process.
    void on_codeseg_loaded(kernel::process *pr, kernel::codeseg *seg);
    void on_process_killed(kernel::process *pr);
    server *find(std::uint64_t process_id) const;

private:
    ulmaro::system *owner;
    kernel_system &kern;
    posix_server_factory factory;
    std::unordered_map<std::uint64_t, server *> servers;
};

// The executables started after boot on UIQ 3, with their wait flags.
struct post_boot_start {
    const char16_t *path;
    bool wait;
};
extern const std::array<post_boot_start, 4> post_boot_starts;

} // namespace ulmaro::service
