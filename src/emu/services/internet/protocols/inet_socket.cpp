/*
 * Carries guest TCP and UDP sockets on libuv handles of the host. A guest call checks its
 * arguments, holds its request in a status field and posts a task; the task, or the libuv callback
 * that follows it, runs on the loop thread, takes the kernel lock through the socket's anchor and
 * completes the request. Both threads share the socket's fields under that lock, and an anchor
 * whose owner is gone turns late callbacks into no-ops. A socket has to be opened, or filled by an
 * accept, before it has a handle to work on. Open and listen block their caller until the loop
 * thread answers, with the kernel lock released meanwhile. A select polls the host descriptor from
 * a timer and has a lock of its own, since its request can outlive the socket.
 */
#include "services/internet/protocols/inet_socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"
#include "looper/stream_write.h"
#include "services/internet/protocols/inet_errors.h"
#include "services/internet/protocols/inet_protocol.h"
#include "vfs/host_descriptor_pool.h"

namespace ulmaro::epoc::internet {

using epoc::socket::guest_range;
using epoc::socket::saddress;

namespace {

// Option ids count only together with their family: 4 to 9 are looked up under the generic family,
// 0x211 and 0x212 under the interface one.
constexpr std::uint32_t option_family_generic = 1;
constexpr std::uint32_t option_non_blocking = 4;
constexpr std::uint32_t option_blocking = 5;
constexpr std::uint32_t option_select_poll = 6;
constexpr std::uint32_t option_bytes_pending = 7;
constexpr std::uint32_t option_last_error = 9;
constexpr std::uint32_t option_family_interface = 0x201;
constexpr std::uint32_t option_begin_interfaces = 0x211;
constexpr std::uint32_t option_next_interface = 0x212;

// Open guest sockets of the whole process that hold a host descriptor: at most the share the
// pool of open files has (a quarter of the process's soft descriptor limit, within fixed bounds),
// so that the frontend and the rest of the system keep theirs. A socket past it is refused with
// -4. Closed connections still delivering hold as many again at most, in a room of their own.
std::atomic<std::size_t> host_descriptor_sockets{0};

// The pool is asked at each call and the answer is not kept here, so a take is tested against the
// share as it stands at that moment.
std::size_t max_host_descriptor_sockets() {
    return host_descriptor_pool::share_of_host_limit();
}

// Takes one place in the count, or returns false at the bound and changes nothing. A true result
// has to be paid back by one give_host_descriptor; the socket's holds_descriptor flag records that
// debt.
bool take_host_descriptor() {
    std::size_t held = host_descriptor_sockets.load();
    // A failed exchange loads the current count into held, so the bound is tested again before the
    // next try. With a bound of 256 and two threads that both read 255, one raises the count to
    // 256 and the other then sees 256 and is refused.
    do {
        if (held >= max_host_descriptor_sockets()) {
            return false;
        }
    } while (!host_descriptor_sockets.compare_exchange_weak(held, held + 1));
    return true;
}

// Clears the caller's flag along with the count, so a second call for the same socket takes
// nothing off: open gives the place back after a failed start, and close_down may still call this
// later.
void give_host_descriptor(bool &holds) {
    if (holds) {
        host_descriptor_sockets.fetch_sub(1);
        holds = false;
    }
}

// The most buffers one host write takes (the host's own limit on a vector write).
constexpr std::size_t max_write_buffers = 1024;

// The largest datagram an IP packet carries (its 16-bit length).
constexpr std::uint32_t max_datagram_size = 0xFFFF;

// The single level and command that ioctl accepts; any other pair completes as not supported.
constexpr std::uint32_t ioctl_level_generic = 1;
constexpr std::uint32_t ioctl_select = 1;
// A select looks at its socket once in this period, so a condition can be reported about 10 ms
// after it arises, or later when the kernel lock was busy at a tick.
constexpr std::uint64_t select_period_ms = 10;

// The stream buffer keeps reading on until it holds this much beyond a receive's needs.
constexpr std::size_t stream_buffer_size = 0x80000;

// Takes the kernel lock and gives the socket the anchor names, or null when it is gone.
using locked_socket = socket_anchor::locked;

// The closed flag is read before locking, so callbacks of a closed socket return without waiting
// for the kernel. The socket can still go between this test and the lock, so callers have to test
// owner before they use it.
locked_socket lock_socket(const socket_anchor *a) {
    return a && !a->closed.load() ? a->lock() : locked_socket{};
}

// libuv passes callbacks only the handle, whose data field carries the anchor. close_socket_handle
// sets that field to null, and a later callback then stops at lock_socket.
socket_anchor *anchor_of(const void *handle) {
    return static_cast<socket_anchor *>(static_cast<const uv_handle_t *>(handle)->data);
}

// libuv's handle types begin with the same fields, so the base pointer may be cast to the type the
// handle was allocated as. The caller has to know which one that is, from protocol_id or from the
// handle's own type.
uv_stream_t *stream_of(uv_handle_t *h) {
    return reinterpret_cast<uv_stream_t *>(h);
}
uv_tcp_t *tcp_of(uv_handle_t *h) {
    return reinterpret_cast<uv_tcp_t *>(h);
}
uv_udp_t *udp_of(uv_handle_t *h) {
    return reinterpret_cast<uv_udp_t *>(h);
}

// Lends libuv a buffer that belongs to the anchor, not to the socket, so its memory does not go
// with a socket that is destroyed while a read is under way. There is one buffer per anchor:
// on_read and on_datagram have to use or copy its bytes before the next read fills it again.
void alloc_read_buffer(uv_handle_t *h, std::size_t suggested, uv_buf_t *buf) {
    socket_anchor *a = anchor_of(h);
    // An empty buffer makes libuv call the read callback with UV_ENOBUFS, and that callback then
    // finds no socket to act on.
    if (!a) {
        *buf = uv_buf_init(nullptr, 0);
        return;
    }
    a->read_buffer.resize(suggested);
    *buf = uv_buf_init(a->read_buffer.data(), static_cast<unsigned int>(suggested));
}

// Looks at the first four address bytes only, so the caller has to test for IPv4 first, as send
// does. All ones reads the same in either byte order, so no conversion is needed.
bool is_limited_broadcast(const saddress &address) {
    std::uint32_t value = 0;
    std::memcpy(&value, address.user_data, 4);
    return value == 0xFFFFFFFFu;
}

// The interfaces both enumerations skip.
bool usable_interface(const ifaddrs *entry) {
    // getifaddrs may list an interface without an address, so ifa_addr is tested here before its
    // family is read below.
    if (std::strncmp(entry->ifa_name, "vmnet", 5) == 0 || !(entry->ifa_flags & IFF_RUNNING) || !entry->ifa_addr) {
        return false;
    }
    return entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6;
}

}  // namespace

// The libuv callbacks, friends of the socket.
struct inet_socket_callbacks {
    // Gives the bytes of one read to the pending receive or stores them. For a receive that wants
    // all of its 100 bytes, a read of 60 is stored and reading goes on; a next read of 70 makes
    // 130, of which 100 are delivered and 30 stay for the receive after it.
    static void on_read(uv_stream_t *stream, ssize_t n, const uv_buf_t *) {
        locked_socket l = lock_socket(anchor_of(stream));
        if (!l.owner) {
            return;
        }
        inet_socket &s = *l.owner;
        // libuv reports zero when the read would have blocked; the end of the stream comes as
        // UV_EOF instead.
        if (n == 0) {
            return;
        }
        if (n == UV_EOF) {
            // The bytes that came before the end are the pending receive's; the end comes to
            // the receive that finds nothing left.
            s.stream_ended = true;
            // A receive that waits for 100 bytes while 60 are stored succeeds with those 60. With
            // nothing stored, control falls through and the end is reported as an error.
            if (s.buffered() > 0 && !s.receive_status.empty()) {
                const std::size_t take = std::min<std::size_t>(s.receive_size, s.buffered());
                s.deliver(s.stream_buffer.data() + s.stream_head, take);
                s.take_from_ring(take);
                return;
            }
        }
        // With no receive pending, fail_receive still stops the reading and then completes
        // nothing.
        if (n < 0) {
            s.fail_receive(n == UV_EOF ? error_eof : n == UV_ECONNRESET ? error_disconnected : error_general);
            return;
        }
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(anchor_of(stream)->read_buffer.data());
        const auto count = static_cast<std::size_t>(n);
        if (s.receive_status.empty()) {
            // A read that came after the receive ended: the bytes wait for the next one.
            s.stream_buffer.insert(s.stream_buffer.end(), bytes, bytes + count);
            // With reading stopped, further bytes stay in the host's socket buffer and TCP's flow
            // control holds the peer back, so the stream buffer does not grow without a receive.
            uv_read_stop(stream);
            return;
        }
        // Delivers straight from the read buffer without storing. This is allowed only while
        // nothing is stored, because older bytes have to reach the guest first.
        if (s.receive_any && s.buffered() == 0 && count <= s.receive_size) {
            s.deliver(bytes, count);
            return;
        }
        s.stream_buffer.insert(s.stream_buffer.end(), bytes, bytes + count);
        // Reading is left running here, since a receive that wants its full size needs more bytes.
        if (!s.receive_any && s.buffered() < s.receive_size) {
            return;
        }
        const std::size_t take = std::min<std::size_t>(s.receive_size, s.buffered());
        // deliver comes before take_from_ring because its pointer leads into the stream buffer,
        // which take_from_ring may clear or shift.
        s.deliver(s.stream_buffer.data() + s.stream_head, take);
        s.take_from_ring(take);
    }

    // One receive takes one datagram, and what exceeds the receive's size is not kept: for a
    // receive of 100 bytes, a datagram of 150 delivers 100 and the other 50 are gone.
    static void on_datagram(uv_udp_t *udp, ssize_t n, const uv_buf_t *, const sockaddr *sender, unsigned) {
        // Nothing more to read: libuv's own signal, not a datagram.
        if (n == 0 && !sender) {
            return;
        }
        locked_socket l = lock_socket(anchor_of(udp));
        if (!l.owner) {
            return;
        }
        inet_socket &s = *l.owner;
        // Stopped before anything else, so that later datagrams wait in the host's queue until
        // receive_task starts reading again.
        uv_udp_recv_stop(udp);
        if (s.receive_status.empty()) {
            return;
        }
        // The sender's address goes out before the data, and only while the requester lives,
        // because the cell is in guest memory. If it cannot be written, the receive fails with
        // that code and the data is not delivered.
        if (sender && s.receive_address && s.requester_alive(s.receive_status)) {
            saddress from;
            host_sockaddr_to_guest(sender, from);
            // When the port mapper replaced the peer's address, the guest gets back the one it
            // used itself.
            s.translate_remote(from);
            if (const std::int32_t written = s.receive_address->answer_value(from); written != 0) {
                s.fail_receive(written);
                return;
            }
        }
        // A datagram may be empty: it is delivered as one.
        if (n >= 0) {
            const auto take = std::min<std::size_t>(static_cast<std::size_t>(n), s.receive_size);
            s.deliver(reinterpret_cast<const std::uint8_t *>(anchor_of(udp)->read_buffer.data()), take);
            return;
        }
        if (n == UV_EOF) {
            s.fail_receive(error_eof);
        } else if (n == UV_ECONNRESET) {
            s.fail_receive(error_disconnected);
        } else {
            LOG_ERROR(service_internet, "Receive data failed with error {}. Please handle!", n);
            s.fail_receive(error_general);
        }
    }

    static void on_connection(uv_stream_t *server, int status) {
        if (status < 0) {
            LOG_ERROR(service_internet, "Socket new connection has error status {}", status);
            return;
        }
        locked_socket l = lock_socket(anchor_of(server));
        if (!l.owner) {
            return;
        }
        // The connection stays with libuv until uv_accept takes it. Without a pending accept the
        // attempt below returns at once, and this flag makes the socket poll as readable until an
        // accept succeeds.
        l.owner->connection_waiting = true;
        l.owner->accept_attempt();
    }

    static void on_connect(uv_connect_t *req, int status) {
        // Takes over the extra reference that connect stored in the request, so the memory libuv
        // works on lives until this callback ends, even when the connect was cancelled or the
        // socket is gone.
        std::unique_ptr<std::shared_ptr<inet_connect_request>> holder(
            static_cast<std::shared_ptr<inet_connect_request> *>(req->data));
        req->data = nullptr;
        if (!holder) {
            return;
        }
        inet_connect_request &r = **holder;
        locked_socket l = lock_socket(r.anchor.get());
        // A cancelled connect has a null socket pointer, so its late result does not pass for the
        // result of a newer connect on the same socket.
        if (!l.owner || r.socket != l.owner) {
            return;
        }
        // Reset before finish_connect, because connect and poll_conditions read a set
        // connect_request as an attempt still under way. The request itself stays alive through
        // holder, so r may still be used.
        l.owner->connect_request.reset();
        r.socket = nullptr;
        l.owner->finish_connect(status);
    }
};

namespace {

// A host send in flight: it owns its bytes and outlives the socket when it must.
struct send_request {
    // Its data field points back at this record. libuv needs the request and the bytes to stay in
    // place until the send callback runs, and that callback deletes the record.
    uv_udp_send_t req{};
    std::vector<std::uint8_t> data;
    // The data's charge on the budget of unsent bytes.
    std::uint64_t charged = 0;
    std::shared_ptr<socket_anchor> anchor;
};

// Lives from uv_shutdown to its callback. It keeps the anchor instead of the socket, as the socket
// may be destroyed in between.
struct shutdown_request {
    uv_shutdown_t req{};
    std::shared_ptr<socket_anchor> anchor;
};

// Closes a socket's handle (loop thread). A connected TCP one closes as the platform closes it:
// what the guest was told was sent reaches the peer, then a normal shutdown. Its descriptor then
// counts in the room of closing connections, as many as the guest's share, no longer in that
// share: what a guest may open is counted over its open sockets only. One that never connected
// has nothing to deliver and closes with a reset, so that a peer still connecting learns of it
// at once.
void close_socket_handle(uv_handle_t *h, bool tcp, bool connected) {
    h->data = nullptr;
    if (tcp && connected && !uv_is_closing(h)) {
        libuv::close_gracefully(tcp_of(h), {}, max_host_descriptor_sockets());
        return;
    }
    if (tcp) {
        // A reset close is refused when, for example, a shutdown is already under way on the
        // handle; the plain close then takes its place. The handle's memory is freed in the close
        // callback, since libuv uses it until then.
        if (uv_is_closing(h) || uv_tcp_close_reset(tcp_of(h), [](uv_handle_t *closed) {
                libuv::free_handle(closed);
            }) != 0) {
            libuv::close_and_free(h);
        }
    } else {
        uv_udp_recv_stop(udp_of(h));
        libuv::close_and_free(h);
    }
}

}  // namespace

// A snapshot taken without a lock: another thread may change the count right after, so the value
// can be reported but reserves nothing.
std::size_t inet_socket::sockets_holding_descriptors() {
    return host_descriptor_sockets.load();
}

// Makes the anchor but no handle, which comes from open or, for a socket that an accept fills,
// from accept_attempt. The bind tasks capture the anchor, so it has to exist before they are
// built.
inet_socket::inet_socket(inet_bridged_protocol *protocol)
    : protocol(protocol)
    , looper(protocol->looper)
    , anchor(std::make_shared<socket_anchor>()) {
    anchor->owner = this;
    anchor->kernel = protocol->kernel;
    create_frequent_common_tasks();
}

// close_down may have run before; each of its steps tests what is left, so a second run changes
// nothing.
inet_socket::~inet_socket() {
    close_down();
}

// Wraps a body so that it runs on the loop thread under the kernel lock, and not at all once the
// socket is gone. The anchor is captured in place of this, so a task still queued when the socket
// closes does not reach freed memory. The body is a plain function pointer, so a lambda passed
// here cannot capture and has to take its arguments from the socket's fields.
std::shared_ptr<libuv::task> inet_socket::make_task(void (*body)(inet_socket &)) {
    return std::make_shared<libuv::task>([a = anchor, body] {
        locked_socket l = lock_socket(a.get());
        if (l.owner) {
            body(*l.owner);
        }
    });
}

// Asked before guest memory is written. False for an empty request, one without a thread, a kernel
// that is shutting down and a thread that has stopped.
bool inet_socket::requester_alive(const epoc::notify_info &request) const {
    if (request.empty() || !request.requester) {
        return false;
    }
    if (protocol->kernel && protocol->kernel->is_shutting_down()) {
        return false;
    }
    return request.requester->current_state() != kernel::thread_state::stopped;
}

// An empty request is skipped, so close_down and the cancel methods can call this without testing
// first. While the kernel shuts down, the hold is dropped and the guest gets no completion.
void inet_socket::complete(epoc::notify_info &request, std::int32_t code) {
    if (request.empty()) {
        return;
    }
    if (protocol->kernel && protocol->kernel->is_shutting_down()) {
        request.drop_held();
        return;
    }
    request.complete_held(code);
}

// The tasks are built once and posted again for each call. A bind therefore passes its argument in
// bind_address and its outcome through bind_status or bind_callback.
void inet_socket::create_frequent_common_tasks() {
    bind_task = make_task([](inet_socket &s) {
        const std::int32_t result = s.do_bind();
        s.complete(s.bind_status, result);
    });
    // Not built with make_task, because the callback has to run after the kernel lock is let go:
    // it is copied out inside the scope and called outside it. A callback that takes the kernel
    // lock itself would otherwise block on its own thread.
    bind_callback_task = std::make_shared<libuv::task>([a = anchor] {
        std::function<void(std::int32_t)> callback;
        std::int32_t result = 0;
        {
            locked_socket l = lock_socket(a.get());
            if (!l.owner) {
                return;
            }
            result = l.owner->do_bind();
            callback = l.owner->bind_callback;
        }
        if (callback) {
            callback(result);
        }
    });
}

// Called by open and, for an accepted socket, by accept_attempt once a connection has filled it.
// Until then these pointers are null, which is what send, receive and shutdown test for.
void inet_socket::create_frequent_tcp_tasks() {
    listen_task = std::make_shared<libuv::task>([a = anchor] {
        // The emulator thread waits for this without the kernel lock; the socket cannot go
        // meanwhile.
        inet_socket *s = a->owner;
        if (!s) {
            return;
        }
        s->listen_result = uv_listen(stream_of(s->handle), s->backlog, inet_socket_callbacks::on_connection);
        // Set last, since the waiting listen reads listen_result as soon as this wakes it.
        s->listen_done.set();
    });
    accept_task = make_task([](inet_socket &s) { s.accept_attempt(); });
    send_task = make_task([](inet_socket &s) { s.pump_send(); });
    receive_task = make_task([](inet_socket &s) {
        // The receive may have ended between the post and now; a read started without one would
        // take in bytes that nobody has asked for yet.
        if (s.receive_status.empty() || !s.handle) {
            return;
        }
        const int started = uv_read_start(stream_of(s.handle), alloc_read_buffer, inet_socket_callbacks::on_read);
        // UV_EALREADY means that reading is already on, which serves this receive as well.
        if (started != 0 && started != UV_EALREADY) {
            // Nothing would ever complete the receive: a socket that never connected is not ready.
            LOG_TRACE(service_internet, "Error trying to receive TCP data. Libuv's error code is {}", started);
            s.fail_receive(started == UV_ENOTCONN ? error_not_ready : error_general);
        }
    });
    // uv_read_stop may be called only on the loop thread, so a cancel is posted as a task and
    // completes there.
    cancel_receive_task = make_task([](inet_socket &s) {
        if (s.receive_status.empty()) {
            return;
        }
        if (s.handle) {
            uv_read_stop(stream_of(s.handle));
        }
        // Dropped without being called: a cancelled receive reports only through its request.
        s.receive_callback = nullptr;
        s.complete(s.receive_status, error_cancel);
    });
    shutdown_task = make_task([](inet_socket &s) {
        if (!s.handle) {
            s.finish_shutdown(UV_ENOTCONN);
            return;
        }
        auto *r = new shutdown_request;
        r->anchor = s.anchor;
        r->req.data = r;
        // uv_shutdown first lets the writes already queued go out and then ends the sending side.
        // The request completes from its callback, which finds no owner if the socket was closed
        // meanwhile.
        const int started = uv_shutdown(&r->req, stream_of(s.handle), [](uv_shutdown_t *req, int status) {
            std::unique_ptr<shutdown_request> owned(static_cast<shutdown_request *>(req->data));
            locked_socket l = lock_socket(owned->anchor.get());
            if (l.owner) {
                l.owner->finish_shutdown(status);
            }
        });
        // libuv does not call the callback after a failed start, so the record is deleted and the
        // request finished here.
        if (started != 0) {
            delete r;
            s.finish_shutdown(started);
        }
    });
}

void inet_socket::create_frequent_udp_tasks() {
    udp_connect_task = make_task([](inet_socket &s) {
        if (!s.handle) {
            return;
        }
        // Connecting a datagram socket sends nothing; it only fixes the default peer. The result
        // is known at once, so the request finishes in this same task.
        const int result = uv_udp_connect(udp_of(s.handle), reinterpret_cast<const sockaddr *>(&s.udp_peer));
        s.udp_connected = result == 0;
        s.finish_connect(result);
    });
    send_task = make_task([](inet_socket &s) {
        if (s.send_status.empty() || !s.handle) {
            return;
        }
        // The copy goes with the send, sent or dropped.
        std::vector<std::uint8_t> datagram = std::move(s.send_data);
        // The host refuses to send to a broadcast address unless this option is on.
        uv_udp_set_broadcast(udp_of(s.handle), 1);
        const sockaddr *destination = nullptr;
        if (s.send_destination) {
            destination = reinterpret_cast<const sockaddr *>(&*s.send_destination);
        } else if (!s.udp_connected) {
            // Without a destination or a connected peer there is nowhere to send to, and the
            // request fails before a record is made.
            s.finish_send(UV_EDESTADDRREQ);
            return;
        }
        const std::size_t queued = uv_udp_get_send_queue_size(udp_of(s.handle));
        std::uint64_t charged = 0;
        // The inner min keeps the subtraction from wrapping when a datagram is larger than the
        // bound. With a bound of 1000, 700 bytes queued and a datagram of 400, the limit is 600,
        // so the datagram is dropped. The shared budget is charged only when the socket's own
        // bound was kept, because the second test is then not reached otherwise.
        if (queued > libuv::max_unsent_bytes - std::min(libuv::max_unsent_bytes, datagram.size()) ||
            !libuv::take_unsent(charged, datagram.size())) {
            // Sends cancelled while the host could not take them still wait in libuv's queue:
            // past the socket's bound, or the budget of every connection, a datagram is
            // dropped, as a full network drops it.
            if (!s.backlog_logged) {
                s.backlog_logged = true;
                LOG_ERROR(service_internet, "A guest UDP socket's unsent datagrams found no room: further ones are dropped");
            }
            s.fail_send(error_general);
            return;
        }
        auto *r = new send_request;
        r->data = std::move(datagram);
        r->charged = charged;
        r->anchor = s.anchor;
        r->req.data = r;
        // The buffer is taken from the record after the move, because the local vector no longer
        // holds the bytes.
        uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(r->data.data()), static_cast<unsigned int>(r->data.size()));
        const int started = uv_udp_send(&r->req, udp_of(s.handle), &buf, 1, destination,
            [](uv_udp_send_t *req, int status) {
                // The record and its charge are given back whether or not the socket still exists;
                // only finish_send needs the socket.
                std::unique_ptr<send_request> owned(static_cast<send_request *>(req->data));
                libuv::give_unsent(owned->charged);
                locked_socket l = lock_socket(owned->anchor.get());
                if (l.owner) {
                    l.owner->finish_send(status);
                }
            });
        // The callback does not run after a failed start, so the charge and the record are given
        // back here.
        if (started != 0) {
            LOG_ERROR(service_internet, "Sending UDP packet failed with libuv's code {}", started);
            libuv::give_unsent(r->charged);
            delete r;
            s.finish_send(started);
        }
    });
    receive_task = make_task([](inet_socket &s) {
        if (s.receive_status.empty() || !s.handle) {
            return;
        }
        uv_udp_set_broadcast(udp_of(s.handle), 1);
        const int started = uv_udp_recv_start(udp_of(s.handle), alloc_read_buffer, inet_socket_callbacks::on_datagram);
        if (started != 0 && started != UV_EALREADY) {
            LOG_ERROR(service_internet, "A guest UDP socket cannot receive: libuv's code {}", started);
            s.fail_receive(error_general);
        }
    });
    cancel_receive_task = make_task([](inet_socket &s) {
        if (s.receive_status.empty()) {
            return;
        }
        if (s.handle) {
            uv_udp_recv_stop(udp_of(s.handle));
        }
        s.receive_callback = nullptr;
        s.complete(s.receive_status, error_cancel);
    });
    // A datagram socket has no stream to end, so its shutdown only stops the reading and succeeds
    // at once.
    shutdown_task = make_task([](inet_socket &s) {
        if (s.handle) {
            uv_udp_recv_stop(udp_of(s.handle));
        }
        s.finish_shutdown(0);
    });
}

// Creates the host handle on the loop thread and waits for it. Fails for a type and protocol that
// do not belong together, a socket already open, a used-up share of descriptors or an error from
// libuv; descriptor_refused marks the case of the share.
bool inet_socket::open(std::uint32_t family_arg, std::uint32_t protocol_number, epoc::socket::socket_type type) {
    if (type == epoc::socket::socket_type_stream) {
        if (protocol_number != protocol_tcp) {
            LOG_ERROR(service_internet, "Stream socket must use TCP protocol on emulator at the moment!");
            return false;
        }
    } else if (type == epoc::socket::socket_type_datagram) {
        if (protocol_number != protocol_udp) {
            LOG_ERROR(service_internet, "Datagram socket must use UDP protocol on emulator at the moment!");
            return false;
        }
    } else {
        LOG_ERROR(service_internet, "Unrecognisable socket type to be created (value={})", type);
        return false;
    }
    if (handle) {
        LOG_ERROR(service_internet, "Socket has already been opened. Please close it!");
        return false;
    }
    const bool tcp = protocol_number == protocol_tcp;
    descriptor_refused = !take_host_descriptor();
    if (descriptor_refused) {
        LOG_ERROR(service_internet, "Guest sockets hold {} host descriptors, their share; the socket is refused",
            max_host_descriptor_sockets());
        return false;
    }
    holds_descriptor = true;
    open_done.reset();
    handle = libuv::allocate_handle(tcp ? UV_TCP : UV_UDP);
    handle->data = anchor.get();
    const unsigned int host_family = family_arg == epoc::socket::family_inet6 ? AF_INET6 : AF_INET;
    // Capturing this is allowed here, because open does not return before open_done is set, so the
    // socket outlives the task.
    looper->post([this, tcp, host_family, h = handle] {
        // Given a family, libuv creates the host socket right away instead of at the first bind or
        // connect. A descriptor is therefore there for the address-reuse option in do_bind and for
        // poll_conditions.
        open_result = tcp ? uv_tcp_init_ex(looper->get_loop(), tcp_of(h), host_family)
                          : uv_udp_init_ex(looper->get_loop(), udp_of(h), host_family);
        h->data = anchor.get();
        open_done.set();
    });
    if (tcp) {
        create_frequent_tcp_tasks();
    } else {
        create_frequent_udp_tasks();
    }
    protocol->initialize_looper();
    // Tasks on the loop thread take the kernel lock, so waiting with it held would block for good
    // behind a task queued earlier. The caller has to hold the lock on entry, and has to expect
    // that guest state may have changed by the return.
    std::mutex *kernel_lock = protocol->kernel ? &protocol->kernel->lock() : nullptr;
    if (kernel_lock) {
        kernel_lock->unlock();
    }
    open_done.wait();
    if (kernel_lock) {
        kernel_lock->lock();
    }
    // The handle did not become part of the loop, so its memory is freed directly and not through
    // a close. The place in the share goes back too, which allows another open on this socket.
    if (open_result < 0) {
        LOG_ERROR(service_internet, "Socket failed to be initialize, error code={}", open_result);
        libuv::free_handle(handle);
        handle = nullptr;
        give_host_descriptor(holds_descriptor);
        return false;
    }
    protocol_id = protocol_number;
    family = family_arg;
    return true;
}

// Runs on the loop thread with the kernel lock held, from either bind task, and returns a guest
// error code or 0.
std::int32_t inet_socket::do_bind() {
    sockaddr_storage host{};
    const std::int32_t converted = saddress_to_host_sockaddr(bind_address, family, host);
    if (converted != 0) {
        return converted;
    }
    if (!handle) {
        return error_not_ready;
    }
    // set_option_value only records the option; it reaches the host here because it has to be set
    // before the address is bound. The flag is cleared first, so one change is applied once, and a
    // refusal by the host is logged without stopping the bind.
    if (reuse_address_changed) {
        reuse_address_changed = false;
        uv_os_fd_t fd = -1;
        const int value = reuse_address ? 1 : 0;
        if (uv_fileno(handle, &fd) != 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) != 0) {
            LOG_ERROR(service_internet, "The host refused the address-reuse option of a guest socket (errno {})", errno);
        }
    }
    const auto *address = reinterpret_cast<const sockaddr *>(&host);
    // For TCP, libuv may hold back an address-in-use error and report it at the later listen or
    // connect, so a 0 here does not prove that the address was free.
    const int result = protocol_id == protocol_tcp ? uv_tcp_bind(tcp_of(handle), address, 0)
                                                   : uv_udp_bind(udp_of(handle), address, 0);
    return map_host_error(bind_errors, result);
}

// Allows one pending bind at a time. An occupied bind_status protects bind_address from being
// replaced before the task has read it.
void inet_socket::bind(const saddress &address, epoc::notify_info request) {
    if (!handle) {
        request.complete(error_not_ready);
        return;
    }
    if (!bind_status.empty()) {
        request.complete(error_in_use);
        return;
    }
    // The hold comes before the copy, so that the stored request is the held one that complete
    // ends later. The other calls keep the same order: hold, store, post.
    request.hold();
    bind_status = request;
    bind_address = address;
    looper->post_task(bind_task);
}

// The callback runs on the loop thread without the kernel lock, except on a socket with no handle,
// where it runs at once in the caller.
void inet_socket::bind_with_callback(const saddress &address, std::function<void(std::int32_t)> callback) {
    if (!handle) {
        if (callback) {
            callback(error_not_ready);
        }
        return;
    }
    bind_address = address;
    bind_callback = std::move(callback);
    looper->post_task(bind_callback_task);
}

void inet_socket::connect(const saddress &address, epoc::notify_info request) {
    if (!handle) {
        request.complete(error_not_ready);
        return;
    }
    // Both are tested because a non-blocking connect empties its status at once while the host
    // attempt goes on in connect_request.
    const bool in_progress = !connect_status.empty() || connect_request;
    // A non-blocking guest calls connect again to learn the outcome: would-block while the attempt
    // runs, already-exists once it is connected, or the failure's code. That code is handed out
    // once and cleared, so the call after it starts a new attempt.
    if (non_blocking) {
        if (connected) {
            request.complete(error_already_exists);
            return;
        }
        if (last_connect_error != 0) {
            const std::int32_t code = last_connect_error;
            last_connect_error = 0;
            request.complete(code);
            return;
        }
        if (in_progress) {
            request.complete(error_would_block);
            return;
        }
    } else if (in_progress) {
        request.complete(error_in_use);
        return;
    }
    saddress target = address;
    // The mapper may put a real address in place of the one the guest gave. Both are kept, so that
    // translate_remote can turn the real one back for the guest.
    if (protocol->port_mapper->get_real_address(target)) {
        guest_peer_address = address;
        real_peer_address = target;
    }
    sockaddr_storage host{};
    if (!saddress_to_host_peer(target, host)) {
        request.complete(error_argument);
        return;
    }
    request.hold();
    connect_status = request;
    // The guest gets its answer now and the attempt goes on. finish_connect later finds an empty
    // status and only records the result.
    if (non_blocking) {
        complete(connect_status, error_would_block);
    }
    if (protocol_id == protocol_tcp) {
        auto made = std::make_shared<inet_connect_request>();
        made->self = made;
        made->target = host;
        made->anchor = anchor;
        made->socket = this;
        connect_request = made;
        looper->post([made] {
            locked_socket l = lock_socket(made->anchor.get());
            // The connect may have been cancelled, or the socket closed, before this task ran.
            if (!l.owner || made->socket != l.owner || !l.owner->handle) {
                return;
            }
            // libuv carries only a raw pointer, so a reference of its own is allocated for it.
            // on_connect deletes it, or the branch below does when the start fails and no callback
            // will come.
            made->host_request.data = new std::shared_ptr<inet_connect_request>(made->self.lock());
            const int started = uv_tcp_connect(&made->host_request, tcp_of(l.owner->handle),
                reinterpret_cast<const sockaddr *>(&made->target), inet_socket_callbacks::on_connect);
            if (started != 0) {
                delete static_cast<std::shared_ptr<inet_connect_request> *>(made->host_request.data);
                made->host_request.data = nullptr;
                l.owner->connect_request.reset();
                made->socket = nullptr;
                l.owner->finish_connect(started);
            }
        });
    } else {
        udp_peer = host;
        looper->post_task(udp_connect_task);
    }
}

// Reached from on_connect, from a connect that could not start and from the UDP connect task. A
// failure stays in last_connect_error for a later non-blocking connect, the last-error option and
// poll_conditions; a success clears it.
void inet_socket::finish_connect(int status) {
    last_connect_error = 0;
    connected = status == 0;
    std::int32_t code = 0;
    if (status != 0) {
        LOG_ERROR(service_internet, "Connect through libuv failed with code {}", status);
        code = map_host_error(connect_errors, status);
        last_connect_error = code;
    }
    complete(connect_status, code);
}

std::int32_t inet_socket::listen(std::uint32_t backlog_arg) {
    if (!handle) {
        return error_not_ready;
    }
    if (protocol_id != protocol_tcp) {
        LOG_ERROR(service_internet, "Listen is not supported on UDP protocol!");
        return error_not_supported;
    }
    // Reset before the post, as the event may still be set from an earlier listen and the wait
    // would then end too soon.
    listen_done.reset();
    // libuv takes an int: a guest value of 0xFFFFFFFF would turn negative, so it is cut to
    // 0x7FFFFFFF.
    backlog = static_cast<int>(std::min<std::uint32_t>(backlog_arg, 0x7FFFFFFF));
    looper->post_task(listen_task);
    // Released for the wait as in open, since a task queued ahead of this one may need the lock.
    std::mutex *kernel_lock = protocol->kernel ? &protocol->kernel->lock() : nullptr;
    if (kernel_lock) {
        kernel_lock->unlock();
    }
    listen_done.wait();
    if (kernel_lock) {
        kernel_lock->lock();
    }
    if (listen_result < 0) {
        LOG_ERROR(service_internet, "libuv's socket listening failed with code {}", listen_result);
        return error_general;
    }
    // From here on poll_conditions reports waiting connections as readable and leaves the writable
    // condition out.
    listening = true;
    return 0;
}

void inet_socket::accept(std::unique_ptr<epoc::socket::socket> &slot, epoc::notify_info request) {
    if (!accept_status.empty()) {
        LOG_ERROR(service_internet, "Accept is called when pending accept is not yet finished!");
        request.complete(error_permission_denied);
        return;
    }
    // The fresh socket goes into the blank subsession now and the slot is not kept: when the
    // guest closes that subsession before a connection comes, destroying the fresh socket
    // cancels this accept.
    auto fresh = std::make_unique<inet_socket>(protocol);
    // The two sockets point at each other until the accept ends: pending_accept tells
    // accept_attempt which socket to fill, and listener lets the fresh one cancel the accept when
    // it closes. Both links have to be cut together, or one would lead to a destroyed socket.
    fresh->listener = this;
    pending_accept = fresh.get();
    slot = std::move(fresh);
    request.hold();
    accept_status = request;
    looper->post_task(accept_task);
}

// Called when the guest asks to accept and again when a connection arrives, in either order. If
// the other half is still missing, a blocking socket's attempt returns and leaves the request
// pending.
void inet_socket::accept_attempt() {
    if (accept_status.empty() || !pending_accept || !handle) {
        return;
    }
    inet_socket &fresh = *pending_accept;
    fresh.listener = this;
    // An attempt that found no connection leaves the place and the handle with the fresh socket,
    // so the next one must not take them a second time.
    if (!fresh.holds_descriptor && !take_host_descriptor()) {
        LOG_ERROR(service_internet, "Guest sockets hold {} host descriptors, their share; the accept is refused",
            max_host_descriptor_sockets());
        fresh.listener = nullptr;
        pending_accept = nullptr;
        complete(accept_status, error_no_memory);
        return;
    }
    fresh.holds_descriptor = true;
    if (!fresh.handle) {
        fresh.handle = libuv::allocate_handle(UV_TCP);
        // No family is given here, unlike in open, so no host socket is made: uv_accept puts the
        // accepted connection's descriptor into this handle.
        uv_tcp_init(looper->get_loop(), tcp_of(fresh.handle));
        fresh.handle->data = fresh.anchor.get();
        fresh.family = family;
    }
    const int result = uv_accept(stream_of(handle), stream_of(fresh.handle));
    if (result != 0) {
        std::int32_t code = error_general;
        if (result == UV_EAGAIN) {
            // No connection waits yet. A blocking socket keeps the accept pending for
            // on_connection, while a non-blocking one ends it with would-block.
            if (!non_blocking) {
                return;
            }
            code = error_would_block;
        }
        fresh.listener = nullptr;
        pending_accept = nullptr;
        complete(accept_status, code);
        return;
    }
    connection_waiting = false;
    fresh.connected = true;
    fresh.protocol_id = protocol_tcp;
    // Before this the fresh socket has no tasks, and send, receive and shutdown answer not-ready.
    // They have to be there before the accept completes, since the guest may use the socket from
    // then on.
    fresh.create_frequent_tcp_tasks();
    {
        // The hook runs on the loop thread under both the kernel lock and this one, so it must not
        // call set_accept_hook, which asks for the same lock again.
        const std::lock_guard guard(accept_hook_lock);
        if (accept_hook) {
            accept_hook(fresh.handle);
        }
    }
    fresh.listener = nullptr;
    pending_accept = nullptr;
    complete(accept_status, 0);
}

// An empty function removes the hook. accept_attempt holds the lock during the call, so once this
// returns the old hook is no longer running.
void inet_socket::set_accept_hook(std::function<void(void *)> hook) {
    const std::lock_guard guard(accept_hook_lock);
    accept_hook = std::move(hook);
}

void inet_socket::shutdown(epoc::notify_info request, std::uint32_t) {
    if (!shutdown_status.empty()) {
        request.complete(error_in_use);
        return;
    }
    // The task is null until open or a finished accept has given the socket its tasks.
    if (!shutdown_task) {
        request.complete(error_not_ready);
        return;
    }
    request.hold();
    shutdown_status = request;
    looper->post_task(shutdown_task);
}

// libuv's code goes to the log only; the guest sees 0 or the general error.
void inet_socket::finish_shutdown(int status) {
    if (shutdown_status.empty()) {
        return;
    }
    if (status < 0) {
        LOG_ERROR(service_internet, "Shutdown encountered libuv error code {}", status);
    }
    complete(shutdown_status, status < 0 ? error_general : 0);
}

// Detaches the host attempt instead of stopping it, since libuv takes back a connect only by
// closing the handle. With the socket pointer null, on_connect drops the result. A non-blocking
// connect was answered at its start, so the completion then does nothing.
void inet_socket::cancel_connect() {
    if (connect_request) {
        connect_request->socket = nullptr;
        connect_request.reset();
    }
    complete(connect_status, error_cancel);
}

// The fresh socket stays in the guest's subsession without a connection. Only the links are cut,
// before the request completes.
void inet_socket::cancel_accept() {
    if (accept_status.empty()) {
        return;
    }
    if (pending_accept) {
        pending_accept->listener = nullptr;
    }
    pending_accept = nullptr;
    complete(accept_status, error_cancel);
}

// The order matters: links to selects, connects and accepts are cut first, then the anchor is
// closed, then the pending requests end, and the handle goes to the loop thread last. From the
// anchor's closing on, a completion from the looper can no longer meet a request that is being
// ended here.
void inet_socket::close_down() {
    cancel_ioctl();
    if (connect_request) {
        connect_request->socket = nullptr;
        connect_request.reset();
    }
    // This socket is the one that another socket's accept was to fill, so that accept ends too.
    // cancel_accept clears the listener's pointer to this socket, which would otherwise be left
    // dangling.
    if (listener) {
        inet_socket *filling = listener;
        listener = nullptr;
        filling->cancel_accept();
    }
    cancel_accept();
    // Nothing on the looper side reaches this socket from here on.
    anchor->owner = nullptr;
    anchor->closed.store(true);
    // Requests still pending end with the socket; their requesters are let go.
    complete(connect_status, error_cancel);
    complete(receive_status, error_cancel);
    complete(send_status, error_cancel);
    complete(shutdown_status, error_cancel);
    complete(bind_status, error_cancel);
    if (handle) {
        // A socket still waiting to be filled by an accept can have a handle while protocol_id is
        // 0, because the id is set only after uv_accept. The handle's own type decides then.
        const bool tcp = protocol_id == protocol_tcp || (!protocol_id && uv_handle_get_type(handle) == UV_TCP);
        const bool lingers = tcp && connected && holds_descriptor;
        // The task captures the handle and the anchor but not the socket, which may be destroyed
        // before it runs. The anchor also owns the read buffer, so that has to last at least until
        // the handle is cut off from it.
        looper->post([h = handle, tcp, lingers, keep = anchor] { close_socket_handle(h, tcp, lingers); });
        handle = nullptr;
        protocol_id = 0;
    }
    // The place in the guest's share is free at once, even though the loop thread closes the
    // handle later.
    give_host_descriptor(holds_descriptor);
    if (interfaces) {
        freeifaddrs(interfaces);
        interfaces = nullptr;
    }
}

// Checks and records one send, then leaves the work to send_task. A TCP send keeps only the guest
// range, which pump_send reads piece by piece, while a datagram is copied here and no longer
// depends on guest memory.
void inet_socket::send(const guest_range &data, std::optional<guest_range> sent_count,
    std::optional<saddress> destination, std::uint32_t flags, epoc::notify_info request) {
    if (!send_status.empty()) {
        request.complete(error_in_use);
        return;
    }
    if (!handle || !send_task) {
        request.complete(error_not_ready);
        return;
    }
    std::optional<sockaddr_storage> host;
    if (destination) {
        saddress target = *destination;
        if (protocol->port_mapper->get_real_address(target)) {
            guest_peer_address = *destination;
            real_peer_address = target;
        }
        // The limited broadcast address is replaced by the broadcast address of a usable IPv4
        // interface. A successful lookup is kept for later sends and a failed one is tried again
        // at the next.
        if (target.family == epoc::socket::family_inet && is_limited_broadcast(target)) {
            if (!broadcast_address_known) {
                broadcast_address_known = lookup_broadcast(broadcast_address);
            }
            if (!broadcast_address_known) {
                LOG_ERROR(service_esock, "Could not translate 255.255.255.255 special broadcast to local Internet interface!");
                request.complete(error_could_not_connect);
                return;
            }
            // Saved first, because the looked-up address has port 0 and would overwrite the
            // guest's port.
            const std::uint32_t port = target.port;
            target = broadcast_address;
            target.port = port;
        }
        sockaddr_storage made{};
        if (saddress_to_host_peer(target, made)) {
            host = made;
        }
    }
    if (protocol_id == protocol_tcp) {
        // The stream's bytes are read as the host takes them; the range must be there now.
        if (!data.readable()) {
            request.complete(error_argument);
            return;
        }
        send_range = data;
        send_taken = 0;
        // A new counter for each send: queued parts of a cancelled one go on counting down in
        // their own object.
        send_parts = std::make_shared<queued_parts>();
    } else {
        // A datagram goes whole: one that no IP packet can carry is refused before it is copied.
        if (data.size > max_datagram_size) {
            LOG_ERROR(service_internet, "A guest datagram of {} bytes is larger than any the host sends", data.size);
            request.complete(error_general);
            return;
        }
        send_data.resize(data.size);
        if (!data.read(0, send_data.data(), data.size)) {
            request.complete(error_argument);
            return;
        }
    }
    send_size = data.size;
    // Marks the completions of this send, so that part_written can tell them from those of an
    // earlier one that was cancelled while parts were still queued.
    ++send_serial;
    sent_length = sent_count;
    request.hold();
    send_status = request;
    if (host) {
        send_destination = host;
    }
    if (flags != 0) {
        LOG_TRACE(service_internet, "Send data with non-zero flags, please notice! (flag={})", flags);
    }
    looper->post_task(send_task);
}

// Ends the pending send with libuv's status; with no send pending, as after a cancel, it does
// nothing.
void inet_socket::finish_send(int status) {
    if (send_status.empty()) {
        return;
    }
    if (status != 0) {
        LOG_ERROR(service_internet, "Send failed with UV error code {}, please handle it!", status);
    }
    // The count is what the host took: all of it or, on failure, nothing.
    std::int32_t code = status != 0 ? error_general : 0;
    if (sent_length && requester_alive(send_status)) {
        const std::int32_t written = sent_length->answer_value(static_cast<std::uint32_t>(status == 0 ? send_size : 0));
        // A count that cannot be written turns a good send into a failure with that code, while an
        // error of the send itself is kept.
        code = code == 0 ? written : code;
    }
    sent_length.reset();
    complete(send_status, code);
}

// Grows the piece to the full write_piece_size instead of count, so later pieces need no new
// memory. count must not be above that size, which the min in pump_send ensures. False means that
// the guest range could not be read.
bool inet_socket::read_send_piece(std::vector<std::uint8_t> &piece, std::size_t count) const {
    if (piece.size() < count) {
        piece.resize(libuv::write_piece_size);
    }
    return send_range.read(static_cast<std::uint32_t>(send_taken), piece.data(), static_cast<std::uint32_t>(count));
}

// Returns the number of bytes the host took, 0 when it has no room now, or a negative libuv code.
int inet_socket::write_in_place(uv_stream_t *stream) {
    // The host reads the guest's pages itself: they stay while the kernel lock is held.
    thread_local std::vector<mem::host_span> pieces;
    thread_local std::vector<uv_buf_t> buffers;
    const auto count = static_cast<std::uint32_t>(send_size - send_taken);
    if (!send_range.host_pieces(static_cast<std::uint32_t>(send_taken), count, pieces)) {
        return UV_EFAULT;
    }
    buffers.clear();
    for (const mem::host_span &piece : pieces) {
        // A range scattered over more than 1024 pieces is cut here. The returned count is then
        // below the rest of the send, and the loop in pump_send goes on from there.
        if (buffers.size() == max_write_buffers) {
            break;
        }
        buffers.push_back(uv_buf_init(reinterpret_cast<char *>(piece.data), piece.size));
    }
    const int sent = uv_try_write(stream, buffers.data(), static_cast<unsigned>(buffers.size()));
    // A full socket is no failure: with 0 bytes taken, pump_send goes on to the copied pieces.
    return sent == UV_EAGAIN ? 0 : sent;
}

// Moves the pending TCP send on as far as the host and the bound allow, starting at send_taken, so
// it can be called again for the rest. If the host takes 600 of 1000 bytes in place and the other
// 400 are queued as one part, send_taken is 1000 and the request waits for that part's completion.
void inet_socket::pump_send() {
    if (send_status.empty() || !handle) {
        return;
    }
    if (!requester_alive(send_status)) {
        // Its thread is gone: nothing more is read from its memory, the record is let go.
        sent_length.reset();
        send_status.drop_held();
        return;
    }
    // A non-blocking send that reports its count takes what the socket takes at once and
    // queues nothing; one without a count cell is all or nothing, and once the socket took a
    // part it goes on as a blocking send. A part's completion belongs to this send only: the
    // parts of one cancelled before may still be on their way.
    uv_stream_t *stream = stream_of(handle);
    const bool at_once = non_blocking && sent_length;
    if (non_blocking && !sent_length && send_taken == 0 && !(poll_conditions() & condition_writable)) {
        complete(send_status, error_would_block);
        return;
    }
    const std::size_t bound = at_once ? 0 : libuv::max_unsent_bytes;
    // What the socket takes at once goes from the guest's memory; what waits is copied once,
    // a piece at a time (one per loop thread: the host keeps it queued, or it is read again).
    thread_local std::vector<std::uint8_t> piece;
    int status = 0;
    while (send_taken < send_size) {
        // Guest memory may go straight to the host only while nothing is queued on the stream, or
        // these bytes would have to overtake earlier ones.
        if (libuv::unsent_bytes(stream) == 0) {
            status = write_in_place(stream);
            if (status < 0) {
                break;
            }
            send_taken += static_cast<std::size_t>(status);
            status = 0;
            if (send_taken == send_size) {
                break;
            }
        }
        const std::size_t count = std::min(libuv::write_piece_size, send_size - send_taken);
        if (!read_send_piece(piece, count)) {
            status = UV_EFAULT;
            break;
        }
        // Only the last of the send's queued parts to end takes the kernel lock.
        const libuv::write_taken taken = libuv::write_piece(stream, piece, count,
            [a = anchor, parts = send_parts, serial = send_serial](uv_stream_t *, int result) {
                // The count belongs to the send this part came from. A failed part does not wait
                // for the others but reports at once.
                if (--parts->queued > 0 && result >= 0) {
                    return;
                }
                locked_socket l = lock_socket(a.get());
                if (l.owner) {
                    l.owner->part_written(serial, result);
                }
            },
            bound);
        if (taken.status < 0) {
            status = taken.status;
            break;
        }
        send_taken += taken.count;
        // Counting after the call is early enough: the completion runs on this same loop thread
        // and so cannot come before this function returns.
        send_parts->queued += taken.queued ? 1 : 0;
        // Less taken than offered means there is no more room now; the rest waits for a queued
        // part to end, or is reported as not sent.
        if (taken.count < count) {
            break;
        }
    }
    if (status == UV_EFAULT) {
        fail_send(error_argument);
        return;
    }
    if (at_once) {
        // Any byte taken makes the send a success, as does an empty send. With 300 of 1000 bytes
        // taken the guest gets code 0 and a count of 300, even if an error stopped the rest; with
        // none taken it gets the error or would-block.
        std::int32_t code = send_taken > 0 || send_size == 0 ? 0 : status < 0 ? error_general : error_would_block;
        const std::int32_t written = sent_length->answer_value(static_cast<std::uint32_t>(send_taken));
        code = code == 0 ? written : code;
        sent_length.reset();
        complete(send_status, code);
        return;
    }
    if (status < 0) {
        LOG_ERROR(service_internet, "Sending TCP packet failed with libuv's error {}", status);
        finish_send(status);
    } else if (send_taken == send_size && send_parts->queued == 0) {
        // An empty send ends here too, with 0 of 0 bytes taken and no part queued.
        finish_send(0);
    }
    // Otherwise a queued part of the stream is on its way: its completion brings the rest.
}

// A failed part ends the send only when it is a part of the current one. A part of an earlier,
// cancelled send still calls pump_send, since its end may have made the room that the current send
// waits for.
void inet_socket::part_written(std::uint64_t serial, int status) {
    if (serial == send_serial && status < 0) {
        finish_send(status);
        return;
    }
    pump_send();
}

// For failures whose guest code is already known; finish_send is the one that starts from a libuv
// status. The count reads 0 whatever was sent before.
void inet_socket::fail_send(std::int32_t code) {
    // The request fails with its own error whether or not the count could be written.
    if (sent_length && requester_alive(send_status)) {
        static_cast<void>(sent_length->write_value(std::uint32_t{0}));
    }
    sent_length.reset();
    complete(send_status, code);
}

// Answers at once where it can: with stored bytes, the end of the stream or would-block. Only
// otherwise is the request left pending and a read started on the loop thread.
void inet_socket::receive(const guest_range &buffer, std::optional<guest_range> received_count,
    std::optional<guest_range> source, std::uint32_t flags, epoc::notify_info request,
    std::function<void(std::int64_t)> done) {
    if (!receive_status.empty()) {
        request.complete(error_in_use);
        return;
    }
    if (!handle || !receive_task) {
        request.complete(error_not_ready);
        return;
    }
    const bool tcp = protocol_id == protocol_tcp;
    // A stream receive of zero bytes is done already and must not wait for data. A datagram
    // receive of size 0 goes on, since it still uses up one datagram.
    if (tcp && buffer.size == 0) {
        const std::int32_t written = received_count ? received_count->answer_value(std::uint32_t{0}) : 0;
        if (done) {
            done(written);
        }
        request.complete(written);
        return;
    }
    // Decided before any receive field is stored, so a refused call leaves nothing behind.
    if (non_blocking && !(poll_conditions() & condition_readable)) {
        // The request fails with its own error whether or not the count could be written.
        if (received_count) {
            static_cast<void>(received_count->write_value(std::uint32_t{0}));
        }
        if (done) {
            done(error_would_block);
        }
        request.complete(error_would_block);
        return;
    }
    // The source address reads as unset until a datagram names it; a cell that cannot take it
    // fails the request before it is held.
    if (source) {
        if (const std::int32_t written = source->answer_value(epoc::socket::family_unset); written != 0) {
            if (done) {
                done(written);
            }
            request.complete(written);
            return;
        }
    }
    received_length = received_count;
    receive_buffer = buffer;
    receive_size = buffer.size;
    // Such a receive ends with whatever has come, even a single byte, instead of waiting for its
    // full size.
    receive_any = non_blocking || (flags & epoc::socket::receive_one_or_more);
    receive_callback = std::move(done);
    receive_address = source;
    request.hold();
    receive_status = request;
    if (const std::uint32_t other = flags & ~epoc::socket::receive_one_or_more) {
        LOG_TRACE(service_internet, "Receive data with non-zero flags, please notice! (flag={})", other);
    }
    // Stored bytes are enough when any number will do, when they fill the request, or when the
    // stream has ended and no more can come. With 40 stored and all of 100 wanted, none of these
    // holds: the read is started and on_read adds to the 40.
    if (tcp && buffered() > 0 && (receive_any || buffered() >= receive_size || stream_ended)) {
        const std::size_t take = std::min<std::size_t>(receive_size, buffered());
        // The last argument is false because this is the guest call's thread, where uv_read_stop
        // must not be called.
        deliver(stream_buffer.data() + stream_head, take, false);
        take_from_ring(take);
        return;
    }
    if (tcp && stream_ended) {
        // Nothing is left before the end, and nothing comes after it.
        end_receive(error_eof);
        return;
    }
    looper->post_task(receive_task);
}

// Writes the data, then the count, then calls the callback and completes the request, so the guest
// finds its buffer filled when it wakes. The callers keep n within receive_size. on_looper tells
// whether the read may be stopped from this thread.
void inet_socket::deliver(const std::uint8_t *data, std::size_t n, bool on_looper) {
    if (handle && on_looper) {
        if (protocol_id == protocol_tcp) {
            uv_read_stop(stream_of(handle));
        } else {
            uv_udp_recv_stop(udp_of(handle));
        }
    }
    // Moved out first, so that no path below leaves it behind for the next receive. When the
    // requester is gone or a write fails, it is dropped uncalled.
    std::function<void(std::int64_t)> callback = std::move(receive_callback);
    // A std::function that was moved from is not guaranteed to be empty, so it is emptied
    // explicitly.
    receive_callback = nullptr;
    if (!requester_alive(receive_status)) {
        // Its thread is gone: nothing is written, the record is let go.
        receive_status.drop_held();
        return;
    }
    const auto count = static_cast<std::uint32_t>(n);
    std::int32_t written = receive_buffer.answer(0, data, count);
    if (written == 0 && received_length) {
        written = received_length->answer_value(count);
    }
    if (written != 0) {
        complete(receive_status, written);
        return;
    }
    if (callback) {
        callback(static_cast<std::int64_t>(count));
    }
    complete(receive_status, 0);
}

// For the loop thread only, as it stops the read; receive reports the end of the stream through
// end_receive instead.
void inet_socket::fail_receive(std::int32_t code) {
    if (handle) {
        if (protocol_id == protocol_tcp) {
            uv_read_stop(stream_of(handle));
        } else {
            uv_udp_recv_stop(udp_of(handle));
        }
    }
    end_receive(code);
}

void inet_socket::end_receive(std::int32_t code) {
    std::function<void(std::int64_t)> callback = std::move(receive_callback);
    receive_callback = nullptr;
    if (receive_status.empty()) {
        return;
    }
    if (requester_alive(receive_status)) {
        // The request fails with its own error whether or not the count could be written.
        if (received_length) {
            static_cast<void>(received_length->write_value(std::uint32_t{0}));
        }
        if (callback) {
            // The callback learns only that no bytes came; the error code goes through the
            // request.
            callback(0);
        }
    }
    complete(receive_status, code);
}

// Uses up n stored bytes by moving the head; n must not exceed what is buffered. The remaining
// bytes are shifted down only once the head has reached 0x40000, half of the buffer size, so a run
// of small receives does not move the whole buffer each time.
void inet_socket::take_from_ring(std::size_t n) {
    stream_head += n;
    if (stream_head >= stream_buffer.size()) {
        stream_buffer.clear();
        stream_head = 0;
    } else if (stream_head >= stream_buffer_size / 2) {
        stream_buffer.erase(stream_buffer.begin(), stream_buffer.begin() + static_cast<std::ptrdiff_t>(stream_head));
        stream_head = 0;
    }
}

// The request completes later, on the loop thread. If the receive ends before the task runs and no
// other follows, the task finds an empty status and does nothing.
void inet_socket::cancel_receive() {
    if (!receive_status.empty()) {
        looper->post_task(cancel_receive_task);
    }
}

// Ends only the request: bytes already queued in libuv still go out. The count cell is let go
// first, so nothing is written to it any more.
void inet_socket::cancel_send() {
    sent_length.reset();
    complete(send_status, error_cancel);
}

// Asks the host with a zero timeout, so it does not wait, and adds what the host cannot see: bytes
// already read into the stream buffer and a connection that libuv has already taken off the host's
// queue. Returns 0 when there is no descriptor. Selects, the select-poll option and non-blocking
// calls rest on it.
std::uint32_t inet_socket::poll_conditions() {
    uv_os_fd_t fd = -1;
    if (!handle || uv_fileno(handle, &fd) != 0 || fd < 0) {
        return 0;
    }
    pollfd entry{fd, POLLIN | POLLOUT | POLLPRI, 0};
    if (::poll(&entry, 1, 0) < 0) {
        entry.revents = 0;
    }
    // A hang-up or an error counts as readable, because a read would return at once and report it.
    const bool host_readable = entry.revents & (POLLIN | POLLHUP | POLLERR);
    const bool host_writable = entry.revents & POLLOUT;
    const bool host_exceptional = entry.revents & POLLPRI;
    std::uint32_t result = 0;
    if (connection_waiting || buffered() > 0 || host_readable) {
        result |= condition_readable;
    }
    // Returns before the writable test, so a socket that listens or is still connecting does not
    // report that it can send.
    if (listening || connect_request) {
        if (last_connect_error != 0 || host_exceptional) {
            result |= condition_exceptional;
        }
        return result;
    }
    // After a failed connect the socket reads as exceptional and not as writable, until the stored
    // code is cleared.
    if (last_connect_error != 0) {
        return result | condition_exceptional;
    }
    // A datagram socket can send without a connection, so for UDP the host's answer alone decides.
    if ((protocol_id == protocol_udp || connected) && host_writable) {
        result |= condition_writable;
    }
    if (host_exceptional) {
        result |= condition_exceptional;
    }
    return result;
}

// The details come from the protocol object, apart from the address family, which is the one this
// socket was opened with.
bool inet_socket::get_info(epoc::socket::protocol_description &info) {
    info = epoc::socket::protocol_description{};
    info.set_name(protocol->name());
    info.address_family = family;
    info.sock_type = protocol->sock_type();
    info.protocol = protocol->protocol_id;
    info.version = protocol->version();
    info.byte_order = protocol->byte_order();
    info.message_size = protocol->message_size();
    return true;
}

// Returns the number of bytes written, which is 4 for the generic options, or an encoded error.
// Options not handled here go to the base class.
std::uint64_t inet_socket::get_option(std::uint32_t option_id, std::uint32_t option_family,
    const guest_range &buffer, std::uint32_t size) {
    if (option_family == option_family_interface && option_id == option_next_interface) {
        return next_interface(buffer, size);
    }
    if (option_family != option_family_generic) {
        return epoc::socket::socket::get_option(option_id, option_family, buffer, size);
    }
    std::uint32_t value = 0;
    switch (option_id) {
    case option_non_blocking:
        value = non_blocking ? 1 : 0;
        break;
    case option_blocking:
        value = non_blocking ? 0 : 1;
        break;
    case option_select_poll:
        value = poll_conditions();
        break;
    // Adds the bytes in the host's buffer to those already read into the stream buffer: 200 and 50
    // give 250. If the host cannot be asked, its part counts as 0.
    case option_bytes_pending: {
        int host_bytes = 0;
        uv_os_fd_t fd = -1;
        if (!handle || uv_fileno(handle, &fd) != 0 || ::ioctl(fd, FIONREAD, &host_bytes) != 0 || host_bytes < 0) {
            host_bytes = 0;
        }
        value = static_cast<std::uint32_t>(host_bytes) + static_cast<std::uint32_t>(buffered());
        break;
    }
    case option_last_error:
        // Reading the code here leaves it in place, whereas a non-blocking connect clears it.
        value = static_cast<std::uint32_t>(last_connect_error);
        break;
    default:
        return epoc::socket::socket::get_option(option_id, option_family, buffer, size);
    }
    if (buffer.empty() || size < 4 || !buffer.write_value(value)) {
        return epoc::socket::encode_option_error(error_argument);
    }
    return 4;
}

// Returns false for an option it does not know and for no-delay on a socket that is not TCP.
// Address reuse is only noted, and only when it changes, for the next bind to apply.
bool inet_socket::set_option_value(std::uint32_t option_id, std::uint32_t option_family, std::uint32_t value) {
    if (option_family == option_family_ip && option_id == option_reuse_address) {
        const bool on = value != 0;
        if (on != reuse_address) {
            reuse_address = on;
            reuse_address_changed = true;
        }
        return true;
    }
    if (option_family == option_family_tcp && option_id == option_no_delay) {
        if (protocol_id != protocol_tcp) {
            LOG_TRACE(service_esock, "Calling TCP socket option while the socket is UDP!");
            return false;
        }
        const int enable = value != 0 ? 1 : 0;
        // The handle belongs to the loop thread, so the option is set there. The caller has its
        // answer by then, which is why a refusal by the host is only logged.
        looper->post([a = anchor, enable] {
            locked_socket l = lock_socket(a.get());
            if (l.owner && l.owner->handle) {
                if (const int result = uv_tcp_nodelay(tcp_of(l.owner->handle), enable); result != 0) {
                    LOG_ERROR(service_internet, "The host refused the no-delay option of a guest socket: libuv's code {}",
                        result);
                }
            }
        });
        return true;
    }
    return false;
}

bool inet_socket::set_option(std::uint32_t option_id, std::uint32_t option_family, const guest_range &buffer,
    std::uint32_t size) {
    // Called only for the options that carry a value. A buffer that is too short or unreadable
    // counts as 0, which switches the option off.
    const auto value = [&]() -> std::uint32_t {
        return size >= 4 ? buffer.read_value<std::uint32_t>().value_or(0) : 0;
    };
    // The two ids are opposite commands: the id itself sets the mode and the buffer is not read.
    if (option_family == option_family_generic && (option_id == option_non_blocking || option_id == option_blocking)) {
        if (protocol_id != protocol_tcp) {
            return false;
        }
        non_blocking = option_id == option_non_blocking;
        return true;
    }
    if ((option_family == option_family_ip && option_id == option_reuse_address) ||
        (option_family == option_family_tcp && option_id == option_no_delay)) {
        return set_option_value(option_id, option_family, value());
    }
    // Takes a new snapshot of the host's interfaces, which next_interface then walks one call at a
    // time. The socket owns the list until the next begin or until it closes.
    if (option_family == option_family_interface && option_id == option_begin_interfaces) {
        if (interfaces) {
            freeifaddrs(interfaces);
            interfaces = nullptr;
        }
        // The cursor may point into the list just freed, so it is cleared before getifaddrs has a
        // chance to fail.
        interface_cursor = nullptr;
        if (getifaddrs(&interfaces) != 0) {
            LOG_ERROR(service_esock, "Encounter error while trying to retrieve interface addresses. Error={}", errno);
            interfaces = nullptr;
            return false;
        }
        interface_cursor = interfaces;
        return true;
    }
    return epoc::socket::socket::set_option(option_id, option_family, buffer, size);
}

// Writes one interface record per call and moves the cursor on. It answers not-ready before a walk
// was begun and the end-of-file error after the last usable interface. The size has to match the
// record exactly.
std::uint64_t inet_socket::next_interface(const guest_range &buffer, std::uint32_t size) {
    if (size != interface_record_size) {
        LOG_ERROR(service_esock, "Size of buffer is not correct!");
        return epoc::socket::encode_option_error(error_argument);
    }
    if (!interfaces) {
        return epoc::socket::encode_option_error(error_not_ready);
    }
    while (interface_cursor && !usable_interface(interface_cursor)) {
        interface_cursor = interface_cursor->ifa_next;
    }
    if (!interface_cursor) {
        return epoc::socket::encode_option_error(error_eof);
    }
    ifaddrs *current = interface_cursor;
    interface_cursor = interface_cursor->ifa_next;
    // The name: a 16-bit descriptor of up to 128 units, written only when it fits.
    constexpr std::uint32_t name_offset = 264;
    const std::u16string name = common::utf8_to_utf16(current->ifa_name);
    // The descriptor's maximum length is 4 bytes after its length word. A name longer than that
    // maximum or than 128 units is skipped, and the addresses are still written.
    const std::optional<std::uint32_t> name_max = buffer.read_value<std::uint32_t>(name_offset + 4);
    const std::optional<std::uint32_t> name_word = buffer.read_value<std::uint32_t>(name_offset);
    std::int32_t written = 0;
    if (name_max && name_word && name.size() <= std::min<std::uint32_t>(*name_max, 128)) {
        // The top byte of the guest's length word is kept and the low 24 bits take the new length:
        // 0x30000000 with the name eth0 becomes 0x30000004.
        written = buffer.answer_value((*name_word & 0xFF000000u) | static_cast<std::uint32_t>(name.size()), name_offset);
        if (written == 0) {
            written = buffer.answer(name_offset + 8, name.data(), static_cast<std::uint32_t>(name.size() * 2));
        }
    }
    // Writes one address: its length word at length_offset and the address 8 bytes further, so 584
    // puts the address at 592. After a failed write the later calls do nothing, and written keeps
    // the first error.
    const auto put = [&](std::uint32_t length_offset, const sockaddr *host) {
        if (written != 0) {
            return;
        }
        saddress address;
        std::uint32_t word = buffer.read_value<std::uint32_t>(length_offset).value_or(0);
        // An interface can lack a netmask or a broadcast address, which the guest then sees as an
        // address of unset family.
        if (host && (host->sa_family == AF_INET || host->sa_family == AF_INET6)) {
            host_sockaddr_to_guest(host, address, &word, true);
        } else {
            address = saddress{};
            address.family = epoc::socket::family_unset;
            word = 0;
        }
        written = buffer.answer_value(word, length_offset);
        if (written == 0) {
            written = buffer.answer_value(address, length_offset + 8);
        }
    };
    put(584, current->ifa_addr);
    put(624, current->ifa_netmask);
    put(664, current->ifa_broadaddr);
    if (written != 0) {
        // The interface stays the next one for an answer that could not be written.
        interface_cursor = current;
        return epoc::socket::encode_option_error(written);
    }
    return interface_record_size;
}

// Takes the first running IPv4 interface that has a broadcast address and is not loopback. False
// when there is none or the list cannot be read.
bool inet_socket::lookup_broadcast(saddress &address) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs *entry = list; entry && !found; entry = entry->ifa_next) {
        if (!usable_interface(entry) || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_broadaddr) {
            continue;
        }
        const auto *in = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        // In host byte order the first octet is the top byte, so a shift by 24 gives 127 for a
        // loopback address.
        const std::uint32_t value = ntohl(in->sin_addr.s_addr);
        if (value == 0 || (value >> 24) == 127) {
            continue;
        }
        host_sockaddr_to_guest(entry->ifa_broadaddr, address);
        address.port = 0;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

// Swaps the address only when its port and bytes match the peer mapped last; any other address
// passes unchanged.
void inet_socket::translate_remote(saddress &address) const {
    if (guest_peer_address && real_peer_address && address.port == real_peer_address->port
        && same_address_bytes(address, *real_peer_address)) {
        address = *guest_peer_address;
    }
}

std::int32_t inet_socket::local_name(saddress &address, std::uint32_t &length) {
    if (!handle) {
        return error_not_ready;
    }
    sockaddr_storage host{};
    int size = sizeof(host);
    const int result = protocol_id == protocol_udp
        ? uv_udp_getsockname(udp_of(handle), reinterpret_cast<sockaddr *>(&host), &size)
        : uv_tcp_getsockname(tcp_of(handle), reinterpret_cast<sockaddr *>(&host), &size);
    if (result != 0) {
        return error_not_ready;
    }
    host_sockaddr_to_guest(reinterpret_cast<const sockaddr *>(&host), address, &length);
    return 0;
}

// A socket without a peer answers not-ready, whatever code the host gave. A mapped peer is named
// by the address the guest used for it.
std::int32_t inet_socket::remote_name(saddress &address, std::uint32_t &length) {
    if (!handle) {
        return error_not_ready;
    }
    sockaddr_storage host{};
    int size = sizeof(host);
    const int result = protocol_id == protocol_udp
        ? uv_udp_getpeername(udp_of(handle), reinterpret_cast<sockaddr *>(&host), &size)
        : uv_tcp_getpeername(tcp_of(handle), reinterpret_cast<sockaddr *>(&host), &size);
    if (result != 0) {
        return error_not_ready;
    }
    host_sockaddr_to_guest(reinterpret_cast<const sockaddr *>(&host), address, &length);
    translate_remote(address);
    return 0;
}

namespace {

using select_holder = std::shared_ptr<inet_select_request>;

// Stricter than requester_alive: the thread must also still belong to the process recorded by
// ioctl, since the condition word lies in that process's memory.
bool select_requester_valid(const inet_select_request &r) {
    if (r.status.empty() || !r.status.requester || (r.kernel && r.kernel->is_shutting_down())) {
        return false;
    }
    return r.status.requester->current_state() != kernel::thread_state::stopped
        && r.status.requester->owning_process() == r.requester_process;
}

// Request lock held.
void stop_select_timer(inet_select_request &r) {
    uv_handle_t *timer = reinterpret_cast<uv_handle_t *>(r.timer);
    // There is nothing to stop when the start task made no timer. A tick and a cancel can both get
    // here, and libuv does not allow a second close of the same handle.
    if (!r.timer_started || !timer || uv_is_closing(timer)) {
        return;
    }
    uv_timer_stop(r.timer);
    // The close callback runs later from the loop, when the caller has released the request's
    // lock. Deleting the holder there may free the request together with that lock.
    uv_close(timer, [](uv_handle_t *closed) {
        delete static_cast<select_holder *>(closed->data);
        libuv::free_handle(closed);
    });
}

void on_select_tick(uv_timer_t *timer) {
    auto *holder = static_cast<select_holder *>(timer->data);
    if (!holder) {
        return;
    }
    // A reference of its own keeps the request, and the lock held below, alive for the whole tick.
    const select_holder request = *holder;
    inet_select_request &r = *request;
    const std::unique_lock request_guard(r.lock);
    if (r.socket) {
        std::unique_lock<std::mutex> kernel_guard;
        if (r.kernel) {
            // The kernel lock is only tried. The order here is request lock, then kernel lock,
            // while a cancel made under the kernel lock takes them the other way round, so waiting
            // could block both threads for good. A tick that misses the lock is made up for by the
            // next.
            kernel_guard = std::unique_lock(r.kernel->lock(), std::try_to_lock);
            if (!kernel_guard.owns_lock()) {
                return;
            }
        }
        // Conditions the guest did not ask for are masked out: a socket that is only writable does
        // not end a select that waits for readable.
        const std::uint32_t ready = r.socket->poll_conditions() & r.wanted;
        const bool valid = select_requester_valid(r);
        if (ready == 0 && valid) {
            return;
        }
        std::int32_t written = 0;
        if (ready != 0 && valid) {
            written = r.condition_word.answer_value(ready);
        }
        inet_socket *watched = r.socket;
        // Cleared before the completion, so a later tick finds the request finished and does not
        // touch the socket.
        r.socket = nullptr;
        if (valid) {
            r.status.complete_held(written);
        } else {
            r.status.drop_held();
        }
        // Drops the socket's reference, so that the guest can start a new select; the local
        // reference keeps r valid for the stop below.
        watched->forget_select();
    }
    // Also reached when the socket pointer was null from the start, as it is after cancel_ioctl.
    stop_select_timer(r);
}

}  // namespace

void inet_socket::forget_select() {
    select_request.reset();
}

// Handles the select command. The first word of the buffer names the conditions to wait for and,
// on completion, receives those that hold. A socket has one select at a time.
void inet_socket::ioctl(std::uint32_t command, epoc::notify_info request, const guest_range &buffer,
    std::uint32_t length, std::uint32_t capacity, std::uint32_t level) {
    if (level != ioctl_level_generic || command != ioctl_select) {
        request.complete(error_not_supported);
        return;
    }
    if (buffer.empty() || length < 4 || capacity < 4) {
        request.complete(error_argument);
        return;
    }
    if (select_request) {
        request.complete(error_in_use);
        return;
    }
    const std::optional<std::uint32_t> wanted = buffer.read_value<std::uint32_t>();
    if (!wanted) {
        request.complete(error_argument);
        return;
    }
    auto made = std::make_shared<inet_select_request>();
    made->kernel = protocol->kernel;
    made->socket = this;
    if (!request.empty()) {
        made->requester_process = request.requester ? request.requester->owning_process() : nullptr;
        request.hold();
        made->status = request;
    }
    // Narrowed to the one word that is written back, whatever the size of the guest's buffer.
    made->condition_word = guest_range{buffer.process, buffer.address, 4};
    made->wanted = *wanted;
    select_request = made;
    // The task holds the looper by a plain pointer: a task runs only while its looper lives, and
    // a shared hold dropped on the loop thread could end the looper there, which cannot join
    // its own thread.
    looper->post([made, loop_owner = looper.get()] {
        const std::lock_guard guard(made->lock);
        // A cancel may come before this task. No timer is made then, and the cancel's own task
        // finds timer_started false.
        if (!made->socket) {
            return;
        }
        made->timer = reinterpret_cast<uv_timer_t *>(libuv::allocate_handle(UV_TIMER));
        uv_timer_init(loop_owner->get_loop(), made->timer);
        made->timer_started = true;
        // The timer holds its own reference, so the request lives while it ticks, even after the
        // socket has dropped its own.
        made->timer->data = new select_holder(made);
        // The timeout of 0 brings the first look on the loop's next pass, so a condition that
        // already holds does not wait out a period.
        uv_timer_start(made->timer, on_select_tick, 0, select_period_ms);
    });
}

// Ends the pending select with the cancel code, or drops it when its requester is no longer valid.
// close_down calls this first, before the socket goes.
void inet_socket::cancel_ioctl() {
    if (!select_request) {
        return;
    }
    const select_holder taken = std::move(select_request);
    select_request.reset();
    {
        const std::lock_guard guard(taken->lock);
        // Under the request's lock no tick is in the middle of using the socket, and later ones
        // see null. After this the socket may be destroyed.
        taken->socket = nullptr;
        if (select_requester_valid(*taken)) {
            taken->status.complete_held(error_cancel);
        } else {
            taken->status.drop_held();
        }
    }
    // The timer can be stopped only on the loop thread; the captured reference keeps the request
    // alive until then.
    looper->post([taken] {
        const std::lock_guard guard(taken->lock);
        stop_select_timer(*taken);
    });
}

}  // namespace ulmaro::epoc::internet
