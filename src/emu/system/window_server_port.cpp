/*
 * Looks the window server up by name among the kernel's servers, and builds the callback that
 * reads the current device's facts afresh at each call.
 */
#include "system/window_server_port.h"

#include <mutex>

#include "kernel/kernel.h"
#include "kernel/server.h"
#include "system/device_manager.h"
#include "system/system.h"

namespace ulmaro {

window_server_port *find_window_server(kernel_system &kern) {
    auto *found = kern.get_by_name<service::server>(epoc::get_window_server_name(kern.get_epoc_version()));
    // The cast gives null both for a missing server and for one without the port.
    return dynamic_cast<window_server_port *>(found);
}

window_device_source window_device_source_of(system *sys) {
    // Holds the bare pointer, so the system must outlive the callback.
    return [sys] {
        window_device_info info;
        info.uiq2 = sys->is_uiq2_device();
        info.uiq3 = sys->is_uiq3_device();
        info.listed_product = sys->is_listed_product_device();
        if (device_manager *devices = sys->get_device_manager()) {
            std::lock_guard guard(devices->lock);
            const std::int32_t current = devices->current;
            // Without a valid current device, machine_uid keeps its default.
            if (current >= 0 && static_cast<std::size_t>(current) < devices->devices.size()) {
                info.machine_uid = devices->devices[static_cast<std::size_t>(current)].machine_uid;
            }
        }
        return info;
    };
}

}  // namespace ulmaro
