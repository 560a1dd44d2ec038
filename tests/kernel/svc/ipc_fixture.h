#pragma once

// A client (the machine's process and thread) and a server process with a
// thread and guest memory of its own, to call the IPC handlers from either
// side; messages are delivered to a guest server the way a send and a
// receive deliver them.

#include <cstdint>
#include <string>
#include <utility>

#include "kernel/server.h"
#include "kernel/session.h"
#include "svc_fixture.h"

namespace ulmaro::test {

struct ipc_machine : svc_machine {
    explicit ipc_machine(epocver version = epoc94) : svc_machine(version) {
        client = guest_area{pr, 0};
        client.next = alloc(0x2000);
        server_pr = machine.make_process("server");
        server_thr = machine.make_thread(server_pr, "srv");
        auto *memory = kern()->create<kernel::chunk>(machine.memory.get(), server_pr, "server data", 0, 0x4000,
            0x4000, 3, kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        server = guest_area{server_pr, memory->base(server_pr)};
        server_end = memory->base(server_pr) + 0x4000;
        svr = kern()->create<service::server>(nullptr, server_pr, "guest", false, false, service::share_global);
        std::int32_t error = 0;
        ss = service::make_session(*kern(), svr, 4, error);
    }

    bool become(kernel::thread *t) { return machine.become(t); }

    // Sends from the client thread (or `sender`) on the session's slots and
    // has the server thread receive it: the message's handle, with the server
    // thread current.
    std::uint32_t deliver(std::int32_t function, const kernel::ipc_arg &args, std::uint32_t status = 0,
        kernel::thread *sender = nullptr) {
        become(sender ? sender : thr);
        if (ss->send_receive(function, args, status) != 0) {
            return 0;
        }
        become(server_thr);
        const std::uint32_t buffer = server.alloc(sizeof(service::message_buffer_b));
        svr->receive(server.pending_status(), buffer);
        return server.get<std::uint32_t>(buffer);
    }

    guest_area client;
    kernel::process *server_pr = nullptr;
    kernel::thread *server_thr = nullptr;
    guest_area server;
    // Where the server's memory ends: the page after it is not mapped.
    std::uint32_t server_end = 0;
    service::server *svr = nullptr;
    service::session *ss = nullptr;
};

}  // namespace ulmaro::test
