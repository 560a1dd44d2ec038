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

// What both have: the one logon, ended with -3 by a cancel and dropped
// without completion when the object goes.
class logon_object : public kernel_obj {
public:
    using kernel_obj::kernel_obj;

    bool logon_cancel();
    int destroy() override;
    bool is_pending() const { return !request.empty(); }

protected:
    epoc::notify_info request;
};

class undertaker : public logon_object {
public:
    static constexpr object_type kind = object_type::undertaker;

    explicit undertaker(kernel_system *kern);

    // False while a logon is pending.
    bool logon(thread *requester, std::uint32_t status, std::uint32_t handle_destination);
    // The thread died: the requester gets a handle to it, and the logon ends with -13.
    void complete(thread *dead);

    void serialize(common::chunkyseri &seri) override;
    void do_state(state_archive &archive) override;

private:
    std::uint32_t handle_destination = 0;
};

class change_notifier : public logon_object {
public:
    static constexpr object_type kind = object_type::change_notifier;

    explicit change_notifier(kernel_system *kern);

    // For the current thread; false while a logon is pending. The first logon
    // completes at once with the changes held.
    bool logon(std::uint32_t status);

    void serialize(common::chunkyseri &seri) override;
    void do_state(state_archive &archive) override;

private:
    std::int32_t pending_changes;
};

}  // namespace ulmaro::kernel
