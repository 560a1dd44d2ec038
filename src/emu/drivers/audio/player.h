#pragma once

// A host audio player's completion notification: the guest audio calls store the request to
// complete when a clip has played to its end, as opaque bytes with a callback, and take it back
// under the player's lock once it is delivered or cancelled. The players themselves derive from
// this and bring playback.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ulmaro::drivers {

class player {
public:
    using completion_callback_type = std::function<void(std::uint8_t *)>;

    virtual ~player() = default;

    // Stores a copy of the callback and of the bytes handed back to it; under the lock.
    bool notify_any_done(completion_callback_type callback, const void *data, std::size_t size);
    // The stored bytes, null when none are stored (`size` untouched then). The caller holds the
    // lock.
    std::uint8_t *notify_data(std::size_t *size);
    completion_callback_type done_callback() const { return completion_callback; }
    // Forgets the callback and the bytes; the caller holds the lock.
    void clear_notify_done();

    // Guards the stored callback and bytes.
    std::mutex lock;

protected:
    std::vector<std::uint8_t> completion_data;
    completion_callback_type completion_callback;
};

}  // namespace ulmaro::drivers
