#pragma once

// The alarm server ("!AlarmServer"): the emulated phone has no alarms. The id list a client asks
// for is empty, and change notifications never come.

#include <cstdint>
#include <vector>

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *alarm_server_name = "!AlarmServer";

class alarm_session final : public typical_session {
public:
    using typical_session::typical_session;
    // A pending notification is dropped without completion.
    ~alarm_session() override;

    void fetch(ipc_context *ctx) override;
    void prepare_alarm_ids(ipc_context *ctx);
    void fetch_transfer_buffer(ipc_context *ctx);
    void notify_change(ipc_context *ctx);
    void notify_change_cancel(ipc_context *ctx);

    std::vector<std::uint32_t> alarm_ids;
    // The serialised id list (count, then the ids) that request 21 hands over.
    std::vector<std::uint8_t> transfer_buffer;
    epoc::notify_info notification;
};

class alarm_server final : public typical_server {
public:
    alarm_server(kernel_system *kern, system *sys);
    ~alarm_server() override;

    void connect(ipc_context &ctx) override;
};

} // namespace ulmaro::service
