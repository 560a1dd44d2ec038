#pragma once

// The Bluetooth server ("BTServer") and the Bluetooth manager server ("!BTManServer",
// "BTManServer" up to OS version 5). Neither serves a request: both take connections and
// complete every request with success after logging it. The manager server owns the middle
// man, which carries Bluetooth over the host network, and registers the Bluetooth protocols
// in the socket server, through which guest programs reach Bluetooth.

#include <cstdint>
#include <memory>
#include <string>

#include "services/framework/typical_server.h"

namespace ulmaro::epoc::bt {
class midman;
}

namespace ulmaro::epoc {

inline std::string get_btman_server_name_by_epocver(std::int32_t version) {
    return version > 5 ? "!BTManServer" : "BTManServer";
}

}  // namespace ulmaro::epoc

namespace ulmaro::service {

inline constexpr const char *bt_server_name = "BTServer";

class bt_client_session final : public typical_session {
public:
    using typical_session::typical_session;
    void fetch(ipc_context *ctx) override;
};

class btman_client_session final : public typical_session {
public:
    using typical_session::typical_session;
    void fetch(ipc_context *ctx) override;
};

class bt_server final : public typical_server {
public:
    bt_server(kernel_system *kern, system *sys);
    void connect(ipc_context &ctx) override;
};

class btman_server final : public typical_server {
public:
    btman_server(kernel_system *kern, system *sys);
    ~btman_server() override;
    void connect(ipc_context &ctx) override;

    epoc::bt::midman *get_midman() const { return mm.get(); }

private:
    std::unique_ptr<epoc::bt::midman> mm;
};

}  // namespace ulmaro::service
