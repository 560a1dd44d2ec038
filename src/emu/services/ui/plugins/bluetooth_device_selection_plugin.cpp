#include "services/ui/plugins/bluetooth_device_selection_plugin.h"

#include "common/log.h"

namespace ulmaro::epoc::notifier {

namespace {

constexpr std::int32_t error_cancel = -3;

} // namespace

void bluetooth_device_selection_plugin::handle(desc8 *, des8 *, notify_info &complete_info) {
    LOG_WARN(service_ui, "Bluetooth device selection: no device can be found, the selection is dismissed");
    complete_info.complete(error_cancel);
}

void bluetooth_device_selection_plugin::cancel() {
    // A selection never stays pending, so there is nothing to end.
}

} // namespace ulmaro::epoc::notifier
