/*
 * Turns guest Bluetooth socket calls into calls on a wrapped host socket, translating ports and
 * addresses and passing data through unchanged. A bind maps its port through the middle man and
 * claims it when the host reports success. A connect takes three steps: find the friend, ask that
 * peer for its host port, then connect the host socket. Late answers return through the shared
 * anchor and do nothing if the socket is gone. The bind and the connect each have one pending
 * slot, and a call that finds its slot taken is refused.
 */
#include "services/bluetooth/protocols/btinet_socket.h"

#include <cstring>
#include <mutex>
#include <thread>

#include <uv.h>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "services/bluetooth/protocols/btlink/btlink_inet.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/internet/protocols/inet_protocol.h"
#include "services/internet/protocols/inet_socket.h"

namespace ulmaro::epoc::bt {

using epoc::socket::saddress;

namespace {

constexpr std::uint32_t option_family_security = 0x2020;
constexpr std::uint32_t option_security_ignored = 0x997;

// How deep this thread is inside code that holds the kernel lock on behalf of a Bluetooth
// socket: a callback that runs at once inside such code must not take the lock again.
thread_local int kernel_lock_depth = 0;

// Raises the depth for one scope and lowers it on any way out. It is a counter so that marks can
// nest: leaving an inner scope takes 2 back to 1, and the thread still counts as holding the lock.
struct kernel_lock_mark {
    kernel_lock_mark() { ++kernel_lock_depth; }
    ~kernel_lock_mark() { --kernel_lock_depth; }
};

// Runs `body` on the socket behind the anchor, when it still lives, under the kernel lock
// (taken here unless this thread holds it already for a Bluetooth socket).
template <typename F>
void with_socket(const btinet_socket::anchor_type &a, F &&body) {
    // The depth is per thread, so a mark set on the emulator thread does not let the event-loop
    // thread skip the lock. Without a kernel there is no lock to take, and the body runs directly.
    if (kernel_lock_depth > 0 || !a.kernel.load()) {
        if (a.owner) {
            body(*a.owner);
        }
        return;
    }
    // Declared before the mark, so it is destroyed after it: the depth drops while the lock is
    // still held. A callback that runs at once inside `body` sees a depth above 0 and takes the
    // direct branch instead of locking twice.
    const btinet_socket::anchor_type::locked held = a.lock();
    const kernel_lock_mark mark;
    if (held.owner) {
        body(*held.owner);
    }
}

// Gives null for an empty socket as well as for one of another kind, so callers need a single
// test.
epoc::internet::inet_socket *as_inet(epoc::socket::socket *s) {
    return dynamic_cast<epoc::internet::inet_socket *>(s);
}

}  // namespace

btinet_socket::btinet_socket(btlink_inet_protocol *protocol, std::unique_ptr<epoc::socket::socket> real_socket)
    : real_socket(std::move(real_socket))
    , protocol(protocol)
    , anchor(std::make_shared<anchor_type>()) {
    asker = std::make_unique<asker_inet>(*protocol->midman, protocol->looper());
    anchor->owner = this;
    // With no TCP protocol the anchor gets a null kernel, which makes with_socket run its body
    // without locking.
    anchor->kernel = protocol->tcp_protocol ? protocol->tcp_protocol->kernel : nullptr;
    // The constructor parameter has the same name and is empty after the move, so the member must
    // be reached through `this`.
    if (auto *host = as_inet(this->real_socket.get())) {
        host->set_option_value(epoc::internet::option_no_delay, epoc::internet::option_family_tcp, 1);
        host->set_option_value(epoc::internet::option_reuse_address, epoc::internet::option_family_ip, 1);
    }
    // A blank or control socket has no host socket at this point and gets no hook.
    if (this->real_socket && midman().discovery_mode != 1) {
        install_accept_hook();
    }
}

btinet_socket::~btinet_socket() {
    // Kernel lock held: the loop's callbacks find the socket gone from here on.
    anchor->owner = nullptr;
    // With the owner cleared first, a bind or connect answer that arrives later cannot complete
    // these requests a second time.
    complete_held(bind_status, error_cancel);
    complete_held(connect_status, error_cancel);
    if (port != 0) {
        midman().release_port(port);
    }
    if (real_socket && midman().discovery_mode != 1) {
        remove_accept_hook();
    }
    asker.reset();
    real_socket.reset();
}

midman_inet &btinet_socket::midman() const {
    return *protocol->midman;
}

// Ends a stored request, or does nothing if the slot is empty, so callers such as the destructor
// and cancel_connect need not check first. While the kernel shuts down the request is dropped, not
// completed.
void btinet_socket::complete_held(epoc::notify_info &request, std::int32_t code) {
    if (request.empty()) {
        return;
    }
    if (kernel_system *kern = anchor->kernel.load(); kern && kern->is_shutting_down()) {
        request.drop_held();
        return;
    }
    request.complete_held(code);
}

void btinet_socket::install_accept_hook() {
    auto *host = as_inet(real_socket.get());
    if (!host) {
        return;
    }
    midman_inet *mm = protocol->midman;
    // Captures the middle man rather than this socket, so the hook body needs neither the anchor
    // nor a living socket.
    host->set_accept_hook([mm](void *handle) {
        auto *tcp = static_cast<uv_tcp_t *>(handle);
        sockaddr_storage peer{};
        int peer_length = sizeof(peer);
        const int got = uv_tcp_getpeername(tcp, reinterpret_cast<sockaddr *>(&peer), &peer_length);
        // Set before the early return below, so accepted connections get it in discovery mode 2 as
        // well.
        uv_tcp_nodelay(tcp, 1);
        if (mm->discovery_mode == 2 || got != 0) {
            return;
        }
        saddress stranger;
        epoc::internet::host_sockaddr_to_guest(reinterpret_cast<const sockaddr *>(&peer), stranger);
        // The connection's own port is replaced by the queries port, the one that questions are
        // sent to. A peer seen connecting from port 50123 is therefore recorded under
        // queries_port, not 50123.
        stranger.port = mm->queries_port;
        mm->add_stranger(stranger);
        mm->forget_friend_addresses();
    });
}

void btinet_socket::remove_accept_hook() {
    if (auto *host = as_inet(real_socket.get())) {
        host->set_accept_hook(nullptr);
    }
}

bool btinet_socket::set_option(std::uint32_t option_id, std::uint32_t option_family,
    const epoc::socket::guest_range &buffer, std::uint32_t size) {
    // This pair is reported as set without reading the buffer or reaching the base class; other
    // options go on to the base.
    if (option_family == option_family_security && option_id == option_security_ignored) {
        return true;
    }
    return socket::set_option(option_id, option_family, buffer, size);
}

void btinet_socket::ioctl(std::uint32_t command, epoc::notify_info request, const epoc::socket::guest_range &buffer,
    std::uint32_t length, std::uint32_t capacity, std::uint32_t level) {
    if (level == bt_ioctl_level_socket) {
        switch (command) {
        case 14:
            request.complete(buffer.answer_value(ioctl_value));
            return;
        case 15:
            // When the buffer yields no value, the previous one stays in place.
            if (const auto value = buffer.read_value<std::uint32_t>()) {
                ioctl_value = *value;
            }
            request.complete(error_none);
            return;
        case 25: {
            // Zeroed first, so bytes of the record that the device address does not fill reach the
            // guest as zeros. The address must fit in these 8 bytes.
            std::uint8_t record[8] = {};
            std::memcpy(record, midman().own_device_address.data(), midman().own_device_address.size());
            request.complete(buffer.answer(0, record, sizeof(record)));
            return;
        }
        case 26:
        case 27:
            request.complete(error_none);
            return;
        // Unknown commands leave the switch and meet the shared refusal at the end of the method.
        default:
            break;
        }
    } else if (level == bt_ioctl_level_link_manager && command == 0) {
        LOG_WARN(service_bluetooth, "Disconnecting all ACL at specfic address not yet implemented! Stubbing it.");
        request.complete(error_none);
        return;
    }
    // The guest is told at once: nothing would ever complete it, and a cancel has nothing to end.
    LOG_WARN(service_bluetooth, "Unhandled IOCTL command for base bluetooth socket (group={}, command={})", level,
        command);
    (void)length;
    (void)capacity;
    request.complete(error_not_supported);
}

void btinet_socket::bind(const saddress &address, epoc::notify_info request) {
    // Port 0 passes this check and means that a free port is picked below; 60 is the last port
    // accepted and 61 is refused.
    if (address.port > max_bluetooth_port) {
        LOG_ERROR(service_bluetooth, "Bluetooth bind port is only allowed to be from 1 to 60!");
        request.complete(error_argument);
        return;
    }
    if (address.family != 0 && address.family != epoc::socket::family_bluetooth) {
        LOG_ERROR(service_bluetooth, "Address to bind is not a Bluetooth family address!");
        request.complete(error_argument);
        return;
    }
    if (!real_socket) {
        request.complete(error_not_supported);
        return;
    }
    // The slot holds a single request, so a second bind before the host has answered the first is
    // turned away and the first is left untouched.
    if (!bind_status.empty()) {
        request.complete(error_in_use);
        return;
    }
    std::uint16_t bt_port = static_cast<std::uint16_t>(address.port);
    if (bt_port == 0) {
        bt_port = midman().allocate_port();
        if (bt_port == 0) {
            LOG_ERROR(service_bluetooth, "Bluetooth ports have ran out. Can't bind!");
            request.complete(error_eof);
            return;
        }
    }
    // A port bound before is given back first: the socket holds one port at a time.
    if (port != 0 && port != bt_port) {
        midman().release_port(port);
    }
    // A socket bound again to its own port keeps the one reference it has.
    const bool held_before = port == bt_port;
    const bool allocated = address.port == 0;
    saddress host{epoc::socket::family_inet6, 0, {}};
    const std::uint32_t host_port = midman().get_real_port(bt_port);
    // Must come after held_before is worked out, or that comparison would always be true. The
    // callback sets the port back to 0 if the host bind fails.
    port = bt_port;
    if (host_port != 0) {
        // Netplay on: the peers reach this port on every address of the host.
        host.port = host_port;
    } else {
        // Netplay off: no peer is ever told of the port, so the host port is any free one on
        // the loopback address only, not open to the network.
        host.user_data[15] = 1;
    }
    // Held and stored before the host call, because an answer given inside that call looks for the
    // request in bind_status.
    request.hold();
    bind_status = request;
    // The port is claimed once the host bind took it: a failed bind must not take over the
    // count of a socket that holds the port already. The host socket may answer at once,
    // inside this call, where the kernel lock is held.
    const kernel_lock_mark mark;
    real_socket->bind_with_callback(host, [a = anchor, bt_port, held_before, allocated](std::int32_t status) {
        with_socket(*a, [&](btinet_socket &s) {
            if (!held_before) {
                if (status == 0) {
                    s.midman().claim_port(bt_port);
                } else {
                    // Nothing was claimed: the socket holds no port, and one picked for it
                    // (taken without a reference) goes back.
                    s.port = 0;
                    // An explicit bind to port 12 that fails releases nothing, since no reference
                    // was taken for it. A bind to port 0 that was given 12 and then fails returns
                    // 12 to the middle man.
                    if (allocated) {
                        s.midman().release_port(bt_port);
                    }
                }
            }
            // Comes last, so the port's bookkeeping is settled before the guest learns the result.
            s.complete_held(s.bind_status, status);
        });
    });
}

void btinet_socket::connect(const saddress &address, epoc::notify_info request) {
    // Stricter than bind, which also accepts family 0: the device address is read from this
    // structure, so it has to be a Bluetooth one.
    if (address.family != epoc::socket::family_bluetooth) {
        request.complete(error_argument);
        return;
    }
    if (!real_socket) {
        request.complete(error_not_supported);
        return;
    }
    if (!connect_status.empty()) {
        request.complete(error_in_use);
        return;
    }
    request.hold();
    connect_status = request;
    device_address wanted{};
    std::memcpy(wanted.data(), address.user_data, wanted.size());
    // The lookup may call back at once, inside this call; the mark makes on_friend_found use the
    // lock already held.
    const kernel_lock_mark mark;
    // The anchor and the address are captured by value because the answer can come after this call
    // has returned. The raw `this` is left out, since the socket may be destroyed by then.
    midman().get_friend_address_async(wanted, [a = anchor, address](const saddress *friend_address) {
        on_friend_found(a, address, friend_address);
    });
}

void btinet_socket::on_friend_found(const std::shared_ptr<anchor_type> &a, const saddress &target,
    const saddress *friend_address) {
    with_socket(*a, [&](btinet_socket &s) {
        // An empty slot means the connect was ended while the lookup ran, so the chain stops here;
        // on_routed_port makes the same check.
        if (s.connect_status.empty()) {
            return;
        }
        if (!friend_address) {
            LOG_ERROR(service_bluetooth, "Can't retrieve real INET address!");
            s.complete_held(s.connect_status, error_could_not_connect);
            return;
        }
        // Keeps the guest's own target as the remote name, so remote_name can answer for a
        // connecting socket without searching the friends.
        s.remote = target;
        s.remote_known = true;
        // Copied because the port answer may arrive after the pointer handed to this callback has
        // stopped being valid.
        const saddress peer = *friend_address;
        s.asker->ask_for_routed_port_async(static_cast<std::uint16_t>(target.port), peer,
            [a, peer](std::int64_t value) { on_routed_port(a, peer, value); });
    });
}

void btinet_socket::on_routed_port(const std::shared_ptr<anchor_type> &a, saddress friend_address,
    std::int64_t value) {
    with_socket(*a, [&](btinet_socket &s) {
        if (s.connect_status.empty()) {
            return;
        }
        // Failure codes share the channel with ports: -2 for no answer fails this test, as do 0
        // and 65536, while 49152 passes and becomes the host port to connect to.
        if (value < 1 || value > 65535) {
            LOG_ERROR(service_bluetooth, "Retrieve real port of Virtual bluetooth address failed with error code {}",
                value);
            s.complete_held(s.connect_status, error_could_not_connect);
            return;
        }
        // Up to here the address led to the peer's queries socket; only the port changes, the host
        // address stays.
        friend_address.port = static_cast<std::uint32_t>(value);
        // The host socket holds the request itself from here on.
        const epoc::notify_info request = s.connect_status;
        s.real_socket->connect(friend_address, request);
        // The request is dropped here without completing it, because the host socket now reports
        // the result. Completing it as well would answer the guest twice.
        s.connect_status.drop_held();
    });
}

std::int32_t btinet_socket::local_name(saddress &address, std::uint32_t &length) {
    // The port is 0 while the socket is unbound; the address is this instance's own device address
    // in either case.
    address = saddress{epoc::socket::family_bluetooth, port, {}};
    std::memcpy(address.user_data, midman().own_device_address.data(), midman().own_device_address.size());
    length = bt_saddress_length;
    return error_none;
}

// Works the name out once and keeps it. An accepted connection has only a host address, so the
// friends at that address are looked up; if several share it, each is asked in turn whether it
// maps the connection's host port, until one says yes. Failures are not kept, so a later call
// tries again.
std::int32_t btinet_socket::remote_name(saddress &address, std::uint32_t &length) {
    if (remote_known) {
        address = remote;
        length = bt_saddress_length;
        return error_none;
    }
    if (!real_socket) {
        return error_not_supported;
    }
    saddress host{epoc::socket::family_unset, 0, {}};
    std::uint32_t host_length = 0;
    const std::int32_t code = real_socket->remote_name(host, host_length);
    if (code != 0) {
        LOG_ERROR(service_bluetooth, "Getting bluetooth's remote name failed with code {}!", code);
        return code;
    }
    const std::uint32_t host_port = host.port;
    const std::vector<std::uint32_t> candidates = midman().find_friends_by_address(host);
    if (candidates.empty()) {
        // A stranger, or a peer the friend list does not hold: no device address to give.
        return error_could_not_connect;
    }
    // A single match is taken without asking the peer. With friends 2 and 5 at one address, both
    // may be asked: if 2 denies the port and 5 confirms it, 5 is chosen.
    std::uint32_t chosen = candidates.front();
    if (candidates.size() > 1) {
        bool found = false;
        for (const std::uint32_t index : candidates) {
            saddress friend_address;
            if (!midman().get_friend_address(index, friend_address)) {
                continue;
            }
            // Waits for the peer with the kernel lock released.
            if (asker->check_is_real_port_mapped(friend_address, host_port)) {
                chosen = index;
                found = true;
                break;
            }
        }
        if (!found) {
            LOG_ERROR(service_bluetooth, "Can't find which friend address connected to socket (too many to choose!)");
            return error_general;
        }
    }
    device_address device{};
    if (!midman().get_friend_device_address(chosen, device)) {
        LOG_WARN(service_bluetooth, "Failed to get bluetooth device address from friend index {}", chosen);
        return error_could_not_connect;
    }
    // The port is left at 0, because the lookup yields the peer's device address but not its
    // Bluetooth port.
    remote = saddress{epoc::socket::family_bluetooth, 0, {}};
    std::memcpy(remote.user_data, device.data(), device.size());
    remote_known = true;
    address = remote;
    length = bt_saddress_length;
    return error_none;
}

void btinet_socket::send(const epoc::socket::guest_range &data, std::optional<epoc::socket::guest_range> sent_count,
    std::optional<saddress> destination, std::uint32_t flags, epoc::notify_info request) {
    if (!real_socket) {
        request.complete(error_not_supported);
        return;
    }
    real_socket->send(data, sent_count, destination, flags, request);
}

void btinet_socket::receive(const epoc::socket::guest_range &buffer,
    std::optional<epoc::socket::guest_range> received_count, std::optional<epoc::socket::guest_range> source,
    std::uint32_t flags, epoc::notify_info request, std::function<void(std::int64_t)> done) {
    if (!real_socket) {
        // `done` is optional, and when present it gets the same code as the request, before the
        // request completes.
        if (done) {
            done(error_not_supported);
        }
        request.complete(error_not_supported);
        return;
    }
    real_socket->receive(buffer, received_count, source, flags, request, done);
}

std::int32_t btinet_socket::listen(std::uint32_t backlog) {
    if (!real_socket) {
        return error_not_supported;
    }
    return real_socket->listen(backlog);
}

void btinet_socket::accept(std::unique_ptr<epoc::socket::socket> &slot, epoc::notify_info request) {
    if (!real_socket) {
        request.complete(error_not_supported);
        return;
    }
    std::unique_ptr<btinet_socket> blank = protocol->make_blank_socket();
    if (!blank) {
        request.complete(error_not_supported);
        return;
    }
    // Taken before the move, which leaves `blank` empty; the object itself now belongs to the
    // caller's slot.
    btinet_socket *fresh = blank.get();
    slot = std::move(blank);
    fresh->port = port;
    // The new socket shares the listener's port number but holds its own reference, which its
    // destructor gives back. A listener on port 3 with two accepted sockets accounts for three
    // references, so closing one does not free the port for the others.
    midman().add_port_reference(port);
    // The host accept receives a reference to the new socket's own member, so the object in the
    // slot has to outlive the pending accept.
    real_socket->accept(fresh->real_socket, request);
}

void btinet_socket::shutdown(epoc::notify_info request, std::uint32_t type) {
    if (!real_socket) {
        request.complete(error_not_supported);
        return;
    }
    real_socket->shutdown(request, type);
}

// Without a host socket there is nothing to cancel, as receive has already answered such requests
// itself; the send and accept cancels follow the same rule.
void btinet_socket::cancel_receive() {
    if (real_socket) {
        real_socket->cancel_receive();
    }
}

void btinet_socket::cancel_send() {
    if (real_socket) {
        real_socket->cancel_send();
    }
}

void btinet_socket::cancel_connect() {
    // A connect still asking for its friend or port ends here; one the host runs, there.
    complete_held(connect_status, error_cancel);
    if (real_socket) {
        real_socket->cancel_connect();
    }
}

void btinet_socket::cancel_accept() {
    if (real_socket) {
        real_socket->cancel_accept();
    }
}

}  // namespace ulmaro::epoc::bt
