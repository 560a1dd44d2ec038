#pragma once

// One client connection of the file server. Every request number is first turned into the
// server's own numbering for the emulated OS version (the numbering moved between versions),
// then dispatched on its low 8 bits; the bits above carry flags that handlers read.

#include <cstdint>
#include <string>
#include <vector>

#include "common/epocver.h"
#include "common/path.h"
#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::kernel {
class process;
class thread;
}  // namespace ulmaro::kernel

namespace ulmaro {

class fs_server;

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
    epoc::notify_info dismount_notify;
    epoc::notify_info parked_request;
    std::uint8_t session_flag = 0;
};

}  // namespace ulmaro
