#include "utils/object_table.h"

#include "common/log.h"

namespace ulmaro::epoc {

namespace {

constexpr std::size_t max_entries = 0xFFFF;
// The counter bits a handle keeps.
constexpr std::uint32_t tag_mask = 0x7FFF;

} // namespace

object_table::~object_table() {
    // A release may run arbitrary destruction code, even code that uses this
    // table: each entry is taken out before its object is released, and the
    // walk repeats until no entry is left, so nothing added meanwhile is kept.
    for (bool released = true; released;) {
        released = false;
        for (std::size_t i = 0; i < entries.size(); i++) {
            if (ref_count_object *obj = entries[i].object) {
                entries[i].object = nullptr;
                obj->release();
                released = true;
            }
        }
    }
}

std::uint32_t object_table::add(ref_count_object *obj) {
    std::size_t index = 0;
    while (index < entries.size() && entries[index].object) {
        index++;
    }
    std::uint16_t tag;
    if (index < entries.size()) {
        // A reused slot takes the incremented counter, a new one the counter before it.
        std::uint32_t expected = counter.load();
        while (!counter.compare_exchange_weak(expected, (expected + 1) & tag_mask)) {
        }
        tag = static_cast<std::uint16_t>((expected + 1) & tag_mask);
    } else {
        if (entries.size() >= max_entries) {
            LOG_ERROR(utils, "Object table is full ({} handles)", max_entries);
            return 0;
        }
        tag = static_cast<std::uint16_t>(counter.fetch_add(1) & tag_mask);
        entries.emplace_back();
    }
    entries[index] = entry{obj, tag};
    obj->retain();
    return static_cast<std::uint32_t>(index + 1) | (std::uint32_t{tag} << 16);
}

const object_table::entry *object_table::find(std::uint32_t handle) const {
    const std::uint32_t index = handle & 0xFFFF;
    if (index == 0 || index > entries.size()) {
        return nullptr;
    }
    const entry &found = entries[index - 1];
    return found.object && found.tag == (handle >> 16) ? &found : nullptr;
}

ref_count_object *object_table::get(std::uint32_t handle) const {
    const entry *found = find(handle);
    return found ? found->object : nullptr;
}

bool object_table::remove(std::uint32_t handle) {
    const entry *found = find(handle);
    if (!found) {
        return false;
    }
    ref_count_object *obj = found->object;
    entries[(handle & 0xFFFF) - 1].object = nullptr;
    obj->release();
    return true;
}

} // namespace ulmaro::epoc
