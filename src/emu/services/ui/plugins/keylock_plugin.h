#pragma once

// The key lock notifier: locks, unlocks and reports the lock of the phone's keys. The lock is
// only a flag here; it lives as long as the notifier server.

#include "services/ui/plugins/plugin_base.h"

namespace ulmaro::epoc::notifier {

class keylock_plugin : public plugin_base {
public:
    static constexpr std::uint32_t uid = 0x100059B0;

    using plugin_base::plugin_base;

    std::uint32_t unique_id() const override { return uid; }
    void handle(desc8 *request, des8 *response, std::uint32_t response_address, notify_info &complete_info) override;
    void cancel() override {}

    bool keys_locked() const { return locked; }

private:
    bool locked = false;
};

} // namespace ulmaro::epoc::notifier
