#pragma once

// The base of every object the kernel hands to guest code by handle, find
// handle or name, and the archive through which objects save and restore
// themselves for kernel snapshots.

#include <any>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/intrusive_list.h"

namespace ulmaro {
class kernel_system;
namespace common {
struct chunkyseri;
}
}  // namespace ulmaro

namespace ulmaro::kernel {

class process;

// The guest's own numbering of object kinds; find handles carry it in their top four bits.
enum class object_type : std::uint32_t {
    thread = 0,
    process = 1,
    chunk = 2,
    library = 3,
    semaphore = 4,
    mutex = 5,
    timer = 6,
    server = 7,
    session = 8,
    logical_device = 9,
    unused = 10,   // no object of this kind is ever made
    logical_channel = 11,
    change_notifier = 12,
    undertaker = 13,
    msg_queue = 14,
    prop_ref = 15,
    condvar = 16,
    codeseg = 17,
    prop = 18,
};

inline constexpr std::uint32_t object_type_count = 19;

// The longest name a guest may give a kernel object, in characters (the platform's limit for
// object names): a longer one is refused with the bad-name error (-28), so no object holds more.
inline constexpr std::size_t max_object_name_length = 80;

// A guest's name for an object as the object keeps it: guest names often arrive with their
// terminator, and one is dropped.
inline std::string_view object_name_of(const std::string &given) {
    return !given.empty() && given.back() == '\0' ? std::string_view(given).substr(0, given.size() - 1)
                                                   : std::string_view(given);
}

// Whether a guest's name for a new or renamed object is within that limit; one terminator, which
// the object drops, is not counted.
inline bool is_valid_object_name(const std::string &name) {
    return object_name_of(name).size() <= max_object_name_length;
}

enum access_type : std::uint32_t {
    global_access = 0,
    local_access = 1,
};

// Raw field bytes and type-erased container copies, saved and loaded in one
// fixed order with no names: loading must visit what saving visited.
class state_archive {
public:
    std::vector<std::uint8_t> bytes;
    std::vector<std::any> values;
    std::uint64_t byte_position = 0;
    std::uint64_t value_index = 0;
    bool loading = false;

    // A plain field, in its in-memory width. A short archive leaves the field as it is.
    template <typename T>
    void raw(T &field) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!loading) {
            const auto *p = reinterpret_cast<const std::uint8_t *>(&field);
            bytes.insert(bytes.end(), p, p + sizeof(T));
            return;
        }
        if (byte_position + sizeof(T) <= bytes.size()) {
            std::memcpy(&field, bytes.data() + byte_position, sizeof(T));
        }
        byte_position += sizeof(T);
    }

    // The raw pointers of an intrusive link or list head.
    template <typename T>
    void link(common::intrusive_link<T> &l) {
        raw(l.next);
        raw(l.prev);
    }

    // A container, copied whole. Loading a value of another type throws std::bad_any_cast.
    template <typename T>
    void value(T &field) {
        if (!loading) {
            values.emplace_back(field);
            return;
        }
        if (value_index >= values.size()) {
            throw std::bad_any_cast();
        }
        field = std::any_cast<const T &>(values[value_index++]);
    }
};

class kernel_obj {
public:
    kernel_obj(kernel_system *kern, const std::string &name, kernel_obj *owner, access_type access);
    virtual ~kernel_obj();
    kernel_obj(const kernel_obj &) = delete;
    kernel_obj &operator=(const kernel_obj &) = delete;

    // Called by the kernel just before the object leaves its list; the base
    // releases the open held on the owner.
    virtual int destroy();
    // A handle to the object was just opened for the process.
    virtual void attach_to_process(process *pr);
    virtual std::string name() const;
    virtual void add_ref();
    // Drops one open; the last one destroys the object through the kernel and
    // answers the kernel's destroy result. Does nothing while the kernel shuts down.
    virtual bool release_ref();
    virtual void rename(const std::string &new_name);
    // The "KernelObject" section of the state serializer.
    virtual void serialize(common::chunkyseri &seri);
    virtual void do_state(state_archive &archive);
    // Values a snapshot must find unchanged when it is restored.
    virtual void collect_snapshot_values(std::vector<std::uint64_t> &values);

    // Appends the full name: for a local object with an owner, the owner's
    // full name and "::" first.
    void qualified_name(std::string &out) const;
    std::string full_name() const {
        std::string out;
        qualified_name(out);
        return out;
    }

    // The object's own name, without the decorations name() may add.
    const std::string &object_name() const { return obj_name; }
    std::uint64_t unique_id() const { return uid; }
    object_type get_object_type() const { return obj_type; }
    access_type get_access_type() const { return access; }
    std::int32_t get_access_count() const { return access_count; }
    kernel_obj *get_owner() const { return owner; }
    kernel_system *get_kernel() const { return kern; }

protected:
    kernel_obj *owner;
    kernel_system *kern;
    access_type access;
    object_type obj_type = object_type::unused;
    std::int32_t access_count = 0;
    std::uint64_t uid;

private:
    // Changed only through rename, which keeps the kernel's index of names in step.
    std::string obj_name;
};

}  // namespace ulmaro::kernel
