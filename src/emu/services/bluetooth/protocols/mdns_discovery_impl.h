#pragma once

// The inside of the mDNS discovery, for the discovery itself and its tests. Every handle
// carries the impl as its user data, cleared before the handle is closed, so a callback that
// arrives while it closes does nothing; the handle's memory is freed in its close callback.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <uv.h>

#include "common/rate_limit.h"
#include "services/bluetooth/protocols/mdns_cache.h"
#include "services/bluetooth/protocols/mdns_discovery.h"
#include "services/bluetooth/protocols/mdns_message.h"

namespace ulmaro::epoc::bt {

// The host's IPv4 interfaces that are not loopback, in its order, each address once.
std::vector<mdns::interface_address> get_interface_addresses();

class mdns_discovery::impl {
public:
    impl(const device_address &address, const std::string &room, std::uint16_t port,
        std::function<void()> on_change, uv_loop_t *loop);
    ~impl();
    impl(const impl &) = delete;
    impl &operator=(const impl &) = delete;

    void bind_socket();
    void start();
    void announce(std::uint32_t ttl);
    void query(const std::vector<mdns::question> &questions);
    void respond(std::uint16_t id, const std::vector<mdns::received_question> &questions, const sockaddr_in &sender,
        bool unicast_wanted);
    void send_on_all_interfaces(const std::function<std::vector<std::uint8_t>(const mdns::interface_address &)> &builder);
    void handle_message(const std::uint8_t *data, std::size_t length, const sockaddr_in &sender);
    std::vector<discovered_peer> discovered_peers() const;

    static void on_alloc(uv_handle_t *handle, std::size_t suggested, uv_buf_t *buf);
    static void on_receive(uv_udp_t *handle, ssize_t nread, const uv_buf_t *buf, const sockaddr *from, unsigned flags);
    static void on_timer(uv_timer_t *handle);

    uv_loop_t *const loop;
    const mdns::local_names names;
    std::function<void()> on_change;
    // The cache's clock when set; the loop's time otherwise.
    std::function<std::uint64_t()> clock;
    mdns::peer_cache cache;
    std::vector<mdns::interface_address> interfaces;
    std::array<char, mdns::receive_buffer_size> receive_buffer{};
    uv_udp_t *socket = nullptr;
    uv_timer_t *timer = nullptr;
    // Each sender (address and port) on our subnets gets at most 32 datagrams at once and 16 a
    // second read, for 64 senders at a time: a flood of announcements costs a bounded amount
    // of parsing and of peers to ask.
    common::sender_rate_limits sender_budgets{64, 32, 16};
    bool first_tick_done = false;
    bool not_discoverable = false;
    bool failed = false;

private:
    bool open_socket(unsigned port, unsigned flags, int &error);
    void join_group();
    void close_handles();
    void try_send(std::vector<std::uint8_t> &bytes, const sockaddr *to);
    // The first interface whose subnet holds the sender (network byte order), or none.
    const mdns::interface_address *interface_for(std::uint32_t sender) const;
};

}  // namespace ulmaro::epoc::bt
