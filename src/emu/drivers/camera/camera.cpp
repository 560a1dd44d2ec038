/*
 * Keeps the one process-wide camera collection in a lazily created slot, with a mutex around each
 * lookup and replacement.
 */
#include "drivers/camera/camera.h"

#include <mutex>

namespace ulmaro::drivers::camera {

namespace {

std::mutex collection_mutex;

std::unique_ptr<collection> &collection_slot() {
    static std::unique_ptr<collection> slot;
    return slot;
}

}  // namespace

collection &get_collection() {
    const std::lock_guard guard(collection_mutex);
    std::unique_ptr<collection> &slot = collection_slot();
    if (!slot) {
        slot = std::make_unique<collection_null>();
    }
    // The reference outlives the lock, and stays valid only until set_collection replaces the
    // object.
    return *slot;
}

void set_collection(std::unique_ptr<collection> replacement) {
    const std::lock_guard guard(collection_mutex);
    collection_slot() = replacement ? std::move(replacement) : std::make_unique<collection_null>();
}

}  // namespace ulmaro::drivers::camera
