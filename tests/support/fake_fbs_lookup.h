#pragma once

// A font and bitmap server lookup for drawing tests: each listed object stands for a bitmap
// whose newest replacement has the given guest record; every other object is no bitmap.

#include "services/window/fbs_link.h"

#include <cstdint>
#include <map>

namespace ulmaro::test {

struct fake_fbs_lookup : epoc::fbs_object_lookup {
    std::map<epoc::ref_count_object *, const std::uint8_t *> records;

    epoc::ref_count_object *find_object_by_id(std::uint32_t) override { return nullptr; }
    epoc::ref_count_object *get_bitmap_from_guest_address(std::uint32_t) override { return nullptr; }
    const std::uint8_t *bitmap_record(epoc::ref_count_object *object) override {
        const auto found = records.find(object);
        return found == records.end() ? nullptr : found->second;
    }
};

} // namespace ulmaro::test
