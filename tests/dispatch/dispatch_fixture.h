#pragma once

// A started system without a device, its dispatcher the real one, a guest process with a
// current thread, and helpers that build code segments executing in place from a global chunk,
// as ROM code does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "kernel/thread_scheduler.h"
#include "mem/memory_system.h"
#include "services/window/window_server.h"
#include "support/kernel_machine.h"
#include "system/system_test_support.h"
#include "utils/guest_span.h"

namespace ulmaro::test {

struct dispatch_machine {
    // With `with_window_server` the kernel gets a window server before the dispatcher, which
    // then finds its screens.
    explicit dispatch_machine(const std::string &name, epocver version = epoc94, bool with_window_server = false)
        : t(name) {
        t.sys->startup();
        t.sys->set_symbian_version_use(version);
        if (with_window_server) {
            winserv = kern().create<window_server>(t.sys.get(), window_device_source{});
        }
        auto made = std::make_unique<dispatch::dispatcher>(t.sys.get(), &kern(), t.sys->get_ntimer());
        d = made.get();
        system_peer::set_dispatcher(*t.sys, std::move(made));
        pr = make_guest_process(kern(), "caller");
        data = make_guest_data(kern(), pr, 0x4000);
        thr = kern().create<kernel::thread>(kern().get_memory_system(), kern().get_ntimer(), pr,
            kernel::local_access, "caller", 0x1000, 0x4000, 0, 0, true, 0, 0, 0);
        kern().get_thread_scheduler()->make_ready(thr);
        kern().reschedule();
    }

    kernel_system &kern() { return *t.sys->get_kernel_system(); }
    arm::core *cpu() { return t.sys->get_cpu(); }
    mem::memory_system *memory() { return t.sys->get_memory_system(); }
    ulmaro::system *sys() { return t.sys.get(); }

    // Runs the dispatch call as the two supervisor calls do, under the kernel lock.
    void call(std::uint32_t number) {
        const std::lock_guard guard(kern().lock());
        d->dispatch(sys(), number);
    }

    // The dispatcher's part of a save state, made and loaded as the system does, under the
    // kernel lock.
    std::unique_ptr<dispatcher_snapshot> snapshot() {
        const std::lock_guard guard(kern().lock());
        return d->make_snapshot();
    }
    void load(const dispatcher_snapshot &snap) {
        const std::lock_guard guard(kern().lock());
        d->load_snapshot(snap, nullptr);
    }

    // Sets r0 (the number) and r1 up of the 0xC10000 form, and calls.
    void call_with(std::uint32_t number, std::initializer_list<std::uint32_t> args) {
        cpu()->set_reg(0, number);
        int reg = 1;
        for (const std::uint32_t value : args) {
            cpu()->set_reg(reg++, value);
        }
        call(number);
    }

    // Polls the condition under the kernel lock until it holds, while the time base's thread
    // runs; false after ten seconds.
    bool wait_until(const std::function<bool()> &condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                const std::lock_guard guard(kern().lock());
                if (condition()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // A pending request status in the process's data; its address.
    std::uint32_t pending_status(std::uint32_t offset) {
        const std::uint32_t at = data + offset;
        const std::uint32_t pending[2] = {0x80000001u, 0};
        EXPECT_TRUE(pr->get_memory().write(at, pending, 8));
        return at;
    }
    std::int32_t word(std::uint32_t address) {
        std::int32_t value = 0;
        EXPECT_TRUE(pr->get_memory().read_value(address, value));
        return value;
    }

    // A guest span over the process's data at the offset, and one that holds the value first.
    template <typename T>
    guest_span<T> at(std::uint32_t offset) {
        return guest_span<T>(pr, data + offset);
    }
    template <typename T>
    guest_span<T> put(std::uint32_t offset, const T &value) {
        const guest_span<T> span = at<T>(offset);
        EXPECT_TRUE(span.write(value));
        return span;
    }

    // Bytes of global guest memory.
    std::vector<std::uint8_t> read_global(std::uint32_t address, std::uint32_t size) {
        std::vector<std::uint8_t> out(size);
        EXPECT_TRUE(memory()->memory(-1).read(address, out.data(), size));
        return out;
    }
    std::string read_string(std::uint32_t address) {
        std::string out;
        for (char c = 0; memory()->memory(-1).read_value(address, c) && c; address++) {
            out += c;
        }
        return out;
    }

    system_test::system_under_test t;
    dispatch::dispatcher *d = nullptr;
    kernel::process *pr = nullptr;
    std::uint32_t data = 0;
    kernel::thread *thr = nullptr;
    window_server *winserv = nullptr;
};

// Code executing in place from a global chunk, as the ROM's is: the bytes at `code_offset` of
// the chunk, with exports at the given offsets from the code's start (bit 0 set: Thumb).
struct xip_library {
    xip_library(kernel_system &kern, const std::string &name, std::vector<std::uint8_t> code,
        const std::vector<std::uint32_t> &export_offsets, std::uint32_t code_offset = 0x100) {
        chunk = kern.create<kernel::chunk>(kern.get_memory_system(), nullptr, "rom " + name, 0, 0x2000, 0x2000, 7,
            kernel::chunk_type::normal, kernel::chunk_access::code, kernel::chunk_named);
        code_address = chunk->base(nullptr) + code_offset;
        std::memcpy(chunk->host_base() + code_offset, code.data(), code.size());
        kernel::codeseg_create_info info;
        info.full_path = common::guest_path(u"Z:\\sys\\bin\\" + std::u16string(name.begin(), name.end()));
        info.code_base = code_address;
        info.code_load_addr = code_address;
        info.code_size = static_cast<std::uint32_t>(code.size());
        info.text_size = info.code_size;
        for (const std::uint32_t offset : export_offsets) {
            info.export_table.push_back(code_address + offset);
        }
        seg = kern.create<kernel::codeseg>(name, std::move(info));
    }

    std::vector<std::uint8_t> code_bytes(std::uint32_t offset, std::uint32_t size) const {
        const std::uint8_t *at = chunk->host_base() + (code_address - chunk->base(nullptr)) + offset;
        return {at, at + size};
    }

    kernel::chunk *chunk = nullptr;
    kernel::codeseg *seg = nullptr;
    std::uint32_t code_address = 0;
};

// Thumb and ARM bytes of one instruction word each (little-endian).
inline void put_thumb(std::vector<std::uint8_t> &code, std::uint16_t half) {
    code.push_back(static_cast<std::uint8_t>(half));
    code.push_back(static_cast<std::uint8_t>(half >> 8));
}
inline void put_word(std::vector<std::uint8_t> &code, std::uint32_t word) {
    for (int i = 0; i < 4; i++) {
        code.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
}

}  // namespace ulmaro::test
