#pragma once

// The file server: the system server through which guest programs reach the emulated drives.
// One fs_server_client serves each connection; the server keeps what the sessions share (the
// default path, the system drive property, the temporary files to remove at the end) and
// prepares the system folders of the drives once, on first use. Snapshots bring the host files
// behind the drives back through the file system's journal.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "common/epocver.h"
#include "common/path.h"
#include "services/framework/typical_server.h"
#include "services/fs/fs_node.h"

namespace ulmaro {
class file;
class io_system;
}

namespace ulmaro::service {
class property;
class session;
}  // namespace ulmaro::service

namespace ulmaro {

class fs_server_client;

namespace epoc {
// "!FileServer" on EKA2 (versions above epoc81a), "FileServer" before.
std::string get_fs_server_name_by_epocver(std::int32_t version);
}  // namespace epoc

// The file server's own UID: its identity and the category of its system drive property.
inline constexpr std::uint32_t fs_server_uid = 0x100039E3;
inline constexpr std::uint32_t fs_system_drive_key = 0x10283049;
inline constexpr std::int32_t fs_default_system_drive = 2;

class fs_server : public service::typical_server {
public:
    // Bit of `flags`: the system folders have been prepared.
    static constexpr std::uint32_t flag_system_paths_ready = 1;

    fs_server(kernel_system *kern, system *sys);
    // Closes every session and object, then removes the temporary files from the drives.
    ~fs_server() override;

    void connect(service::ipc_context &ctx) override;
    void disconnect(service::ipc_context &ctx) override;
    void do_state(kernel::state_archive &archive) override;
    std::uint32_t get_owner_secure_id() override { return fs_server_uid; }
    std::uint32_t get_owner_vendor_id() override { return fs_server_uid; }

    // Makes the system folders of the drives and empties their temporary folders; once.
    void init_system_paths();
    // The session of a kernel session that no guest connected: made on first use with client
    // version 0 and the default path; host servers open files through it.
    fs_server_client &get_or_create_client(service::session &ss);

    // The open file behind a file handle of the session of a kernel session (borrowed), for
    // servers that take file handles from their clients; null when there is none.
    file *get_file(std::uint64_t session_uid, std::uint32_t handle);
    // A name in the folder that no entry has, of the form "tempXXXX"; nothing when none was
    // found. Nothing is made.
    std::optional<common::guest_path> free_temp_name(const common::guest_path &dir);
    // Whether some node of the path is open.
    bool has_file_attrib(const common::guest_path &path) const { return file_attribs.contains(path); }

    // The current value of the system drive property.
    std::int32_t system_drive() const;
    // Null where the kernel has no file system (tests of the server alone).
    io_system *io() const { return io_sys; }

    // Sharing state by path, compared by the paths' keys.
    std::unordered_map<common::guest_path, file_attrib> file_attribs;
    service::property *system_drive_property = nullptr;
    common::guest_path default_path{u"C:\\"};
    std::uint32_t flags = 0;
    std::set<common::guest_path> temp_files;

private:
    io_system *io_sys;
};

}  // namespace ulmaro
