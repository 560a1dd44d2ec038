#pragma once

// The package registry server ("!SisRegistryServer"): guest programs list the installed
// packages, find the package of a secure id, register and remove packages, and open a
// subsession on one package to read its details. Every answer comes from the package manager's
// records, read anew at each request; replies whose size depends on the data are measured
// first, and a client buffer too small for one gets -9 with the size it needs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/epocver.h"
#include "services/framework/typical_server.h"

namespace ulmaro::manager {
class packages;
}

namespace ulmaro::service {

inline constexpr const char *sisregistry_server_name = "!SisRegistryServer";

// One package, named by its UID and index; the record is looked up again for every request.
struct sisregistry_client_subsession {
    std::uint32_t package_uid = 0;
    std::int32_t package_index = 0;

    // Answers the request; true when the subsession is to be closed.
    bool fetch(ipc_context *ctx, manager::packages &packages);
};

class sisregistry_client_session : public typical_session {
public:
    sisregistry_client_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version,
        manager::packages *packages);

    void fetch(ipc_context *ctx) override;

    // A slot's position plus one is the handle the guest uses; an empty slot is reused.
    std::vector<std::unique_ptr<sisregistry_client_subsession>> subsessions;

private:
    void open_subsession(ipc_context *ctx, std::uint32_t uid, std::int32_t index);
    void open_package(ipc_context *ctx);
    void install_package(ipc_context *ctx);
    void install_package_update(ipc_context *ctx);
    void remove_registration(ipc_context *ctx);
    void route_to_subsession(ipc_context *ctx);

    manager::packages *packages_;
};

class sisregistry_server : public typical_server {
public:
    // Without a package manager every request that needs one completes with -2.
    sisregistry_server(kernel_system *kern, system *sys, manager::packages *packages);

    void connect(ipc_context &ctx) override;

private:
    manager::packages *packages_;
};

// The function numbers the session and its subsessions are written for: numbers 17 to 32 of the
// releases up to 9.4 come one (9.1 and 9.3 FP1: two) lower.
std::int32_t remap_sisregistry_function(std::int32_t function, epocver version);

} // namespace ulmaro::service
