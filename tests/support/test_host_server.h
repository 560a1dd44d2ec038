#pragma once

// A server of host code for tests: every message the kernel hands it is kept
// (function and arguments) and, unless the server holds its messages,
// answered at once with what `answer` gives (the first argument by default),
// as a host server answers inside the executive call that sent the message.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/ipc.h"
#include "kernel/server.h"

namespace ulmaro::test {

struct test_host_server : service::server {
    struct received_message {
        std::int32_t function;
        kernel::ipc_arg args;
        std::uint32_t request_status;
    };

    explicit test_host_server(kernel_system *kern, const std::string &name = "echo",
        std::int32_t share_mode = service::share_global)
        : server(kern, nullptr, nullptr, name, true, false, share_mode) {}

    void process_accepted_msg() override {
        process_calls++;
        while (kernel::ipc_msg *msg = pop_delivered_message()) {
            if (keep_received) {
                received.push_back({msg->function, msg->args, msg->request_status_addr});
            }
            if (hold) {
                held.push_back(msg);
                continue;
            }
            msg->complete_request(answer(*msg));
            msg->unref();
        }
    }

    std::function<std::int32_t(kernel::ipc_msg &)> answer = [](kernel::ipc_msg &msg) {
        return static_cast<std::int32_t>(msg.args.args[0]);
    };
    // Keeps the messages it is handed without completing them.
    bool hold = false;
    std::vector<kernel::ipc_msg *> held;
    // Whether `received` records the messages (a benchmark leaves it off).
    bool keep_received = true;
    std::vector<received_message> received;
    int process_calls = 0;
};

}  // namespace ulmaro::test
