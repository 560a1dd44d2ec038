#pragma once

// The asking side of the middle man's query protocol: a UDP client that sends one question at
// a time to one peer's queries socket, resends it every interval until an answer with this
// asker's request id comes back from that peer or 15 transmissions went unanswered, and hands
// the answer (or the failure) to the request's handler on the event-loop thread.
//
// Requests made while one is on the wire wait in line in the order they were made; nothing
// blocks for them but the synchronous forms, which wait for their own answer with the kernel
// lock released (loop tasks of the sockets take that lock). Every handle lives on the
// event-loop thread, in a core that the handles keep alive until they are closed, so a
// callback already queued on the loop never reaches a destroyed asker.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "looper/looper.h"
#include "services/bluetooth/protocols/midman.h"

namespace ulmaro::epoc::bt {

class midman_inet;

// The host address as IPv6: an IPv4 one (with its port) in its mapped form, an IPv6 one as it
// is, anything else as the IPv6 any-address.
sockaddr_in6 as_mapped_ipv6(const sockaddr *address);

class asker_inet {
public:
    // Gets the answer from byte 4 on and its length, or null and a negative failure code (-2 no
    // answer, -3 an address that cannot be asked). Non-zero accepts the answer; 0 leaves the
    // request outstanding.
    using response_handler = std::function<int(const char *data, std::int64_t length)>;
    using name_callback = std::function<void(const char *name, char length)>;
    using address_callback = std::function<void(const device_address *address)>;
    using port_callback = std::function<void(std::int64_t port)>;

    static constexpr std::uint32_t max_sends = 15;
    static constexpr std::uint64_t default_resend_interval_ms = 500;

    // Takes the next request id of the middle man; the synchronous forms release the middle
    // man's kernel lock while they wait.
    explicit asker_inet(midman_inet &owner, std::shared_ptr<libuv::looper> looper = libuv::default_looper,
        std::uint64_t resend_interval_ms = default_resend_interval_ms);
    ~asker_inet();
    asker_inet(const asker_inet &) = delete;
    asker_inet &operator=(const asker_inet &) = delete;

    // Starts one request: the request id, then the payload. With `sync`, returns once its
    // handler has run (called with the kernel lock held when the middle man has one, and never
    // on the event-loop thread).
    void send_request_with_retries(const epoc::socket::saddress &peer, const std::uint8_t *payload,
        std::size_t count, response_handler handler, bool sync);

    void get_device_name_async(const epoc::socket::saddress &peer, name_callback callback);
    std::optional<device_address> get_device_address(const epoc::socket::saddress &peer);
    void get_device_address_async(const epoc::socket::saddress &peer, address_callback callback);
    bool check_is_real_port_mapped(const epoc::socket::saddress &peer, std::uint32_t host_port);
    void ask_for_routed_port_async(std::uint16_t bluetooth_port, const epoc::socket::saddress &peer,
        port_callback callback);

    // Event-loop thread: closes the handles; requests still waiting fail with -2.
    void close_handles();

    const std::uint32_t request_id;

    struct core;

private:
    std::shared_ptr<core> state;
    std::mutex *kernel_lock;
};

}  // namespace ulmaro::epoc::bt
