#pragma once

// The app UI server ("!EikAppUiServer", "EikAppUiServer" before epoc81b), which the guest's
// application UI framework connects to from every application. It blanks and unblanks the
// screen and answers the debug preferences itself; every request above 12 goes to the OOM app
// UI server renumbered by +46, through an OOM app UI session that each of its sessions keeps for
// the same kernel session id. Up to epocver 7 the guest numbers its own requests above 8 four
// higher; they are lowered and written back.

#include <cstdint>

#include "services/framework/typical_server.h"

namespace ulmaro::service {

class oom_ui_app_server;
class oom_ui_app_session;

class eikappui_session : public typical_session {
public:
    // Makes the OOM session of the same id in the OOM server, which keeps it.
    eikappui_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version,
        oom_ui_app_server *oom);
    // Erases that OOM session from the OOM server.
    ~eikappui_session() override;

    void fetch(ipc_context *ctx) override;
    void get_debug_preferences(ipc_context *ctx);

    oom_ui_app_session *get_oom_session() const { return oom_session; }

private:
    oom_ui_app_server *oom;
    // Owned by the OOM server's session map.
    oom_ui_app_session *oom_session = nullptr;
};

class eikappui_server : public typical_server {
public:
    eikappui_server(kernel_system *kern, system *sys);

    // A second connect of a kernel session makes nothing, so that the first keeps its OOM session.
    void connect(ipc_context &ctx) override;

private:
    oom_ui_app_server *oom = nullptr;
};

} // namespace ulmaro::service
