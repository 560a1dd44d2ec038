#include "dispatch/dsp_medium.h"

namespace ulmaro::dispatch {

std::shared_ptr<dsp_medium> dsp_manager::find(std::uint32_t handle) const {
    if (handle == 0 || handle > media.size()) {
        return nullptr;
    }
    return media[handle - 1];
}

std::uint32_t dsp_manager::add(std::shared_ptr<dsp_medium> medium) {
    for (std::size_t i = 0; i < media.size(); i++) {
        if (!media[i]) {
            media[i] = std::move(medium);
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    media.push_back(std::move(medium));
    return static_cast<std::uint32_t>(media.size());
}

dsp_medium::dsp_medium(dsp_manager *manager, dsp_medium_kind kind, std::uint64_t owner)
    : owning_manager(manager)
    , medium_kind(kind)
    , owner_id(owner) {}

}  // namespace ulmaro::dispatch
