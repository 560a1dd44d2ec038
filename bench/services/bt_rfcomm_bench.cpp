// RFCOMM throughput between two instances of the Bluetooth stack on loopback (two middle men
// that are each other's friends, one kernel and one internet TCP protocol) beside the same
// transfer between two plain guest TCP sockets of the internet family. Both sides wait for
// their completions in guest memory, as guests would; the ratio of the two rates is what the
// Bluetooth layer costs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <benchmark/benchmark.h>

#include "config/state.h"
#include "kernel/kernel.h"
#include "services/bluetooth/protocols/bt_protocols.h"
#include "services/bluetooth/protocols/btinet_socket.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/framework/typical_server.h"
#include "services/internet/protocols/inet_protocol.h"
#include "support/kernel_machine.h"
#include "support/loopback.h"

using namespace ulmaro;
using ulmaro::test::free_udp_port;
using epoc::socket::saddress;

namespace {

// A rig owns one emulated machine with a guest process, its thread, a block of guest memory and
// the TCP protocol, and each benchmark builds its own. pair() makes the connection by bind,
// listen, accept and connect, and run_transfers() then times transfer() over the two connected
// sockets. Socket calls are made under the kernel lock and report through status words in guest
// memory, which wait() polls with the lock released. Teardown runs in the other direction: sockets
// first, then the protocols that made them, then the middle men.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);
constexpr std::uint32_t chunk = 0x10000;
constexpr std::uint32_t status_area = 0;
constexpr std::uint32_t send_area = 0x1000;
// The areas must stay apart and inside the 0x30000 bytes the rig allocates: sending takes 0x1000
// to 0x10FFF and receiving 0x11000 to 0x20FFF, so a larger chunk needs a larger block.
constexpr std::uint32_t receive_area = send_area + chunk;

struct rig {
    rig()
        : machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, nullptr)
        , tcp(machine.kern.get(), false, epoc::internet::protocol_tcp) {
        service::install_framework(*machine.kern);
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        data = machine.make_data(pr, 0x30000);
        tcp.initialize_looper();
    }
    std::mutex &lock() { return machine.kern->lock(); }
    // Arms a slot by writing the pending value over its last result, so it must run before the
    // call that may complete it; armed afterwards, it could wipe out a completion and leave wait()
    // spinning. Slots are 8 bytes apart, so slot 3 lies at data + 24. A slot can be armed again
    // once its earlier request has completed.
    epoc::notify_info request(std::uint32_t slot) {
        const std::uint32_t initial[2] = {0x80000001u, 2};
        pr->get_memory().write(data + status_area + 8 * slot, initial, 8);
        return epoc::notify_info(data + status_area + 8 * slot, thr);
    }
    // Returns the first value that differs from pending, which is 0 on success for the callers
    // here. There is no time limit, so call it only for a request that has been issued, and
    // without holding the kernel lock.
    std::int32_t wait(const epoc::notify_info &r) {
        while (true) {
            // Read without the kernel lock, as a guest thread spinning on its status would.
            std::int32_t s = 0;
            pr->get_memory().read_value(r.sts, s);
            if (s != pending) {
                return s;
            }
            std::this_thread::yield();
        }
    }
    epoc::socket::guest_range range(std::uint32_t at, std::uint32_t size) { return {pr, data + at, size}; }

    // Moves one chunk from the sender to the receiver.
    bool transfer(epoc::socket::socket &from, epoc::socket::socket &to) {
        const epoc::notify_info got = request(0);
        const epoc::notify_info sent = request(1);
        {
            const std::lock_guard guard(lock());
            // The receive is posted before the send and under the same hold of the lock, so a
            // buffer is already waiting when the first bytes arrive.
            to.receive(range(receive_area, chunk), std::nullopt, std::nullopt, 0, got, nullptr);
            from.send(range(send_area, chunk), std::nullopt, std::nullopt, 0, sent);
        }
        return wait(sent) == 0 && wait(got) == 0;
    }

    // Listens with the listener, connects with the connector, accepts into the returned socket.
    std::unique_ptr<epoc::socket::socket> pair(epoc::socket::socket &listener, const saddress &bound,
        epoc::socket::socket &connector, const saddress &target) {
        std::unique_ptr<epoc::socket::socket> accepted;
        epoc::notify_info bind_request = request(2);
        {
            const std::lock_guard guard(lock());
            listener.bind(bound, bind_request);
        }
        if (wait(bind_request) != 0) {
            return nullptr;
        }
        const epoc::notify_info accept_request = request(3);
        const epoc::notify_info connect_request = request(4);
        {
            const std::lock_guard guard(lock());
            // Neither the accept nor the connect has been issued yet, so returning here leaves no
            // request outstanding on slots 3 and 4.
            if (listener.listen(1) != 0) {
                return nullptr;
            }
            // Accepting comes before connecting, so the incoming connection finds a request ready
            // to take it.
            listener.accept(accepted, accept_request);
            connector.connect(target, connect_request);
        }
        if (wait(connect_request) != 0 || wait(accept_request) != 0) {
            const std::lock_guard guard(lock());
            accepted.reset();
        }
        return accepted;
    }

    // Declared before tcp, which is built from this machine's kernel: members are destroyed in
    // reverse order, so the protocol goes while the kernel still exists.
    test::kernel_machine machine;
    epoc::internet::inet_bridged_protocol tcp;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t data = 0;
};

// The two instances call this with mirrored ports, (qa, qb) and (qb, qa), so each one's only
// friend is the other. They share one host address, so each also gets its own offset.
config::state netplay(std::uint32_t offset, std::uint16_t queries, std::uint16_t other) {
    config::state conf;
    conf.btnet_discovery_mode = 1;
    conf.btnet_port_offset = offset;
    conf.internet_bluetooth_port = queries;
    conf.enable_upnp = false;
    conf.friends = {{"127.0.0.1", other}};
    return conf;
}

// Either pointer is null when pair() failed, and the run is then reported as an error instead of a
// rate. Bytes are counted once per transfer, not once per side: 1,000 iterations give 65,536,000.
void run_transfers(benchmark::State &state, rig &r, epoc::socket::socket *from, epoc::socket::socket *to) {
    if (!from || !to) {
        state.SkipWithError("the connection was not made");
        return;
    }
    for (auto _ : state) {
        if (!r.transfer(*from, *to)) {
            state.SkipWithError("a transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * chunk);
}

void rfcomm_two_instances_throughput(benchmark::State &state) {
    rig r;
    const std::uint16_t qa = free_udp_port();
    const std::uint16_t qb = free_udp_port();
    auto mm_a = std::make_unique<epoc::bt::midman_inet>(netplay(35000, qa, qb), &r.lock());
    auto mm_b = std::make_unique<epoc::bt::midman_inet>(netplay(36000, qb, qa), &r.lock());
    {
        // The protocols keep to this inner block because they are given raw pointers to the middle
        // men, which are reset only after it ends.
        epoc::bt::rfcomm_inet_protocol rfcomm_a(false, mm_a.get(), &r.tcp);
        epoc::bt::rfcomm_inet_protocol rfcomm_b(false, mm_b.get(), &r.tcp);
        std::unique_ptr<epoc::socket::socket> listener;
        std::unique_ptr<epoc::socket::socket> connector;
        {
            const std::lock_guard guard(r.lock());
            listener = rfcomm_a.make_socket(0x101, 3, 1);
            connector = rfcomm_b.make_socket(0x101, 3, 1);
        }
        saddress bound{0x101, 5, {}};
        saddress target{0x101, 5, {}};
        // The connector belongs to the second instance, so the target carries the first instance's
        // six-byte device address; the port, 5, is the one the listener binds.
        std::memcpy(target.user_data, mm_a->own_device_address.data(), 6);
        std::unique_ptr<epoc::socket::socket> accepted = r.pair(*listener, bound, *connector, target);
        run_transfers(state, r, connector.get(), accepted.get());
        // The guard is the last local declared and so unlocks first on leaving the block. The
        // explicit resets destroy the sockets while the lock is still held.
        const std::lock_guard guard(r.lock());
        accepted.reset();
        connector.reset();
        listener.reset();
    }
    mm_a.reset();
    mm_b.reset();
}
// The benchmark thread spends its time waiting for completions, so the rate is taken from
// wall-clock time, not from that thread's CPU time.
BENCHMARK(rfcomm_two_instances_throughput)->UseRealTime();

// The reference: the same chunks between two guest TCP sockets on 127.0.0.1.
void inet_tcp_throughput(benchmark::State &state) {
    rig r;
    std::unique_ptr<epoc::socket::socket> listener;
    std::unique_ptr<epoc::socket::socket> connector;
    {
        const std::lock_guard guard(r.lock());
        listener = r.tcp.make_socket(epoc::socket::family_inet, 6, epoc::socket::socket_type_stream);
        connector = r.tcp.make_socket(epoc::socket::family_inet, 6, epoc::socket::socket_type_stream);
    }
    const std::uint16_t port = free_udp_port();
    saddress at{epoc::socket::family_inet, port, {}};
    const std::uint32_t loopback = 0x7F000001;
    std::memcpy(at.user_data, &loopback, 4);
    std::unique_ptr<epoc::socket::socket> accepted = r.pair(*listener, at, *connector, at);
    if (accepted) {
        // No-delay on both ends, as the Bluetooth sockets set it.
        const std::uint32_t one = 1;
        const std::lock_guard guard(r.lock());
        // Offset 0x800 lies between the status slots, which end at 0x28, and the send area at
        // 0x1000, so the option value overwrites neither.
        r.pr->get_memory().write(r.data + 0x800, &one, 4);
        connector->set_option(0x304, 0x106, r.range(0x800, 4), 4);
        accepted->set_option(0x304, 0x106, r.range(0x800, 4), 4);
    }
    run_transfers(state, r, connector.get(), accepted.get());
    const std::lock_guard guard(r.lock());
    accepted.reset();
    connector.reset();
    listener.reset();
}
BENCHMARK(inet_tcp_throughput)->UseRealTime();

}  // namespace
