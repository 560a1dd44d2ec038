#pragma once

// The domain manager server ("!DmDomainServer"): a guest joining a power-state domain gets the
// domain's integer property in category 0x1020E406, made on the first join and kept for the run.

#include <cstdint>

#include "services/framework/typical_server.h"

namespace ulmaro::service {

inline constexpr const char *dm_domain_server_name = "!DmDomainServer";
inline constexpr std::uint32_t dm_domain_category = 0x1020E406;

// The property key of a domain in a hierarchy: for small ids hierarchy * 256 + domain.
constexpr std::uint32_t dm_domain_property_key(std::uint32_t hierarchy, std::uint32_t domain) {
    return (hierarchy << 8) | (domain & 0xFF) | ((domain << 8) & 0xFF0000);
}

class dm_domain_session final : public typical_session {
public:
    using typical_session::typical_session;

    void fetch(ipc_context *ctx) override;
    void join_domain(ipc_context *ctx);
};

class dm_domain_server final : public typical_server {
public:
    dm_domain_server(kernel_system *kern, system *sys);
    ~dm_domain_server() override;

    void connect(ipc_context &ctx) override;
};

} // namespace ulmaro::service
