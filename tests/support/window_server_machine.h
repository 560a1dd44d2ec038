#pragma once

// A window server on a kernel machine with one guest client thread, the encoder of the command
// buffers a guest client library sends, and a stand-in client object: tests, the fuzz target
// and the benchmarks drive the server through real sessions and messages with them.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kernel/session.h"
#include "services/framework/ipc_context.h"
#include "services/framework/typical_server.h"
#include "services/window/window_server.h"
#include "support/kernel_machine.h"

namespace ulmaro::test {

// Records of a command buffer, as the guest writes them.
struct ws_buffer {
    std::string bytes;

    // A record with a handle (bit 15 set) or, without one, for the previous record's object.
    ws_buffer &record(std::uint16_t opcode, std::optional<std::uint32_t> handle,
        const std::vector<std::uint8_t> &payload = {}) {
        const std::uint32_t header = (opcode & 0x7FFFu) | (handle ? 0x8000u : 0u) |
                                     (static_cast<std::uint32_t>(payload.size()) << 16);
        put(header);
        if (handle) {
            put(*handle);
        }
        bytes.append(payload.begin(), payload.end());
        return *this;
    }
    void put(std::uint32_t word) { bytes.append(reinterpret_cast<const char *>(&word), 4); }
};

inline std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> list) {
    std::vector<std::uint8_t> out(list.size() * 4);
    std::size_t at = 0;
    for (const std::uint32_t word : list) {
        std::memcpy(out.data() + at, &word, 4);
        at += 4;
    }
    return out;
}

// Signed 32-bit payload fields, as the guest lays points and rectangles out.
inline std::vector<std::uint8_t> ints(std::initializer_list<std::int32_t> list) {
    std::vector<std::uint8_t> out(list.size() * 4);
    std::size_t at = 0;
    for (const std::int32_t value : list) {
        std::memcpy(out.data() + at, &value, 4);
        at += 4;
    }
    return out;
}

// Opcode 0 frees the object itself, 1 frees the object its payload names, 2 reads fields
// of its payload at the offsets the payload gives; others complete with the opcode.
class ws_stand_in : public epoc::window_client_obj {
public:
    explicit ws_stand_in(epoc::window_server_client *client) : window_client_obj(client, nullptr) {}

    bool execute_command(service::ipc_context &ctx, epoc::ws_cmd &cmd) override {
        switch (cmd.opcode) {
        case 0:
            ctx.complete(0);
            client->delete_object(cmd.obj_handle);
            return true;
        case 1:
            client->delete_object(cmd.field<std::uint32_t>(0).value_or(0));
            ctx.complete(0);
            return false;
        case 2: {
            const std::uint8_t offset = cmd.field<std::uint8_t>(0).value_or(0);
            const std::optional<std::uint32_t> word = cmd.required<std::uint32_t>(ctx, offset);
            const std::uint8_t *run = cmd.bytes(offset, cmd.payload_size);
            if (word) {
                ctx.complete(static_cast<std::int32_t>(*word) + (run ? 1 : 0));
            }
            return false;
        }
        default:
            ctx.complete(cmd.opcode);
            return false;
        }
    }
    void on_command_batch_done(service::ipc_context &) override { batches++; }

    int batches = 0;
};

struct window_server_machine {
    explicit window_server_machine(epocver version = epoc94, window_device_source device = {},
        io_system *io = nullptr, config::app_settings *settings = nullptr)
        : machine(version, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, io, settings) {
        service::install_framework(*machine.kern);
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        base = machine.make_data(pr, 0x40000);
        server = machine.kern->create<window_server>(nullptr, std::move(device));
    }

    // A new session, connected with the version word (major, minor, then the build in the top
    // half); its client.
    epoc::window_server_client *connect(service::session **session_out = nullptr, std::uint32_t version = 0x00050102) {
        service::session *ss = machine.kern->create<service::session>(server, 0);
        send(ss, service::connect_function, kernel::ipc_arg(version, 0));
        if (session_out) {
            *session_out = ss;
        }
        return server->get_client(ss->unique_id());
    }

    // Guest memory for a request, from the start again once the rest would not hold it.
    std::uint32_t alloc(std::uint32_t size) {
        const std::uint32_t rounded = (size + 7) & ~7u;
        if (used + rounded > 0x40000) {
            used = 0;
        }
        const std::uint32_t at = base + used;
        used += rounded;
        return at;
    }
    std::int32_t read(std::uint32_t address) {
        std::int32_t value = 0;
        pr->get_memory().read_value(address, value);
        return value;
    }
    // A fresh pending request status; its address.
    std::uint32_t status() {
        const std::uint32_t at = alloc(8);
        const std::uint32_t pending[2] = {0x80000001u, 2};
        pr->get_memory().write(at, pending, 8);
        return at;
    }
    // Sends and serves the request; the status word afterwards.
    std::int32_t send(service::session *ss, std::int32_t function, kernel::ipc_arg args = {},
        std::uint32_t *status_out = nullptr) {
        const std::uint32_t sts = status();
        if (status_out) {
            *status_out = sts;
        }
        ss->send_receive_sync(function, args, sts);
        ss->get_server()->process_accepted_msg();
        return read(sts);
    }
    // An 8-bit descriptor holding the bytes, of that maximum length.
    std::uint32_t descriptor(const std::string &data, std::uint32_t max) {
        const std::uint32_t text = alloc(std::max<std::uint32_t>(max, 1));
        pr->get_memory().write(text, data.data(), static_cast<std::uint32_t>(data.size()));
        const std::uint32_t d = alloc(12);
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(data.size()) | (2u << 28), max, text};
        pr->get_memory().write(d, header, 12);
        return d;
    }
    std::string descriptor_contents(std::uint32_t d) {
        std::uint32_t header[3] = {};
        pr->get_memory().read(d, header, 12);
        std::string out(header[0] & 0xFFFFFF, '\0');
        pr->get_memory().read(header[2], out.data(), static_cast<std::uint32_t>(out.size()));
        return out;
    }
    // Runs the buffer through function 0, with a reply descriptor as argument 1.
    std::int32_t run(service::session *ss, const ws_buffer &buffer, std::uint32_t reply = 0) {
        const std::uint32_t d = descriptor(buffer.bytes, static_cast<std::uint32_t>(buffer.bytes.size()));
        if (!reply) {
            reply = descriptor("", 64);
        }
        return send(ss, 0, kernel::ipc_arg(d, reply, 4 | (4 << 3)));
    }

    kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t base = 0;
    std::uint32_t used = 0;
    window_server *server = nullptr;
};

}  // namespace ulmaro::test
