#pragma once

// The objects host servers hand out to their clients (open files, bitmaps,
// fonts, sub-sessions): a reference count, and an owning container that
// destroys the object when the last reference goes.

#include <cstdint>
#include <string>

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

class ref_count_object;

// A server's store of reference-counted objects; it owns them.
class object_container {
public:
    virtual ~object_container() = default;
    // Releases every object held.
    virtual void clear() = 0;
    // Takes the held object with the same id out and destroys it; false when
    // none is held.
    virtual bool remove(ref_count_object *obj) = 0;
};

class ref_count_object {
public:
    virtual ~ref_count_object() = default;

    void retain() { count++; }
    // Drops one reference; the last one has the owner remove and destroy the
    // object, which must not be touched afterwards.
    virtual void release();
    // Saves or restores the object's own fields.
    virtual void snapshot_state(kernel::state_archive &archive);
    // Releases what the object holds.
    virtual void free_resources();
    // Drops host-side references without any further clean-up.
    virtual void forget_resources();

    std::uint32_t id = 0;
    std::int32_t count = 0;
    std::string name;
    object_container *owner = nullptr;
};

} // namespace ulmaro::epoc
