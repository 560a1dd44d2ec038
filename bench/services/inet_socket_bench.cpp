// Loopback traffic through a guest TCP socket of the internet family beside a plain libuv
// client on the same kind of endpoint: a host echo peer for round trips, a host sink for
// throughput. The guest side waits for its completions in guest memory, as a guest would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <benchmark/benchmark.h>

#include "kernel/kernel.h"
#include "services/framework/typical_server.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/internet/protocols/inet_socket.h"
#include "support/kernel_machine.h"

using namespace ulmaro;

namespace {

// Completion replaces this word with a result code. request() stores the same bit pattern before
// every operation, and wait() returns on the first other value, success or error alike.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// A host peer on 127.0.0.1: echoes what it reads, or only reads.
struct host_peer {
    // The socket listens before the worker starts, so a client may connect as soon as the
    // constructor returns: the backlog holds the connection until accept() takes it. One
    // connection is served, then the worker ends.
    explicit host_peer(bool echo) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        ::listen(listener, 1);
        // bind() was given port 0 and so picked a free one. getsockname() reads it back, and port
        // keeps it in host byte order.
        socklen_t len = sizeof(a);
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        worker = std::thread([this, echo] {
            const int fd = ::accept(listener, nullptr, nullptr);
            const int one = 1;
            // Without this, the end of an echo could be held back until earlier data is
            // acknowledged, and the round trip would measure that delay.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            std::vector<char> buf(1 << 16);
            while (true) {
                const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
                // Zero is the client's orderly close and a negative value an error. Either ends
                // the worker, which is what lets the destructor's join() return.
                if (n <= 0) {
                    break;
                }
                // send() may take less than it was offered: of 65536 bytes with 40000 taken, the
                // next call starts at offset 40000 with 25536 left. A sink never enters the loop,
                // so its data is dropped.
                for (ssize_t done = 0; echo && done < n;) {
                    // MSG_NOSIGNAL makes a send to a closed connection return an error instead of
                    // raising SIGPIPE, whose default action ends the process.
                    const ssize_t w = ::send(fd, buf.data() + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
                    if (w <= 0) {
                        break;
                    }
                    done += w;
                }
            }
            ::close(fd);
        });
    }
    // The client must have closed its connection by now, or join() waits forever. Both benchmarks
    // declare the peer before the client, so it is destroyed after it. The listener closes last
    // because the worker accepts on it.
    ~host_peer() {
        worker.join();
        ::close(listener);
    }
    int listener = -1;
    std::uint16_t port = 0;
    std::thread worker;
};

// Memory at `data` has a fixed layout: the request status at offset 0, an option value at 16 and
// the payload from 64 on. There is a single status slot, so one request must finish before the
// next is made.
struct guest_side {
    guest_side()
        : machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, nullptr)
        , tcp(machine.kern.get(), false, epoc::internet::protocol_tcp) {
        service::install_framework(*machine.kern);
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        data = machine.make_data(pr, 0x110000);
    }
    std::mutex &lock() { return machine.kern->lock(); }
    // The status has to be set to pending again each time, otherwise wait() would return at once
    // with the previous request's result.
    epoc::notify_info request() {
        const std::uint32_t initial[2] = {0x80000001u, 2};
        pr->get_memory().write(data, initial, 8);
        return epoc::notify_info(data, thr);
    }
    std::int32_t wait(const epoc::notify_info &r) {
        while (true) {
            // Read without the kernel lock, as a guest thread spinning on its status would:
            // taking it here would starve the looper's completion of the lock.
            std::int32_t s = 0;
            pr->get_memory().read_value(r.sts, s);
            if (s != pending) {
                return s;
            }
            std::this_thread::yield();
        }
    }
    std::unique_ptr<epoc::socket::socket> connect(std::uint16_t port) {
        std::unique_ptr<epoc::socket::socket> s;
        {
            const std::lock_guard guard(lock());
            s = tcp.make_socket(epoc::socket::family_inet, 6, epoc::socket::socket_type_stream);
        }
        epoc::socket::saddress to;
        to.family = epoc::socket::family_inet;
        to.port = port;
        const std::uint32_t loopback = 0x7F000001;
        std::memcpy(to.user_data, &loopback, 4);
        const epoc::notify_info r = request();
        {
            const std::lock_guard guard(lock());
            s->connect(to, r);
            // set_option() takes its value from guest memory. Offset 16 keeps it clear of the
            // status word, which the connect may complete at any time.
            const std::uint32_t one = 1;
            pr->get_memory().write(data + 16, &one, 4);
            s->set_option(0x304, 0x106, epoc::socket::guest_range{pr, data + 16, 4}, 4);
        }
        // The guard's scope has ended by here, so the completion can take the kernel lock.
        wait(r);
        return s;
    }
    // Sends and receives share this area, so an echo overwrites what was sent. The largest
    // argument, 0x10000, ends at offset 0x10040, well within the 0x110000 asked of make_data().
    epoc::socket::guest_range range(std::uint32_t size) { return {pr, data + 64, size}; }

    // `tcp` is built from this machine's kernel, so the machine must be declared first; it is then
    // also destroyed after `tcp`.
    test::kernel_machine machine;
    epoc::internet::inet_bridged_protocol tcp;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t data = 0;
};

void inet_socket_round_trip(benchmark::State &state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    host_peer peer(true);
    guest_side g;
    auto s = g.connect(peer.port);
    for (auto _ : state) {
        const epoc::notify_info sent = g.request();
        {
            const std::lock_guard guard(g.lock());
            s->send(g.range(size), std::nullopt, std::nullopt, 0, sent);
        }
        g.wait(sent);
        // This reuses the status word of the send, so it must come after wait(sent).
        const epoc::notify_info got = g.request();
        {
            const std::lock_guard guard(g.lock());
            s->receive(g.range(size), std::nullopt, std::nullopt, 0, got, nullptr);
        }
        g.wait(got);
    }
    {
        // The socket is destroyed under the kernel lock, like its other calls. That ends the
        // connection and releases the peer's worker.
        const std::lock_guard guard(g.lock());
        s.reset();
    }
    // The payload counts once per iteration, although it crosses the loopback twice.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
// Real time, because much of the work happens on other threads while this one waits.
BENCHMARK(inet_socket_round_trip)->Arg(64)->Arg(0x10000)->UseRealTime();

// The reference: a libuv client on a loop of its own, run on the benchmark thread.
struct uv_client {
    // uv_run() returns once the connect request is finished and nothing else is active, so the
    // request can live on the stack.
    explicit uv_client(std::uint16_t port) {
        uv_loop_init(&loop);
        uv_tcp_init(&loop, &tcp);
        sockaddr_in a{};
        uv_ip4_addr("127.0.0.1", port, &a);
        uv_connect_t req;
        uv_tcp_connect(&req, &tcp, reinterpret_cast<sockaddr *>(&a), [](uv_connect_t *, int) {});
        uv_run(&loop, UV_RUN_DEFAULT);
        uv_tcp_nodelay(&tcp, 1);
        // The read callbacks find the object through this pointer, so a uv_client must not be
        // moved or copied.
        tcp.data = this;
    }
    // uv_close() only starts the closing. The loop has to run once more to finish it, as
    // uv_loop_close() refuses a loop that still has open handles.
    ~uv_client() {
        uv_close(reinterpret_cast<uv_handle_t *>(&tcp), nullptr);
        uv_run(&loop, UV_RUN_DEFAULT);
        uv_loop_close(&loop);
    }
    // libuv does not copy the payload, but uv_run() returns only when the write is done, so the
    // request and `bytes` live long enough.
    void write(std::vector<char> &bytes) {
        uv_write_t req;
        uv_buf_t buf = uv_buf_init(bytes.data(), static_cast<unsigned int>(bytes.size()));
        uv_write(&req, reinterpret_cast<uv_stream_t *>(&tcp), &buf, 1, [](uv_write_t *, int) {});
        uv_run(&loop, UV_RUN_DEFAULT);
    }
    // Reading goes on until `count` bytes have arrived in however many pieces: 65536 may come as
    // 40000 and 25536. Stopping the read leaves the loop nothing active, so uv_run() returns.
    void read(std::size_t count) {
        wanted = count;
        got = 0;
        uv_read_start(reinterpret_cast<uv_stream_t *>(&tcp),
            [](uv_handle_t *h, std::size_t suggested, uv_buf_t *buf) {
                auto *self = static_cast<uv_client *>(h->data);
                // One buffer serves every piece, since the bytes are only counted and may be
                // overwritten.
                self->buffer.resize(suggested);
                *buf = uv_buf_init(self->buffer.data(), static_cast<unsigned int>(suggested));
            },
            [](uv_stream_t *stream, ssize_t n, const uv_buf_t *) {
                auto *self = static_cast<uv_client *>(stream->data);
                // An error or end of stream stops the read before `n` is added, so a negative
                // value never reaches the unsigned sum. Zero means nothing to read just now and
                // adds nothing.
                if (n < 0 || (self->got += static_cast<std::size_t>(n)) >= self->wanted) {
                    uv_read_stop(stream);
                }
            });
        uv_run(&loop, UV_RUN_DEFAULT);
    }
    uv_loop_t loop{};
    uv_tcp_t tcp{};
    std::vector<char> buffer;
    std::size_t wanted = 0;
    std::size_t got = 0;
};

void reference_libuv_round_trip(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    host_peer peer(true);
    std::vector<char> bytes(size, 'x');
    {
        uv_client c(peer.port);
        for (auto _ : state) {
            c.write(bytes);
            c.read(size);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(reference_libuv_round_trip)->Arg(64)->Arg(0x10000)->UseRealTime();

}  // namespace
