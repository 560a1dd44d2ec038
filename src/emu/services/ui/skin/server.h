#pragma once

// The skin server ("!AknSkinServer"). Its first connect creates the shared skin chunk
// "AknsSrvSharedMemoryChunk", the semaphore "AknsSrvWaitSemaphore" and the mutex
// "AknsSrvRenderSemaphore" that guest code opens by name, chooses the active skin among the
// packages on the drives and lays it out, after the base skin, in the chunk, which guest code
// then reads without IPC. Over IPC it answers only change-notification handling, the store of
// scaled bitmaps and the icon configuration question; every other request is logged and left
// pending.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/path.h"
#include "kernel/request_status.h"
#include "services/framework/typical_server.h"
#include "services/ui/skin/chunk_maintainer.h"
#include "services/ui/skin/icon_config.h"
#include "services/ui/skin/settings.h"

namespace ulmaro {
class io_system;
class fbs_server;
namespace kernel {
class chunk;
}
} // namespace ulmaro

namespace ulmaro::service {

inline constexpr const char *akn_skin_server_name = "!AknSkinServer";
inline constexpr const char *akn_skin_chunk_name = "AknsSrvSharedMemoryChunk";
inline constexpr const char *akn_skin_semaphore_name = "AknsSrvWaitSemaphore";
inline constexpr const char *akn_skin_mutex_name = "AknsSrvRenderSemaphore";
inline constexpr std::uint32_t akn_skin_chunk_size = 0x60000;
inline constexpr std::int32_t akn_skin_semaphore_count = 127;

enum akn_skin_server_opcode : std::int32_t {
    akn_skin_set_notify_handler = 5,
    akn_skin_next_event = 6,
    akn_skin_cancel = 7,
    akn_skin_store_scalable_gfx = 10,
    akn_skin_check_icon_config = 26,
    akn_skin_last_opcode = 28,
};

// The log name of an opcode; null above 28.
const char *akn_skin_server_opcode_name(std::int32_t opcode);

// The first import folder, drives A to Z, whose name is 8 or 16 hexadecimal digits and which
// holds a .skn file.
std::optional<epoc::pid> find_first_imported_skin(io_system *io);
// The first .skn file of the PID's import folder, drives A to Z.
std::optional<common::guest_path> find_skin_file(io_system *io, const epoc::pid &id);
// The PID's resource folder, with its trailing backslash, drives Z to A.
std::optional<std::u16string> find_skin_resource_folder(io_system *io, const epoc::pid &id);

struct akn_skin_server_change_handler_notification {
    std::int32_t code = 0;
};

class akn_skin_server;

class akn_skin_server_session : public typical_session {
public:
    akn_skin_server_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~akn_skin_server_session() override;

    void fetch(ipc_context *ctx) override;
    void do_state(kernel::state_archive &archive) override;

    std::uint32_t get_handler() const { return handler; }
    const epoc::notify_info &get_pending() const { return pending; }
    // Only a restored state fills the queue; tests use it to stand for one.
    std::deque<akn_skin_server_change_handler_notification> notifications;

private:
    akn_skin_server *skin_server() const;
    void set_notify_handler(ipc_context *ctx);
    void next_event(ipc_context *ctx);
    void cancel(ipc_context *ctx);
    void store_scalable_gfx(ipc_context *ctx);
    void check_icon_config(ipc_context *ctx);

    std::uint32_t handler = 0;
    epoc::notify_info pending;
};

class akn_skin_server : public typical_server {
public:
    using clock_source = epoc::akn_skin_chunk_maintainer::clock_source;

    // The clock stamps stored scalable graphics; the host's UTC clock when none is given.
    akn_skin_server(kernel_system *kern, system *sys, clock_source clock = {});
    ~akn_skin_server() override;

    void connect(ipc_context &ctx) override;
    void do_state(kernel::state_archive &archive) override;
    // The sessions' ids, then 1 when the server is initialised (its chunk maintainer exists).
    void collect_snapshot_values(std::vector<std::uint64_t> &values) override;

    // The status of the store: 0, or -1 when the font and bitmap server holds no such bitmap.
    std::int32_t store_scalable_gfx(const epoc::skn_item_id &id, const std::uint32_t layout[3],
        std::int32_t bitmap_handle, std::int32_t mask_handle);
    std::int32_t check_icon_config(std::uint32_t uid);

    bool initialised() const { return settings != nullptr; }
    epoc::akn_skin_settings *get_settings() const { return settings.get(); }
    epoc::akn_skin_chunk_maintainer *get_maintainer() const { return maintainer.get(); }
    kernel::chunk *get_chunk() const { return shared_chunk; }

private:
    void do_initialisation();
    std::uint32_t maintainer_flags();
    void load_active_skin(io_system *io);
    void load_skin(io_system *io, const epoc::pid &id, const common::guest_path &path);

    std::unique_ptr<epoc::akn_skin_settings> settings;
    std::unique_ptr<epoc::akn_skin_icon_config_list> icon_config;
    std::unique_ptr<epoc::akn_skin_chunk_maintainer> maintainer;
    kernel::chunk *shared_chunk = nullptr;
    kernel::kernel_obj *wait_semaphore = nullptr;
    kernel::kernel_obj *render_mutex = nullptr;
    fbs_server *fbs = nullptr;
    clock_source clock;
};

} // namespace ulmaro::service
