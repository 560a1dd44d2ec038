#pragma once

// The application list server ("!AppListServer", "AppListServer" before epoc81a): the registry
// of the applications installed on the guest drives. The registry is loaded at the first
// look-up, from every mounted drive, on a pool of worker threads; afterwards it follows drive
// mounts and unmounts. Sessions answer the guest's application-list requests from it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/thread_pool.h"
#include "kernel/request_status.h"
#include "services/applist/apa_app_registry.h"
#include "services/framework/app_registry_port.h"
#include "services/framework/typical_server.h"
#include "services/host_launch/host_launch.h"
#include "vfs/vfs.h"

namespace ulmaro {
class io_system;
namespace kernel {
class process;
}
namespace epoc::apa {
class command_line;
}
} // namespace ulmaro

namespace ulmaro::service {

class icon_bitmaps;

// The OS version as the session tables and launching see it: 0 from epocver 7 on, -1 on 6,
// -2 on 4 and 5, -3 below.
std::int32_t applist_legacy_level(std::int32_t version);

// The pseudo executable that stands for a host launcher, and the executable name under which
// an application mapped to the launcher is shown to the guest.
inline constexpr std::u16string_view host_launch_executable = u"native://Ulmaro_HostLaunch.exe";
std::u16string mapped_executable_name(const std::u16string &launcher);

// The UID of the OPL runtime, and the second UID of an OPL program's file.
inline constexpr std::uint32_t opl_runtime_uid = 0x10005D2E;
inline constexpr std::uint32_t opl_program_uid = 0x100055C1;

class applist_server : public typical_server, public host_launch_mapping, public app_registry_port {
public:
    using exit_callback = std::function<void(kernel::process *)>;

    // Without a worker count the pool takes the host's hardware thread count (4 when unknown).
    explicit applist_server(kernel_system *kern, system *sys, std::size_t workers = 0);
    ~applist_server() override;

    void connect(ipc_context &ctx) override;
    void do_state(kernel::state_archive &archive) override;
    void collect_snapshot_values(std::vector<std::uint64_t> &values) override;

    std::int32_t legacy_level() const;

    // The record of the UID, loading the registry first when it was never loaded; null when
    // none. Valid until the registry next changes.
    apa_app_registry *get_registration(std::uint32_t uid);
    std::vector<apa_app_registry> &get_registrations();

    // Merges a freshly read record; whether the registry changed. Called with registry_lock held.
    bool add_registration(const apa_app_registry &reg);
    void sort_registrations();
    void remove_registrations_on_drive(std::int32_t drive);
    bool remove_registration(const common::guest_path &path);

    void add_host_launch_mapping(std::uint32_t uid, const std::u16string &command) override;
    const std::u16string *host_launch_name(std::uint32_t uid) const;

    // What the frontend asks.
    bool has_registration(std::uint32_t uid) override;
    bool launch_app(std::uint32_t uid, epoc::apa::command_line &cmd) override;

    // Creates a process for the executable and hands it to the kernel to run: the text command
    // line on EKA1 levels, the startup data in slot 1, the requester as parent, on exit called
    // when the application (or a child it handed over to) has finished. Whether it started.
    bool launch_app(const common::guest_path &path, const std::u16string &cmd_line, std::uint64_t *thread_id,
        kernel::process *requester, std::uint32_t uid, exit_callback on_exit, const std::string *startup_data);
    // Starts a registered application (an OPL program inside the OPL runtime).
    bool launch_app_from_registry(const apa_app_registry &reg, epoc::apa::command_line &cmd,
        std::uint64_t *thread_id, exit_callback on_exit);

    // The registered application that handles a MIME type best; the default when none does.
    std::uint32_t find_app_for_data_type(const std::string &type, std::uint32_t default_uid);

    // The host-launch answers of the session.
    void get_native_executable_name(ipc_context &ctx);
    void get_executable_names_for_uid(ipc_context &ctx, std::uint32_t uid);

    // The icon and mask entries of pair k; nothing past the pairs or for an icon whose bitmap
    // cannot be found.
    struct icon_pair {
        apa_app_icon icon;
        apa_app_icon mask;
        bool operator==(const icon_pair &) const = default;
    };
    std::optional<icon_pair> get_icon_pair(const apa_app_registry &reg, std::size_t k);
    // The last pair of exactly that size, else the largest not larger by area.
    std::optional<icon_pair> find_icon_pair_by_size(const apa_app_registry &reg, std::int32_t width,
        std::int32_t height);
    // The width and height of an icon entry's bitmap (a bitmap of the font and bitmap server
    // or a record in ROM); none when it has neither.
    std::optional<std::pair<std::int32_t, std::int32_t>> icon_size(const apa_app_icon &icon);

    // Discovery.
    void load_on_first_use();
    bool rescan_registries(io_system *io) override;
    void on_drive_change(io_system *io, drive_number drv, drive_action action);
    void scan_aif_registrations(io_system *io, std::int32_t drive, std::vector<common::guest_path> &out);
    void scan_rsc_registrations(io_system *io, std::int32_t drive, std::vector<common::guest_path> &out);
    static void collect_matching_files(io_system *io, const common::guest_path &pattern,
        std::vector<common::guest_path> &out);

    // The loaders of one file; whether the registry changed.
    bool load_aif_registration(io_system *io, const common::guest_path &path, std::int32_t drive,
        std::int32_t language);
    bool load_rsc_registration(io_system *io, const common::guest_path &path, std::int32_t drive,
        std::int32_t language);

    std::vector<apa_app_registry> registrations;
    std::unordered_map<std::uint32_t, std::u16string> host_launch_map;
    std::uint32_t loaded_flags = 0;
    std::uint32_t drives_present = 0;
    std::uint64_t drive_change_callback_id = 0;
    icon_bitmaps *fbs = nullptr;
    server *fs = nullptr;
    // The font and bitmap server as the icons see it, once found.
    std::unique_ptr<icon_bitmaps> fbs_adapter;
    std::mutex registry_lock;

private:
    // Loads the candidates on the pool, each with the drive of its first letter unless one is
    // given; whether any changed the registry.
    bool load_candidates(io_system *io, const std::vector<common::guest_path> &candidates, std::int32_t language,
        std::int32_t drive = -1);
    // The unchanged-file test: false when the file is the one already registered; an older
    // record of it is dropped.
    bool needs_loading(const common::guest_path &path, std::uint64_t modified);
    void erase_record(std::vector<apa_app_registry>::iterator at);

    io_system *callback_io_ = nullptr;
    // The registered files by path key, with their times, while a load runs.
    const std::unordered_map<std::u16string, std::uint64_t> *known_files_ = nullptr;
    // The files the running load has added, under registry_lock.
    std::unordered_set<std::u16string> added_files_;
    // The resource a registration reads from its localisable file, read for the first
    // registration that names the file and the resource and shared by the others.
    struct localisable_read {
        std::once_flag once;
        std::vector<std::uint8_t> data;
    };
    // Invariant: while a load runs, each resource of a localisable file is read at most once,
    // however many registrations name it, until the reads held pass localisable_memo_bytes
    // (later ones are read by each registration again).
    std::unordered_map<std::u16string, std::shared_ptr<localisable_read>> localisable_reads_;
    std::uint64_t localisable_read_bytes_ = 0;
    std::mutex localisable_lock_;
    std::vector<std::uint8_t> read_localisable(io_system *io, const common::guest_path &path, std::uint32_t id);
    common::thread_pool loader_pool_;
};

// One client of the application list.
class applist_session : public typical_session {
public:
    applist_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~applist_session() override;

    void fetch(ipc_context *ctx) override;
    void do_state(kernel::state_archive &archive) override;

    void get_next_app(ipc_context &ctx);
    void set_notify(ipc_context &ctx);
    void cancel_notify(ipc_context &ctx);
    void init_attr_filtered_list(ipc_context &ctx);

    std::uint64_t next_index = 0;
    std::uint32_t filter_mask = 0;
    std::uint32_t filter_value = 0;
    std::int32_t screen_mode = 0;
    // 2: no list initialised; 1: the attribute-filtered list.
    std::int32_t list_state = 2;
    epoc::notify_info pending_notification;

    applist_server &owner() const { return *static_cast<applist_server *>(server); }
};

// The session's handler of one opcode.
using applist_handler = void (*)(applist_session &session, ipc_context &ctx);

struct applist_opcode {
    std::int32_t opcode;
    applist_handler handler;
};

// The handler of an opcode in the table of a legacy level; null when the table has none.
applist_handler find_applist_handler(std::int32_t level, std::int32_t opcode);

} // namespace ulmaro::service
