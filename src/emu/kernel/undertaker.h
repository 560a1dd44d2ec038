#pragma once

// Two kernel objects that each hold one pending guest request: the
// undertaker, whose logon completes when any thread dies and hands the
// waiting thread a handle to the dead one, and the change notifier, whose
// first logon reports the changes it holds from its creation.

#include <cstdint>

#include "kernel/kernel_obj.h"
#include "kernel/request_status.h"

namespace ulmaro::kernel {

class thread;

class undertaker : public kernel_obj {
public:
    static constexpr object_type kind = object_type::undertaker;

    explicit undertaker(kernel_system *kern);

    // False while a logon is pending.
    bool logon(thread *requester, std::uint32_t status, std::uint32_t handle_destination);
    bool logon_cancel();
    // The thread died: the requester gets a handle to it, and the logon ends with -13.
    void complete(thread *dead);

    // A pending logon is dropped without completion.
    int destroy() override;
    void serialize(common::chunkyseri &seri) override;
    void do_state(state_archive &archive) override;

    bool is_pending() const { return !request.empty(); }

private:
    epoc::notify_info request;
    std::uint32_t handle_destination = 0;
};

class change_notifier : public kernel_obj {
public:
    static constexpr object_type kind = object_type::change_notifier;

    explicit change_notifier(kernel_system *kern);

    // For the current thread; false while a logon is pending. The first logon
    // completes at once with the changes held.
    bool logon(std::uint32_t status);
    bool logon_cancel();

    // A pending logon is dropped without completion.
    int destroy() override;
    void serialize(common::chunkyseri &seri) override;
    void do_state(state_archive &archive) override;

    bool is_pending() const { return !request.empty(); }

private:
    epoc::notify_info request;
    std::int32_t pending_changes;
};

}  // namespace ulmaro::kernel
