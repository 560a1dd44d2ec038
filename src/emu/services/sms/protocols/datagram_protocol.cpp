#include "services/sms/protocols/datagram_protocol.h"

#include "common/log.h"
#include "services/socket/socket_server.h"

namespace ulmaro::epoc::sms {

namespace {

constexpr std::uint32_t ioctl_wait_for_data = 1;
constexpr std::uint32_t ioctl_level_sms = 1;

}  // namespace

std::unique_ptr<epoc::socket::socket> datagram_protocol::make_socket(std::uint32_t, std::uint32_t, epoc::socket::socket_type) {
    if (live_sockets.load() >= max_live_sockets) {
        LOG_ERROR(service_sms, "Number of SMS socket instances exceed maximum!");
        return nullptr;
    }
    live_sockets.fetch_add(1);
    return std::make_unique<datagram_socket>(this);
}

datagram_socket::~datagram_socket() {
    owner->live_sockets.fetch_sub(1);
}

void datagram_socket::ioctl(std::uint32_t command, epoc::notify_info request, const epoc::socket::guest_range &,
    std::uint32_t, std::uint32_t, std::uint32_t level) {
    if (command == ioctl_wait_for_data && level == ioctl_level_sms) {
        return;
    }
    request.complete(0);
}

void datagram_socket::bind(const epoc::socket::saddress &, epoc::notify_info request) {
    LOG_INFO(service_sms, "Socket bind stubbed to success");
    request.complete(0);
}

void datagram_socket::send(const epoc::socket::guest_range &, std::optional<epoc::socket::guest_range>,
    std::optional<epoc::socket::saddress>, std::uint32_t, epoc::notify_info request) {
    request.complete(0);
}

void add_sms_stack_protocols(service::socket_server *server, bool oldarch) {
    server->add_protocol(std::make_unique<datagram_protocol>(oldarch));
}

}  // namespace ulmaro::epoc::sms
