#pragma once

// How window groups reach the window server's table of captured keys: their capture commands
// add entries, and a group that goes removes every entry it made, so that key delivery never
// meets a destroyed group. The input side owns the table and implements the port.

#include <cstdint>

namespace ulmaro::epoc {

class window_group;
class window_server_client;

// One capture as a group asks for it; the table gives it its id.
struct key_capture_request {
    window_group *group = nullptr;
    // 0: key events; 1: key-up and key-down events.
    std::uint32_t kind = 0;
    std::uint32_t key_code = 0;
    std::uint32_t modifier_mask = 0;
    std::uint32_t modifier_value = 0;
    std::uint32_t priority = 0;
};

class key_capture_port {
public:
    virtual ~key_capture_port() = default;
    // Called with the client's lock held; the new capture's id (the first is 1).
    virtual std::uint32_t add_key_capture(window_server_client &client, const key_capture_request &request) = 0;
    virtual void remove_key_captures_of(const window_group &group) = 0;
};

}  // namespace ulmaro::epoc
