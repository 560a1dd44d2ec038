/*
 * Construction publishes one or two integer properties, depending on the OS version. After that,
 * connecting clients with a readable version get a session stored under the session's unique id,
 * and requests on those sessions are logged and completed with 0, so the guest sees success even
 * though nothing was carried out.
 */
#include "services/comm/comm_server.h"

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "services/comm/comm_server_name.h"

namespace ulmaro::service {

namespace {

// The first OS version value of the EKA2 kernels, which define the second property.
constexpr std::int32_t second_property_above = 6;

property *publish_int(kernel_system &kern, std::uint32_t category, std::uint32_t key, std::int32_t value) {
    property *prop = kern.properties().create(static_cast<std::int32_t>(category), static_cast<std::int32_t>(key));
    prop->define(property_int, 4);
    prop->set_int(value);
    return prop;
}

} // namespace

comm_server::comm_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, epoc::get_comm_server_name_by_epocver(kern->get_epoc_version())) {
    first_property = publish_int(*kern, comm_property_category, comm_property_key, comm_property_value);
    // The test is strict: at version 6 second_property stays null, and from 7 on both pointers are
    // set.
    if (kern->get_epoc_version() > second_property_above) {
        second_property =
            publish_int(*kern, comm_second_property_category, comm_second_property_key, comm_second_property_value);
    }
}

void comm_server::connect(ipc_context &ctx) {
    // No client version, no session; the connect succeeds all the same.
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        add_session(key, std::make_unique<comm_client_session>(this, key, *version));
    }
    ctx.complete(0);
}

void comm_client_session::fetch(ipc_context *ctx) {
    // The request is completed even for an unknown opcode, because a guest waiting on it would
    // otherwise stay blocked.
    LOG_ERROR(service_ecomm, "Unimplemented opcode for Comm server 0x{:X}", ctx->msg->function);
    ctx->complete(0);
}

} // namespace ulmaro::service
