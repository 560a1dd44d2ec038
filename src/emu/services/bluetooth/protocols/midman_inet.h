#pragma once

// The middle man over the host network. It keeps the peers (friends) this instance knows,
// draws a random virtual device address, maps the Bluetooth ports 1..60 onto host TCP ports
// from the port offset on, answers other instances' queries on its UDP queries socket and runs
// calls for strangers: bounded searches for peers on behalf of one observer at a time.
//
// Discovery modes: 0 off (nothing is opened and every lookup finds nothing), 1 configured
// friends only, 2 LAN discovery, 3 a central matching server. Every host handle belongs to the
// event-loop thread; `lock` guards the friends, their index and the stranger-call state.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <atomic>
#include <string>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>
#include <uv.h>

#include "common/log_limit.h"
#include "common/rate_limit.h"
#include "looper/looper.h"
#include "looper/stream_write.h"
#include "services/bluetooth/protocols/asker_inet.h"
#include "services/bluetooth/protocols/midman.h"

namespace ulmaro::config {
struct state;
}

namespace ulmaro::epoc::bt {

inline constexpr std::uint16_t bluetooth_port_count = 60;
// Ports from here on are handed out to sockets that bind to no particular port.
inline constexpr std::uint16_t first_allocated_port = 21;
inline constexpr std::size_t max_configured_friends = 10;
// Peers that connect in join the friend list as strangers, this many at most: in mode 3 the
// ports are open to the internet, and anyone could grow the list.
inline constexpr std::size_t max_strangers = 32;
// The port a player entry without its own port stands for.
inline constexpr std::uint16_t default_queries_port = 35689;
inline constexpr std::uint16_t matching_server_port = 27138;
// The longest reply of the matching server held while it is parsed.
inline constexpr std::size_t max_matching_reply_size = 4847;
// The longest room name the matching server's login carries: one byte gives its length.
inline constexpr std::size_t max_room_name_size = 255;

// A peer that LAN discovery knows: its IPv4 queries-socket address (family 0x800) and its
// device-address record (the 6 address bytes, then 2 more).
struct lan_peer {
    epoc::socket::saddress address;
    std::array<std::uint8_t, 8> device_record{};
};

// What the middle man reads of its LAN discovery: the peers it knows now. `start` runs when a
// call for strangers begins (a new query for peers).
class lan_peer_source {
public:
    virtual ~lan_peer_source() = default;
    virtual std::vector<lan_peer> peers() = 0;
    virtual void start() {}
};

// Starts LAN discovery for the own address, the room and the queries port; `changed` runs on
// the event-loop thread when the discovery learns of peers.
using lan_discovery_factory = std::function<std::unique_ptr<lan_peer_source>(const device_address &own,
    const std::string &room, std::uint16_t queries_port, std::function<void()> changed)>;

enum query_opcode : std::uint8_t {
    query_device_name = 0,
    query_device_address = 1,
    query_is_real_port_mapped = 2,
    query_routed_port = 3,
};

struct matching_resolve;

class midman_inet final : public midman {
public:
    struct friend_info {
        epoc::socket::saddress address{0, 0, {}};
        device_address virtual_address{};
        bool reported = false;
    };

    // Reads the keys of the configuration and, in modes 1 to 3, starts the network side. The
    // kernel lock, when given, is the one the emulator thread holds around guest requests: the
    // blocking lookups release it while they wait for the event loop.
    explicit midman_inet(const config::state &conf, std::mutex *kernel_lock = nullptr,
        std::shared_ptr<libuv::looper> looper = libuv::default_looper);
    ~midman_inet() override;

    std::uint32_t type() const override { return 1; }
    void suspend() override;
    void resume() override;

    // Lookups.
    bool get_friend_address(std::uint32_t index, epoc::socket::saddress &out);
    void update_friend_device_address(std::uint32_t index, const device_address &address);
    std::vector<std::uint32_t> find_friends_by_address(const epoc::socket::saddress &address);
    // Whether the address and port are a friend's own socket: any other port of a friend's
    // host may be anybody's.
    bool is_friend_socket(epoc::socket::saddress address);
    // Answers exactly once, with the lock released: at once on the calling thread, or on the
    // event-loop thread after a refresh.
    void get_friend_address_async(const device_address &address,
        std::function<void(const epoc::socket::saddress *)> callback);
    // These may block for the event loop: never on its thread.
    bool get_friend_address_by_device_address(const device_address &address, epoc::socket::saddress &out);
    bool get_friend_device_address(std::uint32_t index, device_address &out);
    bool get_first_friend_device_address(device_address &out);
    void refresh_friend_infos_async(std::function<void()> done);
    void refresh_friend_device_addresses();
    void add_stranger(const epoc::socket::saddress &address);
    // The friends' device addresses are to be asked again at the next lookup.
    void forget_friend_addresses();
    void add_friend_address(epoc::socket::saddress address);

    // Query protocol (event-loop thread).
    void handle_query(const sockaddr *sender, const std::uint8_t *data, std::size_t length);
    void handle_player_list(const std::uint8_t *message, std::size_t length, std::size_t &position);

    // Ports (emulator thread).
    std::uint32_t get_real_port(std::uint16_t port) const;
    std::uint16_t allocate_port();
    void claim_port(std::uint16_t port);
    void add_port_reference(std::uint16_t port);
    void release_port(std::uint16_t port);
    bool should_map_ports() const;

    // Calls for strangers.
    void add_stranger_call_observer(inet_stranger_call_observer *observer);
    void remove_stranger_call_observer(inet_stranger_call_observer *observer);
    void send_call_for_strangers();
    void reset_friend_timeout_timer();
    void handle_stranger_call_timeout();

    // The matching-server client (event-loop thread).
    void setup_proxy_server_discovery(const std::string &host_name);
    void send_login();
    void send_logout();
    void handle_matching_server_reply(const std::uint8_t *data, std::size_t length);
    // LAN discovery (event-loop thread). The discovery is made by `make_lan_discovery`, which
    // starts as mDNS discovery on the middle man's loop.
    void setup_lan_discovery();
    void run_lan_discovery();
    lan_discovery_factory make_lan_discovery;

    // The friends' device addresses count as known: lookups by device address use what an
    // inquiry gathered without asking every friend again.
    void mark_friend_addresses_known();
    // The device name under the lock: the event loop reads it to answer peers while the
    // emulator thread may rename the device.
    void set_device_name(const std::u16string &name);
    std::u16string current_device_name();

    // Copies under the lock, for callers and tests.
    std::vector<friend_info> friends_snapshot();
    bool refreshed();
    std::uint32_t call_attempts();
    bool port_in_use(std::uint16_t port) const { return valid_port(port) && ports_used[port - 1]; }
    std::uint16_t port_reference_count(std::uint16_t port) const { return valid_port(port) ? port_references[port - 1] : 0; }
    bool port_mapped(std::uint16_t port) const { return valid_port(port) && port_upnp_mapped[port - 1]; }
    bool is_suspended() const { return suspended; }
    // The bytes that wait unsent for the matching server (event-loop thread).
    std::size_t matching_unsent() const;

    const std::uint32_t discovery_mode;
    const std::uint32_t queries_port;
    const std::uint32_t port_offset;
    const bool upnp_enabled;
    // "btnet-password": the room name. Players of one room find each other through LAN
    // discovery and the matching server, which compare it; it is not a secret of this system
    // and is never logged.
    const std::string password;
    const std::string central_server_url;
    const device_address own_device_address;
    // Each asker built over this middle man takes the next number as its request id; askers
    // are made on the emulator thread and, for an inquiry's devices, on the loop thread.
    std::atomic<std::uint32_t> asker_counter{0};

private:
    friend class asker_inet;

    static bool valid_port(std::uint16_t port) { return port >= 1 && port <= bluetooth_port_count; }
    bool check_port(std::uint16_t port) const;
    void read_configured_friends(const config::state &conf);
    void start_discovery(bool map_ports);
    void setup_discovery_sockets(bool map_ports);
    void close_sockets();
    // The friend with the virtual address, under the lock; -1 when none has it.
    int find_by_device_address_locked(const device_address &address) const;
    void store_device_address(std::size_t index, const std::optional<device_address> &answer);
    void refresh_step(std::size_t from, std::function<void()> done);
    // Drops the current observer and starts the next queued one's call; under the lock.
    void next_observer_locked();

    void cancel_matching_resolve();
    void connect_matching_server(const addrinfo *results);
    void on_matching_error(std::int64_t code);
    // The write's result (libuv::write_bounded); a server whose backlog is full loses its
    // connection, with a log line.
    int write_to_matching_server(std::vector<std::uint8_t> bytes, libuv::write_done done = {});
    void close_matching_connection();
    void answer_keep_alive();

    static void on_query(uv_udp_t *handle, ssize_t nread, const uv_buf_t *buf, const sockaddr *from, unsigned flags);
    static void on_server_read(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf);

    std::shared_ptr<libuv::looper> looper;
    std::mutex *kernel_lock;

    std::mutex lock;
    std::vector<friend_info> friends;
    std::map<device_address, std::uint32_t> device_address_index;
    bool friend_infos_refreshed = false;
    std::size_t strangers_added = 0;
    inet_stranger_call_observer *current_stranger_call_observer = nullptr;
    std::vector<inet_stranger_call_observer *> queued_stranger_call_observers;
    std::uint32_t stranger_call_attempts = 0;

    // Emulator thread.
    std::array<bool, bluetooth_port_count> ports_used{};
    std::array<std::uint16_t, bluetooth_port_count> port_references{};
    std::array<bool, bluetooth_port_count> port_upnp_mapped{};

    // Event-loop thread.
    std::atomic<bool> suspended{false};
    uv_udp_t *queries_socket = nullptr;
    uv_timer_t *friend_timeout_timer = nullptr;
    uv_tcp_t *server_connection = nullptr;
    std::vector<std::uint8_t> server_receive_buffer;
    // A keep-alive answer waits unsent on the connection.
    bool keep_alive_owed = false;
    // Which message a failure on the connection is reported with: the last one sent.
    enum { matching_connecting, matching_logged_in, matching_logged_out } matching_stage = matching_connecting;
    matching_resolve *pending_resolve = nullptr;
    bool map_queries_port_when_resolved = false;
    std::unique_ptr<lan_peer_source> lan_discovery;
    std::array<char, 2048> query_buffer{};
    // A reply is many times the size of its query: senders other than a friend's own socket
    // (its address and port) get at most 64 at once and 64 a second. Malformed queries get 8 log
    // lines; the rest are counted.
    common::rate_limit stranger_replies{64, 64};
    common::log_limit malformed_lines{8};
    std::array<char, 4096> server_read_buffer{};
    std::shared_ptr<libuv::task> send_call_task;
    std::shared_ptr<libuv::task> timer_reset_task;
    epoc::socket::saddress central_server_address{epoc::socket::family_unset, 0, {}};
    // The family of the resolved matching server, read by the port operations on the emulator thread.
    std::atomic<std::uint32_t> central_server_family{epoc::socket::family_unset};

    std::unique_ptr<asker_inet> asker;
};

// The player-entry decoding on its own: the guest address the entry at the position gives, the
// position moved past it, or nothing (with the error logged and the position at the end).
std::optional<epoc::socket::saddress> decode_player_entry(const std::uint8_t *message, std::size_t length,
    std::size_t &position);

}  // namespace ulmaro::epoc::bt
