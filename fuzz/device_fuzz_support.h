#pragma once

// What the fuzz targets that call into a booted synthetic device share: a device booted once per
// OS version, a reader of the input's bytes, and a fresh process of the device's program with a
// scratch chunk for each input.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "exe_runner.h"
#include "fuzz_support.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "svc_input.h"

namespace ulmaro::fuzz {

// Boots the synthetic device of that OS version with the fuzz program, on the interpreter.
inline std::unique_ptr<guest::exe_runner> boot_device(epocver version) {
    guest::exe_run_options options;
    options.cpu = "dyncom";
    options.os = version;
    options.elfs = {ULMARO_FUZZ_PROGRAM};
    auto runner = std::make_unique<guest::exe_runner>(options);
    std::string error;
    require(runner->prepare(error) && runner->boot(error), "the synthetic device boots");
    return runner;
}

// The device of the OS version an input's first byte names (modulo the versions), made on first
// use and kept for the process's life.
template <typename Device>
Device &device_of(std::uint8_t index) {
    static std::map<epocver, std::unique_ptr<Device>> devices;
    const epocver version = svc_versions[index % svc_versions.size()];
    std::unique_ptr<Device> &made = devices[version];
    if (!made) {
        made = std::make_unique<Device>(version);
    }
    return *made;
}

// Reads an input's bytes front to back; callers check has() first.
struct input_reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    bool has(std::size_t n) const { return size - at >= n; }
    std::uint8_t byte() { return data[at++]; }
    std::uint32_t word() {
        std::uint32_t value = 0;
        std::memcpy(&value, data + at, 4);
        at += 4;
        return value;
    }
};

// A fresh process of the device's program, running, with a local scratch chunk of the sizes
// given; the process is killed and released when this goes.
struct program_process {
    program_process(kernel_system &kern, guest::exe_runner &runner, std::uint32_t committed, std::uint32_t reserved)
        : kern(kern) {
        const std::lock_guard guard(kern.lock());
        pr = kern.spawn_new_process(common::guest_path(std::string_view(runner.program_path())), u"");
        require(pr && pr->run(), "the program's process starts");
        pr->add_ref();
        scratch = kern.create<kernel::chunk>(kern.get_memory_system(), pr, "fuzz-scratch", 0, committed, reserved, 3,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        require(scratch->has_memory(), "the scratch chunk is made");
        base = scratch->base(pr);
    }

    // Kills the process unless it has ended, and releases it; the caller holds the kernel lock.
    void end_locked() {
        if (pr) {
            if (!pr->has_ended()) {
                pr->kill(kernel::entity_exit_type::kill, u"Fuzz", 0);
            }
            pr->release_ref();
            pr = nullptr;
        }
    }

    ~program_process() {
        if (pr) {
            const std::lock_guard guard(kern.lock());
            end_locked();
        }
        kern.reschedule();
    }

    // Runs the scheduler once, then copies the input's next `count` bytes (the caller checked
    // they are there) to the start of the scratch chunk.
    void seed(input_reader &in, std::size_t count) {
        kern.reschedule();
        pr->get_memory().write(base, in.data + in.at, static_cast<std::uint32_t>(count));
        in.at += count;
    }

    program_process(const program_process &) = delete;
    program_process &operator=(const program_process &) = delete;

    kernel_system &kern;
    kernel::process *pr = nullptr;
    kernel::chunk *scratch = nullptr;
    std::uint32_t base = 0;
};

}  // namespace ulmaro::fuzz
