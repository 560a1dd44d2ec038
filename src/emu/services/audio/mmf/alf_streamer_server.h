#pragma once

// The ALF streamer server ("alfstreamerserver"): it accepts its clients' requests and answers
// them without doing any work, keeping one notification request per session outstanding until
// the client cancels it.

#include <cstdint>

#include "services/framework/held_request.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *alf_streamer_server_name = "alfstreamerserver";

class alf_streamer_session final : public typical_session {
public:
    // The function numbers come either as they are or raised by this much.
    static constexpr std::int32_t function_base = 20000;
    // The value of a function-2 request that cancels the held notification.
    static constexpr std::uint32_t cancel_value = 35;

    using typical_session::typical_session;
    // A held request is freed without being completed.
    ~alf_streamer_session() override = default;

    void fetch(ipc_context *ctx) override;

    bool holds_request() const { return static_cast<bool>(held); }

private:
    held_request held;
};

class alf_streamer_server final : public typical_server {
public:
    alf_streamer_server(kernel_system *kern, system *sys);
    ~alf_streamer_server() override;

    void connect(ipc_context &ctx) override;
};

}  // namespace ulmaro::service
