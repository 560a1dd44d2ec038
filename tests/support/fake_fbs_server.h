#pragma once

// A font and bitmap server for window server tests: a kernel server of the name the window
// server looks for, whose objects are given by id, with a guest record for each bitmap and a
// replacement chain the test sets up. Its objects live in a container that destroys each
// one when its last reference goes, as the real server's does.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/server.h"
#include "services/window/fbs_link.h"
#include "utils/ref_count_object.h"

namespace ulmaro::test {

struct fake_object : epoc::ref_count_object {
    bool *destroyed = nullptr;
    ~fake_object() override {
        if (destroyed) {
            *destroyed = true;
        }
    }
};

class owning_container : public epoc::object_container {
public:
    // One reference, held by the container's owner.
    fake_object *make(std::uint32_t id, bool *destroyed = nullptr) {
        auto object = std::make_unique<fake_object>();
        object->id = id;
        object->count = 1;
        object->owner = this;
        object->destroyed = destroyed;
        held.push_back(std::move(object));
        return static_cast<fake_object *>(held.back().get());
    }
    void clear() override { held.clear(); }
    bool remove(epoc::ref_count_object *obj) override {
        const auto found = std::find_if(held.begin(), held.end(), [obj](const auto &h) { return h.get() == obj; });
        if (found == held.end()) {
            return false;
        }
        held.erase(found);
        return true;
    }

private:
    std::vector<std::unique_ptr<epoc::ref_count_object>> held;
};

class fake_fbs : public service::server, public epoc::fbs_object_lookup {
public:
    fake_fbs(kernel_system *kern, std::string name)
        : server(kern, nullptr, nullptr, name, true, false, 2) {}

    epoc::ref_count_object *find_object_by_id(std::uint32_t id) override {
        const auto found = objects.find(id);
        return found == objects.end() ? nullptr : found->second;
    }
    epoc::ref_count_object *get_bitmap_from_guest_address(std::uint32_t) override { return nullptr; }
    epoc::ref_count_object *find_font(std::uint32_t handle) override {
        epoc::ref_count_object *found = find_object_by_id(handle);
        return records.contains(found) ? nullptr : found;
    }
    const std::uint8_t *bitmap_record(epoc::ref_count_object *object) override {
        const auto found = records.find(object);
        return found == records.end() ? nullptr : found->second;
    }
    epoc::ref_count_object *final_clean(epoc::ref_count_object *bitmap) override {
        for (auto next = replaced_by.find(bitmap); next != replaced_by.end(); next = replaced_by.find(bitmap)) {
            bitmap = next->second;
        }
        return bitmap;
    }

    std::map<std::uint32_t, epoc::ref_count_object *> objects;
    std::map<epoc::ref_count_object *, const std::uint8_t *> records;
    // Each bitmap the server replaced, with its replacement.
    std::map<epoc::ref_count_object *, epoc::ref_count_object *> replaced_by;
};

} // namespace ulmaro::test
