#include "services/bluetooth/protocols/asker_inet.h"

#include <condition_variable>
#include <cstring>
#include <deque>

#include <netinet/in.h>
#include <sys/socket.h>
#include <uv.h>

#include "common/log.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/socket/socket.h"

namespace ulmaro::epoc::bt {

// An IPv4 peer is asked from the dual-stack socket through its mapped IPv6 address; answers
// come back in that form too, so both sides of a comparison are put into it.
sockaddr_in6 as_mapped_ipv6(const sockaddr *address) {
    sockaddr_in6 out{};
    out.sin6_family = AF_INET6;
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        out.sin6_port = in->sin_port;
        out.sin6_addr.s6_addr[10] = 0xFF;
        out.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&out.sin6_addr.s6_addr[12], &in->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        out = *reinterpret_cast<const sockaddr_in6 *>(address);
    }
    return out;
}

namespace {

constexpr std::int64_t error_general = -2;
constexpr std::int64_t error_cancel = -3;

bool same_peer(const sockaddr_in6 &asked, const sockaddr *from) {
    if (from->sa_family != AF_INET && from->sa_family != AF_INET6) {
        return false;
    }
    const sockaddr_in6 got = as_mapped_ipv6(from);
    return got.sin6_port == asked.sin6_port && std::memcmp(&got.sin6_addr, &asked.sin6_addr, 16) == 0;
}

bool hard_socket_error(ssize_t code) {
    return code == UV_EPIPE || code == UV_ENOTCONN || code == UV_ENOTSOCK || code == UV_EBADF;
}

struct send_copy {
    uv_udp_send_t request{};
    std::vector<std::uint8_t> bytes;
};

}  // namespace

struct pending_question {
    std::vector<std::uint8_t> datagram;
    sockaddr_in6 peer{};
    asker_inet::response_handler handler;
    // Sent once already by the caller's thread: the loop only starts the resend timer.
    bool sent_early = false;
    // Guarded by the core's mutex.
    bool done = false;
};

struct asker_inet::core : std::enable_shared_from_this<core> {
    core(std::shared_ptr<libuv::looper> looper, std::uint32_t id, std::uint64_t interval)
        : looper(std::move(looper))
        , request_id(id)
        , interval_ms(interval) {}

    // Caller side.
    void start(const std::shared_ptr<pending_question> &question);
    void wait_for(const std::shared_ptr<pending_question> &question);

    // Loop side.
    void pump();
    bool open_handles();
    void keep_sending();
    void resend_or_fail();
    void on_error(ssize_t code);
    void start_timer();
    void forget_early_fd();
    void on_datagram(const char *data, ssize_t length, const sockaddr *from);
    void finish(bool call_handler, std::int64_t code);
    void close_all();

    const std::shared_ptr<libuv::looper> looper;
    const std::uint32_t request_id;
    const std::uint64_t interval_ms;

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex.
    std::deque<std::shared_ptr<pending_question>> waiting;
    bool alive = true;
    // Questions waiting or on the wire.
    std::size_t outstanding = 0;
    // The UDP socket's descriptor while it is open and sound: a question to an idle asker is
    // sent from the caller's thread at once, and the loop takes over its resending.
    int early_fd = -1;

    // Event-loop thread only.
    std::shared_ptr<pending_question> current;
    std::uint32_t send_count = 0;
    bool socket_broken = false;
    bool receiving = false;
    uv_udp_t *udp = nullptr;
    uv_timer_t *timer = nullptr;
    // The handles keep the core while they exist.
    std::shared_ptr<core> keep;
    std::shared_ptr<libuv::task> start_task;
    char receive_buffer[2048] = {};
};

void asker_inet::core::start(const std::shared_ptr<pending_question> &question) {
    {
        const std::lock_guard guard(mutex);
        if (outstanding++ == 0 && early_fd >= 0) {
            // The descriptor cannot be closed meanwhile: the loop clears it under this mutex first.
            const ssize_t sent = ::sendto(early_fd, question->datagram.data(), question->datagram.size(), MSG_DONTWAIT,
                reinterpret_cast<const sockaddr *>(&question->peer), sizeof(question->peer));
            question->sent_early = sent == static_cast<ssize_t>(question->datagram.size());
        }
        waiting.push_back(question);
        if (!start_task) {
            start_task = std::make_shared<libuv::task>([weak = weak_from_this()] {
                if (const std::shared_ptr<core> self = weak.lock()) {
                    self->pump();
                }
            });
        }
    }
    looper->post_task(start_task);
}

void asker_inet::core::wait_for(const std::shared_ptr<pending_question> &question) {
    std::unique_lock guard(mutex);
    changed.wait(guard, [&] { return question->done; });
}

void asker_inet::core::pump() {
    if (current) {
        return;
    }
    {
        const std::lock_guard guard(mutex);
        if (!alive || waiting.empty()) {
            return;
        }
        current = std::move(waiting.front());
        waiting.pop_front();
    }
    if (socket_broken) {
        socket_broken = false;
        if (udp) {
            forget_early_fd();
            uv_udp_recv_stop(udp);
            libuv::close_and_free(reinterpret_cast<uv_handle_t *>(udp));
            udp = nullptr;
            receiving = false;
        }
    }
    if (!open_handles()) {
        send_count = max_sends;
        resend_or_fail();
        return;
    }
    if (current->sent_early) {
        send_count = 1;
        start_timer();
        return;
    }
    send_count = 0;
    keep_sending();
}

bool asker_inet::core::open_handles() {
    uv_loop_t *loop = looper->get_loop();
    if (!udp) {
        udp = reinterpret_cast<uv_udp_t *>(libuv::allocate_handle(UV_UDP));
        uv_udp_init(loop, udp);
        udp->data = this;
        sockaddr_in6 any{};
        uv_ip6_addr("::", 0, &any);
        if (const int result = uv_udp_bind(udp, reinterpret_cast<const sockaddr *>(&any), 0); result < 0) {
            LOG_ERROR(service_bluetooth, "Can't bind the Bluetooth query asker's socket! Libuv error code={}", result);
            libuv::close_and_free(reinterpret_cast<uv_handle_t *>(udp));
            udp = nullptr;
            return false;
        }
    }
    if (!timer) {
        timer = reinterpret_cast<uv_timer_t *>(libuv::allocate_handle(UV_TIMER));
        uv_timer_init(loop, timer);
        timer->data = this;
    }
    keep = shared_from_this();
    if (!receiving) {
        const int result = uv_udp_recv_start(
            udp,
            [](uv_handle_t *handle, std::size_t, uv_buf_t *buf) {
                auto *self = static_cast<core *>(handle->data);
                *buf = self ? uv_buf_init(self->receive_buffer, sizeof(self->receive_buffer)) : uv_buf_init(nullptr, 0);
            },
            [](uv_udp_t *handle, ssize_t nread, const uv_buf_t *buf, const sockaddr *from, unsigned) {
                auto *self = static_cast<core *>(handle->data);
                if (!self) {
                    return;
                }
                if (nread < 0) {
                    self->on_error(nread);
                } else if (from) {
                    self->on_datagram(buf->base, nread, from);
                }
            });
        receiving = result == 0;
    }
    uv_os_fd_t fd = -1;
    if (receiving && uv_fileno(reinterpret_cast<uv_handle_t *>(udp), &fd) == 0) {
        const std::lock_guard guard(mutex);
        early_fd = fd;
    }
    return true;
}

void asker_inet::core::forget_early_fd() {
    const std::lock_guard guard(mutex);
    early_fd = -1;
}

void asker_inet::core::keep_sending() {
    uv_timer_stop(timer);
    send_count++;
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(current->datagram.data()),
        static_cast<unsigned>(current->datagram.size()));
    const sockaddr *to = reinterpret_cast<const sockaddr *>(&current->peer);
    int result = uv_udp_try_send(udp, &buf, 1, to);
    if (result == UV_EAGAIN && uv_udp_get_send_queue_count(udp) > 0) {
        // A copy of an earlier send still waits in libuv's queue: the resend adds nothing to it.
        result = 0;
    } else if (result == UV_EAGAIN) {
        // The socket's queue is full: libuv sends it later, from a copy it can keep.
        auto *copy = new send_copy;
        copy->bytes = current->datagram;
        buf = uv_buf_init(reinterpret_cast<char *>(copy->bytes.data()), static_cast<unsigned>(copy->bytes.size()));
        result = uv_udp_send(&copy->request, udp, &buf, 1, to,
            [](uv_udp_send_t *request, int) { delete reinterpret_cast<send_copy *>(request); });
        if (result < 0) {
            delete copy;
        }
    }
    if (result < 0) {
        on_error(result);
        return;
    }
    start_timer();
}

void asker_inet::core::start_timer() {
    uv_timer_start(
        timer,
        [](uv_timer_t *handle) {
            if (auto *self = static_cast<core *>(handle->data); self && self->current) {
                self->resend_or_fail();
            }
        },
        interval_ms, interval_ms);
}

void asker_inet::core::resend_or_fail() {
    if (!current) {
        return;
    }
    if (send_count < max_sends) {
        keep_sending();
        return;
    }
    finish(true, error_general);
}

void asker_inet::core::on_error(ssize_t code) {
    if (hard_socket_error(code)) {
        LOG_ERROR(service_bluetooth, "Bluetooth query asker's socket failed! Libuv error code={}", code);
        forget_early_fd();
        if (udp) {
            uv_udp_recv_stop(udp);
        }
        receiving = false;
        socket_broken = true;
        send_count = max_sends;
    }
    resend_or_fail();
}

void asker_inet::core::on_datagram(const char *data, ssize_t length, const sockaddr *from) {
    if (!current) {
        // A question sent early may be answered before its start task ran.
        pump();
    }
    // Every answer carries its code after the id: a bare id answers nothing (handlers take an
    // empty answer for the failure that ends a question, which would then be reported twice).
    if (!current || length <= 4) {
        return;
    }
    std::uint32_t id = 0;
    std::memcpy(&id, data, 4);
    if (id != request_id || !same_peer(current->peer, from)) {
        return;
    }
    {
        const std::lock_guard guard(mutex);
        if (!alive) {
            return;
        }
    }
    // The handler may queue a follow-up question; it starts once this one is finished.
    const std::shared_ptr<pending_question> asked = current;
    if (asked->handler(data + 4, length - 4) == 0) {
        return;
    }
    if (current == asked) {
        finish(false, 0);
    }
}

void asker_inet::core::finish(bool call_handler, std::int64_t code) {
    if (timer) {
        uv_timer_stop(timer);
    }
    const std::shared_ptr<pending_question> asked = std::move(current);
    current.reset();
    bool live = false;
    {
        const std::lock_guard guard(mutex);
        live = alive;
    }
    if (call_handler && live && asked->handler) {
        asked->handler(nullptr, code);
    }
    {
        const std::lock_guard guard(mutex);
        asked->done = true;
        outstanding--;
    }
    changed.notify_all();
    pump();
}

void asker_inet::core::close_all() {
    std::deque<std::shared_ptr<pending_question>> dropped;
    {
        const std::lock_guard guard(mutex);
        alive = false;
        early_fd = -1;
        outstanding = 0;
        dropped.swap(waiting);
        if (current) {
            dropped.push_back(std::move(current));
        }
        for (const auto &question : dropped) {
            question->done = true;
        }
    }
    changed.notify_all();
    current.reset();
    if (udp) {
        uv_udp_recv_stop(udp);
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(udp));
        udp = nullptr;
    }
    if (timer) {
        uv_timer_stop(timer);
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(timer));
        timer = nullptr;
    }
    receiving = false;
    start_task.reset();
    keep.reset();
}

asker_inet::asker_inet(midman_inet &owner, std::shared_ptr<libuv::looper> looper, std::uint64_t resend_interval_ms)
    : request_id(++owner.asker_counter)
    , state(std::make_shared<core>(std::move(looper), request_id, resend_interval_ms))
    , kernel_lock(owner.kernel_lock) {}

asker_inet::~asker_inet() {
    {
        const std::lock_guard guard(state->mutex);
        state->alive = false;
        state->waiting.clear();
    }
    state->changed.notify_all();
    // The handles are the loop's: they are closed there, and callbacks queued before that find
    // the asker gone.
    state->looper->post([held = state] { held->close_all(); });
}

void asker_inet::close_handles() {
    state->close_all();
}

void asker_inet::send_request_with_retries(const epoc::socket::saddress &peer, const std::uint8_t *payload,
    std::size_t count, response_handler handler, bool sync) {
    sockaddr_storage host{};
    if (!epoc::internet::saddress_to_host_peer(peer, host)) {
        handler(nullptr, error_cancel);
        return;
    }
    {
        const std::lock_guard guard(state->mutex);
        if (!state->alive) {
            handler(nullptr, error_general);
            return;
        }
    }
    if (!state->looper->running()) {
        LOG_ERROR(service_bluetooth, "No network event loop runs to carry the Bluetooth query");
        handler(nullptr, error_general);
        return;
    }
    auto question = std::make_shared<pending_question>();
    question->peer = as_mapped_ipv6(reinterpret_cast<const sockaddr *>(&host));
    question->datagram.resize(4 + count);
    std::memcpy(question->datagram.data(), &request_id, 4);
    if (count) {
        std::memcpy(question->datagram.data() + 4, payload, count);
    }
    question->handler = std::move(handler);
    state->start(question);
    if (!sync) {
        return;
    }
    // The loop's socket tasks take the kernel lock: it is let go while the answer is awaited.
    if (kernel_lock) {
        kernel_lock->unlock();
    }
    state->wait_for(question);
    if (kernel_lock) {
        kernel_lock->lock();
    }
}

void asker_inet::get_device_name_async(const epoc::socket::saddress &peer, name_callback callback) {
    const std::uint8_t payload = query_device_name;
    send_request_with_retries(peer, &payload, 1,
        [callback = std::move(callback)](const char *data, std::int64_t length) -> int {
            if (length <= 0) {
                callback(nullptr, static_cast<char>(0xFF));
                return 0;
            }
            if (static_cast<std::uint8_t>(data[0]) != query_device_name + 100) {
                return 0;
            }
            const std::int64_t name_length = length >= 2 ? static_cast<std::uint8_t>(data[1]) : 0;
            if (length < 2 || length < 2 + name_length) {
                LOG_WARN(service_bluetooth, "Get name packet size is insufficient!");
                return 0;
            }
            callback(data + 2, static_cast<char>(name_length));
            return 1;
        },
        false);
}

namespace {

// The address answer: the code, the 6 address bytes and 2 more that are not read.
int read_address_answer(const char *data, std::int64_t length, device_address &out) {
    if (static_cast<std::uint8_t>(data[0]) != query_device_address + 100) {
        return 0;
    }
    if (length <= 8) {
        LOG_WARN(service_bluetooth, "Get bluetooth MAC (virtual) packet size is insufficient!");
        return 0;
    }
    std::memcpy(out.data(), data + 1, out.size());
    return 1;
}

}  // namespace

std::optional<device_address> asker_inet::get_device_address(const epoc::socket::saddress &peer) {
    const std::uint8_t payload = query_device_address;
    // Written on the loop before the waiter is woken.
    auto result = std::make_shared<std::optional<device_address>>();
    send_request_with_retries(peer, &payload, 1,
        [result](const char *data, std::int64_t length) -> int {
            if (length <= 0) {
                return 0;
            }
            device_address answer{};
            if (!read_address_answer(data, length, answer)) {
                return 0;
            }
            *result = answer;
            return 1;
        },
        true);
    return *result;
}

void asker_inet::get_device_address_async(const epoc::socket::saddress &peer, address_callback callback) {
    const std::uint8_t payload = query_device_address;
    send_request_with_retries(peer, &payload, 1,
        [callback = std::move(callback)](const char *data, std::int64_t length) -> int {
            if (length <= 0) {
                callback(nullptr);
                return 0;
            }
            device_address answer{};
            if (!read_address_answer(data, length, answer)) {
                return 0;
            }
            callback(&answer);
            return 1;
        },
        false);
}

bool asker_inet::check_is_real_port_mapped(const epoc::socket::saddress &peer, std::uint32_t host_port) {
    std::uint8_t payload[5] = {query_is_real_port_mapped};
    for (int i = 0; i < 4; i++) {
        payload[1 + i] = static_cast<std::uint8_t>(host_port >> (8 * i));
    }
    auto result = std::make_shared<bool>(false);
    send_request_with_retries(peer, payload, sizeof(payload),
        [result](const char *data, std::int64_t length) -> int {
            // An answer without its value byte is not taken for one.
            if (length < 2 || static_cast<std::uint8_t>(data[0]) != query_is_real_port_mapped + 100) {
                return 0;
            }
            *result = data[1] == '1';
            return 1;
        },
        true);
    return *result;
}

void asker_inet::ask_for_routed_port_async(std::uint16_t bluetooth_port, const epoc::socket::saddress &peer,
    port_callback callback) {
    const std::uint8_t payload[3] = {query_routed_port, static_cast<std::uint8_t>(bluetooth_port),
        static_cast<std::uint8_t>(bluetooth_port >> 8)};
    send_request_with_retries(peer, payload, sizeof(payload),
        [callback = std::move(callback)](const char *data, std::int64_t length) -> int {
            if (length <= 0) {
                callback(length);
                return 0;
            }
            // A port answer shorter than its 4 bytes carries no port: not taken for one.
            if (length < 5 || static_cast<std::uint8_t>(data[0]) != query_routed_port + 100) {
                return 0;
            }
            std::uint32_t port = 0;
            for (int i = 0; i < 4; i++) {
                port |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[1 + i])) << (8 * i);
            }
            callback(static_cast<std::int64_t>(port));
            return 1;
        },
        false);
}

}  // namespace ulmaro::epoc::bt
