/*
 * Answers a few small library calls with a constant, with nothing, or by asking the running
 * feature manager server.
 */
#include "dispatch/misc_calls.h"

#include <memory>

#include "kernel/kernel.h"
#include "services/featmgr/featmgr.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr int sysutil_constant = 203;

}  // namespace

int misc_get_constant(system *, unsigned int) {
    return sysutil_constant;
}

void misc_nop_1010(system *, unsigned int) {}

void misc_nop_1011(system *, unsigned int) {}

int feature_supported(system *sys, unsigned int, int feature_id) {
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    if (!kern) {
        return 0;
    }
    // The first server with the matching name decides the answer; the search does not go on after
    // it.
    for (const std::unique_ptr<kernel::kernel_obj> &server : kern->objects_of(kernel::object_type::server)) {
        if (server->full_name() != service::featmgr_server_name) {
            continue;
        }
        // A server of that name but another type makes the cast null, which counts as unsupported.
        auto *features = dynamic_cast<service::featmgr_server *>(server.get());
        return features && features->is_feature_supported(static_cast<std::uint32_t>(feature_id)) ? 1 : 0;
    }
    return 0;
}

}  // namespace ulmaro::dispatch
