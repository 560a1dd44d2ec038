/*
 * Finds properties by category and key and counts the listed ones against the program they were
 * made for. A property enters the index from its own constructor, and create adds the charge
 * afterwards. Both are undone in forget, reached through remove or through the property's destroy,
 * so the index and the counts move together.
 */
#include "kernel/property_registry.h"

#include <optional>
#include <tuple>

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/property.h"

namespace ulmaro::service {

property *property_registry::find(std::int32_t category, std::int32_t key) const {
    const auto found = index.find(index_key(category, key));
    return found == index.end() || found->second.empty() ? nullptr : found->second.front();
}

property *property_registry::create(std::int32_t category, std::int32_t key, const kernel::process *charged) {
    std::optional<std::uint32_t> program;
    if (charged) {
        // A program is known by its secure id, on the first kernel (which has none) by its
        // third UID, as its private folder is.
        program = kern.is_eka2() ? charged->security_info().secure_id : std::get<2>(charged->uids());
        // Checked before anything is made: a program with 4095 may make one more, and one with
        // 4096 is refused. Properties made with no process given are neither limited nor counted.
        if (charged_to(*program) >= property_max_per_process) {
            if (const common::log_turn turn = limit_log.note(*program)) {
                LOG_WARN(kernel, "Program 0x{:x} has {} properties already: (0x{:x}, 0x{:x}) is not made{}", *program,
                    property_max_per_process, category, key, turn.end());
            }
            return nullptr;
        }
    }
    auto *prop = kern.create<property>(category, key);
    if (program) {
        // The property remembers who paid, so that forget lowers the same count whichever way the
        // property leaves the list.
        prop->charged_to = program;
        charges[*program]++;
    }
    return prop;
}

property *property_registry::remove(std::int32_t category, std::int32_t key) {
    property *prop = find(category, key);
    if (prop) {
        forget(prop);
    }
    return prop;
}

std::size_t property_registry::charged_to(std::uint32_t program) const {
    const auto found = charges.find(program);
    return found == charges.end() ? 0 : found->second;
}

void property_registry::clear() {
    index.clear();
    charges.clear();
    limit_log.clear();
}

void property_registry::list(property *prop) {
    // In the index key both halves pass through unsigned 32-bit values, so category 1 with key -1
    // gives 0x1ffffffff and the sign does not spill into the category.
    index[index_key(prop->category(), prop->key())].push_back(prop);
}

void property_registry::forget(property *prop) {
    prop->listed = false;
    const auto found = index.find(index_key(prop->category(), prop->key()));
    // After clear the entry may be gone while the property still says it is listed; both look-ups
    // here accept finding nothing.
    if (found != index.end()) {
        std::erase(found->second, prop);
        if (found->second.empty()) {
            index.erase(found);
        }
    }
    if (prop->charged_to) {
        const auto charge = charges.find(*prop->charged_to);
        if (charge != charges.end() && --charge->second == 0) {
            charges.erase(charge);
        }
        // Emptied so that forgetting the property again cannot lower the count twice.
        prop->charged_to.reset();
    }
}

}  // namespace ulmaro::service
