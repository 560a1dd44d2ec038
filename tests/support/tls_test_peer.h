#pragma once

// A real TLS peer for tests: a certificate authority and a server certificate made by the
// openssl tool in a folder of the test process, and `openssl s_server` on a loopback port.
// The peer is independent of the engine under test: OpenSSL speaks the protocol, makes the
// certificates and answers what it negotiated.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/command_output.h"

extern char **environ;

namespace ulmaro::test {

// A CA made by `openssl req -x509`, and a certificate for `host` signed by it (names in both the
// common name and the alternative names), all with P-256 keys.
struct test_pki {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;

    // False when the openssl tool failed.
    static bool make(const std::filesystem::path &folder, const std::string &prefix, const std::string &host,
        test_pki &out) {
        const auto at = [&](const std::string &name) { return folder / (prefix + name); };
        out = test_pki{at("ca.pem"), at("server.pem"), at("server.key")};
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
        {
            std::ofstream ext(at("ext.cnf"));
            ext << "subjectAltName=DNS:" << host << "\nbasicConstraints=CA:FALSE\n";
        }
        const std::string commands = "openssl req -x509" + ec + " -keyout " + shell_quoted(at("ca.key").string())
            + " -out " + shell_quoted(out.ca_cert.string()) + " -subj " + shell_quoted("/CN=Ulmaro test CA " + prefix)
            + " && openssl req -new" + ec + " -keyout " + shell_quoted(out.server_key.string()) + " -out "
            + shell_quoted(at("server.csr").string()) + " -subj " + shell_quoted("/CN=" + host)
            + " && openssl x509 -req -in " + shell_quoted(at("server.csr").string()) + " -CA "
            + shell_quoted(out.ca_cert.string()) + " -CAkey " + shell_quoted(at("ca.key").string())
            + " -CAcreateserial -days 2 -out " + shell_quoted(out.server_cert.string()) + " -extfile "
            + shell_quoted(at("ext.cnf").string()) + " >/dev/null 2>&1 && echo ok";
        return command_output("( " + commands + " ) 2>/dev/null") == "ok\n";
    }

    // The server certificate as DER, from `openssl x509 -outform DER`.
    std::vector<std::uint8_t> server_der() const {
        const std::string der = command_output("openssl x509 -in " + shell_quoted(server_cert.string()) + " -outform DER");
        return std::vector<std::uint8_t>(der.begin(), der.end());
    }
};

// `openssl s_server` for one connection on a port of its choosing. Its standard output stays
// readable: it names the protocol and suite that it negotiated.
class s_server_process {
public:
    // Extra arguments go after the certificate options (e.g. "-rev", "-tls1_3").
    bool start(const test_pki &pki, const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "0", "-naccept", "1", "-cert",
            pki.server_cert.string(), "-key", pki.server_key.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            pid = -1;
            return false;
        }
        output_fd = out[0];
        // "ACCEPT [::]:PORT" once it listens.
        while (port == 0) {
            const std::string line = read_line();
            if (line.empty()) {
                return false;
            }
            if (line.rfind("ACCEPT", 0) == 0) {
                port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
            }
        }
        return true;
    }

    ~s_server_process() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (output_fd >= 0) {
            ::close(output_fd);
        }
    }

    // The value of the first "NAME: value" line of the server's output, reading on until it
    // comes; empty at the end of the output.
    std::string field(const std::string &name) {
        for (;;) {
            const std::string line = read_line();
            if (line.empty()) {
                return {};
            }
            if (line.rfind(name + ": ", 0) == 0) {
                std::string value = line.substr(name.size() + 2);
                while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
                    value.pop_back();
                }
                return value;
            }
        }
    }

    std::uint16_t port = 0;

private:
    std::string read_line() {
        std::string line;
        for (char c; line.empty() || line.back() != '\n';) {
            pollfd p{output_fd, POLLIN, 0};
            // Only a guard against a peer that never answers; no timing is measured.
            if (::poll(&p, 1, 20000) <= 0 || ::read(output_fd, &c, 1) != 1) {
                return line;
            }
            line += c;
        }
        return line;
    }

    pid_t pid = -1;
    int output_fd = -1;
};

// A connected loopback TCP socket to the peer. Carries bytes both ways for an engine whose
// transport side is feed/take.
class loopback_socket {
public:
    bool connect(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~loopback_socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool send_all(const std::uint8_t *bytes, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // What arrives next; empty at end of stream or when nothing comes for a long while.
    std::vector<std::uint8_t> receive(bool &eof) {
        std::vector<std::uint8_t> bytes(65536);
        pollfd p{fd, POLLIN, 0};
        eof = false;
        if (::poll(&p, 1, 20000) <= 0) {
            return {};
        }
        const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (n <= 0) {
            eof = true;
            return {};
        }
        bytes.resize(static_cast<std::size_t>(n));
        return bytes;
    }

    int fd = -1;
};

}  // namespace ulmaro::test
