#pragma once

// A kernel with a running thread in a process, guest memory of that process
// for call arguments, and the bridge to call handlers as the guest would.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/read_arg.h"
#include "common/virtual_memory.h"
#include "kernel/chunk.h"
#include "support/kernel_machine.h"

namespace ulmaro::test {

// An executive call's r0 as the signed result the guest sees.
inline std::int32_t as_int(std::uint32_t r0) {
    return static_cast<std::int32_t>(r0);
}

// Guest memory of one process for call arguments, handed out word aligned.
struct guest_area {
    kernel::process *pr = nullptr;
    std::uint32_t next = 0;

    std::uint32_t alloc(std::uint32_t size) {
        const std::uint32_t at = next;
        next += (size + 3) & ~3u;
        return at;
    }
    std::uint32_t put(const void *bytes, std::uint32_t size) {
        const std::uint32_t at = alloc(size);
        pr->get_memory().write(at, bytes, size);
        return at;
    }
    template <typename T>
    std::uint32_t put_value(const T &value) {
        return put(&value, sizeof(T));
    }
    template <typename T>
    T get(std::uint32_t address) const {
        T value{};
        pr->get_memory().read(address, &value, sizeof(T));
        return value;
    }
    std::string bytes(std::uint32_t address, std::uint32_t size) const {
        std::string out(size, '\0');
        pr->get_memory().read(address, out.data(), size);
        return out;
    }
    // A request status marked pending (with the EKA2 flags word's pending bit).
    std::uint32_t pending_status() {
        const std::uint32_t words[2] = {0x80000001, 2};
        return put(words, sizeof(words));
    }
    // An 8-bit descriptor holding its text inline (type 0).
    std::uint32_t put_desc8(const std::string &text) {
        const std::uint32_t at = alloc(4 + static_cast<std::uint32_t>(text.size()));
        const std::uint32_t header = static_cast<std::uint32_t>(text.size());
        pr->get_memory().write(at, &header, 4);
        pr->get_memory().write(at + 4, text.data(), static_cast<std::uint32_t>(text.size()));
        return at;
    }
};

struct svc_machine : guest_area {
    static constexpr std::uint32_t data_size = 0x4000;

    // The kernel's file system and CPU core when given.
    explicit svc_machine(epocver version = epoc94, io_system *io = nullptr, std::unique_ptr<arm::core> core = nullptr)
        : machine(version, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), std::move(core), io) {
        pr = machine.make_process("proc");
        thr = machine.make_thread(pr, "main");
        machine.start(thr);
        data = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "data", 0, data_size, data_size, 3,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        next = data->base(pr);
    }

    kernel_system *kern() { return machine.kern.get(); }
    arm::core *cpu() { return machine.cpu.get(); }

    // A page the process may read and run but not write (protection 5), holding the bytes; its address.
    std::uint32_t read_only_page(const void *bytes, std::uint32_t size) {
        auto *page = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "read-only", 0, 0x1000, 0x1000, 5,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        // The host memory carries the guest's protection: it is filled while writable.
        common::change_protection(page->host_base(), 0x1000, common::prot_read_write);
        std::memcpy(page->host_base(), bytes, size);
        common::change_protection(page->host_base(), 0x1000, common::prot_read_exec);
        return page->base(pr);
    }

    // A modifiable descriptor with its data inline (type 3), holding the text, of that maximum length.
    template <typename T>
    std::uint32_t put_buf(std::uint32_t max_length, const std::basic_string<T> &text = {}) {
        std::vector<std::uint8_t> record(8 + std::size_t{max_length} * sizeof(T));
        const std::uint32_t words[2] = {(3u << 28) | static_cast<std::uint32_t>(text.size()), max_length};
        std::memcpy(record.data(), words, 8);
        std::memcpy(record.data() + 8, text.data(), text.size() * sizeof(T));
        return put(record.data(), static_cast<std::uint32_t>(record.size()));
    }
    // The text of such a descriptor, its length long.
    template <typename T>
    std::basic_string<T> buf_text(std::uint32_t address) {
        std::basic_string<T> text(get<std::uint32_t>(address) & 0xFFFFFF, T{});
        pr->get_memory().read(address + 8, text.data(), static_cast<std::uint32_t>(text.size() * sizeof(T)));
        return text;
    }

    // Calls the handler through the bridge with r0 to r3 as given; r0 afterwards.
    template <typename R, typename... Args>
    std::uint32_t call(R (*handler)(kernel_system *, Args...), std::uint32_t r0 = 0, std::uint32_t r1 = 0,
        std::uint32_t r2 = 0, std::uint32_t r3 = 0) {
        const std::uint32_t regs[4] = {r0, r1, r2, r3};
        for (int i = 0; i < 4; i++) {
            cpu()->set_reg(i, regs[i]);
        }
        hle::bridge(handler)(kern(), kern()->current_process(), cpu());
        return cpu()->get_reg(0);
    }

    // The same, with r0 read as a signed result.
    template <typename R, typename... Args>
    std::int32_t result(R (*handler)(kernel_system *, Args...), std::uint32_t r0 = 0, std::uint32_t r1 = 0,
        std::uint32_t r2 = 0, std::uint32_t r3 = 0) {
        return static_cast<std::int32_t>(call(handler, r0, r1, r2, r3));
    }

    kernel_machine machine;
    kernel::thread *thr = nullptr;
    kernel::chunk *data = nullptr;
};

}  // namespace ulmaro::test
