#pragma once

// The SMS address family. There is no radio: its sockets take what the guest sends and drop
// it, bind at once, and keep receives and the wait-for-data ioctl pending until the guest
// cancels them or closes the socket, which completes them with -3 (up to 64 of each kind per
// socket; more complete -4 at once).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/socket/protocol.h"
#include "services/socket/socket.h"

namespace ulmaro::service {
class socket_server;
}

namespace ulmaro::epoc::sms {

// At most this many SMS sockets live at once.
inline constexpr std::uint32_t max_live_sockets = 256;

class datagram_protocol final : public epoc::socket::protocol {
public:
    explicit datagram_protocol(bool oldarch)
        : protocol(oldarch) {}

    std::u16string name() const override { return u"SMS Datagram"; }
    std::vector<std::uint32_t> family_ids() const override { return {epoc::socket::family_sms}; }
    std::vector<std::uint32_t> protocol_ids() const override { return {2}; }
    std::uint32_t version() const override { return 0x10000; }
    std::uint32_t byte_order() const override { return 0; }
    std::unique_ptr<epoc::socket::host_resolver> make_host_resolver(std::uint32_t, std::uint32_t) override { return nullptr; }
    // None (logged) while 256 sockets are alive.
    std::unique_ptr<epoc::socket::socket> make_socket(std::uint32_t family, std::uint32_t protocol_number,
        epoc::socket::socket_type type) override;
    std::unique_ptr<epoc::socket::net_database> make_net_database(std::uint32_t, std::uint32_t) override { return nullptr; }

    std::atomic<std::uint32_t> live_sockets{0};
};

class datagram_socket final : public epoc::socket::socket {
public:
    // Receives, and waits for data, one socket keeps pending at once; one more completes -4.
    static constexpr std::size_t max_pending_requests = 64;

    explicit datagram_socket(datagram_protocol *owner)
        : owner(owner) {}
    ~datagram_socket() override;

    // Command 1 at level 1 (wait for data) stays pending; every other completes 0.
    void ioctl(std::uint32_t command, epoc::notify_info request, const epoc::socket::guest_range &buffer,
        std::uint32_t length, std::uint32_t capacity, std::uint32_t level) override;
    void bind(const epoc::socket::saddress &address, epoc::notify_info request) override;
    void send(const epoc::socket::guest_range &data, std::optional<epoc::socket::guest_range> sent_count,
        std::optional<epoc::socket::saddress> destination, std::uint32_t flags, epoc::notify_info request) override;
    // No message ever arrives: the receive waits for its cancel.
    void receive(const epoc::socket::guest_range &buffer, std::optional<epoc::socket::guest_range> received_count,
        std::optional<epoc::socket::guest_range> source, std::uint32_t flags, epoc::notify_info request,
        std::function<void(std::int64_t)> done) override;
    void cancel_receive() override;
    void cancel_ioctl() override;

    datagram_protocol *owner;

private:
    struct pending_receive {
        epoc::notify_info request;
        std::function<void(std::int64_t)> done;
    };
    std::vector<pending_receive> receives;
    std::vector<epoc::notify_info> waits;
};

void add_sms_stack_protocols(service::socket_server *server, bool oldarch);

}  // namespace ulmaro::epoc::sms
