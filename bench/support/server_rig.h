#pragma once

// A host server of the given type on a kernel with one client thread, whose session has
// connected: what the request benchmarks send on. The kernel may be given a file system.

#include <cstdint>

#include "kernel/session.h"
#include "services/framework/typical_server.h"
#include "support/kernel_machine.h"

namespace ulmaro::bench {

struct rig_files {
    io_system *io = nullptr;
    std::uint32_t data_size = 0x1000;
};

template <typename Server>
struct server_rig {
    server_rig() : server_rig(rig_files{}) {}
    // The arguments follow the kernel in the server's constructor.
    template <typename... Args>
    explicit server_rig(rig_files files, Args &&...args)
        : machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, files.io) {
        service::install_framework(*machine.kern);
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        status = machine.make_data(pr, files.data_size);
        svr = machine.kern->template create<Server>(std::forward<Args>(args)...);
        ss = machine.kern->template create<service::session>(svr, 0);
        ss->send_receive_sync(service::connect_function, kernel::ipc_arg(0x00010001, 0), status);
        svr->process_accepted_msg();
    }

    test::kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    // The first word of the client's data; the rest is free for the benchmark.
    std::uint32_t status = 0;
    Server *svr = nullptr;
    service::session *ss = nullptr;
};

}  // namespace ulmaro::bench
