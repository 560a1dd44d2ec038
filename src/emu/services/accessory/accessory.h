#pragma once

// The accessory server ("!AccServer"): the emulated phone never has an accessory. Subsessions
// report accessory mode 0 and a connection status with nothing available; their notifications
// wait until cancelled. OS versions up to epoc93fp2 number some requests differently from
// epoc94 and later.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *accessory_server_name = "!AccServer";
inline constexpr std::size_t accessory_connection_status_size = 1040;

// The connection status with no accessory: ten empty name buffers (32 bytes each) and their
// capability words at -1.
std::array<std::uint8_t, accessory_connection_status_size> accessory_init_connection_status();

// The guest's accessory mode record: mode and audio output, both 0 here.
struct accessory_mode_record {
    std::uint32_t mode = 0;
    std::uint32_t audio_output = 0;
};
static_assert(sizeof(accessory_mode_record) == 8);

class accessory_server;

class accessory_subsession {
public:
    explicit accessory_subsession(accessory_server *svr)
        : server(svr) {}
    virtual ~accessory_subsession() = default;
    // True when the subsession is to be closed.
    virtual bool fetch(ipc_context *ctx) = 0;

protected:
    accessory_server *server;
};

class accessory_mode_subsession final : public accessory_subsession {
public:
    using accessory_subsession::accessory_subsession;
    ~accessory_mode_subsession() override;

    bool fetch(ipc_context *ctx) override;
    void get_accessory_mode(ipc_context *ctx);

    epoc::notify_info mode_change;
};

class accessory_single_connection_subsession final : public accessory_subsession {
public:
    using accessory_subsession::accessory_subsession;
    ~accessory_single_connection_subsession() override;

    bool fetch(ipc_context *ctx) override;
    void notify_new_accessory_connected(ipc_context *ctx);
    void notify_new_accessory_connected_cancel(ipc_context *ctx);

    // The notifications of the two numberings.
    epoc::notify_info connected_old;
    epoc::notify_info connected_new;
};

class accessory_session final : public typical_session {
public:
    using typical_session::typical_session;

    void fetch(ipc_context *ctx) override;
    void create_mode_subsession(ipc_context *ctx);
    void create_single_connection_subsession(ipc_context *ctx);

    // Handle h names slot h - 1; a closed subsession leaves its slot empty for the next one.
    std::vector<std::unique_ptr<accessory_subsession>> subsessions;

private:
    void add_subsession(ipc_context *ctx, std::unique_ptr<accessory_subsession> made);
    accessory_server &owner();
};

class accessory_server final : public typical_server {
public:
    accessory_server(kernel_system *kern, system *sys);
    ~accessory_server() override;

    void connect(ipc_context &ctx) override;
    // Whether requests follow the numbering of epoc94 and later.
    bool new_numbering() const;
};

} // namespace ulmaro::service
