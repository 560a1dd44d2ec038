#pragma once

// A peer written in Python (a script beside the tests) run for one test: its first line of
// output names what it listens on; a "quit" datagram to its UDP port ends it, after which the
// rest of its output is read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace ulmaro::test {

struct python_peer {
    // Runs tests/services/bluetooth/SCRIPT with the arguments; `first_line` is its first line.
    python_peer(const std::string &script, const std::string &arguments) {
        const std::string command = std::string(ULMARO_PYTHON) + " " ULMARO_SOURCE_DIR "/tests/services/bluetooth/" +
            script + " " + arguments;
        pipe = popen(command.c_str(), "r");
        char line[512] = {};
        if (pipe && std::fgets(line, sizeof(line), pipe)) {
            first_line = line;
        }
    }
    ~python_peer() { finish(); }
    python_peer(const python_peer &) = delete;
    python_peer &operator=(const python_peer &) = delete;

    // The number after `word` in the first line ("port 1234" gives 1234 for "port").
    int number(const std::string &word) const {
        std::istringstream in(first_line);
        std::string token;
        while (in >> token) {
            if (token == word) {
                int value = 0;
                in >> value;
                return value;
            }
        }
        return 0;
    }

    // The next line of output, without its end; empty at the end of the output.
    std::string read_line() {
        char line[4096] = {};
        if (!pipe || !std::fgets(line, sizeof(line), pipe)) {
            return {};
        }
        std::string text = line;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    // Sends "quit" to the UDP port (when it has one) and gathers the rest of the output, line
    // by line.
    std::vector<std::string> finish(int udp_port = 0) {
        if (!pipe) {
            return lines;
        }
        if (const int port = udp_port ? udp_port : number("port")) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::sendto(fd, "quit", 4, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
            ::close(fd);
        }
        char line[70000];
        while (std::fgets(line, sizeof(line), pipe)) {
            std::string text = line;
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            lines.push_back(text);
        }
        pclose(pipe);
        pipe = nullptr;
        return lines;
    }

    // The lines that start with the prefix, without it.
    std::vector<std::string> with_prefix(const std::string &prefix) const {
        std::vector<std::string> found;
        for (const std::string &line : lines) {
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line.substr(prefix.size()));
            }
        }
        return found;
    }

    FILE *pipe = nullptr;
    std::string first_line;
    std::vector<std::string> lines;
};

}  // namespace ulmaro::test
