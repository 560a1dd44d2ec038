#pragma once

// What the kernel core asks of a server session: taking back the slot
// messages it lent out once their last reference is dropped.

#include "kernel/kernel_obj.h"

namespace ulmaro::kernel {
struct ipc_msg;
}

namespace ulmaro::service {

class session : public kernel::kernel_obj {
public:
    static constexpr kernel::object_type kind = kernel::object_type::session;

    session(kernel_system *kern, const std::string &name, kernel::kernel_obj *owner, kernel::access_type access)
        : kernel_obj(kern, name, owner, access) {
        obj_type = kind;
    }

    // Marks the slot that holds `msg` free again.
    virtual void set_slot_free(kernel::ipc_msg *msg) = 0;
};

}  // namespace ulmaro::service
