// Round trips of the Bluetooth query asker on the loopback beside a bare UDP ping-pong of two
// plain sockets against the same responder: a host thread answering the device-address
// question as the query protocol's tables say.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <benchmark/benchmark.h>

#include "config/state.h"
#include "looper/looper.h"
#include "services/bluetooth/protocols/asker_inet.h"
#include "services/bluetooth/protocols/midman_inet.h"

using namespace ulmaro;

namespace {

// A responder thread on a loopback UDP socket answers questions from two benchmarks, one asking
// through the asker and one through a bare socket. Each benchmark makes its own responder, which
// is ready once constructed and stops when it leaves scope. The thread uses only the descriptor,
// while the port and address belong to the benchmark's side.
struct responder {
    responder() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        // The bind asked for port 0, so the system chose a free one; it is read back here, before
        // the thread starts.
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        worker = std::thread([this] {
            char buf[512];
            while (true) {
                sockaddr_storage from{};
                socklen_t from_len = sizeof(from);
                const ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &from_len);
                if (n == 4 && std::memcmp(buf, "quit", 4) == 0) {
                    return;
                }
                // Skips failed receives, where n is -1, and anything too short to hold the four
                // echoed bytes and one more. The four-byte quit message can therefore never pass
                // for a question.
                if (n < 5) {
                    continue;
                }
                // The question's first four bytes come back unchanged, so the asker can match the
                // answer to what it sent; the other nine are fixed.
                char answer[13] = {buf[0], buf[1], buf[2], buf[3], 101, 1, 2, 3, 4, 5, 6, 0, 0};
                ::sendto(fd, answer, sizeof(answer), 0, reinterpret_cast<sockaddr *>(&from), from_len);
            }
        });
    }
    ~responder() {
        // The worker is blocked in recvfrom, so a datagram is needed to wake it. It is joined
        // before fd is closed, as it uses fd until it returns.
        const int quitter = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::sendto(quitter, "quit", 4, 0, reinterpret_cast<const sockaddr *>(&address()), sizeof(sockaddr_in));
        ::close(quitter);
        worker.join();
        ::close(fd);
    }
    const sockaddr_in &address() {
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return to;
    }

    int fd = -1;
    std::uint16_t port = 0;
    sockaddr_in to{};
    std::thread worker;
};

void asker_round_trip(benchmark::State &state) {
    if (!libuv::default_looper->running()) {
        libuv::default_looper->start();
    }
    responder peer;
    config::state conf;
    epoc::bt::midman_inet mm(conf);
    epoc::bt::asker_inet asker(mm);
    epoc::socket::saddress at{epoc::socket::family_inet, peer.port, {}};
    // Stored in host byte order, unlike the address in sockaddr_in: on a little-endian host the
    // bytes are 01 00 00 7F.
    const std::uint32_t ip = 0x7F000001;
    std::memcpy(at.user_data, &ip, 4);
    std::int64_t answered = 0;
    for (auto _ : state) {
        answered += asker.get_device_address(at).has_value();
    }
    state.SetItemsProcessed(answered);
}
// Real time, because the calling thread mostly waits for other threads and its own CPU time would
// leave that out.
BENCHMARK(asker_round_trip)->UseRealTime();

void bare_udp_ping_pong(benchmark::State &state) {
    responder peer;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const char question[5] = {1, 0, 0, 0, 1};
    char answer[64];
    std::int64_t answered = 0;
    for (auto _ : state) {
        ::sendto(fd, question, sizeof(question), 0, reinterpret_cast<const sockaddr *>(&peer.address()),
            sizeof(sockaddr_in));
        // Only answers of the full 13 bytes count, so the item rate reflects completed round
        // trips.
        answered += ::recv(fd, answer, sizeof(answer), 0) == 13;
    }
    ::close(fd);
    state.SetItemsProcessed(answered);
}
BENCHMARK(bare_udp_ping_pong)->UseRealTime();

}  // namespace
