#pragma once

// Port forwarding through the local Internet gateway over UPnP. Each request
// runs on a worker thread, one at a time; the gateway is discovered once per
// process, on the first addition.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// What a gateway's device description names for port mapping.
struct gateway_service {
    std::string control_url;  // where mapping requests are sent
    std::string service_type; // the connection service they address
};

// Reads an Internet gateway's device description (the XML found at its description URL);
// nothing when it names no connection service with a control URL to send requests to.
std::optional<gateway_service> read_gateway_description(const char *xml, std::size_t size,
    const std::string &description_url);

} // namespace ulmaro::common::upnp
