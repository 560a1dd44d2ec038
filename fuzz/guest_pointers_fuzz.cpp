// Guest calls whose pointers, descriptors, counts and sizes lie at the edges of a mapping, from a
// guest process of a booted synthetic device (guest_pointers_input.h tells the input's layout):
// every dispatcher row, and requests to every host server of the device, get addresses of the
// last bytes of a scratch chunk's committed memory and of the first byte past it, descriptors of
// every kind whose lengths and maximum lengths lie, and huge counts and sizes. No call may crash,
// read or write outside what it was given (the sanitizers watch), take host memory the guest did
// not supply, or let an exception out. The process, its sessions and whatever the dispatcher made
// go at the end of each input. The CPU never runs: the calls are the only guest activity.
//
// In a fuzz build the target arms the oracle for the whole input (common/fuzz_oracle.h), so that
// an input fails when an exception reaches a row's or a request's boundary (the dispatcher panics
// the caller only then) and when a request completes with success after its answer could not be
// written, whether the call completes it or it completes later (a held request, one a host loop's
// callback completes, one ended with its session at the input's end); and while a call runs, when
// the call's thread holds more host memory than call_host_allowance beyond what it held before: a
// guest supplies at most the scratch chunk, so a call that takes more allocated for a count or
// size before checking it against the guest's memory.

#include "device_fuzz_support.h"
#include "guest_pointers_input.h"
#include "svc_input.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/fuzz_oracle.h"
#include "dispatch/dispatch_table.h"
#include "dispatch/dispatcher.h"
#include "exe_runner.h"
#include "kernel/chunk.h"
#include "kernel/ipc.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/server.h"
#include "kernel/session.h"
#include "kernel/thread.h"
#include "system/system.h"

#ifdef ULMARO_FUZZ_ORACLE
#include <sanitizer/allocator_interface.h>
#endif

using namespace ulmaro;

namespace {

// What one call may hold of host memory on its thread beyond what it held before: the scratch
// chunk many times over, and far below the gigabytes a count taken on trust asks for.
constexpr std::int64_t call_host_allowance = 16 << 20;

// The host memory the calling thread takes while a call runs, through the sanitizer's allocator
// hooks; the other threads of the device (timers, audio) are not counted.
#ifdef ULMARO_FUZZ_ORACLE
thread_local bool watching = false;
thread_local std::int64_t held = 0;

void note_malloc(const volatile void *, std::size_t size) {
    if (watching && (held += static_cast<std::int64_t>(size)) > call_host_allowance) {
        watching = false;
        common::fuzz_oracle::fail("a guest call took more host memory than the guest supplied");
    }
}

void note_free(const volatile void *p) {
    if (watching && p) {
        held -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void *>(p)));
    }
}

void install_allocation_watch() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(note_malloc, note_free) != 0;
    fuzz::require(installed, "the allocation watch is installed");
}
#endif

// Watches the thread's allocations from construction to destruction.
class watched_call {
public:
    watched_call() {
#ifdef ULMARO_FUZZ_ORACLE
        install_allocation_watch();
        held = 0;
        watching = true;
#endif
    }
    ~watched_call() {
#ifdef ULMARO_FUZZ_ORACLE
        watching = false;
#endif
    }
    watched_call(const watched_call &) = delete;
    watched_call &operator=(const watched_call &) = delete;
};

// Servers a request must not reach from a fuzzer: they start host programs or reach the host's
// network, which a run must leave alone.
bool server_left_out(const std::string &name) {
    for (const char *word : {"Launch", "launch", "Socket", "socket", "Inet", "inet", "Esock", "ESock", "Connection",
             "Nifman", "Bluetooth", "BT", "Tls", "Upnp", "UPnP", "Mdns", "Http", "http"}) {
        if (name.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A device of one OS version, booted once, whose program's image the runs spawn.
struct device {
    explicit device(epocver version) : runner(fuzz::boot_device(version)) {
        disp = dispatch::dispatcher_of(&sys());
        fuzz::require(disp != nullptr, "the device has a dispatcher");
        for (const auto &[number, entry] : dispatch::dispatch_table::get().entries()) {
            rows.push_back(number);
        }
        std::sort(rows.begin(), rows.end());
        for (const std::unique_ptr<kernel::kernel_obj> &object : kern().objects_of(kernel::object_type::server)) {
            auto *svr = dynamic_cast<service::server *>(object.get());
            if (svr && svr->is_hle() && !server_left_out(svr->object_name())) {
                servers.push_back(svr);
            }
        }
        std::sort(servers.begin(), servers.end(),
            [](const service::server *a, const service::server *b) { return a->object_name() < b->object_name(); });
    }

    ulmaro::system &sys() { return runner->machine(); }
    kernel_system &kern() { return *sys().get_kernel_system(); }

    std::unique_ptr<guest::exe_runner> runner;
    dispatch::dispatcher *disp = nullptr;
    std::vector<std::uint32_t> rows;
    std::vector<service::server *> servers;
};

// One input's caller: a fresh process of the device's program, its main thread current, with a
// scratch chunk, and the sessions its requests opened.
struct caller : fuzz::program_process {
    explicit caller(device &dev)
        : program_process(dev.kern(), *dev.runner, fuzz::guest_scratch_committed, fuzz::guest_scratch_reserved),
          dev(dev), end(base + fuzz::guest_scratch_committed) {}

    ~caller() {
        {
            const std::lock_guard guard(kern.lock());
            for (service::session *ss : sessions) {
                if (ss) {
                    kern.destroy(ss);
                }
            }
            end_locked();
            dev.disp->shutdown(dev.sys().get_graphics_driver());
        }
        dev.disp->process_pending();
    }

    // Writes what lies inside mapped memory, word by word; the rest is left out.
    void put_words(std::uint32_t address, const std::vector<std::uint32_t> &words) {
        for (const std::uint32_t w : words) {
            pr->get_memory().write_value(address, w);
            address += 4;
        }
    }

    std::uint32_t descriptor(std::uint32_t value) {
        const std::uint32_t kind = value & 7;
        const std::uint32_t length = fuzz::guest_descriptor_lengths[(value >> 3) & 7];
        const std::uint32_t maximum = fuzz::guest_descriptor_lengths[(value >> 6) & 7];
        const std::uint32_t slot = (value >> 13) & 7;
        const std::uint32_t fixed_words = kind == 0 ? 1 : (kind == 1 || kind == 3) ? 2 : 3;
        std::uint32_t at = base + 0x6000 + slot * 0x100;
        switch ((value >> 9) & 3) {
        case 1:
            at = end - 4;
            break;
        case 2:
            at = end - 4 * fixed_words;
            break;
        case 3:
            at = end - ((value >> 16) & 63);
            break;
        default:
            break;
        }
        const std::uint32_t extent = std::min(std::max(length, maximum), 0x8000u);
        std::uint32_t data = base + 0x1000 + slot * 0x200;
        switch ((value >> 11) & 3) {
        case 1:
            data = end - extent;
            break;
        case 2:
            data = end - extent + 1;
            break;
        case 3:
            data = end + 0x100;
            break;
        default:
            break;
        }
        const std::uint32_t header = (kind << 28) | length;
        switch (kind) {
        case 0:
            put_words(at, {header});
            break;
        case 1:
            put_words(at, {header, data});
            break;
        case 3:
            put_words(at, {header, maximum});
            break;
        case 4:
            // The data follows the buffer's own header word.
            put_words(data - 4, {length});
            put_words(at, {header, maximum, data - 4});
            break;
        default:
            put_words(at, {header, maximum, data});
            break;
        }
        return at;
    }

    std::uint32_t argument(std::uint8_t kind, std::uint32_t value) {
        switch (kind % fuzz::guest_arg_kind_count) {
        case fuzz::guest_arg_scratch:
            return base + value % fuzz::guest_scratch_committed;
        case fuzz::guest_arg_scratch_word:
            return base + (value % fuzz::guest_scratch_committed & ~3u);
        case fuzz::guest_arg_edge:
            return end - value % 65;
        case fuzz::guest_arg_unmapped:
            return end + value % (fuzz::guest_scratch_reserved - fuzz::guest_scratch_committed);
        case fuzz::guest_arg_descriptor:
            return descriptor(value);
        case fuzz::guest_arg_huge:
            return fuzz::guest_huge_values[value % fuzz::guest_huge_values.size()];
        case fuzz::guest_arg_small:
            return value % 64 - 8;
        case fuzz::guest_arg_result:
            return results.empty() ? value : results[value % results.size()];
        default:
            return value;
        }
    }

    void keep_result(std::uint32_t word) {
        if (static_cast<std::int32_t>(word) > 0 && results.size() < 64) {
            results.push_back(word);
        }
    }

    void call_row(std::uint32_t number, const std::uint32_t (&args)[fuzz::guest_call_arguments]) {
        arm::core *cpu = kern.get_cpu();
        const std::uint32_t stack = base + fuzz::guest_stack_offset;
        pr->get_memory().write(stack, args + 4, 16);
        for (int i = 0; i < 4; i++) {
            cpu->set_reg(i, args[i]);
        }
        cpu->set_sp(stack);
        {
            const std::lock_guard guard(kern.lock());
            const watched_call watch;
            dev.disp->dispatch(&dev.sys(), number);
        }
        keep_result(cpu->get_reg(0));
    }

    void call_server(std::uint32_t word, const std::uint32_t (&args)[fuzz::guest_call_arguments],
        std::uint32_t flags) {
        if (dev.servers.empty()) {
            return;
        }
        const std::size_t index = ((word >> 16) & 0xFF) % dev.servers.size();
        const std::lock_guard guard(kern.lock());
        if (sessions.size() < dev.servers.size()) {
            sessions.resize(dev.servers.size(), nullptr);
        }
        service::server *svr = dev.servers[index];
        service::session *&ss = sessions[index];
        const std::uint32_t status = base + fuzz::guest_status_offset;
        if (!ss) {
            ss = kern.create<service::session>(svr, 0);
            if (ss->creation_error() == 0 &&
                ss->send_receive(service::connect_function, kernel::ipc_arg(0x00010001, 0), status) == 0) {
                svr->process_accepted_msg();
            }
        }
        if (ss->creation_error() != 0) {
            return;
        }
        const auto function = static_cast<std::int32_t>(static_cast<std::int16_t>(word & 0xFFFF));
        if (function < 0) {
            return;
        }
        if (ss->send_receive(function, kernel::ipc_arg(args[0], args[1], args[2], args[3],
                                 static_cast<std::int32_t>(flags & 0xFFF)), status) == 0) {
            const watched_call watch;
            svr->process_accepted_msg();
        }
    }

    device &dev;
    std::uint32_t end = 0;
    std::vector<std::uint32_t> results;
    std::vector<service::session *> sessions;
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
    // Made before the caller, so that it judges what the caller's end completes too.
    const fuzz::armed_oracle armed;
    caller call(dev);
    kernel_system &kern = dev.kern();
    call.seed(in, seeded);

    for (std::size_t calls = 0; calls < fuzz::guest_max_calls && in.has(fuzz::guest_call_bytes); calls++) {
        const std::uint32_t word = in.word();
        std::uint32_t args[fuzz::guest_call_arguments];
        std::uint32_t raw_values[fuzz::guest_call_arguments];
        for (std::size_t i = 0; i < fuzz::guest_call_arguments; i++) {
            const std::uint8_t kind = in.byte();
            raw_values[i] = in.word();
            args[i] = call.argument(kind, raw_values[i]);
        }
        // Calls that block or end the caller leave another thread current, or none: the input ends.
        kernel::thread *current = kern.current_thread();
        if (!current || current->owning_process() != call.pr || current->current_state() == kernel::thread_state::stopped) {
            break;
        }
        if (word & fuzz::guest_call_server) {
            call.call_server(word, args, raw_values[4]);
        } else {
            const std::uint32_t number = (word & fuzz::guest_call_raw_row) ? (word & ~fuzz::guest_call_raw_row)
                                                                           : dev.rows[word % dev.rows.size()];
            call.call_row(number, args);
        }
        kern.reschedule();
    }
    return 0;
}
