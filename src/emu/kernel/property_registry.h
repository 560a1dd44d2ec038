#pragma once

// The kernel's list of publish-and-subscribe properties: an index by category and key that
// finds a property in one look-up, and how many listed properties each program's allowance
// has paid for, so that a program defining properties in a loop is stopped at its limit.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/log_limit.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::kernel {
class process;
}

namespace ulmaro::service {

class property;

class property_registry {
public:
    explicit property_registry(kernel_system &kern)
        : kern(kern) {}
    property_registry(const property_registry &) = delete;
    property_registry &operator=(const property_registry &) = delete;

    // The first listed property of the category and key, or null.
    property *find(std::int32_t category, std::int32_t key) const;
    // A new listed property of the category and key, undefined. One made for a process (the
    // caller of a define, a server's client) counts against that program's allowance, told
    // apart by its secure id (its third UID on EKA1) so that starting it again renews nothing:
    // null past the limit.
    property *create(std::int32_t category, std::int32_t key, const kernel::process *charged = nullptr);
    // Takes that property off the list, so that it is found no more, and gives it to the
    // caller, who drops the kernel's open on it: it goes when no reference names it any
    // longer. Null when there is none.
    property *remove(std::int32_t category, std::int32_t key);
    // Properties made for the program of that id (secure id, or third UID on EKA1) that are
    // still listed.
    std::size_t charged_to(std::uint32_t program) const;
    // Forgets every property and every program's logged refusal, as the kernel's objects go.
    void clear();

private:
    // A property lists itself as it is made and leaves the list as it is destroyed.
    friend class property;

    // Category in the high word, key in the low one.
    static std::uint64_t index_key(std::int32_t category, std::int32_t key) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(category)) << 32) | static_cast<std::uint32_t>(key);
    }
    void list(property *prop);
    void forget(property *prop);

    kernel_system &kern;
    // The listed properties of each category and key, in the order they were made.
    std::unordered_map<std::uint64_t, std::vector<property *>> index;
    std::unordered_map<std::uint32_t, std::size_t> charges;
    // The refused properties of each program, the first of which is logged.
    common::keyed_log_limit<std::uint32_t> limit_log{1};
};

}  // namespace ulmaro::service
