// Random executive calls, by number and argument words, from a guest process of a booted
// synthetic device (svc_input.h tells the input's layout): words that point into a scratch chunk
// of the process at any alignment, at its pages that are not mapped, or that are handles the run
// has, reach the handlers as the guest's SVCs do. No call may crash, read or write past what it
// was given, or leave the kernel inconsistent; the process and everything it made go at the end
// of each input. The CPU never runs: the calls are the only guest activity (the time base's
// thread fires the timers they set, as on a device).

#include "device_fuzz_support.h"
#include "svc_input.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exe_runner.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/object_ix.h"
#include "kernel/process.h"
#include "kernel/svc/svc_map.h"
#include "kernel/thread.h"
#include "system/system.h"

using namespace ulmaro;

namespace {

// A device of one OS version, booted once, whose program's image the runs spawn.
struct device {
    explicit device(epocver version) : numbers(numbers_of(version)), runner(fuzz::boot_device(version)) {}

    static std::vector<std::uint32_t> numbers_of(epocver version) {
        std::vector<std::uint32_t> found;
        const hle::svc_map map(version);
        for (const auto &[number, entry] : map.entries()) {
            found.push_back(number);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    kernel_system &kern() { return *runner->machine().get_kernel_system(); }

    std::vector<std::uint32_t> numbers;
    std::unique_ptr<guest::exe_runner> runner;
};

// One input's caller: a fresh process of the device's program, its main thread current, with a
// scratch chunk.
struct caller : fuzz::program_process {
    explicit caller(device &dev)
        : program_process(dev.kern(), *dev.runner, fuzz::svc_scratch_committed, fuzz::svc_scratch_reserved) {}

    std::uint32_t argument(std::uint8_t kind, std::uint32_t value) const {
        switch (kind % fuzz::svc_arg_kind_count) {
        case fuzz::svc_arg_scratch:
            return base + value % fuzz::svc_scratch_committed;
        case fuzz::svc_arg_scratch_word:
            return base + (value % fuzz::svc_scratch_committed & ~3u);
        case fuzz::svc_arg_unmapped:
            return base + fuzz::svc_scratch_committed +
                value % (fuzz::svc_scratch_reserved - fuzz::svc_scratch_committed);
        case fuzz::svc_arg_handle:
            return handles[value % handles.size()];
        case fuzz::svc_arg_small:
            return value % 64 - 8;
        default:
            return value;
        }
    }

    std::vector<std::uint32_t> handles{kernel::current_process_handle, kernel::current_thread_handle};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    fuzz::input_reader in{data, size};
    device &dev = fuzz::device_of<device>(in.byte());
    const std::size_t seeded = in.byte();
    if (!in.has(seeded)) {
        return 0;
    }
    caller call(dev);
    kernel_system &kern = dev.kern();
    call.seed(in, seeded);

    arm::core *cpu = kern.get_cpu();
    for (std::size_t calls = 0; calls < fuzz::svc_max_calls && in.has(fuzz::svc_call_bytes); calls++) {
        const std::uint32_t word = in.word();
        const std::uint32_t number = (word & fuzz::svc_raw_number) ? (word & ~fuzz::svc_raw_number)
                                                                    : dev.numbers[word % dev.numbers.size()];
        std::uint32_t args[4];
        for (std::uint32_t &arg : args) {
            const std::uint8_t kind = in.byte();
            arg = call.argument(kind, in.word());
        }
        // Calls that block or end the caller leave another thread current, or none: the input ends.
        kernel::thread *current = kern.current_thread();
        if (!current || current->current_state() == kernel::thread_state::stopped) {
            break;
        }
        for (int i = 0; i < 4; i++) {
            cpu->set_reg(i, args[i]);
        }
        // The dispatcher's trampoline form reads its number after the PC; EKA1 calls resume at LR.
        cpu->set_pc(call.base);
        cpu->set_lr(call.base + 8);
        kern.svc_callback(number);
        const auto result = static_cast<std::int32_t>(cpu->get_reg(0));
        if (result > 0) {
            call.handles.push_back(static_cast<std::uint32_t>(result));
        }
        kern.reschedule();
    }
    return 0;
}
