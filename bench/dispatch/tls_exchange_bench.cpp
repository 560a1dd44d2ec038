// TLS bulk data through the guest's exchange calls (ops 4 and 3, with the ciphertext carried by
// ops 1 and 2 over a loopback socket), beside `openssl s_client` moving the same bytes to the
// same kind of server in the same run. The server is `openssl s_server -rev`, one per iteration,
// which sends every line back reversed; both sides speak TLS 1.2, start a new connection and
// handshake per iteration, and count the 8 MiB they send (the same comes back).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/tls_test_peer.h"
#include "tls_guest_harness.h"

namespace {

using namespace ulmaro;

// Pushes 8 MiB of text through a TLS server that echoes each line reversed and waits for all of it
// to return, once through the guest's calls and once through the openssl client run from a shell.
// Both benchmarks share one set of certificates and one payload. Each iteration starts its own
// server, so process start, connection and handshake are timed along with the data. A failed
// start, handshake or transfer ends the benchmark with an error instead of a figure.
constexpr std::size_t line_size = 4096;
constexpr std::size_t total_size = 8u << 20;
// How much may be sent ahead of what came back.
constexpr std::size_t in_flight = 256u << 10;

// 8 MiB is exactly 2,048 lines, so the last byte is a newline and the server, which answers line
// by line, holds no unfinished line back. The letters vary along and between lines: byte 0 is 'a',
// byte 1 is 'h' (7), and byte 4,096 is 'v' (28,673 % 26 = 21).
std::vector<std::uint8_t> payload() {
    std::vector<std::uint8_t> bytes(total_size);
    for (std::size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = (i % line_size == line_size - 1) ? '\n' : static_cast<std::uint8_t>('a' + (i * 7 + i / line_size) % 26);
    }
    return bytes;
}

// The certificates and the client's input file, in a temporary folder.
struct bench_files {
    std::filesystem::path folder;
    test::test_pki pki;
    std::filesystem::path input;
    bool ready = false;

    // Any early return leaves `ready` false, which both benchmarks check before they use the
    // paths.
    bench_files() {
        char name[] = "/tmp/ulmaro-tls-exchange-bench-XXXXXX";
        if (!::mkdtemp(name)) {
            return;
        }
        folder = name;
        if (!test::test_pki::make(folder, "bench-", "localhost", pki)) {
            return;
        }
        input = folder / "input.txt";
        const std::vector<std::uint8_t> bytes = payload();
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Tells the server to end the connection, which is what lets s_client exit; the end of its
        // input alone would not, because of -quiet. These 6 bytes come on top of the 8 MiB and are
        // not counted.
        out << "CLOSE\n";
        ready = static_cast<bool>(out);
    }
    ~bench_files() {
        std::error_code ignored;
        // The path is empty when mkdtemp failed, and then there is nothing to remove.
        if (!folder.empty()) {
            std::filesystem::remove_all(folder, ignored);
        }
    }
};

// Built on the first call and kept until the program exits, so key generation and the file write
// happen once and outside the timed loops.
bench_files &files() {
    static bench_files made;
    return made;
}

const std::vector<std::string> server_args = {"-rev", "-tls1_2"};

void guest_exchange(benchmark::State &state) {
    bench_files &f = files();
    if (!f.ready) {
        state.SkipWithError("the openssl tool could not make the certificates");
        return;
    }
    test::dispatch_machine m("tls_exchange_bench");
    // The test CA is the only root given, so the server's certificate has to chain to it.
    m.d->get_tls_sessions().set_trust_store(tls::trust_store{{f.pki.ca_cert.string()}, {}});
    test::tls_guest_harness g(m);
    const std::vector<std::uint8_t> bytes = payload();
    std::vector<std::uint8_t> received;
    for (auto _ : state) {
        test::s_server_process server;
        // The harness outlives the iterations, so the previous connection's descriptor is closed
        // here before connect replaces it.
        if (g.socket.fd >= 0) {
            ::close(g.socket.fd);
        }
        if (!server.start(f.pki, server_args) || !g.socket.connect(server.port)) {
            state.SkipWithError("s_server did not start");
            return;
        }
        const int id = g.open("localhost", "127.0.0.1");
        // The id is checked while still signed; a failure value cast to unsigned would look like a
        // session.
        if (id <= 0 || g.handshake(static_cast<std::uint32_t>(id)) != 0) {
            state.SkipWithError("the handshake failed");
            return;
        }
        const auto session = static_cast<std::uint32_t>(id);
        std::size_t sent = 0;
        std::size_t back = 0;
        while (back < total_size) {
            // One thread both writes and reads, so sending everything first could leave both ends
            // blocked on full buffers. Writing stops once 256 KiB or more is outstanding; that is
            // at least 64 lines' worth, so a read then always has a whole line to wait for. The
            // check comes before the write, so the amount can pass the limit by almost one
            // transfer.
            if (sent < total_size && sent - back < in_flight) {
                const std::size_t size = std::min<std::size_t>(test::tls_guest_harness::transfer, total_size - sent);
                const int n = g.write(session, bytes.data() + sent, size);
                if (n <= 0) {
                    state.SkipWithError("a write failed");
                    return;
                }
                // A write may take less than was offered; the next one continues from what was
                // accepted.
                sent += static_cast<std::size_t>(n);
                continue;
            }
            const int n = g.read(session, test::tls_guest_harness::transfer, received);
            if (n <= 0) {
                state.SkipWithError("a read failed");
                return;
            }
            back += static_cast<std::size_t>(n);
        }
        g.write(session, "CLOSE\n");
        g.close(session);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_size));
}

void openssl_s_client(benchmark::State &state) {
    bench_files &f = files();
    if (!f.ready) {
        state.SkipWithError("the openssl tool could not make the certificates");
        return;
    }
    const std::filesystem::path output = f.folder / "output.txt";
    for (auto _ : state) {
        test::s_server_process server;
        if (!server.start(f.pki, server_args)) {
            state.SkipWithError("s_server did not start");
            return;
        }
        // -quiet also keeps the session report out of the output file, so its size reflects the
        // echoed data.
        const std::string command = "openssl s_client -quiet -tls1_2 -connect 127.0.0.1:" + std::to_string(server.port)
            + " < " + test::shell_quoted(f.input.string()) + " > " + test::shell_quoted(output.string())
            + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("s_client failed");
            return;
        }
    }
    std::error_code ec;
    // Each run truncates the file, so this checks the last iteration's output only.
    if (std::filesystem::file_size(output, ec) < total_size) {
        state.SkipWithError("s_client got less back than it sent");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_size));
}

// Real time is needed because much of the work runs in openssl processes, whose CPU time is not
// charged to this one.
BENCHMARK(guest_exchange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(openssl_s_client)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
