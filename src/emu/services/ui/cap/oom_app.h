#pragma once

// The OOM app UI server ("101fdfae_10207218_AppServer"), which the guest's application UI
// framework asks for per-application screen parameters, status pane redraws, a system-wide
// flag, the screen layout configuration and screen blanking. Its first request 59 or 74 sets up,
// once and under a mutex, the application parameter store, the published AKNCAP state and the
// default FEP id in CONE storage. Before epoc94 the guest numbers the requests from 68 on one
// lower; the session raises them and writes the raised number back into the message.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/framework/typical_server.h"
#include "services/ui/cap/akncap_app_params_store.h"
#include "services/ui/cap/akncap_state_publisher.h"
#include "services/ui/cap/coestorage.h"

namespace ulmaro {
class window_server;
}
namespace ulmaro::kernel {
class process;
}

namespace ulmaro::service {

inline constexpr const char *oom_ui_app_server_name = "101fdfae_10207218_AppServer";

// The parameters of request 59, as the guest packs them.
struct akncap_packed_app_params {
    std::int32_t window_group_id;
    std::uint32_t app_flags;
    std::int32_t status_pane_layout;
    std::int32_t status_pane_flags;
    std::int32_t screen_mode;
};
static_assert(sizeof(akncap_packed_app_params) == 20);
static_assert(offsetof(akncap_packed_app_params, screen_mode) == 16);

// An application's window group, as its name tells: flags, UID and caption separated by NULs.
struct akncap_window_group_entry {
    std::u16string caption;
    std::uint32_t uid = 0;
    std::uint32_t screen_number = 0;
    kernel::process *owner = nullptr;
    // 0x100 is added for the focus group of its screen.
    std::uint32_t flags = 0;
};

class oom_ui_app_server;

class oom_ui_app_session : public typical_session {
public:
    oom_ui_app_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version,
        bool integer_arguments);

    void fetch(ipc_context *ctx) override;
    void redraw_status_pane(ipc_context *ctx);
    // The count only: the screen itself is not blanked.
    void blank_screen(ipc_context *ctx);
    void unblank_screen(ipc_context *ctx);

    std::int32_t get_blank_count() const { return blank_count; }
    bool allows_integer_arguments() const { return integer_arguments; }

private:
    oom_ui_app_server &owner() const;

    std::int32_t blank_count = 0;
    bool integer_arguments;
};

class oom_ui_app_server : public typical_server {
public:
    oom_ui_app_server(kernel_system *kern, system *sys);
    ~oom_ui_app_server() override;
    // Lets go of the store's screen callbacks while the window server still stands.
    int destroy() override;

    void connect(ipc_context &ctx) override;

    void set_app_params(ipc_context *ctx, bool integer_arguments);
    void set_ui_flag(ipc_context *ctx);
    void get_ui_flag(ipc_context *ctx);
    void get_layout_config_size(ipc_context *ctx);
    void get_layout_config_data(ipc_context *ctx);
    void set_wserv_flag(ipc_context *ctx);

    // Each runs the one-time initialisation first when its object is absent.
    akncap_app_params_store *get_app_params_store();
    akncap_state_publisher *get_state_publisher();
    coe_storage *get_coe_storage() const { return coe.get(); }
    void do_initialisation();

    // The package of the focus screen's modes and hardware states; the empty package (no modes,
    // no states) when no screen holds the focus.
    std::string build_layout_config();
    std::vector<akncap_window_group_entry> list_window_groups();
    static bool parse_window_group_name(const std::u16string &name, akncap_window_group_entry &entry);

    bool get_ui_flag_value() const { return ui_flag; }

private:
    std::string layout_config;
    std::unique_ptr<akncap_app_params_store> params_store;
    std::unique_ptr<akncap_state_publisher> publisher;
    std::unique_ptr<coe_storage> coe;
    window_server *wserv = nullptr;
    bool ui_flag = false;
    std::mutex init_lock;
};

} // namespace ulmaro::service
