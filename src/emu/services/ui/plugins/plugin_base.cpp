/*
 * Creates the notifier plug-ins and finds the process a request came from.
 */
#include "services/ui/plugins/plugin_base.h"

#include <algorithm>

#include "kernel/thread.h"

#include "services/bluetooth/bluetooth_device_selection_plugin.h"
#include "services/ui/plugins/keylock_plugin.h"
#include "services/ui/plugins/note_display_plugin.h"

namespace ulmaro::epoc::notifier {

std::vector<std::unique_ptr<plugin_base>> create_plugins(kernel_system *kern) {
    std::vector<std::unique_ptr<plugin_base>> plugins;
    plugins.push_back(std::make_unique<note_display_plugin>(kern));
    plugins.push_back(std::make_unique<keylock_plugin>(kern));
    plugins.push_back(std::make_unique<bluetooth_device_selection_plugin>(kern));
    // The ascending order comes from this sort, not from the lines above: keylock_plugin
    // (0x100059B0) is added after note_display_plugin (0x100059B1) but ends up before it. A new
    // plug-in can be added at any position.
    std::sort(plugins.begin(), plugins.end(),
        [](const auto &a, const auto &b) { return a->unique_id() < b->unique_id(); });
    return plugins;
}

kernel::process *plugin_base::requester_process(const notify_info &info) {
    return info.requester ? info.requester->owning_process() : nullptr;
}

} // namespace ulmaro::epoc::notifier
