/*
 * Maps media handles to table slots, refuses new media once the table is full, and sets the fields
 * a medium keeps for life.
 */
#include "dispatch/dsp_medium.h"

#include "common/log.h"
#include "dispatch/numbered_table.h"

namespace ulmaro::dispatch {

std::shared_ptr<dsp_medium> dsp_manager::find(std::uint32_t handle) const {
    // Zero is tested because 0 - 1 would wrap to a huge index. With three slots, handle 3 reads
    // index 2 and handle 4 gives null.
    if (handle == 0 || handle > media.size()) {
        return nullptr;
    }
    return media[handle - 1];
}

std::uint32_t dsp_manager::add(std::shared_ptr<dsp_medium> medium) {
    const std::uint32_t handle = put_numbered(media, medium, max_media);
    if (handle == 0) {
        if (const common::log_turn turn = full_log.note()) {
            LOG_WARN(hle_audio, "{} sound streams and players are live already: another is not made{}", max_media,
                turn.end());
        }
    }
    return handle;
}

dsp_medium::dsp_medium(dsp_manager *manager, dsp_medium_kind kind, std::uint64_t owner)
    : owning_manager(manager)
    , medium_kind(kind)
    , owner_id(owner) {}

}  // namespace ulmaro::dispatch
