#pragma once

// The application list server ("!AppListServer", "AppListServer" before epoc81a): the registry
// of the applications installed on the guest drives. The registry is loaded at the first
// look-up, from every mounted drive, on a pool of worker threads; afterwards it follows drive
// mounts and unmounts. Sessions answer the guest's application-list requests from it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/thread_pool.h"
#include "kernel/request_status.h"
#include "services/applist/apa_app_registry.h"
#include "services/framework/typical_server.h"
#include "services/host_launch/host_launch.h"
#include "vfs/vfs.h"

namespace ulmaro {
class io_system;
}

namespace ulmaro::service {

class icon_bitmaps;

// The OS version as the session tables and launching see it: 0 from epocver 7 on, -1 on 6,
// -2 on 4 and 5, -3 below.
std::int32_t applist_legacy_level(std::int32_t version);

class applist_server : public typical_server, public host_launch_mapping {
public:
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

    // Discovery.
    void load_on_first_use();
    bool rescan_registries(io_system *io);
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
