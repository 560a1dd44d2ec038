/*
 * Sets up the nameless, ownerless bases of driver factories and channels, and moves a channel
 * between owning processes.
 */
#include "kernel/ldd.h"

#include "kernel/process.h"

namespace ulmaro::ldd {

factory::factory(kernel_system *kern, system_port *sys)
    : kernel::kernel_obj(kern, "", nullptr, kernel::global_access)
    , sys(sys) {
    obj_type = kind;
}

channel::channel(kernel_system *kern, system_port *sys, std::uint32_t version)
    : kernel::kernel_obj(kern, "", nullptr, kernel::global_access)
    , sys(sys)
    , version(version) {
    obj_type = kind;
}

void channel::set_owner(kernel::process *pr) {
    if (owner == pr) {
        return;
    }
    // The new owner is opened before the old one is released, so it stays held throughout.
    if (pr) {
        pr->add_ref();
    }
    if (owner) {
        owner->release_ref();
    }
    owner = pr;
}

}  // namespace ulmaro::ldd
