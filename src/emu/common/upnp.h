#pragma once

// Port forwarding through the local Internet gateway over UPnP. Each request
// runs on a worker thread, one at a time; the gateway is discovered once per
// process, on the first addition.

#include <cstdint>

namespace ulmaro::common::upnp {

// Starts mapping the port (external and internal alike) and returns at once.
void add_port_mapping(std::uint16_t port, bool udp);
// Removes a mapping and returns once the request is done.
void remove_port_mapping(std::uint16_t port, bool udp);
// True when a usable gateway is known, discovering it on the first call.
bool discover_gateway();

// Waits for the worker, then removes every mapping this process added. Runs
// by itself when the library is unloaded; callers may run it earlier.
void shutdown();

} // namespace ulmaro::common::upnp
