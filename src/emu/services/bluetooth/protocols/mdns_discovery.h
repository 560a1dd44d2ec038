#pragma once

// LAN discovery of other instances over multicast DNS. The object makes the local device
// visible on every local IPv4 network as an instance of the service "_ulmaro._udp" (it
// announces itself, answers queries and says goodbye when it goes away) and looks for the
// other devices with queries for the same service. What their answers say is kept in a peer
// cache; `on_change` tells the owner when the set of usable peers may have changed, and the
// owner then reads `discovered_peers`.
//
// Everything runs on the thread of one libuv loop (the default looper's unless the caller
// names another): the owner builds, starts, reads and destroys the object there, and every
// socket and timer callback arrives there. There are no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <uv.h>

#include "services/bluetooth/protocols/midman.h"
#include "services/socket/socket_records.h"

namespace ulmaro::epoc::bt {

// A usable peer: where its middle man's queries socket listens and its virtual device address.
struct discovered_peer {
    // Family 0x800, the SRV port, the IPv4 address in host byte order, the rest zero.
    epoc::socket::saddress address{};
    epoc::bt::device_address device_address{};
};

class mdns_discovery {
public:
    class impl;

    // The room names the group of devices that see each other: only peers announcing the same
    // room are listed. It is sent as a digest on the LAN, so it must not be a password used
    // anywhere else. The port is the one advertised for this device (the middle man's queries
    // socket). `on_change` must not be empty. The loop defaults to the default looper's.
    mdns_discovery(const device_address &address, const std::string &room, std::uint16_t port,
        std::function<void()> on_change, uv_loop_t *loop = nullptr);
    // Sends the goodbye when the device was announced, then closes everything; the owner is
    // not told.
    ~mdns_discovery();
    mdns_discovery(const mdns_discovery &) = delete;
    mdns_discovery &operator=(const mdns_discovery &) = delete;

    // Run each time a LAN discovery begins: after a failure it sets everything up anew, else
    // it looks the interfaces up again (announcing when they changed) and queries for peers.
    void start();

    // The usable peers, one entry per live address of each complete instance; empty while
    // the discovery has failed.
    std::vector<discovered_peer> discovered_peers() const;

    // For tests and diagnostics.
    impl &get_impl() { return *pimpl; }

private:
    std::unique_ptr<impl> pimpl;
};

}  // namespace ulmaro::epoc::bt
