#include "services/sms/protocols/datagram_protocol.h"

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/thread.h"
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
    cancel_receive();
    cancel_ioctl();
    owner->live_sockets.fetch_sub(1);
}

void datagram_socket::ioctl(std::uint32_t command, epoc::notify_info request, const epoc::socket::guest_range &,
    std::uint32_t, std::uint32_t, std::uint32_t level) {
    if (command == ioctl_wait_for_data && level == ioctl_level_sms) {
        if (waits.size() >= max_pending_requests) {
            request.complete(error_no_memory);
            return;
        }
        request.hold();
        waits.push_back(request);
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

void datagram_socket::receive(const epoc::socket::guest_range &, std::optional<epoc::socket::guest_range>,
    std::optional<epoc::socket::guest_range>, std::uint32_t, epoc::notify_info request,
    std::function<void(std::int64_t)> done) {
    if (receives.size() >= max_pending_requests) {
        if (done) {
            done(error_no_memory);
        }
        request.complete(error_no_memory);
        return;
    }
    request.hold();
    receives.push_back({request, std::move(done)});
}

void datagram_socket::cancel_receive() {
    std::vector<pending_receive> taken;
    taken.swap(receives);
    for (pending_receive &r : taken) {
        // The length is written only while the requester (and so its process) lives.
        if (r.done && r.request.requester && r.request.requester->current_state() != kernel::thread_state::stopped) {
            r.done(error_cancel);
        }
        r.request.complete_held(error_cancel);
    }
}

void datagram_socket::cancel_ioctl() {
    complete_held_requests(waits, error_cancel);
}

void add_sms_stack_protocols(service::socket_server *server, bool oldarch) {
    server->add_protocol(std::make_unique<datagram_protocol>(oldarch));
}

}  // namespace ulmaro::epoc::sms
