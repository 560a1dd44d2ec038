/*
 * Answers L2CAP socket options with fixed values and adapts receives to the shared Bluetooth
 * socket. An option query returns the byte count written, an encoded error, or 0 for an unknown
 * option of the two families handled here; other families go to the base class. Receives go down
 * with the one-or-more flag forced on, and a wrapped callback zeroes the count cell if the guest
 * had not set that flag.
 */
#include "services/bluetooth/protocols/l2cap/socket_inet.h"

#include "common/log.h"
#include "kernel/error_codes.h"

namespace ulmaro::epoc::bt {

namespace {

// A u32 answer of an option, or -1 when the buffer cannot hold it.
std::uint64_t answer_word(const epoc::socket::guest_range &buffer, std::uint32_t size, std::uint32_t value) {
    if (size < 4 || !buffer.write_value(value)) {
        return epoc::socket::encode_option_error(epoc::error_not_found);
    }
    return 4;
}

}  // namespace

std::uint64_t l2cap_inet_socket::get_option(std::uint32_t option_id, std::uint32_t option_family,
    const epoc::socket::guest_range &buffer, std::uint32_t size) {
    if (option_family == option_family_link_manager) {
        // The link count option has another number before EKA2.
        const std::uint32_t link_count = protocol->oldarch ? 0 : 3;
        // With `oldarch` set, option 0 is the link count and option 3 ends in the warning below;
        // otherwise it is the reverse.
        if (option_id == link_count) {
            LOG_TRACE(service_bluetooth, "Link count stubbed with 0");
            return answer_word(buffer, size, 0);
        }
        LOG_WARN(service_bluetooth, "Unhandled option {} in link manager option family", option_id);
        return 0;
    }
    if (option_family == option_family_l2cap) {
        if (option_id == 0 || option_id == 2) {
            return answer_word(buffer, size, l2cap_mtu);
        }
        LOG_WARN(service_bluetooth, "Unhandled option {} in L2CAP option family", option_id);
        return 0;
    }
    return socket::get_option(option_id, option_family, buffer, size);
}

void l2cap_inet_socket::receive(const epoc::socket::guest_range &buffer,
    std::optional<epoc::socket::guest_range> received_count, std::optional<epoc::socket::guest_range> source,
    std::uint32_t flags, epoc::notify_info request, std::function<void(std::int64_t)> done) {
    // This tests the guest's own flags, before the flag is forced on below. A 20-byte receive
    // without it first leaves 20 in the cell, then 0; a negative result skips the zeroing but
    // still reaches the caller.
    if (received_count && !(flags & epoc::socket::receive_one_or_more)) {
        done = [count = *received_count, caller = std::move(done)](std::int64_t result) {
            // The same cell took the received count just before, so this write cannot fail.
            if (result >= 0) {
                static_cast<void>(count.write_value(std::uint32_t{0}));
            }
            if (caller) {
                caller(result);
            }
        };
    }
    btinet_socket::receive(buffer, received_count, source, flags | epoc::socket::receive_one_or_more, request,
        std::move(done));
}

}  // namespace ulmaro::epoc::bt
