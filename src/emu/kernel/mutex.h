#pragma once

// The EKA2 mutex as far as the kernel core makes one: a process's DLL lock is
// created with its process. Waiting on and signalling it come with the
// synchronisation objects.

#include "kernel/kernel_obj.h"

namespace ulmaro::kernel {

class mutex : public kernel_obj {
public:
    static constexpr object_type kind = object_type::mutex;

    mutex(kernel_system *kern, kernel_obj *owner, const std::string &name, bool init_locked, access_type access)
        : kernel_obj(kern, name, owner, access)
        , locked(init_locked) {
        obj_type = kind;
    }

    bool is_locked() const { return locked; }

private:
    bool locked;
};

}  // namespace ulmaro::kernel
