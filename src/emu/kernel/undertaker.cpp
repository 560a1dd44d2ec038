/*
 * Holds a guest's logon request until something ends it: a thread's death for the undertaker,
 * changes not yet reported for the change notifier, or a cancel. The hold() made in each logon is
 * matched by complete_held() or drop_held(). When a thread dies, notify_undertakers() offers it to
 * each undertaker, and those without a logon ignore it.
 */
#include "kernel/undertaker.h"

#include <string>

#include "common/chunkyseri.h"
#include "common/log.h"
#include "common/random.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"

namespace ulmaro::kernel {

namespace {

// Every change a notifier can report, before and from epoc95 on.
constexpr std::int32_t all_changes_before_epoc95 = 127;
constexpr std::int32_t all_changes = 383;

}  // namespace

// The request itself is the pending flag, so a new logon depends on complete_held() leaving it
// empty.
bool logon_object::logon_cancel() {
    if (request.empty()) {
        return false;
    }
    request.complete_held(epoc::error_cancel);
    return true;
}

int logon_object::destroy() {
    request.drop_held();
    return kernel_obj::destroy();
}

undertaker::undertaker(kernel_system *kern)
    : logon_object(kern, "Undertaker" + std::to_string(common::random()), nullptr, local_access) {
    obj_type = kind;
}

bool undertaker::logon(thread *requester, std::uint32_t status, std::uint32_t destination) {
    if (!request.empty()) {
        return false;
    }
    // The guest address is merely stored here; complete() checks it when there is a handle to
    // write.
    handle_destination = destination;
    request = epoc::notify_info(status, requester);
    request.hold();
    return true;
}

void undertaker::complete(thread *dead) {
    if (request.empty()) {
        return;
    }
    thread *requester = request.requester;
    process *pr = requester ? requester->owning_process() : nullptr;
    // A stopped requester gets no handle, but its request is still completed below.
    if (requester && requester->current_state() != thread_state::stopped) {
        // The four bytes are checked for writing before the handle is made, so that no handle is
        // opened which the guest could not learn of.
        if (pr && pr->has_address_space() &&
            pr->get_memory().resolve_contiguous(handle_destination, 4, arm::permission_write)) {
            const std::uint32_t handle = kern->add_handle_for_thread(requester, dead, owner_thread);
            if (handle == invalid_handle) {
                LOG_ERROR(kernel, "Unable to clone new handle to notify undertaker!");
            } else {
                // The handle is stored before the request completes, so the woken thread finds it
                // in place.
                pr->get_memory().write_value(handle_destination, handle);
            }
        } else {
            LOG_WARN(kernel, "Thread handle pointer is invalid (0x{:X})", handle_destination);
        }
    }
    request.complete_held(epoc::error_died);
}

void undertaker::serialize(common::chunkyseri &seri) {
    request.serialize(seri);
    seri.absorb(handle_destination);
}

void undertaker::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.raw(request);
    archive.raw(handle_destination);
}

change_notifier::change_notifier(kernel_system *kern)
    : logon_object(kern, "changenotifier" + std::to_string(common::random()), nullptr, local_access)
    , pending_changes(kern->get_epoc_version() < epoc95 ? all_changes_before_epoc95 : all_changes) {
    obj_type = kind;
}

bool change_notifier::logon(std::uint32_t status) {
    if (!request.empty()) {
        return false;
    }
    request = epoc::notify_info(status, kern->current_thread());
    request.hold();
    request.mark_pending();
    if (pending_changes != 0) {
        // The set is cleared before it is reported, so the same changes are not given twice. From
        // epoc95 on the first logon completes with 383; the next finds 0 and stays pending.
        const std::int32_t changes = pending_changes;
        pending_changes = 0;
        request.complete_held(changes);
    }
    return true;
}

void change_notifier::serialize(common::chunkyseri &seri) {
    request.serialize(seri);
    seri.absorb(pending_changes);
}

void change_notifier::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.raw(request);
    archive.raw(pending_changes);
}

}  // namespace ulmaro::kernel

namespace ulmaro {

void kernel_system::notify_undertakers(kernel::thread *dead) {
    for (const auto &object : objects_of(kernel::object_type::undertaker)) {
        // Each undertaker with a logon gives its own requester a separate handle to the dead
        // thread.
        static_cast<kernel::undertaker *>(object.get())->complete(dead);
    }
}

}  // namespace ulmaro
