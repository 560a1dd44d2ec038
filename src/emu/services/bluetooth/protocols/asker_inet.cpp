#include "services/bluetooth/protocols/asker_inet.h"

#include <cstring>

#include <netinet/in.h>

#include "common/event.h"
#include "common/log.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/socket/socket.h"

namespace ulmaro::epoc::bt {

namespace {

// The answer to the address query: id, opcode + 100, six address bytes and two more.
constexpr std::size_t address_answer_size = 13;

bool same_peer(const sockaddr_storage &wanted, const sockaddr *from) {
    if (from->sa_family != wanted.ss_family) {
        return false;
    }
    if (from->sa_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&wanted);
        const auto *b = reinterpret_cast<const sockaddr_in6 *>(from);
        return a->sin6_port == b->sin6_port && std::memcmp(&a->sin6_addr, &b->sin6_addr, 16) == 0;
    }
    const auto *a = reinterpret_cast<const sockaddr_in *>(&wanted);
    const auto *b = reinterpret_cast<const sockaddr_in *>(from);
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
}

// An IPv4 peer is asked from the dual-stack socket through its mapped IPv6 address.
sockaddr_storage as_ipv6(const sockaddr_storage &target) {
    if (target.ss_family != AF_INET) {
        return target;
    }
    const auto *in = reinterpret_cast<const sockaddr_in *>(&target);
    sockaddr_storage mapped{};
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&mapped);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = in->sin_port;
    in6->sin6_addr.s6_addr[10] = 0xFF;
    in6->sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&in6->sin6_addr.s6_addr[12], &in->sin_addr, 4);
    return mapped;
}

}  // namespace

asker_inet::asker_inet(midman_inet &owner, std::shared_ptr<libuv::looper> looper)
    : request_id(++owner.asker_counter)
    , looper(std::move(looper)) {}

asker_inet::~asker_inet() = default;

void asker_inet::get_device_address_async(const epoc::socket::saddress &peer, address_callback done) {
    sockaddr_storage target{};
    if (*closed || !looper->running() || !epoc::internet::saddress_to_host_peer(peer, target)) {
        done(std::nullopt);
        return;
    }
    looper->post([this, alive = closed, target = as_ipv6(target), done = std::move(done)]() mutable {
        if (*alive) {
            // The asker is gone; so is whoever asked.
            return;
        }
        requests.push_back(request{target, std::move(done), 0});
        if (requests.size() == 1) {
            send_current();
        }
    });
}

std::optional<device_address> asker_inet::get_device_address(const epoc::socket::saddress &peer) {
    common::event answered;
    std::optional<device_address> result;
    get_device_address_async(peer, [&](const std::optional<device_address> &answer) {
        result = answer;
        answered.set();
    });
    answered.wait();
    return result;
}

bool asker_inet::open_handles() {
    if (socket) {
        return true;
    }
    uv_loop_t *loop = looper->get_loop();
    socket = reinterpret_cast<uv_udp_t *>(libuv::allocate_handle(UV_UDP));
    uv_udp_init(loop, socket);
    socket->data = this;
    timer = reinterpret_cast<uv_timer_t *>(libuv::allocate_handle(UV_TIMER));
    uv_timer_init(loop, timer);
    timer->data = this;
    sockaddr_in6 any{};
    uv_ip6_addr("::", 0, &any);
    if (const int result = uv_udp_bind(socket, reinterpret_cast<const sockaddr *>(&any), 0); result < 0) {
        LOG_ERROR(service_bluetooth, "Can't bind the Bluetooth query asker's socket! Libuv error code={}", result);
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(socket));
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(timer));
        socket = nullptr;
        timer = nullptr;
        return false;
    }
    uv_udp_recv_start(
        socket,
        [](uv_handle_t *handle, std::size_t, uv_buf_t *buf) {
            auto *self = static_cast<asker_inet *>(handle->data);
            *buf = self ? uv_buf_init(self->receive_buffer, sizeof(self->receive_buffer)) : uv_buf_init(nullptr, 0);
        },
        on_receive);
    return true;
}

void asker_inet::send_current() {
    while (!requests.empty() && !open_handles()) {
        finish_current(std::nullopt);
    }
    if (requests.empty()) {
        return;
    }
    request &current = requests.front();
    current.sent++;
    char message[5];
    for (int i = 0; i < 4; i++) {
        message[i] = static_cast<char>(request_id >> (8 * i));
    }
    message[4] = static_cast<char>(query_device_address);
    uv_buf_t buf = uv_buf_init(message, sizeof(message));
    uv_udp_try_send(socket, &buf, 1, reinterpret_cast<const sockaddr *>(&current.target));
    uv_timer_start(timer, on_timer, try_interval_ms, 0);
}

void asker_inet::finish_current(const std::optional<device_address> &answer) {
    if (timer) {
        uv_timer_stop(timer);
    }
    address_callback done = std::move(requests.front().done);
    requests.pop_front();
    done(answer);
}

void asker_inet::on_timer(uv_timer_t *handle) {
    auto *self = static_cast<asker_inet *>(handle->data);
    if (!self || self->requests.empty()) {
        return;
    }
    if (self->requests.front().sent >= tries) {
        self->finish_current(std::nullopt);
    }
    self->send_current();
}

void asker_inet::on_receive(uv_udp_t *handle, ssize_t nread, const uv_buf_t *buf, const sockaddr *from, unsigned) {
    auto *self = static_cast<asker_inet *>(handle->data);
    if (!self || !from || nread < static_cast<ssize_t>(address_answer_size) || self->requests.empty() ||
        !same_peer(self->requests.front().target, from)) {
        return;
    }
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(buf->base);
    std::uint32_t id = 0;
    for (int i = 0; i < 4; i++) {
        id |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    if (id != self->request_id || bytes[4] != query_device_address + 100) {
        return;
    }
    device_address answer{};
    std::memcpy(answer.data(), bytes + 5, answer.size());
    self->finish_current(answer);
    self->send_current();
}

void asker_inet::close_handles() {
    *closed = true;
    if (socket) {
        uv_udp_recv_stop(socket);
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(socket));
        socket = nullptr;
    }
    if (timer) {
        uv_timer_stop(timer);
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(timer));
        timer = nullptr;
    }
    // Whoever still waits learns that nobody answers.
    while (!requests.empty()) {
        finish_current(std::nullopt);
    }
}

}  // namespace ulmaro::epoc::bt
