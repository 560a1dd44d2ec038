#pragma once

// The haptics server ("!hwrmhapticsserver"): each session owns a virtual haptics device on which
// the client's command packets run. The server decides which session's effect drives the host
// vibrator, keeps a reservation queue between sessions (its first entry holds the device) and
// reports reservation changes and asynchronous results through one notification request per
// session.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "drivers/hwrm/vibrator.h"
#include "services/framework/held_request.h"
#include "services/framework/typical_server.h"
#include "services/hwrm/haptics/haptics_player.h"

namespace ulmaro::service {

inline constexpr const char *haptics_server_name = "!hwrmhapticsserver";

class haptics_server;

class haptics_session final : public typical_session {
public:
    using typical_session::typical_session;
    ~haptics_session() override;

    void fetch(ipc_context *ctx) override;

    // Completes the pending notification when something it waits for is to be reported.
    void deliver_notification();
    // Cancels the notification, gives up the device and returns to the unopened state.
    void cleanup();

    epoc::haptics_player player;
    bool opened = false;
    bool status_changed = false;
    bool async_result_pending = false;
    std::int32_t last_status = 0;
    std::int32_t async_value = 0;
    held_request pending_notification;

private:
    haptics_server &owner() const;
    // Requests 2000, 2002, 2004 and 2005.
    void execute_command(ipc_context *ctx);
    void notify_status(ipc_context *ctx);
};

class haptics_server final : public typical_server {
public:
    haptics_server(kernel_system *kern, system *sys);
    ~haptics_server() override;

    int destroy() override;
    void connect(ipc_context &ctx) override;

    // 0 when the queue is empty or the session heads it, 2 when it waits in it, 1 when it is
    // outside a queue someone else holds.
    std::int32_t status_of(const haptics_session &ss) const;
    // Drives the vibrator from the session's player at time t (milliseconds).
    void update_vibration(haptics_session &ss, std::uint64_t t);
    void reserve(haptics_session &ss);
    void release(haptics_session &ss);
    void drop_session(haptics_session &ss);
    void notify_status_all();

    // Makes the vibrator the first time an effect must be played.
    std::function<std::unique_ptr<drivers::hwrm::vibrator>()> make_vibrator = drivers::hwrm::new_vibrator;
    std::unique_ptr<drivers::hwrm::vibrator> vibrator;
    haptics_session *active = nullptr;
    std::vector<haptics_session *> queue;

private:
    void stop_vibrator();
};

} // namespace ulmaro::service
