/*
 * Keeps the list of netplay friends and fills it from the configuration (mode 1), LAN discovery
 * (mode 2) or a matching server (mode 3); mode 0 turns it all off. A UDP socket answers other
 * devices' queries for name, address and ports. Sockets, timer and server connection are handled
 * on the event-loop thread through posted tasks, while the lock guards the friend list and the
 * observers. A call for strangers starts with an observer, goes out through
 * send_call_for_strangers, reports what discovery or the server finds, and ends in
 * handle_stranger_call_timeout, which moves on to the next observer.
 */
#include "services/bluetooth/protocols/midman_inet.h"

#include <algorithm>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>

#include "common/cvt.h"
#include "common/event.h"
#include "common/log.h"
#include "common/random.h"
#include "common/thread.h"
#include "common/time.h"
#include "common/upnp.h"
#include "config/state.h"
#include "looper/stream_write.h"
#include "services/bluetooth/protocols/mdns_discovery.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/socket/socket.h"

namespace ulmaro::epoc::bt {

namespace {

using epoc::socket::saddress;

device_address draw_device_address() {
    device_address address{};
    for (std::uint8_t &byte : address) {
        byte = static_cast<std::uint8_t>(common::random_range(0, 255));
    }
    return address;
}

// A family of 0 marks a free entry. Entries are freed this way and not erased, so the indexes of
// the other friends, which callers hold, stay the same.
bool is_empty(const midman_inet::friend_info &info) {
    return info.address.family == 0;
}

// Compares the whole structure, port included, so two sockets on one host count as different.
bool same_saddress(const saddress &a, const saddress &b) {
    return std::memcmp(&a, &b, sizeof(saddress)) == 0;
}

// An IPv4 guest address (the address bytes hold the host-order value) in the mapped IPv6
// form the middle man's dual-stack sockets use, with its port.
saddress mapped_ipv6(const saddress &v4) {
    std::uint32_t value = 0;
    std::memcpy(&value, v4.user_data, 4);
    saddress mapped{epoc::socket::family_inet6, v4.port, {}};
    mapped.user_data[10] = 0xFF;
    mapped.user_data[11] = 0xFF;
    for (int i = 0; i < 4; i++) {
        mapped.user_data[12 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
    return mapped;
}

std::uint32_t read_le32(const std::uint8_t *at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
        (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

void put_le32(std::vector<std::uint8_t> &out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The UTF-8 name cut to at most 255 bytes at a character boundary: the answer's length byte
// cannot say more.
std::string name_for_answer(const std::u16string &name) {
    std::string utf8 = common::utf16_to_utf8_replacing(name);
    if (utf8.size() > 255) {
        std::size_t cut = 255;
        // The byte at the cut is the first one dropped. While it is a continuation byte the
        // character before it would be split, so the cut moves back: for a two-byte character at
        // 254 and 255 it ends at 254 and the whole character goes.
        while (cut > 0 && (static_cast<std::uint8_t>(utf8[cut]) & 0xC0) == 0x80) {
            cut--;
        }
        utf8.resize(cut);
    }
    return utf8;
}

void close_handle(uv_handle_t *&handle) {
    if (handle) {
        // A handle whose closing has begun must not be closed again, so it is only forgotten here.
        if (!uv_is_closing(handle)) {
            libuv::close_and_free(handle);
        }
        handle = nullptr;
    }
}

template <typename T>
void close_handle(T *&handle) {
    // The call below picks the plain overload over this template, so it does not recurse. That
    // overload clears the local copy only, which is why the caller's pointer is cleared
    // separately.
    uv_handle_t *h = reinterpret_cast<uv_handle_t *>(handle);
    close_handle(h);
    handle = nullptr;
}

// LAN discovery over mDNS, as the middle man reads it.
class mdns_peer_source final : public lan_peer_source {
public:
    mdns_peer_source(const device_address &own, const std::string &room, std::uint16_t port,
        std::function<void()> changed, uv_loop_t *loop)
        : discovery(own, room, port, std::move(changed), loop) {}

    std::vector<lan_peer> peers() override {
        std::vector<lan_peer> found;
        for (const discovered_peer &peer : discovery.discovered_peers()) {
            lan_peer entry;
            entry.address = peer.address;
            std::copy(peer.device_address.begin(), peer.device_address.end(), entry.device_record.begin());
            found.push_back(entry);
        }
        return found;
    }
    void start() override { discovery.start(); }

private:
    mdns_discovery discovery;
};

}  // namespace

// Reads one entry: a type byte, an address and for some types a port. Type 0 is IPv6 alone (17
// bytes), 1 is IPv4 alone (5), 2 is IPv4 with a port (7) and 3 is IPv6 with a port (19). On
// failure the position goes to the end of the message, so a caller that loops on finds nothing
// more to read.
std::optional<saddress> decode_player_entry(const std::uint8_t *message, std::size_t length, std::size_t &position) {
    if (position >= length) {
        LOG_ERROR(service_bluetooth, "Player list from the matching server is truncated (got {} bytes)", length);
        position = length;
        return std::nullopt;
    }
    const std::uint8_t type = message[position];
    if (type > 3) {
        LOG_ERROR(service_bluetooth, "Player list from the matching server has invalid address type {}", type);
        position = length;
        return std::nullopt;
    }
    const bool ipv6 = type == 0 || type == 3;
    const bool with_port = type >= 2;
    const std::size_t address_size = ipv6 ? 16 : 4;
    const std::size_t needed = 1 + address_size + (with_port ? 2 : 0);
    // The position is below the length here, so the subtraction cannot wrap, and the test covers
    // every read that follows.
    if (length - position < needed) {
        LOG_ERROR(service_bluetooth, "Player list from the matching server is truncated (got {} bytes)", length);
        position = length;
        return std::nullopt;
    }
    const std::uint8_t *at = message + position + 1;
    saddress address{};
    if (ipv6) {
        address.family = epoc::socket::family_inet6;
        std::memcpy(address.user_data, at, 16);
    } else {
        address.family = epoc::socket::family_inet;
        // IPv4 is big-endian in the message but is stored as a host-order value, the form
        // mapped_ipv6 expects.
        const std::uint32_t value = (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
            (static_cast<std::uint32_t>(at[2]) << 8) | at[3];
        std::memcpy(address.user_data, &value, 4);
    }
    // The port is big-endian too: bytes 0x12 0x34 give 0x1234. An entry without one gets the
    // default queries port.
    address.port = with_port ? (static_cast<std::uint32_t>(at[address_size]) << 8) | at[address_size + 1]
                             : default_queries_port;
    position += needed;
    return address;
}

midman_inet::midman_inet(const config::state &conf, std::mutex *kernel_lock, std::shared_ptr<libuv::looper> looper)
    : discovery_mode(conf.btnet_discovery_mode)
    , queries_port(static_cast<std::uint32_t>(conf.internet_bluetooth_port))
    , port_offset(conf.btnet_port_offset)
    , upnp_enabled(conf.enable_upnp)
    , password(conf.btnet_password)
    , central_server_url(conf.bt_central_server_url)
    , own_device_address(draw_device_address())
    , looper(std::move(looper))
    , kernel_lock(kernel_lock) {
    // The parameter of the same name has been moved from by now, so the loop is taken through the
    // member. Keeping the maker in a member lets setup_lan_discovery build a fresh discovery after
    // each resume.
    make_lan_discovery = [loop = this->looper->get_loop()](const device_address &own, const std::string &room,
                             std::uint16_t port, std::function<void()> changed) -> std::unique_ptr<lan_peer_source> {
        return std::make_unique<mdns_peer_source>(own, room, port, std::move(changed), loop);
    };
    // The name is settled before the queries socket can answer anybody.
    device_name = common::utf8_to_utf16_replacing(conf.device_display_name);
    asker = std::make_unique<asker_inet>(*this, this->looper);
    if (discovery_mode == 0) {
        return;
    }
    if (discovery_mode == 1) {
        read_configured_friends(conf);
    }
    // Discovery starts last because the posted set-up runs on the loop thread and uses the members
    // filled above.
    start_discovery(true);
}

// Fills the friend list from the configuration. A bad entry is reported and skipped without
// leaving a gap, so with the second of three entries invalid the third becomes index 1, while the
// messages number entries as the configuration does.
void midman_inet::read_configured_friends(const config::state &conf) {
    std::vector<std::string> errors;
    const std::size_t count = std::min(conf.friends.size(), max_configured_friends);
    for (std::size_t i = 0; i < count; i++) {
        const config::friend_entry &entry = conf.friends[i];
        if (entry.port > 65535) {
            errors.push_back(fmt::format("Bluetooth netplay friend address number {} has invalid port number ({})", i + 1,
                entry.port));
            continue;
        }
        std::string text = entry.address;
        if (text.empty() || text.find(':') == std::string::npos) {
            text = "::ffff:" + text;
        }
        sockaddr_in6 host{};
        if (uv_ip6_addr(text.c_str(), static_cast<int>(entry.port), &host) != 0) {
            errors.push_back(fmt::format("Bluetooth netplay friend address number {} has invalid address ({})", i + 1,
                entry.address));
            continue;
        }
        friend_info info;
        epoc::internet::host_sockaddr_to_guest(reinterpret_cast<const sockaddr *>(&host), info.address);
        friends.push_back(info);
    }
    for (const std::string &error : errors) {
        LOG_ERROR(service_bluetooth, "{}", error);
    }
}

void midman_inet::start_discovery(bool map_ports) {
    // The looper may be running already, in which case its start callback is left alone. Otherwise
    // the callback has to be in place before start, which is when it is used.
    if (!looper->loop_thread) {
        looper->start_callback = [] { common::set_thread_priority(3); };
        looper->start();
    }
    looper->post([this, map_ports] { setup_discovery_sockets(map_ports); });
}

// Runs on the loop thread, at first start and after each resume. The port mapping is asked for
// only at the start, because suspend closes sockets but leaves mappings in place.
void midman_inet::setup_discovery_sockets(bool map_ports) {
    uv_loop_t *loop = looper->get_loop();
    queries_socket = reinterpret_cast<uv_udp_t *>(libuv::allocate_handle(UV_UDP));
    uv_udp_init(loop, queries_socket);
    queries_socket->data = this;
    // close_sockets leaves the timer alone, so after a resume the old one is still there and is
    // used again.
    if (!friend_timeout_timer) {
        friend_timeout_timer = reinterpret_cast<uv_timer_t *>(libuv::allocate_handle(UV_TIMER));
        uv_timer_init(loop, friend_timeout_timer);
        friend_timeout_timer->data = this;
    }
    if (discovery_mode == 2) {
        setup_lan_discovery();
    } else if (discovery_mode == 3) {
        setup_proxy_server_discovery(central_server_url);
    }
    sockaddr_storage any{};
    // LAN mode listens on IPv4 only. The other modes bind the IPv6 wildcard, and their friends are
    // kept in IPv6 form.
    if (discovery_mode == 2) {
        uv_ip4_addr("0.0.0.0", static_cast<int>(queries_port), reinterpret_cast<sockaddr_in *>(&any));
    } else {
        uv_ip6_addr("::", static_cast<int>(queries_port), reinterpret_cast<sockaddr_in6 *>(&any));
    }
    if (const int result = uv_udp_bind(queries_socket, reinterpret_cast<const sockaddr *>(&any), 0); result < 0) {
        LOG_ERROR(service_bluetooth, "Can't bind the Bluetooth queries socket to port {}! Libuv error code={}",
            queries_port, result);
    }
    if (map_ports && should_map_ports()) {
        common::upnp::add_port_mapping(static_cast<std::uint16_t>(queries_port), true);
    } else if (map_ports && discovery_mode == 3) {
        // The matching server is still being resolved: its family decides once it is known.
        map_queries_port_when_resolved = true;
    }
    uv_udp_recv_start(
        queries_socket,
        [](uv_handle_t *handle, std::size_t, uv_buf_t *buf) {
            auto *self = static_cast<midman_inet *>(handle->data);
            *buf = self ? uv_buf_init(self->query_buffer.data(), static_cast<unsigned>(self->query_buffer.size()))
                        : uv_buf_init(nullptr, 0);
        },
        on_query);
}

void midman_inet::on_query(uv_udp_t *handle, ssize_t nread, const uv_buf_t *buf, const sockaddr *from, unsigned) {
    auto *self = static_cast<midman_inet *>(handle->data);
    if (!self) {
        return;
    }
    if (nread < 0) {
        LOG_ERROR(service_bluetooth, "Error on the Bluetooth queries socket! Libuv error code={}", nread);
        // With these errors the socket itself is unusable, and receiving on would only repeat
        // them. After any other error the socket keeps listening.
        if (nread == UV_ENOTCONN || nread == UV_ENOTSOCK || nread == UV_EPIPE || nread == UV_EBADF) {
            uv_udp_recv_stop(handle);
        }
        return;
    }
    // libuv calls back without a sender when there is nothing to read, so this is not an error.
    if (!from) {
        return;
    }
    if (from->sa_family != AF_INET && from->sa_family != AF_INET6) {
        LOG_ERROR(service_bluetooth, "Invalid sender address passed to callback!");
        return;
    }
    self->handle_query(from, reinterpret_cast<const std::uint8_t *>(buf->base), static_cast<std::size_t>(nread));
}

// Answers one query datagram: 4 bytes of id, an opcode at offset 4, then the payload. The reply
// repeats the id, so the asker can match it, and carries the opcode plus 100, so opcode 2 is
// answered with 102.
void midman_inet::handle_query(const sockaddr *sender, const std::uint8_t *data, std::size_t length) {
    if (!sender || !data || length <= 4) {
        return;
    }
    const std::uint8_t opcode = data[4];
    if (opcode > query_routed_port) {
        if (const common::log_turn turn = malformed_lines.note()) {
            LOG_ERROR(service_bluetooth, "Unhandeled query opcode: {}{}", opcode, turn.end());
        }
        return;
    }
    static constexpr std::size_t payload_size[] = {0, 0, 4, 2};
    // The test asks for one byte more than id and payload, which is the opcode: a payload of 4
    // needs at least 9 bytes and one of 2 at least 7. All later reads of the data rely on it.
    if (length <= 4 + payload_size[opcode]) {
        if (const common::log_turn turn = malformed_lines.note()) {
            LOG_ERROR(service_bluetooth, "Query request with opcode {} is truncated (got {} bytes){}", opcode, length,
                turn.end());
        }
        return;
    }
    const std::uint64_t now = common::steady_clock_microseconds();
    saddress asker{};
    epoc::internet::host_sockaddr_to_guest(sender, asker);
    // Senders whose address and port are both in the friend list are answered without limit;
    // everybody else shares one allowance. Malformed queries have returned before this point and
    // use none of it.
    if (!is_friend_socket(asker) && !stranger_replies.allow(now)) {
        return;
    }
    std::vector<std::uint8_t> reply(data, data + 4);
    reply.push_back(static_cast<std::uint8_t>(opcode + 100));
    switch (opcode) {
    case query_device_name: {
        const std::string name = name_for_answer(current_device_name());
        reply.push_back(static_cast<std::uint8_t>(name.size()));
        reply.insert(reply.end(), name.begin(), name.end());
        break;
    }
    case query_device_address:
        // Two zero bytes follow the address: askers refuse an answer of 8 bytes or fewer after the id.
        reply.insert(reply.end(), own_device_address.begin(), own_device_address.end());
        reply.push_back(0);
        reply.push_back(0);
        break;
    case query_is_real_port_mapped: {
        const std::uint32_t port = read_le32(data + 5);
        // The range includes its lower end and excludes its upper one: with an offset of 15000,
        // real port 15000 is guest port 1, the inverse of get_real_port.
        reply.push_back(port >= port_offset && port < port_offset + bluetooth_port_count ? '1' : '0');
        break;
    }
    default: {
        // Low byte first: 0x34 0x12 is guest port 0x1234. A port outside the valid range is
        // answered with 0.
        const std::uint16_t port = static_cast<std::uint16_t>(data[5] | (data[6] << 8));
        put_le32(reply, get_real_port(port));
        break;
    }
    }
    if (queries_socket) {
        uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(reply.data()), static_cast<unsigned>(reply.size()));
        // The send is tried once and never queued, so the reply may live on this stack frame. A
        // reply that cannot go at once is lost.
        uv_udp_try_send(queries_socket, &buf, 1, sender);
    }
}

void midman_inet::handle_player_list(const std::uint8_t *message, std::size_t length, std::size_t &position) {
    if (const std::optional<saddress> address = decode_player_entry(message, length, position)) {
        add_friend_address(*address);
    }
}

// Mappings are removed first, then one task on the loop thread logs out and closes the handles
// that point back to this object.
midman_inet::~midman_inet() {
    if (discovery_mode != 0 && should_map_ports()) {
        common::upnp::remove_port_mapping(static_cast<std::uint16_t>(queries_port), true);
        for (std::uint16_t port = 1; port <= bluetooth_port_count; port++) {
            if (port_upnp_mapped[port - 1]) {
                common::upnp::remove_port_mapping(static_cast<std::uint16_t>(get_real_port(port)), false);
            }
        }
    }
    if (discovery_mode != 0 && looper->running()) {
        common::event done;
        looper->post([this, &done] {
            // The logout has to precede close_sockets, which drops the server connection; without
            // a connection send_logout does nothing.
            send_logout();
            asker->close_handles();
            close_sockets();
            if (friend_timeout_timer) {
                uv_timer_stop(friend_timeout_timer);
                close_handle(friend_timeout_timer);
            }
            // Posts of these tasks may still wait in the queue after this one.
            for (auto *task : {&send_call_task, &timer_reset_task}) {
                if (*task) {
                    (*task)->func = [] {};
                }
            }
            done.set();
        });
        // The task refers to this object and to the event on this stack, so neither may go before
        // it has finished.
        done.wait();
    }
}

void midman_inet::suspend() {
    if (discovery_mode == 0 || !looper->running()) {
        return;
    }
    looper->post([this] {
        // The flag is read and written on the loop thread only and needs no lock. It makes a
        // second suspend, or a resume without a suspend, do nothing.
        if (!suspended) {
            suspended = true;
            close_sockets();
        }
    });
}

void midman_inet::resume() {
    if (discovery_mode == 0 || !looper->running()) {
        return;
    }
    looper->post([this] {
        if (suspended) {
            suspended = false;
            setup_discovery_sockets(false);
        }
    });
}

// Closes everything the next set-up creates anew. The pending name lookup is cancelled as well, or
// its late answer would open a server connection while suspended.
void midman_inet::close_sockets() {
    lan_discovery.reset();
    cancel_matching_resolve();
    if (queries_socket) {
        uv_udp_recv_stop(queries_socket);
        close_handle(queries_socket);
    }
    close_matching_connection();
}

// Lookups.

bool midman_inet::get_friend_address(std::uint32_t index, saddress &out) {
    if (discovery_mode == 0) {
        return false;
    }
    const std::lock_guard guard(lock);
    if (index >= friends.size() || is_empty(friends[index])) {
        return false;
    }
    out = friends[index].address;
    return true;
}

void midman_inet::update_friend_device_address(std::uint32_t index, const device_address &address) {
    if (discovery_mode == 0) {
        return;
    }
    const std::lock_guard guard(lock);
    if (index < friends.size()) {
        friends[index].virtual_address = address;
    }
}

// Ports are ignored, unlike in is_friend_socket, so two friends behind one host address both
// appear in the result. The indexes may be out of date once the lock is released.
std::vector<std::uint32_t> midman_inet::find_friends_by_address(const saddress &address) {
    std::vector<std::uint32_t> found;
    const std::lock_guard guard(lock);
    for (std::uint32_t i = 0; i < friends.size(); i++) {
        const saddress &known = friends[i].address;
        if (is_empty(friends[i])) {
            continue;
        }
        const bool known_v4 = known.family == epoc::socket::family_inet;
        const bool asked_v4 = address.family == epoc::socket::family_inet;
        if (known_v4 != asked_v4) {
            continue;
        }
        // IPv4 uses just the first 4 address bytes, so comparing 16 would let the unused ones
        // decide.
        const std::size_t compared = known_v4 ? 4 : 16;
        if (std::memcmp(known.user_data, address.user_data, compared) == 0) {
            found.push_back(i);
        }
    }
    return found;
}

// The address is taken by value so that an IPv4 sender can be turned into the mapped form in
// place; only IPv6 entries are compared.
bool midman_inet::is_friend_socket(saddress address) {
    if (address.family == epoc::socket::family_inet) {
        address = mapped_ipv6(address);
    }
    const std::lock_guard guard(lock);
    return std::any_of(friends.begin(), friends.end(), [&](const friend_info &known) {
        return known.address.family == epoc::socket::family_inet6 && known.address.port == address.port &&
            std::memcmp(known.address.user_data, address.user_data, 16) == 0;
    });
}

int midman_inet::find_by_device_address_locked(const device_address &address) const {
    for (std::size_t i = 0; i < friends.size(); i++) {
        // A freed entry keeps its old device address, so without the empty test a friend who has
        // left would still be found. The caller must hold the lock.
        if (!is_empty(friends[i]) && friends[i].virtual_address == address) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Finds the friend's socket address and asks the friends for their device addresses first if that
// has not been done. The callback may run before this returns, and always without the lock held
// here. Its pointer is null for an unknown friend, and otherwise leads to a local copy that is
// valid only during the call.
void midman_inet::get_friend_address_async(const device_address &address,
    std::function<void(const saddress *)> callback) {
    if (discovery_mode == 0) {
        callback(nullptr);
        return;
    }
    std::optional<saddress> found;
    bool refresh = false;
    {
        const std::lock_guard guard(lock);
        if (const int index = find_by_device_address_locked(address); index >= 0) {
            found = friends[index].address;
        } else {
            // LAN peers bring their device address with them, so in mode 2 a miss is final and
            // asking around would add nothing.
            refresh = !friend_infos_refreshed && discovery_mode != 2;
        }
    }
    if (found || !refresh) {
        callback(found ? &*found : nullptr);
        return;
    }
    refresh_friend_infos_async([this, address, callback = std::move(callback)] {
        std::optional<saddress> after;
        {
            const std::lock_guard guard(lock);
            if (const int index = find_by_device_address_locked(address); index >= 0) {
                after = friends[index].address;
            }
        }
        callback(after ? &*after : nullptr);
    });
}

// Stores one friend's answer. A missing answer keeps the old device address, and the index is
// tested again because the lock was released while the friend was asked.
void midman_inet::store_device_address(std::size_t index, const std::optional<device_address> &answer) {
    if (!answer) {
        LOG_ERROR(service_bluetooth, "Unable to get friend number {} virtual bluetooth MAC address", index);
        return;
    }
    const std::lock_guard guard(lock);
    if (index < friends.size()) {
        friends[index].virtual_address = *answer;
        device_address_index.emplace(*answer, static_cast<std::uint32_t>(index));
    }
}

void midman_inet::refresh_friend_infos_async(std::function<void()> done) {
    bool at_once = discovery_mode == 0;
    if (!at_once) {
        const std::lock_guard guard(lock);
        at_once = friend_infos_refreshed || friends.empty();
    }
    if (at_once) {
        done();
        return;
    }
    refresh_step(0, std::move(done));
}

// Asks one friend, then calls itself from the answer with the next index. For the list A, free, C
// it asks A at 0, skips from 1 to 2, asks C, finds nothing from 3 on and calls done. The list is
// read afresh at each step, so friends appended meanwhile are asked too.
void midman_inet::refresh_step(std::size_t from, std::function<void()> done) {
    std::optional<std::pair<std::size_t, saddress>> next;
    {
        const std::lock_guard guard(lock);
        for (std::size_t j = from; j < friends.size(); j++) {
            if (!is_empty(friends[j])) {
                next.emplace(j, friends[j].address);
                break;
            }
        }
        if (!next) {
            // The flag is set before done runs, so a lookup made from done does not start another
            // round.
            friend_infos_refreshed = true;
        }
    }
    if (!next) {
        done();
        return;
    }
    const std::size_t index = next->first;
    asker->get_device_address_async(next->second,
        [this, index, done = std::move(done)](const device_address *answer) mutable {
            // An answer that fails is only logged; the walk goes on, so one silent friend does not
            // keep done from being called.
            store_device_address(index, answer ? std::optional<device_address>(*answer) : std::nullopt);
            refresh_step(index + 1, std::move(done));
        });
}

// The blocking counterpart of refresh_friend_infos_async. It copies the addresses under the lock
// and asks without it, so other threads can use the list during the wait.
void midman_inet::refresh_friend_device_addresses() {
    if (discovery_mode == 0) {
        return;
    }
    std::vector<std::pair<std::size_t, saddress>> asked;
    {
        const std::lock_guard guard(lock);
        if (discovery_mode == 2) {
            friend_infos_refreshed = true;
            return;
        }
        if (friend_infos_refreshed) {
            return;
        }
        for (std::size_t j = 0; j < friends.size(); j++) {
            if (!is_empty(friends[j])) {
                asked.emplace_back(j, friends[j].address);
            }
        }
    }
    // The asker lets the kernel lock go while it waits: the loop's socket tasks take it.
    for (const auto &[index, address] : asked) {
        store_device_address(index, asker->get_device_address(address));
    }
    const std::lock_guard guard(lock);
    // Set even when some friends did not answer. They are not asked again until
    // forget_friend_addresses clears the flag.
    friend_infos_refreshed = true;
}

// Looks once, refreshes if the device addresses were never asked for, then looks a second time.
// The refresh can block on the network, and no lock is held across it.
bool midman_inet::get_friend_address_by_device_address(const device_address &address, saddress &out) {
    if (discovery_mode == 0) {
        return false;
    }
    bool refresh = false;
    {
        const std::lock_guard guard(lock);
        if (const int index = find_by_device_address_locked(address); index >= 0) {
            out = friends[index].address;
            return true;
        }
        refresh = !friend_infos_refreshed && discovery_mode != 2;
    }
    if (!refresh) {
        return false;
    }
    refresh_friend_device_addresses();
    const std::lock_guard guard(lock);
    if (const int index = find_by_device_address_locked(address); index >= 0) {
        out = friends[index].address;
        return true;
    }
    return false;
}

bool midman_inet::get_friend_device_address(std::uint32_t index, device_address &out) {
    bool refresh = false;
    {
        const std::lock_guard guard(lock);
        if (index >= friends.size()) {
            return false;
        }
        refresh = !friend_infos_refreshed && discovery_mode != 2;
    }
    if (refresh) {
        refresh_friend_device_addresses();
    }
    const std::lock_guard guard(lock);
    // The list may have changed during the refresh, so both range and emptiness are tested here,
    // whatever the first test said.
    if (index >= friends.size() || is_empty(friends[index])) {
        return false;
    }
    out = friends[index].virtual_address;
    return true;
}

bool midman_inet::get_first_friend_device_address(device_address &out) {
    std::optional<std::uint32_t> first;
    {
        const std::lock_guard guard(lock);
        for (std::uint32_t i = 0; i < friends.size(); i++) {
            if (!is_empty(friends[i])) {
                first = i;
                break;
            }
        }
    }
    // The lock is released by now because the call takes it itself. If the friend leaves in
    // between, the call returns false and no other friend is tried.
    return first && get_friend_device_address(*first, out);
}

// Appends an address that is not in the list yet. It has a limit of its own, counted in
// strangers_added, and tells no observer.
void midman_inet::add_stranger(const saddress &address) {
    const std::lock_guard guard(lock);
    for (const friend_info &known : friends) {
        if (same_saddress(known.address, address)) {
            return;
        }
    }
    if (strangers_added >= max_strangers) {
        return;
    }
    strangers_added++;
    friend_info added;
    added.address = address;
    friends.push_back(added);
}

// Clears only the flag: the addresses already known stay in use, and the next lookup that misses
// asks everybody again.
void midman_inet::forget_friend_addresses() {
    const std::lock_guard guard(lock);
    friend_infos_refreshed = false;
}

// Finds or appends the friend, then reports it to the current observer once per call. An address
// already in the list is reported too, since the observer wants everyone the server named, not
// just newcomers.
void midman_inet::add_friend_address(saddress address) {
    if (address.family == epoc::socket::family_inet) {
        address = mapped_ipv6(address);
    }
    const std::lock_guard guard(lock);
    std::size_t index = 0;
    while (index < friends.size() && !same_saddress(friends[index].address, address)) {
        index++;
    }
    if (index == friends.size()) {
        // The server's player lists are outside input: the list stops where LAN discovery's does.
        if (friends.size() >= max_configured_friends) {
            return;
        }
        friend_info added;
        added.address = address;
        friends.push_back(added);
    }
    friend_info &known = friends[index];
    if (current_stranger_call_observer && !known.reported) {
        // The observer is called with the lock held and gets the friend's index, which stays valid
        // because entries are never moved.
        current_stranger_call_observer->on_stranger_call(known.address, static_cast<std::uint32_t>(index));
        known.reported = true;
    }
}

std::vector<midman_inet::friend_info> midman_inet::friends_snapshot() {
    const std::lock_guard guard(lock);
    return friends;
}

void midman_inet::mark_friend_addresses_known() {
    const std::lock_guard guard(lock);
    friend_infos_refreshed = true;
}

void midman_inet::set_device_name(const std::u16string &name) {
    const std::lock_guard guard(lock);
    device_name = name;
}

std::u16string midman_inet::current_device_name() {
    const std::lock_guard guard(lock);
    return device_name;
}

bool midman_inet::refreshed() {
    const std::lock_guard guard(lock);
    return friend_infos_refreshed;
}

std::uint32_t midman_inet::call_attempts() {
    const std::lock_guard guard(lock);
    return stranger_call_attempts;
}

// Ports.

std::uint32_t midman_inet::get_real_port(std::uint16_t port) const {
    if (discovery_mode == 0 || !valid_port(port)) {
        return 0;
    }
    // Guest ports count from 1: with an offset of 15000, port 1 is 15000 and port 3 is 15002.
    return port_offset + port - 1;
}

bool midman_inet::check_port(std::uint16_t port) const {
    if (!valid_port(port)) {
        LOG_ERROR(service_bluetooth, "Port {} is out of allowed range!", port);
        return false;
    }
    return true;
}

// Marks the lowest free port as used but gives it no reference; claim_port adds that. The search
// starts at first_allocated_port, leaving lower numbers to those who ask for them by name. A
// result of 0 means none is free.
std::uint16_t midman_inet::allocate_port() {
    for (std::uint16_t port = first_allocated_port; port <= bluetooth_port_count; port++) {
        if (!ports_used[port - 1]) {
            ports_used[port - 1] = true;
            return port;
        }
    }
    return 0;
}

void midman_inet::claim_port(std::uint16_t port) {
    if (!check_port(port)) {
        return;
    }
    // The mapping is made on the first claim only, and the flag remembers it so that release_port
    // removes exactly what was added.
    if (should_map_ports() && !port_upnp_mapped[port - 1]) {
        common::upnp::add_port_mapping(static_cast<std::uint16_t>(port_offset + port - 1), false);
        port_upnp_mapped[port - 1] = true;
    }
    // A port that another socket holds already gains a reference: it stays taken (and mapped)
    // until the last of them lets it go.
    ports_used[port - 1] = true;
    port_references[port - 1]++;
}

void midman_inet::add_port_reference(std::uint16_t port) {
    if (check_port(port)) {
        port_references[port - 1]++;
    }
}

void midman_inet::release_port(std::uint16_t port) {
    if (!check_port(port) || !ports_used[port - 1]) {
        return;
    }
    if (port_references[port - 1] > 0) {
        port_references[port - 1]--;
    }
    // After two claims the first release leaves one reference and the port stays taken; the second
    // frees it. A port that was allocated but never claimed has no reference and is freed by a
    // single release.
    if (port_references[port - 1] == 0) {
        if (port_upnp_mapped[port - 1]) {
            common::upnp::remove_port_mapping(static_cast<std::uint16_t>(port_offset + port - 1), false);
            port_upnp_mapped[port - 1] = false;
        }
        ports_used[port - 1] = false;
    }
}

bool midman_inet::should_map_ports() const {
    // Only a server reached over IPv4 calls for mappings. Its family is known only after the name
    // lookup, so until then this is false in mode 3 as well.
    return upnp_enabled && discovery_mode == 3 && central_server_family == epoc::socket::family_inet;
}

// Calls for strangers.

void midman_inet::add_stranger_call_observer(inet_stranger_call_observer *observer) {
    if (discovery_mode == 0) {
        return;
    }
    const std::lock_guard guard(lock);
    for (friend_info &known : friends) {
        // Clearing the marks lets friends who were reported in an earlier call be reported again
        // in this one.
        known.reported = false;
    }
    stranger_call_attempts = 0;
    // One observer is served at a time. The others wait in order of arrival until
    // next_observer_locked takes them from the front.
    if (!current_stranger_call_observer && queued_stranger_call_observers.empty()) {
        current_stranger_call_observer = observer;
        send_call_for_strangers();
    } else {
        queued_stranger_call_observers.push_back(observer);
    }
}

// Ends the current call and starts the one of the next waiting observer. The caller must hold the
// lock. With an empty queue the current observer stays null, and the timer stops itself at its
// next tick.
void midman_inet::next_observer_locked() {
    current_stranger_call_observer = nullptr;
    if (queued_stranger_call_observers.empty()) {
        return;
    }
    current_stranger_call_observer = queued_stranger_call_observers.front();
    queued_stranger_call_observers.erase(queued_stranger_call_observers.begin());
    stranger_call_attempts = 0;
    // Its own call: what the previous observer was told is not reported to it as done.
    for (friend_info &known : friends) {
        known.reported = false;
    }
    send_call_for_strangers();
}

void midman_inet::remove_stranger_call_observer(inet_stranger_call_observer *observer) {
    if (discovery_mode == 0) {
        return;
    }
    const std::lock_guard guard(lock);
    // Removing the observer being served starts the next one's call at once; removing a waiting
    // one just takes it out of the queue.
    if (current_stranger_call_observer == observer) {
        next_observer_locked();
        return;
    }
    auto &queue = queued_stranger_call_observers;
    if (const auto found = std::find(queue.begin(), queue.end(), observer); found != queue.end()) {
        queue.erase(found);
    }
}

// Posts the task that makes one attempt. Callers hold the lock and the task takes it itself, so
// the work has to be posted and not done here.
void midman_inet::send_call_for_strangers() {
    // Runs with the lock held, so the task is made once.
    if (!send_call_task) {
        send_call_task = std::make_shared<libuv::task>([this] {
            if (discovery_mode == 2) {
                bool first = false;
                {
                    const std::lock_guard guard(lock);
                    // Only the first attempt of a call starts the discovery and the timer. Later
                    // ones come from that repeating timer and just read the peers found so far.
                    first = stranger_call_attempts == 0;
                }
                if (first && lan_discovery) {
                    lan_discovery->start();
                }
                run_lan_discovery();
                if (first) {
                    reset_friend_timeout_timer();
                }
                return;
            }
            if (discovery_mode == 3 && server_connection) {
                // The message is the single byte 4. Its answer is the player list with opcode 5,
                // which handle_matching_server_reply reads.
                if (const int result = write_to_matching_server({4}); result < 0) {
                    LOG_ERROR(service_bluetooth, "Fail to ask the matching server for its players! Libuv's error code {}",
                        result);
                }
            }
            reset_friend_timeout_timer();
        });
    }
    looper->post_task(send_call_task);
}

// Starts the waiting period anew, through the loop's queue. LAN attempts follow each other every
// 400 ms; the other modes wait 2000 ms for their one attempt.
void midman_inet::reset_friend_timeout_timer() {
    // Event-loop thread only.
    if (!timer_reset_task) {
        timer_reset_task = std::make_shared<libuv::task>([this] {
            if (!friend_timeout_timer) {
                return;
            }
            // The period is read when the task runs. The destructor closes the timer, so the task
            // tests for it first.
            const std::uint64_t period = discovery_mode == 2 ? 400 : 2000;
            uv_timer_stop(friend_timeout_timer);
            uv_timer_start(
                friend_timeout_timer,
                [](uv_timer_t *timer) {
                    if (auto *self = static_cast<midman_inet *>(timer->data)) {
                        self->handle_stranger_call_timeout();
                    }
                },
                period, period);
        });
    }
    looper->post_task(timer_reset_task);
}

// Counts an attempt and decides whether the call goes on. It runs from the timer and also directly
// after a player list has been handled, so in mode 3 an answer ends the call without waiting for
// the period.
void midman_inet::handle_stranger_call_timeout() {
    const std::lock_guard guard(lock);
    stranger_call_attempts++;
    if (!current_stranger_call_observer) {
        if (friend_timeout_timer) {
            uv_timer_stop(friend_timeout_timer);
        }
        return;
    }
    // On the LAN, ticks 1 to 5 look again and the sixth ends the call, about 2.4 seconds after the
    // start. Other modes fail this test at the first tick.
    if (stranger_call_attempts <= 5 && discovery_mode == 2) {
        send_call_for_strangers();
        return;
    }
    if (friend_timeout_timer) {
        uv_timer_stop(friend_timeout_timer);
    }
    // The observer is told before next_observer_locked replaces the pointer. The lock is held
    // during the call, so the observer must not use a method that takes it.
    current_stranger_call_observer->on_no_more_strangers();
    next_observer_locked();
}

// LAN discovery.

void midman_inet::setup_lan_discovery() {
    if (!make_lan_discovery) {
        return;
    }
    std::unique_ptr<lan_peer_source> made =
        make_lan_discovery(own_device_address, password, static_cast<std::uint16_t>(queries_port), [this] {
            run_lan_discovery();
        });
    // The old discovery goes only once the new one is in place.
    std::swap(lan_discovery, made);
    made.reset();
}

// Brings the friend list in line with the peers now known on the LAN. It first frees the entries
// of those who left, then updates or adds the rest, so a newcomer can take a slot freed in the
// same pass. With A, B, C listed, B gone and D new, D gets index 1 and C keeps index 2.
void midman_inet::run_lan_discovery() {
    if (!lan_discovery) {
        return;
    }
    std::vector<friend_info> peers;
    // The peers are collected before the lock is taken, so the discovery is never called with it
    // held here.
    for (const lan_peer &peer : lan_discovery->peers()) {
        friend_info entry;
        entry.address = mapped_ipv6(peer.address);
        std::memcpy(entry.virtual_address.data(), peer.device_record.data(), entry.virtual_address.size());
        peers.push_back(entry);
    }

    const std::lock_guard guard(lock);
    // Whoever the discovery no longer knows leaves the list; the entry stays, free.
    for (friend_info &known : friends) {
        if (is_empty(known)) {
            continue;
        }
        // Both socket and device address have to match. A peer that comes back on the same socket
        // with another device address is freed here and then entered as new.
        const bool still_there = std::any_of(peers.begin(), peers.end(), [&](const friend_info &peer) {
            return same_saddress(peer.address, known.address) && peer.virtual_address == known.virtual_address;
        });
        if (!still_there) {
            device_address_index.erase(known.virtual_address);
            known.address.family = 0;
        }
    }
    for (const friend_info &peer : peers) {
        std::size_t slot = 0;
        // A freed entry has family 0 and so never equals a peer's address, even though its other
        // bytes are still there.
        while (slot < friends.size() && !same_saddress(friends[slot].address, peer.address)) {
            slot++;
        }
        if (slot == friends.size()) {
            slot = 0;
            while (slot < friends.size() && !is_empty(friends[slot])) {
                slot++;
            }
            if (slot == friends.size()) {
                if (friends.size() >= max_configured_friends) {
                    break;
                }
                friends.emplace_back();
            }
            // The whole entry is replaced, so the reported mark of the slot's former holder does
            // not carry over to the new peer.
            friends[slot] = peer;
        } else {
            // The same peer keeps whether it was announced; its address may have changed.
            friends[slot].virtual_address = peer.virtual_address;
        }
        device_address_index[peer.virtual_address] = static_cast<std::uint32_t>(slot);
        if (current_stranger_call_observer && !friends[slot].reported) {
            friends[slot].reported = true;
            current_stranger_call_observer->on_stranger_call(friends[slot].address, static_cast<std::uint32_t>(slot));
        }
    }
    // Each peer came with its device address, so no lookup needs to ask the friends for it.
    friend_infos_refreshed = true;
}

// The matching-server client.

struct matching_resolve {
    // The request is the first member, which lets the callback turn the request pointer back into
    // this structure.
    uv_getaddrinfo_t request{};
    midman_inet *owner = nullptr;
};

// Starts the lookup of the matching server; the connection follows in the callback. The request
// lives on the heap with a pointer to its owner, so it can outlast this object: once the owner is
// cleared, the callback only frees what it holds.
void midman_inet::setup_proxy_server_discovery(const std::string &host_name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    cancel_matching_resolve();
    // The name server may be slow: libuv asks it on a worker thread and the loop goes on.
    auto *resolve = new matching_resolve;
    resolve->owner = this;
    pending_resolve = resolve;
    const int result = uv_getaddrinfo(
        looper->get_loop(), &resolve->request,
        [](uv_getaddrinfo_t *request, int status, addrinfo *results) {
            auto *done = reinterpret_cast<matching_resolve *>(request);
            midman_inet *self = done->owner;
            delete done;
            if (self) {
                self->pending_resolve = nullptr;
                if (status < 0 || !results) {
                    LOG_ERROR(service_bluetooth, "Can't resolve central server address for discovery!");
                } else {
                    self->connect_matching_server(results);
                }
            }
            if (results) {
                uv_freeaddrinfo(results);
            }
        },
        host_name.c_str(), nullptr, &hints);
    if (result < 0) {
        // When the lookup fails to start libuv makes no callback, so the request is freed here.
        pending_resolve = nullptr;
        delete resolve;
        LOG_ERROR(service_bluetooth, "Can't resolve central server address for discovery!");
    }
}

void midman_inet::cancel_matching_resolve() {
    if (pending_resolve) {
        // The callback still comes (cancelled or not) and finds no owner.
        pending_resolve->owner = nullptr;
        // A lookup already running on a worker cannot be cancelled, and this call then fails. The
        // cleared owner covers that case, and the callback frees the request in both.
        uv_cancel(reinterpret_cast<uv_req_t *>(&pending_resolve->request));
        pending_resolve = nullptr;
    }
}

void midman_inet::connect_matching_server(const addrinfo *results) {
    const addrinfo *chosen = results;
    // Takes the first genuine IPv6 address, passing over mapped IPv4 ones; without any, the first
    // result stays chosen. The choice matters beyond the connection, because should_map_ports goes
    // by the family.
    for (const addrinfo *a = results; a; a = a->ai_next) {
        if (a->ai_family == AF_INET6 && !(a->ai_flags & AI_V4MAPPED) &&
            !IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6 *>(a->ai_addr)->sin6_addr)) {
            chosen = a;
            break;
        }
    }
    sockaddr_storage target{};
    std::memcpy(&target, chosen->ai_addr, std::min<std::size_t>(chosen->ai_addrlen, sizeof(target)));
    sockaddr_storage any{};
    if (target.ss_family == AF_INET6) {
        // The lookup was made without a service name, so the port has to be filled in here, in
        // network byte order.
        reinterpret_cast<sockaddr_in6 *>(&target)->sin6_port = htons(matching_server_port);
        uv_ip6_addr("::", 0, reinterpret_cast<sockaddr_in6 *>(&any));
    } else {
        reinterpret_cast<sockaddr_in *>(&target)->sin_port = htons(matching_server_port);
        uv_ip4_addr("0.0.0.0", 0, reinterpret_cast<sockaddr_in *>(&any));
    }
    epoc::internet::host_sockaddr_to_guest(reinterpret_cast<const sockaddr *>(&target), central_server_address);
    central_server_family = central_server_address.family;
    // This is the mapping that setup_discovery_sockets put off until the family was known. The
    // mark is cleared either way, so a later set-up does not repeat it.
    if (map_queries_port_when_resolved && should_map_ports()) {
        common::upnp::add_port_mapping(static_cast<std::uint16_t>(queries_port), true);
    }
    map_queries_port_when_resolved = false;

    // A connection from an earlier set-up is closed first, which also empties the receive buffer,
    // so old bytes are not joined to the new stream.
    close_matching_connection();
    server_connection = reinterpret_cast<uv_tcp_t *>(libuv::allocate_handle(UV_TCP));
    uv_tcp_init(looper->get_loop(), server_connection);
    server_connection->data = this;
    uv_tcp_bind(server_connection, reinterpret_cast<const sockaddr *>(&any), 0);
    // The stage tells on_matching_error which step failed, so it is set before the step is tried.
    matching_stage = matching_connecting;
    auto *connect = new uv_connect_t{};
    const int result = uv_tcp_connect(connect, server_connection, reinterpret_cast<const sockaddr *>(&target),
        [](uv_connect_t *request, int status) {
            uv_stream_t *stream = request->handle;
            delete request;
            auto *self = static_cast<midman_inet *>(stream->data);
            if (!self) {
                return;
            }
            if (status < 0) {
                self->on_matching_error(status);
                return;
            }
            uv_read_start(
                stream,
                [](uv_handle_t *handle, std::size_t, uv_buf_t *buf) {
                    auto *owner = static_cast<midman_inet *>(handle->data);
                    *buf = owner ? uv_buf_init(owner->server_read_buffer.data(),
                                       static_cast<unsigned>(owner->server_read_buffer.size()))
                                 : uv_buf_init(nullptr, 0);
                },
                on_server_read);
            // The login goes out once reading has begun, so the server's answer finds a reader.
            self->send_login();
        });
    if (result < 0) {
        // A connect that fails at once makes no callback, so the request is freed here.
        delete connect;
        LOG_ERROR(service_bluetooth, "Fail to connect to central Bluetooth Netplay server! Libuv's error code {}", result);
    }
}

void midman_inet::on_matching_error(std::int64_t code) {
    switch (matching_stage) {
    case matching_connecting:
        LOG_ERROR(service_bluetooth, "Error on the central Bluetooth Netplay server socket! Libuv error code={}", code);
        break;
    case matching_logged_in:
        LOG_ERROR(service_bluetooth, "Fail to send login request to server! Libuv's error code {}", code);
        break;
    case matching_logged_out:
        LOG_ERROR(service_bluetooth, "Fail to send logout request to server! Libuv's error code {}", code);
        break;
    }
}

void midman_inet::on_server_read(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf) {
    auto *self = static_cast<midman_inet *>(stream->data);
    if (!self) {
        return;
    }
    if (nread < 0) {
        // The client does not reconnect: the server is gone until the next set-up.
        if (nread != UV_EOF) {
            self->on_matching_error(nread);
        }
        // Only the reading stops. The handle stays until close_matching_connection, so
        // server_connection is not null merely because the server has gone.
        uv_read_stop(stream);
        return;
    }
    self->handle_matching_server_reply(reinterpret_cast<const std::uint8_t *>(buf->base),
        static_cast<std::size_t>(nread));
}

// Sends one message and reports a failed write before passing the result to the caller's callback.
// A negative return means the message was not accepted, and with UV_ENOBUFS the connection is
// closed too, so server_connection may be null afterwards.
int midman_inet::write_to_matching_server(std::vector<std::uint8_t> bytes, libuv::write_done done) {
    auto *stream = reinterpret_cast<uv_stream_t *>(server_connection);
    const int result = libuv::write_bounded(stream, std::move(bytes),
        [done = std::move(done)](uv_stream_t *written, int status) {
            auto *self = static_cast<midman_inet *>(written->data);
            // Writes cancelled by closing the connection are expected and not logged.
            if (self && status < 0 && status != UV_ECANCELED) {
                self->on_matching_error(status);
            }
            if (done) {
                done(written, status);
            }
        });
    if (result == UV_ENOBUFS) {
        // A server that reads nothing would have every later message wait for it too.
        LOG_ERROR(service_bluetooth, "The matching server reads nothing: its connection is closed with {} bytes unsent",
            libuv::unsent_bytes(stream));
        close_matching_connection();
    }
    return result;
}

std::size_t midman_inet::matching_unsent() const {
    return server_connection ? libuv::unsent_bytes(reinterpret_cast<const uv_stream_t *>(server_connection)) : 0;
}

void midman_inet::close_matching_connection() {
    if (server_connection) {
        uv_read_stop(reinterpret_cast<uv_stream_t *>(server_connection));
        close_handle(server_connection);
    }
    // A half-received message cannot be completed by another connection, and an answer still owed
    // went with the old one.
    server_receive_buffer.clear();
    keep_alive_owed = false;
}

void midman_inet::answer_keep_alive() {
    // One answer that waits unsent says all that more of them would: the pings that come
    // meanwhile are not answered, so a server that pings and never reads queues nothing more.
    if (keep_alive_owed || !server_connection) {
        return;
    }
    // With the unsent bytes at their limit no answer is tried, because a refusal with UV_ENOBUFS
    // would close the connection.
    if (libuv::unsent_bytes(reinterpret_cast<uv_stream_t *>(server_connection)) >= libuv::max_unsent_bytes) {
        return;
    }
    const int result = write_to_matching_server(
        {11, static_cast<std::uint8_t>(queries_port >> 8), static_cast<std::uint8_t>(queries_port & 0xFF)},
        [](uv_stream_t *written, int) {
            if (auto *self = static_cast<midman_inet *>(written->data)) {
                self->keep_alive_owed = false;
            }
        });
    // Only a result of 1 marks an answer as outstanding; the callback above clears the mark when
    // that write ends.
    keep_alive_owed = result == 1;
}

void midman_inet::send_login() {
    if (!server_connection) {
        return;
    }
    // The room goes as it stands: the server groups players by comparing it. It is never logged.
    // A longer one than its length byte tells would reach the server as a shorter room followed
    // by bytes it reads as requests: no login goes, and the connection closes.
    if (password.size() > max_room_name_size) {
        LOG_ERROR(service_bluetooth, "The netplay room name is {} bytes, more than the {} the matching server takes: "
            "not logged in", password.size(), max_room_name_size);
        close_matching_connection();
        return;
    }
    // Opcode 9, the length in one byte, then the room: "abc" goes as 9, 3, 'a', 'b', 'c'.
    std::vector<std::uint8_t> message{9, static_cast<std::uint8_t>(password.size())};
    message.insert(message.end(), password.begin(), password.end());
    matching_stage = matching_logged_in;
    if (const int result = write_to_matching_server(std::move(message)); result < 0) {
        on_matching_error(result);
    }
}

void midman_inet::send_logout() {
    if (!server_connection) {
        return;
    }
    matching_stage = matching_logged_out;
    if (const int result = write_to_matching_server({10}); result < 0) {
        on_matching_error(result);
    }
}

// Splits the server's byte stream into messages. TCP may cut a message anywhere, so new bytes join
// those left from the last read, and an incomplete message waits in the buffer for the rest. Two
// messages are known: 11, a ping of two bytes, and 5, a player list with a count and entries of
// varying size.
void midman_inet::handle_matching_server_reply(const std::uint8_t *data, std::size_t length) {
    if (!data || length == 0) {
        return;
    }
    std::vector<std::uint8_t> &buffer = server_receive_buffer;
    buffer.insert(buffer.end(), data, data + length);
    // The limit covers waiting and new bytes together, which keeps a list that never completes
    // from growing the buffer without end. The connection stays open.
    if (buffer.size() > max_matching_reply_size) {
        LOG_ERROR(service_bluetooth, "Matching server sent an oversized reply");
        buffer.clear();
        return;
    }
    std::size_t start = 0;
    // Parsed messages leave the front of the buffer together, once nothing more can be parsed.
    const auto keep_rest = [&] { buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start)); };
    while (buffer.size() - start >= 2) {
        const std::uint8_t opcode = buffer[start];
        if (opcode == 11) {
            // The second byte of a ping tells whether an answer is wanted; zero means none.
            if (buffer[start + 1] != 0) {
                answer_keep_alive();
            }
            start += 2;
            continue;
        }
        if (opcode != 5) {
            LOG_ERROR(service_bluetooth, "Matching server sent unknown opcode {}", opcode);
            // The length of an unknown message is unknown too, so there is no way to find where
            // the next one starts, and all buffered bytes go.
            buffer.clear();
            return;
        }
        // The whole list is measured before any entry is used; otherwise a list arriving in two
        // parts would have its first entries handled twice.
        const std::uint8_t count = buffer[start + 1];
        std::size_t end = start + 2;
        for (std::uint8_t i = 0; i < count; i++) {
            if (end >= buffer.size()) {
                keep_rest();
                return;
            }
            const std::uint8_t type = buffer[end];
            if (type > 3) {
                LOG_ERROR(service_bluetooth, "Player list from the matching server has invalid address type {}", type);
                buffer.clear();
                return;
            }
            static constexpr std::size_t entry_size[] = {17, 5, 7, 19};
            // Two entries of types 1 and 2 end at 2 + 5 + 7 = 14. With 10 bytes present the second
            // runs past the buffer, so the message is kept and measured again at the next read.
            end += entry_size[type];
            if (end > buffer.size()) {
                keep_rest();
                return;
            }
        }
        bool observed = false;
        {
            const std::lock_guard guard(lock);
            // The lock covers only this look, since adding friends and ending the call below each
            // take it again. With nobody observing, the list is skipped unread.
            observed = current_stranger_call_observer != nullptr;
        }
        if (observed) {
            if (friend_timeout_timer) {
                // The answer has come, so the waiting period must not end the call a second time.
                uv_timer_stop(friend_timeout_timer);
            }
            std::size_t position = start + 2;
            for (std::uint8_t i = 0; i < count; i++) {
                // The end of this list is passed as the length, so an entry cannot reach into the
                // message behind it.
                handle_player_list(buffer.data(), end, position);
            }
        }
        start = end;
        if (observed) {
            // Ends this observer's call and starts the next one's, which sends a request of its
            // own. The lists still in the buffer are then handled for that observer.
            handle_stranger_call_timeout();
        }
    }
    // Reached with at most one byte left, an opcode whose second byte has not come yet.
    keep_rest();
}

}  // namespace ulmaro::epoc::bt
