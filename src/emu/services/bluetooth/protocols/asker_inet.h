#pragma once

// The asking side of the middle man's query protocol: one UDP socket on the event loop that
// sends a request to a peer's queries port and resends it until the peer answers or the tries
// run out. Requests wait in line, one on the wire at a time.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <sys/socket.h>
#include <uv.h>

#include "looper/looper.h"
#include "services/bluetooth/protocols/midman.h"

namespace ulmaro::epoc::bt {

class midman_inet;

class asker_inet {
public:
    using address_callback = std::function<void(const std::optional<device_address> &)>;

    // Takes the next request id of the middle man.
    explicit asker_inet(midman_inet &owner, std::shared_ptr<libuv::looper> looper = libuv::default_looper);
    ~asker_inet();
    asker_inet(const asker_inet &) = delete;
    asker_inet &operator=(const asker_inet &) = delete;

    // Asks the peer for its virtual device address; the callback runs once on the event-loop
    // thread, with nothing when the peer never answered. Any thread.
    void get_device_address_async(const epoc::socket::saddress &peer, address_callback done);
    // The same, waiting for the answer; never on the event-loop thread.
    std::optional<device_address> get_device_address(const epoc::socket::saddress &peer);
    // Ends the pending requests (unanswered) and closes the handles; event-loop thread.
    void close_handles();

    const std::uint32_t request_id;

    // How often a request is sent and how long each try waits for its answer.
    static constexpr int tries = 4;
    static constexpr std::uint64_t try_interval_ms = 250;

private:
    struct request {
        sockaddr_storage target{};
        address_callback done;
        int sent = 0;
    };

    bool open_handles();
    void send_current();
    void finish_current(const std::optional<device_address> &answer);
    static void on_receive(uv_udp_t *handle, ssize_t nread, const uv_buf_t *buf, const sockaddr *from, unsigned flags);
    static void on_timer(uv_timer_t *handle);

    std::shared_ptr<libuv::looper> looper;
    // Event-loop thread only.
    std::deque<request> requests;
    uv_udp_t *socket = nullptr;
    uv_timer_t *timer = nullptr;
    // Set once the handles are closed; tasks still queued then do nothing. Shared with them.
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    char receive_buffer[512] = {};
};

}  // namespace ulmaro::epoc::bt
