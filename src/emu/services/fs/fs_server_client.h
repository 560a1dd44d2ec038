#pragma once

// One client connection of the file server. Every request number is first turned into the
// server's own numbering for the emulated OS version (the numbering moved between versions),
// then dispatched on its low 8 bits; the bits above carry flags that handlers read.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/epocver.h"
#include "common/log_limit.h"
#include "common/path.h"
#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::kernel {
class process;
class thread;
}  // namespace ulmaro::kernel

namespace ulmaro {

class fs_node;
class fs_server;
class io_system;
struct drive;

namespace epoc {
struct caging_policy_set;
}

// The number the file server handles for the one a guest sent on the OS version. Only the low
// 16 bits are the request; the flag bits above them are kept as they came.
std::int32_t normalise_fs_request(epocver version, std::int32_t number);

class fs_server_client : public service::typical_session {
public:
    // A change notification the guest waits for; only its cancellation completes it.
    struct notify_entry {
        // The paths it is about, as the regular expression converted from the guest's
        // wildcard (".*" for every change); kept as text and never compiled, since no file
        // operation completes a notification.
        std::string match_pattern;
        std::int32_t type = 0;
        epoc::notify_info info;
    };

    using handler = void (fs_server_client::*)(service::ipc_context *ctx);

    // A connecting thread with a process starts the session at that process's private folder
    // on the system drive (EKA2); any other session starts at the server's default path.
    fs_server_client(service::typical_server *svr, std::uint64_t session_id, epoc::version client_version,
        kernel::thread *connecting);
    // Held requests and notifications are dropped, not completed.
    ~fs_server_client() override;

    void fetch(service::ipc_context *ctx) override;
    void do_state(kernel::state_archive &archive) override;

    fs_server *get_server() const;
    epocver version() const;

    // Dispatch (fs_server_client.cpp).
    void unknown_request(service::ipc_context *ctx);
    void close_node(service::ipc_context *ctx);
    void park_request(service::ipc_context *ctx);
    void cancel_parked_request(service::ipc_context *ctx);
    void answer_none(service::ipc_context *ctx);

    // Opens the file at the absolute path for the sender's process: 0 with the new handle of
    // this session in `handle`, or -28, -6, -46, -14, -4 or -1 with `handle` untouched. The
    // handle and the error are kept apart: a handle is never read as a code. Host-side users
    // skip the caging check.
    std::int32_t new_node(io_system *io, kernel::thread *sender, const common::guest_path &path, std::uint32_t mode,
        bool overwrite, bool temporary, std::uint32_t &handle, bool skip_check = false);
    // The node a handle of this session names, or null.
    fs_node *node_of(std::uint32_t handle) const;

    // Opening files (fs_node.cpp).
    enum class existence { must_exist, must_not_exist, either };
    void open_file_node(service::ipc_context *ctx, existence requirement, bool overwrite, bool temporary);
    void file_open(service::ipc_context *ctx);
    void file_create(service::ipc_context *ctx);
    void file_replace(service::ipc_context *ctx);
    void file_temp(service::ipc_context *ctx);

    // Requests on open files (file_requests.cpp).
    void close_file(service::ipc_context *ctx);
    void file_read(service::ipc_context *ctx);
    void file_write(service::ipc_context *ctx);
    void file_seek(service::ipc_context *ctx);
    void file_flush(service::ipc_context *ctx);
    void file_size(service::ipc_context *ctx);
    void file_set_size(service::ipc_context *ctx);
    void file_att(service::ipc_context *ctx);
    void file_set_att(service::ipc_context *ctx);
    void file_modified(service::ipc_context *ctx);
    void file_set_modified(service::ipc_context *ctx);
    void file_rename(service::ipc_context *ctx);
    void read_file_section(service::ipc_context *ctx);
    void file_duplicate(service::ipc_context *ctx);
    void file_adopt(service::ipc_context *ctx);
    void file_name(service::ipc_context *ctx);
    void file_full_name(service::ipc_context *ctx);
    void file_mapping_request(service::ipc_context *ctx);

    // Requests on entries by path (entry_requests.cpp).
    void entry(service::ipc_context *ctx);
    void set_entry(service::ipc_context *ctx);
    void delete_entry(service::ipc_context *ctx);
    void rename(service::ipc_context *ctx);
    void replace(service::ipc_context *ctx);
    void mkdir(service::ipc_context *ctx);
    void rmdir(service::ipc_context *ctx);
    void is_file_open(service::ipc_context *ctx);
    void file_rom_address(service::ipc_context *ctx);
    void file_system_name(service::ipc_context *ctx);
    void file_lock(service::ipc_context *ctx);
    void file_unlock(service::ipc_context *ctx);
    void notify_dismount(service::ipc_context *ctx);
    void notify_dismount_cancel(service::ipc_context *ctx);

    // Directories (directories.cpp).
    void open_directory(service::ipc_context *ctx);
    void read_directory(service::ipc_context *ctx);
    void read_directory_packed(service::ipc_context *ctx);
    void close_directory(service::ipc_context *ctx);

    // Drives and volumes (drives.cpp).
    void drive_list(service::ipc_context *ctx);
    void drive_info(service::ipc_context *ctx);
    void volume_info(service::ipc_context *ctx);
    void file_drive(service::ipc_context *ctx);
    void query_volume_info_ext(service::ipc_context *ctx);

    // File mappings (file_mapping.cpp), by path (146) or by file handle (147).
    void file_mapping(service::ipc_context *ctx);

    // Paths (paths.cpp).
    void default_path(service::ipc_context *ctx);
    void set_default_path(service::ipc_context *ctx);
    void session_path(service::ipc_context *ctx);
    void set_session_path(service::ipc_context *ctx);
    void parse(service::ipc_context *ctx);
    void set_session_flag(service::ipc_context *ctx);
    void is_valid_name(service::ipc_context *ctx);
    void session_to_private(service::ipc_context *ctx);
    void private_path(service::ipc_context *ctx);
    void create_private_path(service::ipc_context *ctx);

    // Change notifications (notifications.cpp). On EKA1 the status to complete later is named
    // in the argument of the slot, and the request itself is answered at once.
    void add_notification(service::ipc_context *ctx, std::string pattern, int eka1_status_slot);
    void notify_change(service::ipc_context *ctx);
    void notify_change_ex(service::ipc_context *ctx);
    void notify_change_cancel(service::ipc_context *ctx);
    void notify_change_cancel_ex(service::ipc_context *ctx);

    common::guest_path current_path;
    std::vector<notify_entry> notify_entries;
    // What one session may keep waiting: entries, and the text of their patterns in bytes. A
    // request past either is refused with -4 (on EKA1 through the status it names).
    static constexpr std::size_t notify_entries_max = 256;
    static constexpr std::size_t notify_pattern_bytes_max = 1u << 20;
    common::log_limit notify_refusals;
    epoc::notify_info dismount_notify;
    epoc::notify_info parked_request;
    std::uint8_t session_flag = 0;

private:
    // The node of the handle in the slot when it holds a file; otherwise the request is
    // completed (-6 without a handle, -8 for one that names no file) and null returned.
    fs_node *file_node_of(service::ipc_context *ctx, int slot);
    // A slot as a 64-bit value: packed in a descriptor when bit 16 + slot of the request number
    // is set (nothing when that descriptor is missing), else the 32-bit word sign-extended.
    std::optional<std::int64_t> wide_argument(service::ipc_context *ctx, int slot);
    // 8 bytes from epoc95 on, 4 before.
    void write_sized_result(service::ipc_context *ctx, int slot, std::uint64_t value);
    // The path of the slot made absolute; otherwise the request is completed (-6, -12, -28).
    std::optional<common::guest_path> resolved_path_argument(service::ipc_context *ctx, int slot);
    // A client's path made absolute against the base (the session path unless the request names
    // another); otherwise the request is completed: -12 for a path that climbs above its drive,
    // -28 for one whose UTF-16 is not well formed, which no host file name can hold without
    // naming another file.
    std::optional<common::guest_path> absolute_path(service::ipc_context *ctx, const common::guest_path &given,
        const common::guest_path &base);
    // The two paths of a move, both resolved and both writable by the sender; otherwise the
    // request is completed (-6, -12, -46).
    std::optional<std::pair<common::guest_path, common::guest_path>> writable_path_pair(service::ipc_context *ctx);
    // True, with the request completed -46, when the sender may not use the path.
    bool caged(service::ipc_context *ctx, const common::guest_path &path, const epoc::caging_policy_set &policies);
    // The drive record in the size of this session's client version.
    void write_drive_info(service::ipc_context *ctx, int slot, const std::optional<drive> &drv);
};

}  // namespace ulmaro
