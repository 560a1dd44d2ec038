#include "drivers/audio/player.h"


namespace ulmaro::drivers {

bool player::notify_any_done(completion_callback_type callback, const void *data, std::size_t size) {
    const std::lock_guard guard(lock);
    completion_callback = std::move(callback);
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    completion_data.assign(bytes, bytes + size);
    return true;
}

std::uint8_t *player::notify_data(std::size_t *size) {
    if (completion_data.empty()) {
        return nullptr;
    }
    if (size) {
        *size = completion_data.size();
    }
    return completion_data.data();
}

void player::clear_notify_done() {
    completion_callback = {};
    completion_data.clear();
}

}  // namespace ulmaro::drivers
