#pragma once

// A client process and thread on a kernel machine with the service framework installed, with
// guest memory for request statuses and descriptors: requests are sent from the client thread
// and served inside the send, as the send call does.

#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "kernel/ipc.h"
#include "kernel/session.h"
#include "services/framework/typical_server.h"
#include "support/kernel_machine.h"

namespace ulmaro::test {

// A message's four argument words and their type flags.
inline kernel::ipc_arg ipc_args(std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
    std::uint32_t a3 = 0, std::int32_t flags = 0) {
    kernel::ipc_arg made;
    made.args[0] = a0;
    made.args[1] = a1;
    made.args[2] = a2;
    made.args[3] = a3;
    made.flags = flags;
    return made;
}
// The type flag of an argument: a modifiable 8-bit, a modifiable 16-bit or a constant 8-bit
// descriptor.
inline constexpr std::int32_t des8_arg(int index) {
    return 4 << (3 * index);
}
inline constexpr std::int32_t des16_arg(int index) {
    return 5 << (3 * index);
}
inline constexpr std::int32_t desc8_arg(int index) {
    return 6 << (3 * index);
}

struct ipc_client {
    // The kernel's file system when one is given.
    explicit ipc_client(epocver version = epoc94, io_system *io = nullptr)
        : machine(version, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, io) {
        service::install_framework(*machine.kern);
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        base = machine.make_data(pr, 0x4000);
    }

    std::uint32_t alloc(std::uint32_t size) {
        const std::uint32_t at = base + used;
        used += (size + 7) & ~7u;
        return at;
    }
    std::int32_t read(std::uint32_t address) {
        std::int32_t value = 0;
        pr->get_memory().read_value(address, value);
        return value;
    }
    // Sends and serves the request; its status afterwards.
    std::int32_t send(service::session *ss, std::int32_t function, kernel::ipc_arg args = {}) {
        const std::uint32_t status = alloc(8);
        const std::uint32_t pending[2] = {0x80000001u, 2};
        pr->get_memory().write(status, pending, 8);
        EXPECT_EQ(ss->send_receive_sync(function, args, status), 0);
        ss->get_server()->process_accepted_msg();
        return read(status);
    }
    std::uint32_t buffer8(const std::string &text, std::uint32_t max) {
        const std::uint32_t data = alloc(std::max<std::uint32_t>(max, 1));
        pr->get_memory().write(data, text.data(), static_cast<std::uint32_t>(text.size()));
        const std::uint32_t d = alloc(12);
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(text.size()) | (2u << 28), max, data};
        pr->get_memory().write(d, header, 12);
        return d;
    }
    std::uint32_t buffer16(const std::u16string &text, std::uint32_t max) {
        const std::uint32_t data = alloc(2 * std::max<std::uint32_t>(max, 1));
        pr->get_memory().write(data, text.data(), static_cast<std::uint32_t>(text.size() * 2));
        const std::uint32_t d = alloc(12);
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(text.size()) | (2u << 28), max, data};
        pr->get_memory().write(d, header, 12);
        return d;
    }
    template <typename T>
    std::basic_string<T> contents(std::uint32_t d) {
        std::uint32_t header[3] = {};
        pr->get_memory().read(d, header, 12);
        std::basic_string<T> out(header[0] & 0xFFFFFF, T{});
        pr->get_memory().read(header[2], out.data(), static_cast<std::uint32_t>(out.size() * sizeof(T)));
        return out;
    }

    test::kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t base = 0;
    std::uint32_t used = 0;
};

} // namespace ulmaro::test
