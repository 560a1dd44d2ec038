#pragma once

// Host-network helpers of the tests and benchmarks that run emulated devices over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "common/event.h"
#include "looper/looper.h"

namespace ulmaro::test {

// A UDP port that is free now, for a queries socket another instance must know beforehand.
inline std::uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof(at));
    socklen_t size = sizeof(at);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size);
    ::close(fd);
    return ntohs(at.sin_port);
}

// Runs the work on the event-loop thread and waits until it has run.
inline void on_loop(const std::function<void()> &work) {
    common::event done;
    libuv::default_looper->post([&] {
        work();
        done.set();
    });
    done.wait();
}

} // namespace ulmaro::test
