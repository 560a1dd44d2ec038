/*
 * Publishes the hardware resource properties and routes each client request by its number. The
 * first connect builds the light and vibration data, whose constructors publish through
 * make_hwrm_property, while the power data is published by the server's constructor. Requests 0
 * and 1 set the session's resource, and later commands go to whichever resource is then held.
 */
#include "services/hwrm/hwrm.h"

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "services/hwrm/light/light.h"
#include "services/hwrm/vibration/vibration.h"

namespace ulmaro::epoc {

service::property *make_hwrm_property(kernel_system &kern, std::uint32_t category, std::uint32_t key,
    std::int32_t type, std::uint32_t size) {
    // A guest that attached to the property before it was published made it, undefined: that
    // one is defined, so that the guest's reference sees the value.
    service::property *prop =
        kern.properties().find(static_cast<std::int32_t>(category), static_cast<std::int32_t>(key));
    if (!prop) {
        prop = kern.properties().create(static_cast<std::int32_t>(category), static_cast<std::int32_t>(key));
    }
    // Runs for a found property as well as a new one, so a repeated call for the same category and
    // key defines it again.
    prop->define(type, size);
    return prop;
}

} // namespace ulmaro::epoc

namespace ulmaro::service {

namespace {

} // namespace

void hwrm_session::fetch(ipc_context *ctx) {
    auto *owner = static_cast<hwrm_server *>(server);
    const std::int32_t number = ctx->msg->function;
    switch (number) {
    case 0:
        // The assignment destroys the resource held before, so a session that creates light after
        // vibration loses its vibrator.
        resource = std::make_unique<epoc::vibration_resource>(*owner->get_kernel(), owner->make_vibrator());
        ctx->complete(0);
        return;
    case 1:
        resource = std::make_unique<epoc::light_resource>(*owner->get_kernel());
        ctx->complete(0);
        return;
    default:
        break;
    }
    // Request 2 or a negative number ends here even while a resource is held; 1000 is the first
    // that can reach one.
    if (number < 1000) {
        LOG_ERROR(service_hwrm, "Unimplemented opcode for HWMR session 0x{:X}", number);
        ctx->complete(epoc::error_not_supported);
        return;
    }
    // A command before any service was created names no resource.
    if (!resource) {
        LOG_ERROR(service_hwrm, "Resource command 0x{:X} before a light or vibration service was created", number);
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    // Nothing is completed after this call, because each resource completes the request itself.
    resource->execute_command(*ctx);
}

hwrm_server::hwrm_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, hwrm_server_name)
    , power(std::make_unique<epoc::power_data>(*kern)) {}

hwrm_server::~hwrm_server() {
    // The sessions go while the server's own members still exist, since those are destroyed only
    // after this body.
    clear_sessions();
}

void hwrm_server::init_shared_data() {
    light = std::make_unique<epoc::light_data>(*kern);
    vibration = std::make_unique<epoc::vibration_data>(*kern);
}

void hwrm_server::connect(ipc_context &ctx) {
    if (!light || !vibration) {
        init_shared_data();
    }
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A repeated connect under the same id keeps the existing session, and with it the resource it
    // created.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<hwrm_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
