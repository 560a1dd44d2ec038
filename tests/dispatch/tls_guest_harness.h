#pragma once

// A guest's side of the TLS calls (0xc0-0xc2) on the dispatcher tests' machine: descriptors in
// the calling process's memory, the calls made through the dispatch table as the 0xC10000
// supervisor call makes them, and a pump that carries ciphertext between a session and a host
// socket with ops 1 and 2, as a guest's own socket would.

#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/tls.h"
#include "dispatch_fixture.h"
#include "kernel/thread_scheduler.h"
#include "support/tls_test_peer.h"

namespace ulmaro::test {

// A guest process that calls: its data page (descriptors from 0, texts from 0x100 and 0x200,
// small buffers from 0x400, the stack words at 0x3F00) and its thread.
struct guest_caller {
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t data = 0;
};

class tls_guest_harness {
public:
    static constexpr std::uint32_t in_desc = 0x0;
    static constexpr std::uint32_t out_desc = 0x10;
    static constexpr std::uint32_t host_desc = 0x20;
    static constexpr std::uint32_t address_desc = 0x30;
    static constexpr std::uint32_t address_text = 0x100;
    static constexpr std::uint32_t host_text = 0x200;
    static constexpr std::uint32_t small_buffer = 0x400;
    // The most one exchange moves, and where the bulk chunk holds it each way.
    static constexpr std::uint32_t transfer = dispatch::tls_max_transfer;

    explicit tls_guest_harness(dispatch_machine &machine)
        : m(machine), first{machine.pr, machine.thr, machine.data}, current(&first) {
        // Input data at 0, output data at 0x10000, the descriptors for them at 0x20000.
        bulk = make_guest_data(m.kern(), m.pr, 0x21000);
    }

    guest_caller make_caller(const std::string &name) {
        guest_caller c;
        c.pr = make_guest_process(m.kern(), name);
        c.data = make_guest_data(m.kern(), c.pr, 0x4000);
        c.thr = m.kern().create<kernel::thread>(m.kern().get_memory_system(), m.kern().get_ntimer(), c.pr,
            kernel::local_access, name, 0x1000, 0x4000, 0, 0, true, 0, 0, 0);
        return c;
    }
    // Makes the caller's thread the current one, as a switch to it would.
    void switch_to(guest_caller &c) {
        const std::lock_guard guard(m.kern().lock());
        m.kern().get_thread_scheduler()->switch_context(current->thr, c.thr);
        current = &c;
    }

    mem::guest_memory memory() { return current->pr->get_memory(); }
    bool put(std::uint32_t address, const void *bytes, std::size_t size) {
        return memory().write(address, bytes, static_cast<std::uint32_t>(size));
    }
    std::vector<std::uint8_t> get(std::uint32_t address, std::uint32_t size) {
        std::vector<std::uint8_t> out(size);
        if (!memory().read(address, out.data(), size)) {
            out.clear();
        }
        return out;
    }
    std::uint32_t word(std::uint32_t address) {
        std::uint32_t value = 0xDEADBEEF;
        memory().read_value(address, value);
        return value;
    }
    std::uint32_t length_of(std::uint32_t desc) { return word(desc) & 0xFFFFFF; }

    // A constant descriptor (TPtrC8) at `at` over `length` bytes at `data`; its address.
    std::uint32_t ptrc(std::uint32_t at, std::uint32_t data, std::uint32_t length) {
        const std::uint32_t words[2] = {(1u << 28) | length, data};
        put(at, words, sizeof(words));
        return at;
    }
    // A modifiable descriptor (TPtr8) at `at` of the capacity over `data`.
    std::uint32_t ptr(std::uint32_t at, std::uint32_t data, std::uint32_t capacity, std::uint32_t length = 0) {
        const std::uint32_t words[3] = {(2u << 28) | length, capacity, data};
        put(at, words, sizeof(words));
        return at;
    }
    // The text in the caller's page at `text_offset`, under a TPtrC8 at `desc_offset`.
    std::uint32_t text(std::uint32_t desc_offset, std::uint32_t text_offset, const std::string &value) {
        put(current->data + text_offset, value.data(), value.size());
        return ptrc(current->data + desc_offset, current->data + text_offset, static_cast<std::uint32_t>(value.size()));
    }

    // Calls in the 0xC10000 form: the number in r0, the arguments from r1 and then the stack.
    int call(std::uint32_t number, std::vector<std::uint32_t> args) {
        const std::uint32_t stack = current->data + 0x3F00;
        if (args.size() > 3) {
            put(stack, args.data() + 3, (args.size() - 3) * 4);
            args.resize(3);
        }
        m.cpu()->set_reg(13, stack);
        m.cpu()->set_reg(0, number);
        for (std::size_t i = 0; i < args.size(); i++) {
            m.cpu()->set_reg(static_cast<int>(i + 1), args[i]);
        }
        m.call(number);
        return static_cast<int>(m.cpu()->get_reg(0));
    }
    int open(const std::string &host, const std::string &address) {
        return call(0xc0, {text(host_desc, host_text, host), text(address_desc, address_text, address)});
    }
    int close(std::uint32_t id) { return call(0xc1, {id}); }
    int exchange(std::uint32_t id, dispatch::tls_op op, std::uint32_t input = 0, std::uint32_t output = 0) {
        return call(0xc2, {id, static_cast<std::uint32_t>(op), input, output});
    }

    // Sends what the session has waiting; false when that fails.
    bool flush(std::uint32_t id) {
        for (;;) {
            const std::uint32_t out = ptr(bulk + 0x20000, bulk + transfer, transfer);
            const int n = exchange(id, dispatch::tls_op::take_output, 0, out);
            if (n <= 0) {
                return n == 0;
            }
            const auto bytes = get(bulk + transfer, static_cast<std::uint32_t>(n));
            if (length_of(out) != static_cast<std::uint32_t>(n) || !socket.send_all(bytes.data(), bytes.size())) {
                return false;
            }
        }
    }
    // Runs the operation, carrying ciphertext both ways, until it stops asking for more input.
    template <typename Op>
    int pump(std::uint32_t id, Op op) {
        for (int step = 0; step < 100000; step++) {
            const int result = op();
            if (!flush(id)) {
                return result;
            }
            if (result == tls::tls_want_write) {
                continue;
            }
            if (result != tls::tls_want_read) {
                return result;
            }
            bool eof = false;
            const auto bytes = socket.receive(eof);
            if (eof) {
                exchange(id, dispatch::tls_op::transport_eof);
                continue;
            }
            if (bytes.empty() || !put(bulk, bytes.data(), bytes.size())) {
                return result;
            }
            const std::uint32_t in = ptrc(bulk + 0x20020, bulk, static_cast<std::uint32_t>(bytes.size()));
            if (exchange(id, dispatch::tls_op::feed_input, in) != 0) {
                return result;
            }
        }
        return tls::tls_want_read;
    }
    int handshake(std::uint32_t id) {
        return pump(id, [&] { return exchange(id, dispatch::tls_op::handshake); });
    }
    // Writes the bytes (at most one transfer) whole.
    int write(std::uint32_t id, const std::uint8_t *bytes, std::size_t size) {
        put(bulk, bytes, size);
        const std::uint32_t in = ptrc(bulk + 0x20020, bulk, static_cast<std::uint32_t>(size));
        return pump(id, [&] { return exchange(id, dispatch::tls_op::write, in); });
    }
    int write(std::uint32_t id, const std::string &plain) {
        return write(id, reinterpret_cast<const std::uint8_t *>(plain.data()), plain.size());
    }
    // Reads up to `capacity` bytes of plaintext into `out`; the engine's result.
    int read(std::uint32_t id, std::uint32_t capacity, std::vector<std::uint8_t> &out) {
        const std::uint32_t desc = ptr(bulk + 0x20040, bulk + transfer, capacity);
        const int n = pump(id, [&] { return exchange(id, dispatch::tls_op::read, 0, desc); });
        out.clear();
        if (n > 0 && length_of(desc) == static_cast<std::uint32_t>(n)) {
            out = get(bulk + transfer, static_cast<std::uint32_t>(n));
        }
        return n;
    }
    std::string read_line(std::uint32_t id) {
        std::string line;
        std::vector<std::uint8_t> bytes;
        while (line.empty() || line.back() != '\n') {
            if (read(id, 0x1000, bytes) <= 0 || bytes.empty()) {
                break;
            }
            line.append(bytes.begin(), bytes.end());
        }
        return line;
    }

    dispatch_machine &m;
    guest_caller first;
    guest_caller *current = nullptr;
    std::uint32_t bulk = 0;
    loopback_socket socket;
};

}  // namespace ulmaro::test
