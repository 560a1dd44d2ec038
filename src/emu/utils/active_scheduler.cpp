#include "utils/active_scheduler.h"

#include <cstring>
#include <unordered_set>

#include "common/log.h"

namespace ulmaro::utils {

namespace {

constexpr const char *separator = "-----------------------------------";

// Calls visit(object address, object or null) for each object from the start
// link until visit answers false or the stop link has been visited. An
// unreadable link ends the walk, and so does a link met twice: a corrupt
// queue that loops must not hang the emulator.
template <typename Visit>
void walk_queue(const active_scheduler *scheduler, epoc::process_memory *pr, Visit visit) {
    if (!scheduler || !pr) {
        return;
    }
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t link = scheduler->start_link;
    while (true) {
        const std::uint8_t *host_link = pr->resolve_range(link, 8, false);
        if (!host_link) {
            return;
        }
        if (!seen.insert(link).second) {
            LOG_WARN(utils, "Active scheduler queue loops back to link 0x{:X}", link);
            return;
        }
        const std::uint32_t address = link - scheduler->link_offset;
        const auto *object = reinterpret_cast<const active_object *>(pr->resolve_range(address, sizeof(active_object),
            false));
        if (!visit(address, object) || link == scheduler->stop_link) {
            return;
        }
        std::memcpy(&link, host_link + 4, sizeof(link));
    }
}

const char *flags_text(std::uint32_t flags) {
    if (flags & active_flag_active) {
        return (flags & active_flag_pending) ? "Active, Pending" : "Active";
    }
    return (flags & active_flag_pending) ? "Pending" : "Not active";
}

} // namespace

void dump_active_object(const active_object *object, epoc::process_memory *) {
    LOG_INFO(utils, "\t-Code: {}", object->status);
    LOG_INFO(utils, "\t-Flags: {} ({})", object->flags, flags_text(object->flags));
    LOG_INFO(utils, "{}", separator);
}

void dump_active_scheduler(const active_scheduler *scheduler, epoc::process_memory *pr) {
    LOG_INFO(utils, "Active scheduler dump");
    LOG_INFO(utils, "(note: Address of active object = address of request status)");
    LOG_INFO(utils, "{}", separator);
    walk_queue(scheduler, pr, [&](std::uint32_t address, const active_object *object) {
        LOG_TRACE(utils, "Active object 0x{:X}", address);
        if (!object) {
            LOG_INFO(utils, "\tInvalid!");
            LOG_INFO(utils, "{}", separator);
            return false;
        }
        dump_active_object(object, pr);
        return true;
    });
}

bool all_active_objects_pending(const active_scheduler *scheduler, epoc::process_memory *pr) {
    bool pending = true;
    walk_queue(scheduler, pr, [&](std::uint32_t, const active_object *object) {
        if (!object) {
            return true;
        }
        if ((object->flags & active_flag_active) && object->status != request_pending) {
            pending = false;
            return false;
        }
        dump_active_object(object, pr);
        return true;
    });
    return pending;
}

} // namespace ulmaro::utils
