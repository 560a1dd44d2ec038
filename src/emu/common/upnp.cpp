/*
 * Forwards ports through a UPnP gateway, doing the slow network work on a single background
 * thread. Adding or removing a mapping first joins the previous worker, which keeps two workers
 * from touching the shared, unlocked state together. The worker for an addition finds the gateway,
 * sends the request and records the port on success. Shutdown joins the worker, deletes the
 * recorded mappings and forgets the gateway.
 */
#include "common/upnp.h"

#include "common/log.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace ulmaro::common::upnp {

namespace {

constexpr int discovery_wait_ms = 2000;
constexpr int lan_address_length = 20;

struct upnp_state {
    std::thread worker_thread;
    bool gateway_found = false;
    bool discovery_failed = false;
    // MiniUPnPc writes at most lan_address_length bytes; the rest keeps it terminated.
    char lan_address[64] = {};
    gateway_service gateway;
    // Mappings this process added, removed again at shutdown.
    std::set<std::pair<std::uint16_t, bool>> added;

    // Runs before the members are destroyed: a thread still joinable in its own destructor would
    // end the process through std::terminate.
    ~upnp_state() { shutdown(); }
};

upnp_state state;

// Needed before each assignment to worker_thread, since assigning over a joinable thread
// terminates the process. With no thread started, or one already joined, it does nothing.
void join_worker() {
    if (state.worker_thread.joinable()) {
        state.worker_thread.join();
    }
}

const char *protocol_text(bool udp) {
    return udp ? "UDP" : "TCP";
}

void delete_mapping(std::uint16_t port, bool udp) {
    const std::string port_text = std::to_string(port);
    UPNP_DeletePortMapping(state.gateway.control_url.c_str(), state.gateway.service_type.c_str(), port_text.c_str(),
        protocol_text(udp), nullptr);
}

void map_port_worker(std::uint16_t port, bool udp) {
    // Discovery happens here, on the worker, so the caller of add_port_mapping doesn't sit through
    // the wait for devices.
    if (!discover_gateway()) {
        LOG_WARN(common, "Failed to map port {} to {}.", port, state.lan_address);
        return;
    }
    const std::string port_text = std::to_string(port);
    const std::string description = std::string("ulmaro-emu pf on ") + state.lan_address;
    // The same text serves as external and internal port. The two null arguments leave the remote
    // host and the lease duration unspecified.
    const int result = UPNP_AddPortMapping(state.gateway.control_url.c_str(), state.gateway.service_type.c_str(),
        port_text.c_str(), port_text.c_str(), state.lan_address, description.c_str(), protocol_text(udp), nullptr,
        nullptr);
    if (result == 0) {
        // Recorded on success alone, so shutdown doesn't ask the gateway to delete a mapping it
        // refused.
        state.added.insert({port, udp});
        LOG_INFO(common, "Successfully mapped port {} to {}.", port, state.lan_address);
    } else {
        LOG_WARN(common, "Failed to map port {} to {}.", port, state.lan_address);
    }
}

void unmap_port_worker(std::uint16_t port, bool udp) {
    delete_mapping(port, udp);
    state.added.erase({port, udp});
}

} // namespace

bool discover_gateway() {
    if (state.gateway_found) {
        return true;
    }
    if (state.discovery_failed) {
        return false;
    }
    int error = 0;
    UPNPDev *devices = upnpDiscover(discovery_wait_ms, nullptr, nullptr, 0, 0, 2, &error);
    // A null list means either an error or no answer; the error code tells them apart.
    if (!devices) {
        if (error != 0) {
            LOG_WARN(common, "An error occurred trying to discover UPnP devices: {}", strupnperror(error));
        } else {
            LOG_WARN(common, "No UPnP devices could be found.");
        }
        // Remembered, so later calls fail at once instead of waiting again. Shutdown doesn't reset
        // it.
        state.discovery_failed = true;
        return false;
    }
    for (UPNPDev *dev = devices; dev; dev = dev->pNext) {
        // A substring test, so the version number at the end of the device type doesn't matter.
        if (!dev->st || !std::strstr(dev->st, "InternetGatewayDevice")) {
            continue;
        }
        int size = 0;
        int status = 200;
        // Also writes this host's address as seen on the connection to the device. Each candidate
        // overwrites it, and stopping at the first usable gateway leaves the address that belongs
        // to it.
        char *data = static_cast<char *>(
            miniwget_getaddr(dev->descURL, &size, state.lan_address, lan_address_length, 0, &status));
        std::optional<gateway_service> service;
        if (data && status == 200 && size > 0) {
            service = read_gateway_description(data, static_cast<std::size_t>(size), dev->descURL);
        }
        std::free(data);
        if (service) {
            state.gateway = std::move(*service);
            state.gateway_found = true;
            break;
        }
        LOG_WARN(common, "Error getting info from IGD at {}.", dev->descURL);
    }
    // Freed after the loop because descURL points into the list; the chosen gateway holds its own
    // strings.
    freeUPNPDevlist(devices);
    if (!state.gateway_found) {
        LOG_WARN(common, "Could not find a valid IGD in the discovered UPnP devices.");
        state.discovery_failed = true;
        return false;
    }
    return true;
}

void add_port_mapping(std::uint16_t port, bool udp) {
    join_worker();
    state.worker_thread = std::thread(map_port_worker, port, udp);
}

void remove_port_mapping(std::uint16_t port, bool udp) {
    join_worker();
    state.worker_thread = std::thread(unmap_port_worker, port, udp);
    // Joining straight away makes removal synchronous, unlike addition.
    join_worker();
}

void shutdown() {
    // Comes first because a running worker may still be inserting into the set walked below.
    join_worker();
    if (state.gateway_found) {
        for (const auto &[port, udp] : state.added) {
            delete_mapping(port, udp);
        }
    }
    // With the set empty, a second shutdown, such as the one from the destructor, sends nothing.
    state.added.clear();
    state.gateway = {};
    state.gateway_found = false;
}

std::optional<gateway_service> read_gateway_description(const char *xml, std::size_t size,
    const std::string &description_url) {
    // The library's XML reader looks one byte past the end it is given when an element's name
    // ends with a namespace colon at the end of the text: the copy's terminator is that byte.
    const std::string text(xml, std::min<std::size_t>(size, INT_MAX));
    IGDdatas data{};
    // The cast can't overflow: the copy above is capped at INT_MAX bytes.
    parserootdesc(text.c_str(), static_cast<int>(text.size()), &data);
    UPNPUrls urls{};
    // Resolves the control path in the description against the description's own URL.
    GetUPNPUrls(&urls, &data, description_url.c_str(), 0);
    std::optional<gateway_service> service;
    if (urls.controlURL && urls.controlURL[0] && data.first.servicetype[0]) {
        // Copies both strings, so the result outlives the release of urls below.
        service = gateway_service{urls.controlURL, data.first.servicetype};
    }
    FreeUPNPUrls(&urls);
    return service;
}

} // namespace ulmaro::common::upnp
