#pragma once

// A host server of the given type on a kernel with one client thread, whose session has
// connected: what the request benchmarks send on.

#include <cstdint>

#include "kernel/session.h"
#include "services/framework/typical_server.h"
#include "support/kernel_machine.h"

namespace ulmaro::bench {

template <typename Server>
struct server_rig {
    // The arguments follow the kernel in the server's constructor.
    template <typename... Args>
    explicit server_rig(Args &&...args) {
        service::install_framework(*machine.kern);
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        status = machine.make_data(pr);
        svr = machine.kern->template create<Server>(std::forward<Args>(args)...);
        ss = machine.kern->template create<service::session>(svr, 0);
        ss->send_receive_sync(service::connect_function, kernel::ipc_arg(0x00010001, 0), status);
        svr->process_accepted_msg();
    }

    test::kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t status = 0;
    Server *svr = nullptr;
    service::session *ss = nullptr;
};

}  // namespace ulmaro::bench
