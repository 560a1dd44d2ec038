/*
 * Completes or drops pending guest requests. Completing writes a code into the guest's status word
 * and signals the requesting thread; dropping does neither. For held records, hold takes one open
 * on the thread and either complete_held or drop_held gives it back, exactly once, because both
 * clear the requester. The list functions apply these to whole lists or to one matching record.
 */
#include "kernel/request_status.h"

#include <algorithm>

#include "common/chunkyseri.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"

namespace ulmaro::epoc {

bool write_request_status(kernel::process *pr, std::uint32_t address, std::int32_t code, bool eka2) {
    if (!pr || !pr->has_address_space()) {
        return false;
    }
    const mem::guest_memory memory = pr->get_memory();
    // The status word is checked first, so an address that cannot be written leaves the flags word
    // untouched as well.
    if (!memory.resolve_contiguous(address, 4, arm::permission_write)) {
        return false;
    }
    if (eka2) {
        std::uint32_t flags = 0;
        if (memory.read_value(address + 4, flags)) {
            // Only the pending bit changes: flags of 5 become 7 when marked pending and 5 again on
            // completion. If the flags word cannot be read, the status is still written.
            flags = code == status_pending ? (flags | request_flag_pending) : (flags & ~request_flag_pending);
            memory.write_value(address + 4, flags);
        }
    }
    return memory.write_value(address, code);
}

notify_info::notify_info(std::uint32_t sts, kernel::thread *requester)
    : sts(sts)
    , requester(requester)
    , requester_uid(requester ? requester->unique_id() : 0) {}

kernel::thread *notify_info::live_requester(kernel_system &kern) const {
    if (!requester || requester_uid == 0) {
        return nullptr;
    }
    return kern.get_by_uid<kernel::thread>(requester_uid) == requester ? requester : nullptr;
}

void notify_info::complete(std::int32_t code) {
    if (empty()) {
        return;
    }
    kernel::thread *thr = requester;
    const std::uint32_t address = sts;
    // The record is empty before the guest is written to or signalled, so a second completion
    // returns at the first check. The requester stays set, for complete_held to clear.
    sts = 0;
    if (!thr) {
        return;
    }
    write_request_status(thr->owning_process(), address, code, thr->get_kernel()->is_eka2());
    thr->signal_request(1);
}

void notify_info::mark_pending() {
    if (empty() || !requester) {
        return;
    }
    kernel::process *pr = requester->owning_process();
    if (!pr || !pr->has_address_space()) {
        return;
    }
    write_request_status(pr, sts, status_pending, requester->get_kernel()->is_eka2());
}

void notify_info::hold() {
    if (requester) {
        requester->add_ref();
    }
}

void notify_info::complete_held(std::int32_t code) {
    kernel::thread *thr = requester;
    // An empty record also goes through drop_held, which still releases a requester it may hold
    // and does nothing if there is none.
    if (empty() || (thr && thr->current_state() == kernel::thread_state::stopped)) {
        drop_held();
        return;
    }
    complete(code);
    // Cleared before the release, which may be the thread's last; the thread had to stay open
    // through complete, which uses it.
    requester = nullptr;
    if (thr) {
        thr->release_ref();
    }
}

void notify_info::drop_held() {
    kernel::thread *thr = requester;
    sts = 0;
    requester = nullptr;
    if (thr) {
        thr->release_ref();
    }
}

void complete_held_requests(std::vector<notify_info> &requests, std::int32_t code) {
    std::vector<notify_info> taken;
    // A request added to the list during the loop lands in the emptied list and stays pending.
    taken.swap(requests);
    for (notify_info &request : taken) {
        request.complete_held(code);
    }
}

void drop_held_requests(std::vector<notify_info> &requests) {
    std::vector<notify_info> taken;
    taken.swap(requests);
    for (notify_info &request : taken) {
        request.drop_held();
    }
}

bool cancel_held_request(std::vector<notify_info> &requests, std::uint32_t sts, const kernel::thread *requester,
    std::int32_t code) {
    const auto it = std::find_if(requests.begin(), requests.end(), [&](const notify_info &r) {
        // Without a requester the status address alone decides, and the first match in list order
        // is taken.
        return r.sts == sts && (!requester || r.requester == requester);
    });
    if (it == requests.end()) {
        return false;
    }
    // Copied out because erase invalidates the iterator; the open on the requester moves with the
    // copy, so no further hold is taken.
    notify_info request = *it;
    requests.erase(it);
    request.complete_held(code);
    return true;
}

void notify_info::serialize(common::chunkyseri &seri) {
    seri.absorb(sts);
    seri.absorb(flags);
    // The thread is written as its unique id, 0 for none, since a host pointer means nothing
    // outside this run.
    std::uint64_t requester_id = requester ? requester->unique_id() : 0;
    seri.absorb(requester_id);
}

}  // namespace ulmaro::epoc
