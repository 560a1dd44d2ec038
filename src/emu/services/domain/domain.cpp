#include "services/domain/domain.h"

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"

namespace ulmaro::service {

void dm_domain_session::fetch(ipc_context *ctx) {
    const std::int32_t opcode = ctx->msg->function;
    switch (opcode) {
    case 0:
        join_domain(ctx);
        return;
    case 1:
    case 2:
    case 3:
    case 5:
        ctx->complete(0);
        return;
    case 4:
        ctx->complete(-18);
        return;
    default:
        LOG_ERROR(service_domain, "Unimplemented domain member server opcode {}", opcode);
        ctx->complete(-5);
        return;
    }
}

void dm_domain_session::join_domain(ipc_context *ctx) {
    const std::optional<std::uint32_t> hierarchy = ctx->get_argument_value<std::uint32_t>(0);
    const std::optional<std::uint32_t> domain = ctx->get_argument_value<std::uint32_t>(1);
    if (!hierarchy || !domain) {
        ctx->complete(-6);
        return;
    }
    const std::uint32_t key = dm_domain_property_key(*hierarchy, *domain);
    kernel_system &kern = *ctx->kern;
    if (!kern.properties().find(static_cast<std::int32_t>(dm_domain_category), static_cast<std::int32_t>(key))) {
        property *prop = kern.properties().create(static_cast<std::int32_t>(dm_domain_category),
            static_cast<std::int32_t>(key), ctx->sender_process());
        if (!prop) {
            ctx->complete(epoc::error_no_memory);
            return;
        }
        prop->define(property_int, 4);
        prop->set_int(0);
    }
    ctx->complete(0);
}

dm_domain_server::dm_domain_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, dm_domain_server_name) {}

dm_domain_server::~dm_domain_server() {
    clear_sessions();
}

void dm_domain_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<dm_domain_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
