// What an attached debugger costs a running guest: one emulator slice of a guest thread (its
// time slice on the core, charged and rescheduled) with the stub off, beside the same slice
// preceded by the stub's poll of a connected client that has nothing to say, and that poll
// alone.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "gdbstub/gdbstub.h"
#include "support/kernel_machine.h"

namespace {

using namespace ulmaro;

// A thread counting in r0 for ever, in an executable chunk of its own process.
kernel::thread *make_spinner(test::kernel_machine &machine) {
    kernel_system &kern = *machine.kern;
    kernel::process *pr = machine.make_process();
    auto *code = kern.create<kernel::chunk>(kern.get_memory_system(), pr, "code", 0, 0x1000, 0x1000, 7,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t loop[] = {0xE2800001, 0xEAFFFFFD};   // add r0, r0, #1; b the add
    std::memcpy(code->host_base(), loop, sizeof(loop));
    kernel::thread *thr = machine.make_thread(pr, "spinner", 0, code->base(pr));
    return machine.become(thr) ? thr : nullptr;
}

void slice(test::kernel_machine &machine, kernel::thread *thr) {
    const std::uint32_t remaining = thr->get_time_slice();
    machine.cpu->run(remaining ? remaining : thr->get_time_slice_length());
    thr->charge_ticks(machine.cpu->executed_count());
    machine.kern->reschedule();
}

void guest_slice(benchmark::State &state, bool with_stub, bool run_guest = true) {
    test::kernel_machine machine;
    kernel::thread *thr = make_spinner(machine);
    if (!thr) {
        state.SkipWithError("the spinning thread did not come up");
        return;
    }
    gdbstub stub;
    int client = -1;
    if (with_stub) {
        stub.set_server_port(0);
        stub.init(machine.kern.get(), nullptr);
        stub.toggle_server(true);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(stub.listening_port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0) {
            state.SkipWithError("cannot connect to the stub");
            return;
        }
        while (!stub.is_connected()) {
            stub.handle_packet();
        }
        const char resume[] = "$c#63";
        ::send(client, resume, sizeof(resume) - 1, 0);
        while (stub.get_cpu_halted()) {
            stub.handle_packet();
        }
    }
    for (auto _ : state) {
        if (with_stub) {
            stub.handle_packet();
        }
        if (run_guest) {
            slice(machine, thr);
        }
    }
    if (client != -1) {
        ::close(client);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(guest_slice, stub_off, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(guest_slice, stub_polling_idle_client, true)->Unit(benchmark::kMicrosecond);
// The poll alone, without the guest.
BENCHMARK_CAPTURE(guest_slice, poll_only, true, false)->Unit(benchmark::kMicrosecond);

}  // namespace
