#pragma once

// The central repository server ("!CentralRepository"). A client connects a session and opens
// one subsession per repository (function 0 with the UID, the subsession id back in argument
// 3); its gets, sets, finds, notifications and transactions name the subsession in argument 3,
// and function 35 closes it, saving the repository. Repositories are looked up on the drives
// once and shared by every client and by host code, which calls load_repo_with_lookup; the
// Reset request restores keys from a second cache of initial copies.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "common/log_limit.h"
#include "kernel/request_status.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/centralrepo/central_repo.h"
#include "services/framework/typical_server.h"

namespace ulmaro {
class io_system;
class device_manager;
} // namespace ulmaro

namespace ulmaro::service {

inline constexpr const char *central_repo_server_name = "!CentralRepository";
// At most this many initial copies are kept for Reset.
inline constexpr std::size_t central_repo_initial_cache_limit = 35;
// What one client session may hold: its subsessions, and the change notifications pending over
// all of them. Clients open a few repositories and wait on a few keys; past these the request
// is refused with the no-memory error (-4).
inline constexpr std::size_t central_repo_max_subsessions = 256;
inline constexpr std::size_t central_repo_max_notify_requests = 32768;

class central_repo_server;

// A pending change notification: a key, or every key that matches the key under the mask.
struct cenrep_notify_request {
    // Held, so that a requester that ends meanwhile is dropped instead of completed.
    epoc::notify_info sts;
    std::uint32_t mask = 0;
    std::uint32_t key = 0;
};

class central_repo_client_subsession {
public:
    // The session's count of pending notifications, which the subsession keeps up to date.
    central_repo_client_subsession(central_repo_server *server, central_repo *repo, std::size_t &session_requests);
    // Drops the pending notifications uncompleted and leaves the repository's attached list.
    ~central_repo_client_subsession();
    central_repo_client_subsession(const central_repo_client_subsession &) = delete;
    central_repo_client_subsession &operator=(const central_repo_client_subsession &) = delete;

    // Functions 1 to 29.
    void handle_message(ipc_context *ctx);

    // Values and transactions.
    central_repo_entry *get_entry(std::uint32_t key);
    std::int32_t check_transaction_for_write();
    void write_value(ipc_context *ctx, bool create);
    void create_value(ipc_context *ctx) { write_value(ctx, true); }
    void set_value(ipc_context *ctx) { write_value(ctx, false); }
    void get_value(ipc_context *ctx);
    // 0; -1 inside a transaction; -2 when the repository or the initial copy lacks the key.
    std::int32_t reset_key(central_repo *initial, std::uint32_t key);
    void reset(ipc_context *ctx);
    void start_transaction(ipc_context *ctx);
    void commit_transaction(ipc_context *ctx);
    void cancel_transaction(ipc_context *ctx);
    void clear_transaction();
    // The change broadcast to every subsession attached to the repository.
    void notify_key_changed(std::uint32_t key, bool from_commit);

    // Finds and notifications.
    void find(ipc_context *ctx);
    void get_find_result(ipc_context *ctx);
    // -1 when the key and mask are pending already, -4 when the session holds as many requests as
    // it may; a request without status is only checked.
    std::int32_t add_notify_request(epoc::notify_info &info, std::uint32_t mask, std::uint32_t key);
    void notify_request_check(ipc_context *ctx);
    void notify(ipc_context *ctx);
    void cancel_notify_request(std::uint32_t key, std::uint32_t mask);
    void cancel_all_notify_requests();
    void cancel_notify(ipc_context *ctx);

    bool write_changes(io_system *io, device_manager *devices);

    central_repo_server *server;
    central_repo *attach_repo;
    std::map<std::uint32_t, central_repo_entry> transaction_changes;
    std::uint8_t transaction_mode = 0;
    std::int32_t transaction_error = 0;
    std::uint32_t transaction_error_key = 0xFFFFFFFF;
    std::vector<std::uint32_t> find_result;
    // In the order they were made, which is the order a change completes them in.
    std::vector<cenrep_notify_request> notify_requests;

private:
    static std::uint64_t pair_of(std::uint32_t mask, std::uint32_t key) {
        return (static_cast<std::uint64_t>(mask) << 32) | key;
    }
    // Keeps the requests the predicate does not take, completing each taken one with its code.
    template <typename Take>
    void complete_requests(Take take);

    // The mask and key of every pending request, for the duplicate check of each new one.
    std::unordered_set<std::uint64_t> pending_pairs;
    std::size_t &session_requests;
    // The first request the limit refuses is logged; a flood of them is not.
    common::log_limit limit_log{1};

    // The broadcast's part in this subsession: a broken transaction and the matching requests.
    void key_changed_here(central_repo_client_subsession *changer, std::uint32_t key, bool from_commit);
};

class central_repo_client_session : public typical_session {
public:
    central_repo_client_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);

    // The session's switch: 0 opens, 35 closes, the others go to the subsession of argument 3.
    void fetch(ipc_context *ctx) override;
    void init_subsession(ipc_context *ctx);
    void close_subsession_request(ipc_context *ctx);
    // -1 when the session has no subsession of the id.
    std::int32_t close_subsession(std::uint32_t id);
    // Saves the repository, detaches the subsession and lowers the access count.
    void close_repo(central_repo_client_subsession &subsession);
    // Closes every subsession, as a disconnect does.
    void close_all();
    central_repo_client_subsession *find_subsession(ipc_context *ctx);

    std::uint32_t last_subsession_id = 0;
    // Pending change notifications over every subsession of the session.
    std::size_t notify_requests = 0;
    common::log_limit limit_log{1};
    std::map<std::uint32_t, std::unique_ptr<central_repo_client_subsession>> subsessions;

private:
    central_repo_server &owner();
};

// The initial copies for Reset, by UID, the least recently used evicted first.
class central_repo_initial_cache {
public:
    central_repo *find(std::uint32_t uid);
    // The cached copy; null when the UID is cached already.
    central_repo *add(std::uint32_t uid, central_repo repo);
    bool evict_least_recently_used();
    std::size_t size() const { return copies.size(); }

private:
    struct copy {
        // The order of last use; a counter, so that uses within one clock tick keep their order.
        std::uint64_t last_use = 0;
        central_repo repo;
    };
    std::map<std::uint32_t, copy> copies;
    std::uint64_t uses = 0;
};

class central_repo_server : public typical_server {
public:
    // The repositories live on the io system's drives; the device manager's current device
    // names the per-device folders. The load hook (which may be empty) sees every repository
    // loaded into the cache.
    central_repo_server(kernel_system *kern, system *sys, io_system *io, device_manager *devices,
        repository_load_hook load_hook);
    ~central_repo_server() override;

    void connect(ipc_context &ctx) override;
    void disconnect(ipc_context &ctx) override;
    // Function numbers without a registration complete with -5 without reaching a session.
    void process_accepted_msg() override;

    // The cached repository of the UID, its access count raised, or the one a lookup loads;
    // null when no file of it loads.
    central_repo *load_repo_with_lookup(io_system *io, device_manager *devices, std::uint32_t uid);
    central_repo *load_repo(io_system *io, device_manager *devices, std::uint32_t uid);
    // 0 when a file was read into the record, -1 when none was.
    std::int32_t lookup_repo(io_system *io, device_manager *devices, central_repo &repo, std::uint32_t uid);
    void rescan_drives(io_system *io);
    central_repo *get_initial_repo(io_system *io, device_manager *devices, std::uint32_t uid);

    io_system *get_io() const { return io; }
    device_manager *get_devices() const { return devices; }
    epocver epoc_version() const;

    std::optional<drive_number> rom_drive;
    std::vector<drive_number> drives;
    bool first_lookup_pending = true;

private:
    void redirect_msg_to_session(ipc_context &ctx);
    // Tries one folder of the search; true when the record was read from it.
    bool try_folder(io_system *io, const std::u16string &folder, std::uint32_t uid, bool first_lookup,
        central_repo &repo);

    io_system *io;
    device_manager *devices;
    repository_load_hook load_hook;
    std::map<std::uint32_t, std::unique_ptr<central_repo>> repos;
    central_repo_initial_cache initial_repos;
};

} // namespace ulmaro::service
