// Guest TCP throughput: a guest program under ulmaro-exe-run (socket_sender.c) sends 256 MiB to
// a host reader on 127.0.0.1 in sends of 1 MiB, 64 KiB or 16 KiB, beside a host writer that
// sends the same to the same reader in writes of the same size, round by round. The reader
// times from its request to the last byte, so the device's boot is not counted. With the
// environment variable ULMARO_BENCH_BASELINE_EXE_RUN naming another build's ulmaro-exe-run, each
// round runs that one on the same program too ("baseline_MBps", "to_baseline").

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr std::uint32_t total_bytes = 256u << 20;
const std::string sender_program = std::string(ULMARO_E32_DIR) + "/device_socket_sender_arm.exe.elf";

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the sender on the connection for the bytes and reads them: seconds from the request to
// the last byte, or a negative value when fewer came.
double read_all(int fd, std::uint32_t send_size) {
    const std::uint32_t asked[2] = {send_size, total_bytes};
    const auto start = std::chrono::steady_clock::now();
    if (::send(fd, asked, sizeof(asked), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(asked))) {
        return -1;
    }
    std::vector<char> buffer(1 << 20);
    std::uint64_t got = 0;
    while (got < total_bytes) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            return -1;
        }
        got += static_cast<std::uint64_t>(n);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

// One run of the guest sender under the exe runner: the reader's seconds, or negative.
double guest_round(const std::string &exe_run, std::uint32_t send_size) {
    int out[2];
    if (::pipe(out) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> command = {exe_run, "--cpu", "dynarmic", sender_program};
    std::vector<char *> argv;
    for (std::string &arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!spawned) {
        ::close(out[0]);
        return -1;
    }
    FILE *lines = ::fdopen(out[0], "r");
    char line[128] = {};
    unsigned port = 0;
    while (std::fgets(line, sizeof(line), lines) && std::sscanf(line, "port: %u", &port) != 1) {
    }
    double seconds = -1;
    if (port != 0) {
        const int fd = connect_to(static_cast<std::uint16_t>(port));
        if (fd >= 0) {
            seconds = read_all(fd, send_size);
            ::close(fd);
        }
    }
    std::fclose(lines);
    if (seconds < 0) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The reference: a host thread writing the same bytes in writes of the same size.
double host_round(std::uint32_t send_size) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(at);
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size) != 0) {
        ::close(listener);
        return -1;
    }
    std::thread writer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::uint32_t asked[2] = {};
        if (fd < 0 || ::recv(fd, asked, sizeof(asked), MSG_WAITALL) != static_cast<ssize_t>(sizeof(asked))) {
            ::close(fd);
            return;
        }
        std::vector<char> bytes(asked[0]);
        for (std::uint32_t i = 0; i < asked[0]; i++) {
            bytes[i] = static_cast<char>(i * 13);
        }
        for (std::uint32_t sent = 0; sent < asked[1]; sent += asked[0]) {
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                done += static_cast<std::size_t>(n);
            }
        }
        ::close(fd);
    });
    const int fd = connect_to(ntohs(at.sin_port));
    const double seconds = fd >= 0 ? read_all(fd, send_size) : -1;
    if (fd >= 0) {
        ::close(fd);
    }
    writer.join();
    ::close(listener);
    return seconds;
}

void guest_tcp_throughput(benchmark::State &state) {
    const auto send_size = static_cast<std::uint32_t>(state.range(0));
    const char *baseline = std::getenv("ULMARO_BENCH_BASELINE_EXE_RUN");
    double guest_s = 0;
    double host_s = 0;
    double baseline_s = 0;
    for (auto _ : state) {
        const double g = guest_round(ULMARO_EXE_RUN, send_size);
        const double h = host_round(send_size);
        const double b = baseline ? guest_round(baseline, send_size) : 0;
        if (g < 0 || h < 0 || b < 0) {
            state.SkipWithError("a round failed");
            return;
        }
        guest_s += g;
        host_s += h;
        baseline_s += b;
        state.SetIterationTime(g);
    }
    const double mib = static_cast<double>(total_bytes) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["guest_MBps"] = mib / guest_s;
    state.counters["host_MBps"] = mib / host_s;
    state.counters["to_host"] = host_s / guest_s;
    if (baseline) {
        state.counters["baseline_MBps"] = mib / baseline_s;
        state.counters["to_baseline"] = baseline_s / guest_s;
    }
}

}  // namespace

BENCHMARK(guest_tcp_throughput)->Arg(1 << 20)->Arg(64 << 10)->Arg(16 << 10)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(5);
