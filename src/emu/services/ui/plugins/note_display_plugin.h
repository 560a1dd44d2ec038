#pragma once

// The note display notifier: a note of a type with a message, which is logged, not shown.

#include "services/ui/plugins/plugin_base.h"

namespace ulmaro::epoc::notifier {

class note_display_plugin : public plugin_base {
public:
    static constexpr std::uint32_t uid = 0x100059B1;

    using plugin_base::plugin_base;

    std::uint32_t unique_id() const override { return uid; }
    void handle(desc8 *request, des8 *response, std::uint32_t response_address, notify_info &complete_info) override;
    void cancel() override {}
};

} // namespace ulmaro::epoc::notifier
