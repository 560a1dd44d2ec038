#pragma once

// The remote control server ("!RemConSrv"): clients declare themselves controllers or targets,
// describe their player and register interfaces; no command ever arrives, so notifications and
// unknown requests stay pending.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::epoc::remcon {

// The guest's packed player description.
struct player_type_information {
    std::uint32_t type = 1;
    std::uint32_t subtype = 0;
};
static_assert(sizeof(player_type_information) == 8);
static_assert(offsetof(player_type_information, subtype) == 4);

enum client_type : std::uint32_t {
    client_undefined = 0,
    client_controller = 1,
    client_target = 2,
};

const char *player_type_to_string(std::uint32_t type);
const char *player_subtype_to_string(std::uint32_t subtype);
const char *client_type_to_string(std::uint32_t type);

// What a session does once it knows its client type.
class base_detail_session {
public:
    virtual ~base_detail_session() = default;
    virtual void fetch(service::ipc_context *ctx) = 0;
};

class target_session final : public base_detail_session {
public:
    void fetch(service::ipc_context *ctx) override;
};

class controller_session final : public base_detail_session {
public:
    void fetch(service::ipc_context *ctx) override;
};

} // namespace ulmaro::epoc::remcon

namespace ulmaro::service {

inline constexpr const char *remcon_server_name = "!RemConSrv";

class remcon_session final : public typical_session {
public:
    using typical_session::typical_session;
    // A pending notification is dropped without completion.
    ~remcon_session() override;

    void fetch(ipc_context *ctx) override;
    void set_player_type(ipc_context *ctx);
    void notify(ipc_context *ctx);
    void notify_cancel(ipc_context *ctx);

    epoc::remcon::player_type_information player{};
    std::uint32_t client = epoc::remcon::client_undefined;
    epoc::notify_info notification;
    std::string name;
    std::unique_ptr<epoc::remcon::base_detail_session> detail;
};

class remcon_server final : public typical_server {
public:
    remcon_server(kernel_system *kern, system *sys);
    ~remcon_server() override;

    void connect(ipc_context &ctx) override;
};

} // namespace ulmaro::service
