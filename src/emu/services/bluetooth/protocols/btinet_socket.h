#pragma once

// The Bluetooth socket base over the network: a guest Bluetooth socket (L2CAP, RFCOMM or the
// link manager's control socket) carried by a host TCP socket of the internet family.
//
// Bluetooth ports 1..60 are bound as the host ports the middle man maps them to; a connect to
// a virtual device address goes to the friend that owns the address, on the host port that
// friend's middle man reports for the wanted Bluetooth port; connections accepted by a
// listening socket feed the middle man's strangers. The own name is this instance's virtual
// device address, the remote name the friend behind the connection.
//
// Operations run on the emulator thread under the kernel lock. The completions that come later
// (the callback bind, a connect that waited for a friend refresh or a peer's answer) run on the
// event-loop thread and take the kernel lock around the request; they reach the socket through
// an anchor the destructor clears under that lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "services/bluetooth/protocols/asker_inet.h"
#include "services/socket/kernel_anchor.h"
#include "services/socket/socket.h"

namespace ulmaro::epoc::bt {

class btlink_inet_protocol;
class midman_inet;

// The level of the Bluetooth socket's own ioctls and of the link manager's.
inline constexpr std::uint32_t bt_ioctl_level_socket = 0x1010;
inline constexpr std::uint32_t bt_ioctl_level_link_manager = 0x1011;
// A Bluetooth socket name reports this length.
inline constexpr std::uint32_t bt_saddress_length = 20;
inline constexpr std::uint16_t max_bluetooth_port = 60;

class btinet_socket : public epoc::socket::socket {
public:
    // Takes over the host socket, which may be empty (a control socket, or a blank socket an
    // accept fills).
    btinet_socket(btlink_inet_protocol *protocol, std::unique_ptr<epoc::socket::socket> real_socket);
    ~btinet_socket() override;

    bool set_option(std::uint32_t option_id, std::uint32_t option_family, const epoc::socket::guest_range &buffer,
        std::uint32_t size) override;
    void ioctl(std::uint32_t command, epoc::notify_info request, const epoc::socket::guest_range &buffer,
        std::uint32_t length, std::uint32_t capacity, std::uint32_t level) override;
    void bind(const epoc::socket::saddress &address, epoc::notify_info request) override;
    void connect(const epoc::socket::saddress &address, epoc::notify_info request) override;
    std::int32_t local_name(epoc::socket::saddress &address, std::uint32_t &length) override;
    std::int32_t remote_name(epoc::socket::saddress &address, std::uint32_t &length) override;
    void send(const epoc::socket::guest_range &data, std::optional<epoc::socket::guest_range> sent_count,
        std::optional<epoc::socket::saddress> destination, std::uint32_t flags, epoc::notify_info request) override;
    void receive(const epoc::socket::guest_range &buffer, std::optional<epoc::socket::guest_range> received_count,
        std::optional<epoc::socket::guest_range> source, std::uint32_t flags, epoc::notify_info request,
        std::function<void(std::int64_t)> done) override;
    std::int32_t listen(std::uint32_t backlog) override;
    void accept(std::unique_ptr<epoc::socket::socket> &slot, epoc::notify_info request) override;
    void shutdown(epoc::notify_info request, std::uint32_t type) override;
    void cancel_receive() override;
    void cancel_send() override;
    void cancel_connect() override;
    void cancel_accept() override;

    midman_inet &midman() const;
    std::uint16_t bound_port() const { return port; }
    epoc::socket::socket *host_socket() const { return real_socket.get(); }

    // Read by ioctl 14 and written by ioctl 15 of the socket level.
    std::uint32_t ioctl_value = 3;

    // What the event loop holds of the socket: cleared under the kernel lock when it is destroyed.
    using anchor_type = epoc::socket::kernel_anchor<btinet_socket>;

protected:
    std::unique_ptr<epoc::socket::socket> real_socket;
    std::unique_ptr<asker_inet> asker;
    btlink_inet_protocol *protocol;
    std::uint16_t port = 0;
    epoc::socket::saddress remote{};
    bool remote_known = false;

private:
    void install_accept_hook();
    void remove_accept_hook();
    // Completes a request of this socket that waited on the event loop; kernel lock held.
    void complete_held(epoc::notify_info &request, std::int32_t code);
    static void on_friend_found(const std::shared_ptr<anchor_type> &anchor, const epoc::socket::saddress &target,
        const epoc::socket::saddress *friend_address);
    static void on_routed_port(const std::shared_ptr<anchor_type> &anchor, epoc::socket::saddress friend_address,
        std::int64_t value);

    std::shared_ptr<anchor_type> anchor;
    // The guest request of a bind that waits for the host and of a connect that waits for a
    // friend or a peer's answer; empty when none.
    epoc::notify_info bind_status;
    epoc::notify_info connect_status;
};

}  // namespace ulmaro::epoc::bt
