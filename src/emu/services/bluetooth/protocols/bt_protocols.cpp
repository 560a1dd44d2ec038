/*
 * Registers the Bluetooth protocols with the socket server, on top of the internet TCP protocol
 * the server already lists, and makes SDP's net databases. Registration looks up TCP, starts its
 * event loop, builds what the given middle man can support and then hands the protocols over one
 * by one. A protocol the server refuses is logged, and those after it are still offered.
 */
#include "services/bluetooth/protocols/bt_protocols.h"

#include "services/bluetooth/protocols/midman_inet.h"
#include "services/bluetooth/protocols/sdp/sdp_inet.h"

#include "common/log.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/socket/socket_server.h"

namespace ulmaro::epoc::bt {

std::unique_ptr<epoc::socket::net_database> sdp_inet_protocol::make_net_database(std::uint32_t, std::uint32_t) {
    return std::make_unique<sdp_inet_net_database>(this, inet);
}

void add_bluetooth_stack_protocols(service::socket_server *server, midman *mm, bool oldarch) {
    auto *inet = dynamic_cast<epoc::internet::inet_bridged_protocol *>(
        server->find_protocol(epoc::socket::family_inet6, epoc::internet::protocol_tcp));
    if (!inet) {
        LOG_ERROR(service_bluetooth, "No internet TCP protocol to carry Bluetooth: no Bluetooth protocol is added");
        return;
    }
    inet->initialize_looper();
    struct entry {
        std::unique_ptr<epoc::socket::protocol> made;
        const char *failure;
    };
    // A null `mm` casts to null too, so it takes the same SDP-only path as another kind of middle
    // man.
    auto *net = dynamic_cast<midman_inet *>(mm);
    if (!net) {
        LOG_ERROR(service_bluetooth, "The middle man does not carry Bluetooth over the network: only SDP is added");
    }
    std::vector<entry> entries;
    if (net) {
        entries.push_back({std::make_unique<btlink_inet_protocol>(oldarch, net, inet), "Failed to add BTLink protocol"});
        entries.push_back({std::make_unique<l2cap_inet_protocol>(oldarch, net, inet), "Failed to add L2CAP protocol"});
        entries.push_back({std::make_unique<rfcomm_inet_protocol>(oldarch, net, inet), "Failed to add RFCOMM protocol"});
    }
    entries.push_back({std::make_unique<sdp_inet_protocol>(oldarch, inet, mm), "Failed to add SDP protocol"});
    for (entry &e : entries) {
        // Ownership passes to the server here; the message stays usable afterwards because it is a
        // separate string literal.
        if (!server->add_protocol(std::move(e.made))) {
            LOG_ERROR(service_bluetooth, "{}", e.failure);
        }
    }
}

}  // namespace ulmaro::epoc::bt
