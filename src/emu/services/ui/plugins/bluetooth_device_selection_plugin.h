#pragma once

// The Bluetooth device selection notifier, which asks the user to pick a device. Until Bluetooth
// is emulated no device can be found: every selection ends as one the user dismissed.

#include "services/ui/plugins/plugin_base.h"

namespace ulmaro::epoc::notifier {

class bluetooth_device_selection_plugin : public plugin_base {
public:
    static constexpr std::uint32_t uid = 0x100069D1;

    using plugin_base::plugin_base;

    std::uint32_t unique_id() const override { return uid; }
    void handle(desc8 *request, des8 *response, notify_info &complete_info) override;
    void cancel() override;
};

} // namespace ulmaro::epoc::notifier
