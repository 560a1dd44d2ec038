/*
 * Runs the network side of LAN discovery on one UDP socket and one timer. bind_socket opens both,
 * announces this device and asks for peers; from then on datagrams go from on_receive through
 * handle_message either to the cache or to respond, and the timer drives the cache's sweep.
 * Outgoing messages are built per interface and sent at once, without a queue. Two flags steer
 * everything: `not_discoverable` silences announcements and answers but leaves the search working,
 * and `failed` hides the peers until the next start builds the socket anew.
 */
#include "services/bluetooth/protocols/mdns_discovery.h"

#include <array>
#include <algorithm>
#include <cerrno>

#include <netinet/in.h>

#include "common/log.h"
#include "looper/looper.h"
#include "services/bluetooth/protocols/mdns_cache.h"
#include "services/bluetooth/protocols/mdns_discovery_impl.h"

namespace ulmaro::epoc::bt {

using namespace mdns;

namespace {

// Seconds, as the TTLs in the records are; the tick times below are milliseconds. The short TTL
// goes to askers that do not send from the mDNS port.
constexpr std::uint32_t announce_ttl = 120;
constexpr std::uint32_t legacy_ttl = 10;
constexpr std::uint64_t first_tick_ms = 1000;
constexpr std::uint64_t tick_ms = 10000;

// Takes the address in network byte order, as the interface list holds it.
std::string dotted(std::uint32_t address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    uv_ip4_name(&in, text, sizeof(text));
    return text;
}

void log_failure(const char *what, int error) {
    LOG_ERROR(service_bluetooth, "mDNS {} failed: {}", what, uv_strerror(error));
}

}  // namespace

// A failed lookup gives an empty list, which bind_socket and start both treat as a failure of the
// discovery.
std::vector<interface_address> get_interface_addresses() {
    std::vector<interface_address> result;
    uv_interface_address_t *list = nullptr;
    int count = 0;
    if (uv_interface_addresses(&list, &count) != 0) {
        return result;
    }
    for (int i = 0; i < count; i++) {
        const uv_interface_address_t &entry = list[i];
        if (entry.is_internal || entry.address.address4.sin_family != AF_INET) {
            continue;
        }
        const interface_address found{entry.address.address4.sin_addr.s_addr, entry.netmask.netmask4.sin_addr.s_addr};
        // An address listed twice would have every message sent twice.
        const bool seen = std::any_of(result.begin(), result.end(),
            [&](const interface_address &known) { return known.address == found.address; });
        if (!seen) {
            result.push_back(found);
        }
    }
    uv_free_interface_addresses(list, count);
    return result;
}

// The cache holds a reference to `names`, so `names` must stay declared before it. The lambdas
// capture `this` and look at `clock` on each call, so a clock set after construction takes effect.
// No socket is opened here; bind_socket does that.
mdns_discovery::impl::impl(const device_address &address, const std::string &room, std::uint16_t port,
    std::function<void()> on_change, uv_loop_t *loop)
    : loop(loop ? loop : libuv::default_looper->get_loop())
    , names(make_local_names(address, room, port))
    , on_change(std::move(on_change))
    , cache(names, [this] { return clock ? clock() : uv_now(this->loop); },
          [this](const std::vector<question> &questions) { query(questions); }, [this] { this->on_change(); }) {}

mdns_discovery::impl::~impl() {
    // The goodbye needs the open socket, so it comes before the close. A TTL of 0 makes receivers
    // drop the instance, and the send is immediate, so nothing is left waiting on the closing
    // handle.
    if (socket && !failed && !not_discoverable) {
        announce(0);
    }
    close_handles();
}

// Clearing the pointers makes a second call harmless and turns later sends into no-ops.
void mdns_discovery::impl::close_handles() {
    if (timer) {
        uv_timer_stop(timer);
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(timer));
        timer = nullptr;
    }
    if (socket) {
        uv_udp_recv_stop(socket);
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(socket));
        socket = nullptr;
    }
}

bool mdns_discovery::impl::open_socket(unsigned port, unsigned flags, int &error) {
    socket = reinterpret_cast<uv_udp_t *>(libuv::allocate_handle(UV_UDP));
    error = uv_udp_init(loop, socket);
    if (error != 0) {
        // A handle that was never initialised is unknown to the loop and is freed directly. After
        // uv_udp_init it has to go through a close, as in the bind failure below.
        libuv::free_handle(reinterpret_cast<uv_handle_t *>(socket));
        socket = nullptr;
        return false;
    }
    socket->data = this;
    sockaddr_in any{};
    uv_ip4_addr("0.0.0.0", static_cast<int>(port), &any);
    error = uv_udp_bind(socket, reinterpret_cast<const sockaddr *>(&any), flags);
    if (error != 0) {
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(socket));
        socket = nullptr;
        return false;
    }
    return true;
}

// Results are ignored: an interface that cannot join does not stop the others, and one that has
// already joined just reports an error and stays joined.
void mdns_discovery::impl::join_group() {
    for (const interface_address &interface : interfaces) {
        uv_udp_set_membership(socket, group_address, dotted(interface.address).c_str(), UV_JOIN_GROUP);
    }
}

// Expects no open handles, as it overwrites the pointers; start closes the old ones first. Each
// failure leaves `failed` set for the next start to act on.
void mdns_discovery::impl::bind_socket() {
    first_tick_done = false;
    not_discoverable = false;
    failed = false;
    interfaces = get_interface_addresses();
    if (interfaces.empty()) {
        log_failure("interface lookup", UV_ENETDOWN);
        failed = true;
        return;
    }
    int error = 0;
    // Address reuse lets this socket share the port with another mDNS responder on the host.
    if (!open_socket(mdns_port, UV_UDP_REUSEADDR, error)) {
        LOG_WARN(service_bluetooth, "mDNS can't bind port {} ({}), this device won't be discoverable", mdns_port,
            uv_strerror(error));
        not_discoverable = true;
        // With any free port the device can still search: responders answer a query from a port
        // other than 5353 straight to its sender.
        if (!open_socket(0, 0, error)) {
            log_failure("bind", error);
            failed = true;
            return;
        }
    }
    uv_udp_set_multicast_ttl(socket, 255);
    // Looped datagrams reach other programs on this host. They also bring back our own
    // announcements, which the cache refuses by instance name.
    uv_udp_set_multicast_loop(socket, 1);
    join_group();
    error = uv_udp_recv_start(socket, on_alloc, on_receive);
    if (error != 0) {
        log_failure("receive start", error);
        failed = true;
        return;
    }
    // Made last, so the timer runs only when the socket is receiving.
    timer = reinterpret_cast<uv_timer_t *>(libuv::allocate_handle(UV_TIMER));
    uv_timer_init(loop, timer);
    timer->data = this;
    uv_timer_start(timer, on_timer, first_tick_ms, tick_ms);
    if (!not_discoverable) {
        announce(announce_ttl);
    }
    query({{names.service_name, type_ptr}});
}

void mdns_discovery::impl::start() {
    if (failed) {
        close_handles();
        // Peers learned before the failure may be long gone, and no sweep has to have run since.
        cache.clear();
        bind_socket();
        return;
    }
    std::vector<interface_address> found = get_interface_addresses();
    if (found.empty()) {
        log_failure("interface lookup", UV_ENETDOWN);
        failed = true;
        return;
    }
    // Compared position by position, so a mere change of order also counts; it costs one extra
    // announcement.
    const bool same = found.size() == interfaces.size() &&
        std::equal(found.begin(), found.end(), interfaces.begin(),
            [](const interface_address &a, const interface_address &b) { return a.address == b.address; });
    if (!same) {
        interfaces = std::move(found);
        // Needed for the new addresses, since membership is held per interface.
        join_group();
        if (!not_discoverable) {
            announce(announce_ttl);
        }
    }
    query({{names.service_name, type_ptr}});
}

// The builder runs for each interface because a response depends on the interface it leaves by.
void mdns_discovery::impl::send_on_all_interfaces(
    const std::function<std::vector<std::uint8_t>(const interface_address &)> &builder) {
    if (!socket) {
        return;
    }
    sockaddr_in group{};
    uv_ip4_addr(group_address, mdns_port, &group);
    for (const interface_address &interface : interfaces) {
        // The outgoing interface is a setting of the whole socket, so it must be chosen right
        // before each send. An interface that has gone away is skipped and the rest are still
        // served.
        if (uv_udp_set_multicast_interface(socket, dotted(interface.address).c_str()) != 0) {
            continue;
        }
        std::vector<std::uint8_t> bytes = builder(interface);
        try_send(bytes, reinterpret_cast<const sockaddr *>(&group));
    }
}

void mdns_discovery::impl::try_send(std::vector<std::uint8_t> &bytes, const sockaddr *to) {
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(bytes.data()), static_cast<unsigned>(bytes.size()));
    // Sends now or not at all. A full socket buffer (UV_EAGAIN) drops the message without a log
    // line; other errors are only traced, and the callers are not told.
    const int result = uv_udp_try_send(socket, &buf, 1, to);
    if (result < 0 && result != UV_EAGAIN) {
        LOG_TRACE(service_bluetooth, "mDNS send failed: {}", uv_strerror(result));
    }
}

// The same message serves as announcement and goodbye; only the TTL differs, 0 meaning goodbye.
void mdns_discovery::impl::announce(std::uint32_t ttl) {
    send_on_all_interfaces([&](const interface_address &interface) {
        return build_response(names, 0, {}, ttl, false, interface);
    });
}

void mdns_discovery::impl::query(const std::vector<question> &questions) {
    // Built once, since a query is the same on every interface; an empty result means there is
    // nothing to send.
    const std::vector<std::uint8_t> bytes = build_query(questions);
    if (bytes.empty()) {
        return;
    }
    send_on_all_interfaces([&](const interface_address &) { return bytes; });
}

const interface_address *mdns_discovery::impl::interface_for(std::uint32_t sender) const {
    for (const interface_address &interface : interfaces) {
        if (((interface.address ^ sender) & interface.netmask) == 0) {
            return &interface;
        }
    }
    return nullptr;
}

// Chooses between three answers: multicast for an ordinary mDNS query, unicast when an mDNS sender
// asked for it, and a plain DNS reply for a sender on another port.
void mdns_discovery::impl::respond(std::uint16_t id, const std::vector<received_question> &questions,
    const sockaddr_in &sender, bool unicast_wanted) {
    const bool from_mdns_port = ntohs(sender.sin_port) == mdns_port;
    if (from_mdns_port && !unicast_wanted) {
        announce(announce_ttl);
        return;
    }
    // Only senders on one of our subnets get here, so the interface is theirs.
    const interface_address *interface = interface_for(sender.sin_addr.s_addr);
    if (!interface) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (from_mdns_port) {
        bytes = build_response(names, 0, {}, announce_ttl, false, *interface);
    } else {
        // A plain DNS client matches a reply by its id and question, so both are returned to it.
        std::vector<question> echoed;
        echoed.reserve(questions.size());
        for (const received_question &q : questions) {
            echoed.push_back(q.question);
        }
        bytes = build_response(names, id, echoed, legacy_ttl, true, *interface);
    }
    try_send(bytes, reinterpret_cast<const sockaddr *>(&sender));
}

void mdns_discovery::impl::handle_message(const std::uint8_t *data, std::size_t length, const sockaddr_in &sender) {
    // Link-local traffic only (RFC 6762, section 11): a sender that is on none of our subnets
    // is neither answered nor believed, and its datagram not even parsed. Otherwise anyone who
    // can reach port 5353 would learn the instance and its room digest, and could forge peers
    // for the guest to connect to.
    if (!interface_for(sender.sin_addr.s_addr)) {
        LOG_TRACE(service_bluetooth, "mDNS datagram from a sender outside the local subnets ignored");
        return;
    }
    const std::uint16_t sender_port = ntohs(sender.sin_port);
    // The port fills the low 16 bits under the address, so two programs on one host have separate
    // budgets.
    const std::uint64_t sender_key = (std::uint64_t{sender.sin_addr.s_addr} << 16) | sender_port;
    // Spent before parsing, so that a datagram over the budget costs no parse. The loop's
    // milliseconds are turned into microseconds.
    if (!sender_budgets.allow(sender_key, (clock ? clock() : uv_now(loop)) * 1000)) {
        return;
    }
    std::optional<parsed_message> message = parse_message(data, length, sender_port);
    if (!message) {
        return;
    }
    bool answer = false;
    bool unicast_wanted = false;
    for (const received_question &q : message->questions) {
        const std::uint16_t type = q.question.type;
        const std::string &name = q.question.name;
        const bool match = (name == names.service_name && (type == type_ptr || type == type_any)) ||
            (name == names.instance_name_lower && (type == type_srv || type == type_txt || type == type_any)) ||
            (name == names.host_name_lower && (type == type_a || type == type_any));
        if (match) {
            answer = true;
            // One matching question that wants unicast is enough to make the whole answer unicast.
            unicast_wanted |= q.unicast_response;
        }
    }
    // A response is never answered, even if it carries questions. It reaches the cache only when
    // sent from the mDNS port.
    if (message->header.is_response()) {
        if (sender_port == mdns_port) {
            cache.apply(message->records, data, std::min(length, receive_buffer_size));
        }
        return;
    }
    if (answer && !not_discoverable) {
        respond(message->header.id, message->questions, sender, unicast_wanted);
    }
}

// All reads share one buffer, which works because handle_message is done with the data before
// on_receive returns. A closing handle gets an empty buffer, and on_receive then ignores the call.
void mdns_discovery::impl::on_alloc(uv_handle_t *handle, std::size_t, uv_buf_t *buf) {
    auto *self = static_cast<impl *>(handle->data);
    *buf = self ? uv_buf_init(self->receive_buffer.data(), static_cast<unsigned>(self->receive_buffer.size()))
                : uv_buf_init(nullptr, 0);
}

void mdns_discovery::impl::on_receive(uv_udp_t *handle, ssize_t nread, const uv_buf_t *buf, const sockaddr *from,
    unsigned) {
    auto *self = static_cast<impl *>(handle->data);
    if (!self) {
        return;
    }
    if (nread < 0) {
        // These errors mean the socket itself is unusable, so receiving stops until start rebuilds
        // it. Other errors concern a single read and are passed over.
        if (nread == UV_ENOTCONN || nread == UV_ENOTSOCK || nread == UV_EPIPE || nread == UV_EBADF) {
            if (!self->failed) {
                log_failure("receive", static_cast<int>(nread));
            }
            self->failed = true;
            uv_udp_recv_stop(handle);
        }
        return;
    }
    // libuv also reports 0 bytes without a sender when there is nothing more to read.
    if (nread == 0 || !from || from->sa_family != AF_INET) {
        return;
    }
    self->handle_message(reinterpret_cast<const std::uint8_t *>(buf->base), static_cast<std::size_t>(nread),
        *reinterpret_cast<const sockaddr_in *>(from));
}

// The first tick, one second after binding, repeats the opening announcement and query. The sweeps
// begin with the second tick, at 11 seconds.
void mdns_discovery::impl::on_timer(uv_timer_t *handle) {
    auto *self = static_cast<impl *>(handle->data);
    if (!self) {
        return;
    }
    if (!self->first_tick_done) {
        self->first_tick_done = true;
        if (!self->not_discoverable) {
            self->announce(announce_ttl);
        }
        self->query({{self->names.service_name, type_ptr}});
        return;
    }
    self->cache.sweep();
}

std::vector<discovered_peer> mdns_discovery::impl::discovered_peers() const {
    // The cache may still hold peers after a failure, but nothing keeps them up to date.
    return failed ? std::vector<discovered_peer>{} : cache.discovered_peers();
}

mdns_discovery::mdns_discovery(const device_address &address, const std::string &room, std::uint16_t port,
    std::function<void()> on_change, uv_loop_t *loop)
    : pimpl(std::make_unique<impl>(address, room, port, std::move(on_change), loop)) {
    // A failure here does not throw: the object exists with no peers, and start tries again.
    pimpl->bind_socket();
}

// Defined here because unique_ptr needs the complete impl type to delete it.
mdns_discovery::~mdns_discovery() = default;

void mdns_discovery::start() {
    pimpl->start();
}

std::vector<discovered_peer> mdns_discovery::discovered_peers() const {
    return pimpl->discovered_peers();
}

}  // namespace ulmaro::epoc::bt
