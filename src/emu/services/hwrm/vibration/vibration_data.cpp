/*
 * Publishes the vibration status first, then edits the guest's setting, so a missing server,
 * repository or entry ends the constructor with the status already set.
 */
#include "services/hwrm/vibration/vibration_data.h"

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/property.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/centralrepo/central_repo_server.h"
#include "services/hwrm/light/light_data.h"
#include "services/hwrm/resource.h"

namespace ulmaro::epoc {

vibration_data::vibration_data(kernel_system &kern)
    : status_property(make_hwrm_property(kern, hwrm_light_category, hwrm_vibration_status_key, service::property_int, 4)) {
    status_property->set_int(2);
    // The cast also gives null when the server found under that name is of another class.
    auto *repo_server =
        dynamic_cast<service::central_repo_server *>(service::find_server_by_name(kern, service::central_repo_server_name));
    if (!repo_server) {
        return;
    }
    settings = repo_server->load_repo_with_lookup(repo_server->get_io(), repo_server->get_devices(),
        vibration_settings_repository);
    if (!settings) {
        return;
    }
    service::central_repo_entry *enabled = settings->find_entry(1);
    if (!enabled) {
        return;
    }
    // The loaded entry changes before the save, so a failed write is only logged and the value in
    // memory stays 1.
    enabled->data.intd = 1;
    if (!settings->write_changes(repo_server->get_io(), repo_server->get_devices())) {
        LOG_WARN(service_hwrm, "Vibration settings repository 0x{:X} could not be saved", vibration_settings_repository);
    }
}

} // namespace ulmaro::epoc
