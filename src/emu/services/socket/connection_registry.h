#pragma once

// Emulated network connections. No host interface stands behind one: a connection is a record
// of the access point (IAP) it was started on, its network, whether it is open and its last
// progress stage. Several connection subsessions, of one session or of several, share one
// connection through reference-counted pointers; the socket server's registry lists them, the
// names under which subsessions can be cloned, and the callbacks that want to hear when a
// connection opens or closes anywhere in the system.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/security.h"

namespace ulmaro::epoc::socket {

// Progress stages of a connection. It counts as open exactly at 3500 and 7000.
inline constexpr std::int32_t stage_not_started = 0;
inline constexpr std::int32_t stage_connection_open = 3500;
inline constexpr std::int32_t stage_link_layer_open = 7000;
inline constexpr std::int32_t stage_link_layer_closed = 8000;
inline constexpr std::int32_t stage_connection_closed = 4500;

// Guest records, little-endian.
struct connection_info {
    std::uint8_t version = 1;
    std::uint8_t reserved[3] = {};
    std::uint32_t iap_id = 0;
    std::uint32_t net_id = 0;
};
static_assert(sizeof(connection_info) == 12);
static_assert(offsetof(connection_info, iap_id) == 4);
static_assert(offsetof(connection_info, net_id) == 8);

struct progress_record {
    std::int32_t stage = 0;
    std::int32_t error = 0;
};
static_assert(sizeof(progress_record) == 8);

// State 0: the interface came up; 1: it went down.
struct interface_notification {
    connection_info info;
    std::uint32_t state = 0;
};
static_assert(sizeof(interface_notification) == 16);
static_assert(offsetof(interface_notification, state) == 12);

using progress_callback = std::function<void(std::int32_t stage)>;
using interface_callback = std::function<void(const interface_notification &notification)>;
using interface_observer_list = std::vector<std::weak_ptr<interface_callback>>;

// The shared part of one connection; it lives while some subsession owns it.
struct connection_state {
    connection_info info;
    bool open = false;
    std::int32_t stage = stage_not_started;
    // By the bound subsession's serial number, which orders them by creation.
    std::map<std::uint64_t, progress_callback> progress_callbacks;
    std::weak_ptr<interface_observer_list> interface_observers;

    connection_state() = default;
    // A connection still open when its last owner lets go closes first: its monitors and the
    // interface observers hear the link and the connection go down.
    ~connection_state();
    connection_state(const connection_state &) = delete;
    connection_state &operator=(const connection_state &) = delete;

    // Moves to the stage, tells every bound subsession, and tells the interface observers
    // when the connection opened or closed.
    void set_progress(std::int32_t new_stage);
};

// The name under which one subsession can be cloned.
struct connection_reference {
    std::u16string name;
    // The serial number of its subsession, also the number in its name.
    std::uint64_t serial = 0;
    std::weak_ptr<connection_state> state;
    bool clone_open_enabled = false;
    epoc::security_policy clone_policy = epoc::make_always_pass_policy();
};

// Held by the socket server; every operation runs on the emulator thread. Expired entries go
// lazily: references when one is added, states when one is added, observers when one is added.
struct connection_registry {
    std::vector<std::weak_ptr<connection_state>> states;
    std::map<std::u16string, std::weak_ptr<connection_reference>> references;
    std::uint64_t name_counter = 0;
    std::shared_ptr<interface_observer_list> interface_observers = std::make_shared<interface_observer_list>();

    // A new reference named "Connection_" and the next number.
    std::shared_ptr<connection_reference> add_reference();
    // A new connection, not open, at stage 0.
    std::shared_ptr<connection_state> add_state(const connection_info &info);
    // The first open connection of the IAP and network.
    std::shared_ptr<connection_state> find_open_state(const connection_info &info) const;
    // The open connection that a clone open of the name binds to, for a process of the security
    // information; null with the error otherwise: -1 no such name, -46 clone open not enabled or
    // refused by the owner's policy, -18 the owner's connection not open.
    std::shared_ptr<connection_state> find_state_by_name(const std::u16string &name, const epoc::security_info &opener,
        std::int32_t &error) const;
    // The open connections in creation order, one per IAP and network.
    std::vector<connection_info> list_open_connections() const;
    void add_interface_observer(const std::shared_ptr<interface_callback> &observer);
};

}  // namespace ulmaro::epoc::socket
