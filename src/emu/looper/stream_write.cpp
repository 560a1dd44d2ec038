#include "looper/stream_write.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "common/intrusive_list.h"
#include "common/log.h"
#include "common/memory_budget.h"
#include "looper/looper.h"

namespace ulmaro::libuv {

namespace {

// The bytes every queued write holds.
struct unsent_budget {
    // Never destroyed: writes may finish during static destruction.
    static unsent_budget &get() {
        static unsent_budget *const budget = new unsent_budget;
        return *budget;
    }

    // The room left for a writer that must leave `reserve` bytes of the budget to others.
    std::uint64_t room(std::uint64_t reserve) const {
        const std::uint64_t used = bytes.used() + reserve;
        return used < bytes.limit() ? bytes.limit() - used : 0;
    }

    // `wanted` bytes of room beyond `reserve`, all of them or none, charged to the holder's
    // record (which holds nothing yet).
    bool take(std::uint64_t &charged, std::size_t wanted, std::uint64_t reserve) {
        for (;;) {
            if (wanted > room(reserve)) {
                return false;
            }
            if (bytes.charge(charged, wanted)) {
                return true;
            }
        }
    }

    void give(std::uint64_t &charged) {
        if (charged != 0) {
            bytes.uncharge(charged);
        }
    }

    common::memory_budget bytes{max_unsent_bytes_in_all};
};

// A part in libuv's queue: it owns its bytes, and their charge on the budget, until the write
// callback.
struct owned_write {
    uv_write_t request{};
    std::vector<std::uint8_t> bytes;
    std::uint64_t charged = 0;
    write_done done;
};

// Queues the bytes from `from` up to `to`, with the charge taken for them. 1, or the libuv code
// that refused them (the charge is given back).
int queue_write(uv_stream_t *stream, std::vector<std::uint8_t> bytes, std::size_t from, std::size_t to,
    std::uint64_t charged, write_done done) {
    auto write = std::make_unique<owned_write>();
    write->bytes = std::move(bytes);
    write->charged = charged;
    write->done = std::move(done);
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(write->bytes.data() + from), static_cast<unsigned>(to - from));
    write->request.data = write.get();
    const int result = uv_write(&write->request, stream, &buf, 1, [](uv_write_t *request, int status) {
        const std::unique_ptr<owned_write> finished(static_cast<owned_write *>(request->data));
        finished->bytes = {};
        unsent_budget::get().give(finished->charged);
        if (finished->done) {
            finished->done(request->handle, status);
        }
    });
    if (result < 0) {
        unsent_budget::get().give(write->charged);
        return result;
    }
    write.release();
    return 1;
}

}  // namespace

std::size_t unsent_bytes(const uv_stream_t *stream) {
    return uv_stream_get_write_queue_size(stream);
}

std::size_t unsent_bytes_in_all() {
    return static_cast<std::size_t>(unsent_budget::get().bytes.used());
}

int write_bounded(uv_stream_t *stream, std::vector<std::uint8_t> bytes, write_done done, std::size_t bound) {
    const std::size_t waiting = unsent_bytes(stream);
    if (bytes.size() > bound || waiting > bound - bytes.size()) {
        return UV_ENOBUFS;
    }
    if (bytes.empty()) {
        return 0;
    }
    std::size_t sent = 0;
    // libuv refuses a try while a rest waits, so the bytes keep their order.
    if (waiting == 0) {
        uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(bytes.data()), static_cast<unsigned>(bytes.size()));
        const int taken = uv_try_write(stream, &buf, 1);
        if (taken == static_cast<int>(bytes.size())) {
            return 0;
        }
        if (taken < 0 && taken != UV_EAGAIN) {
            return taken;
        }
        sent = taken > 0 ? static_cast<std::size_t>(taken) : 0;
    }
    std::uint64_t charged = 0;
    if (!unsent_budget::get().take(charged, bytes.size(), 0)) {
        return UV_ENOBUFS;
    }
    const std::size_t size = bytes.size();
    return queue_write(stream, std::move(bytes), sent, size, charged, std::move(done));
}

write_taken write_piece(uv_stream_t *stream, std::vector<std::uint8_t> &piece, std::size_t size, write_done done,
    std::size_t bound) {
    write_taken taken;
    size = std::min(size, piece.size());
    if (size == 0) {
        return taken;
    }
    const std::size_t waiting = unsent_bytes(stream);
    if (waiting == 0) {
        uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(piece.data()), static_cast<unsigned>(size));
        const int sent = uv_try_write(stream, &buf, 1);
        if (sent < 0 && sent != UV_EAGAIN) {
            taken.status = sent;
            return taken;
        }
        taken.count = sent > 0 ? static_cast<std::size_t>(sent) : 0;
        if (taken.count == size) {
            return taken;
        }
    }
    if (bound == 0) {
        return taken;
    }
    const std::size_t from = taken.count;
    // The piece is held whole until its rest is written: its whole allocation is charged.
    std::uint64_t charged = 0;
    if (waiting <= bound && size - from <= bound - waiting &&
        unsent_budget::get().take(charged, piece.capacity(), core_unsent_reserve)) {
        const int queued = queue_write(stream, std::move(piece), from, size, charged, std::move(done));
        piece = {};
        if (queued < 0) {
            taken.status = queued;
            return taken;
        }
        taken.count = size;
        taken.queued = true;
        return taken;
    }
    if (waiting == 0) {
        // Nothing of this stream's own would ever say that its socket takes bytes again.
        const int queued = queue_write(stream, {piece[from]}, 0, 1, 0, std::move(done));
        if (queued < 0) {
            taken.status = queued;
            return taken;
        }
        taken.count = from + 1;
        taken.queued = true;
    }
    return taken;
}

bool take_unsent(std::uint64_t &charged, std::size_t count) {
    return count == 0 || unsent_budget::get().take(charged, count, core_unsent_reserve);
}

void give_unsent(std::uint64_t &charged) {
    unsent_budget::get().give(charged);
}

namespace {

// How often a closing connection looks at what its peer has taken: a few system calls each
// time, for each of up to a process's share of guest sockets.
constexpr std::uint64_t closing_tick_ms = 100;

// A connection close_gracefully holds: the connection's handle and a timer of its own, freed
// once both are closed. It is reset only when its peer's host has acknowledged nothing for the
// stall limit, or at the loop's end when libuv still holds bytes of it after the hand-over limit;
// it closes normally once its peer has taken everything, or at the loop's end once the host
// socket holds everything, so a peer that takes bytes at any pace gets them all.
struct closing_connection {
    uv_tcp_t *tcp = nullptr;
    uv_timer_t timer{};
    uv_shutdown_t shutdown{};
    std::function<void()> closed;
    std::uint64_t stall_limit_ms = 0;
    // What the peer had yet to take at the last look, and when it last took something.
    std::size_t outstanding = 0;
    std::uint64_t progress_at = 0;
    // Whether the write side is shut down (or can send nothing more).
    bool shut = false;
    bool finishing = false;
    // At the loop's end: the connection closes as soon as the host socket holds everything, or is
    // reset at `end_at`.
    bool ending = false;
    std::uint64_t end_at = 0;
    int open_handles = 2;
    common::intrusive_link<closing_connection> link{this};
};

// Every connection still closing, of every loop.
struct closing_registry {
    // Made in static storage of the library and never destroyed: a looper may end after the
    // process's static destructors have begun (on a thread of its own), and an allocation would
    // be lost once the library is unloaded.
    static closing_registry &get() {
        alignas(closing_registry) static unsigned char storage[sizeof(closing_registry)];
        static closing_registry *const registry = new (storage) closing_registry;
        return *registry;
    }
    std::mutex lock;
    common::intrusive_list<closing_connection> connections;
};

uv_stream_t *stream_of(closing_connection &c) {
    return reinterpret_cast<uv_stream_t *>(c.tcp);
}

// The bytes the peer's host has not acknowledged yet: what libuv holds and what the socket
// holds, the shutdown's end of stream included.
std::size_t outstanding_bytes(closing_connection &c) {
    std::size_t held = unsent_bytes(stream_of(c));
    uv_os_fd_t fd = -1;
    int queued = 0;
    if (uv_fileno(reinterpret_cast<uv_handle_t *>(c.tcp), &fd) == 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 &&
        queued > 0) {
        held += static_cast<std::size_t>(queued);
    }
    return held;
}

// Where bytes that arrive on closing connections are read into and dropped: one buffer per loop
// thread serves them all.
char *dropped_bytes() {
    thread_local char dropped[64 << 10];
    return dropped;
}
constexpr std::size_t dropped_bytes_size = 64 << 10;

void on_closing_part_closed(uv_handle_t *handle) {
    auto *c = static_cast<closing_connection *>(handle->data);
    if (handle == reinterpret_cast<uv_handle_t *>(c->tcp)) {
        free_handle(handle);
        c->tcp = nullptr;
    }
    if (--c->open_handles > 0) {
        return;
    }
    const std::unique_ptr<closing_connection> owned(c);
    if (owned->closed) {
        owned->closed();
    }
}

// Closes the connection: normally, or with a reset, which drops what the peer did not take
// (the queued writes end cancelled and give their room back).
void finish_closing(closing_connection &c, bool reset) {
    if (c.finishing) {
        return;
    }
    c.finishing = true;
    {
        const std::lock_guard guard(closing_registry::get().lock);
        c.link.unlink();
    }
    uv_os_fd_t fd = -1;
    if (uv_fileno(reinterpret_cast<uv_handle_t *>(c.tcp), &fd) == 0) {
        if (reset) {
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        } else {
            // Bytes still unread at the close would make the host reset the connection: what
            // came since the last read goes first (a bounded amount, for a peer that floods).
            for (int i = 0; i < 16 && ::recv(fd, dropped_bytes(), dropped_bytes_size, MSG_DONTWAIT) > 0; i++) {
            }
        }
    }
    uv_timer_stop(&c.timer);
    uv_close(reinterpret_cast<uv_handle_t *>(&c.timer), on_closing_part_closed);
    uv_close(reinterpret_cast<uv_handle_t *>(c.tcp), on_closing_part_closed);
}

// Whether the host ended the connection (a reset came, say): nothing more reaches the peer.
bool connection_ended(closing_connection &c) {
    uv_os_fd_t fd = -1;
    tcp_info info{};
    socklen_t size = sizeof(info);
    return uv_fileno(reinterpret_cast<uv_handle_t *>(c.tcp), &fd) == 0 &&
        ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE;
}

void look_at_closing(closing_connection &c) {
    if (c.finishing) {
        return;
    }
    const std::uint64_t now = uv_now(c.tcp->loop);
    if (c.ending) {
        // The host socket delivers what it holds after the close, as it does for any process.
        if ((c.shut && unsent_bytes(stream_of(c)) == 0) || connection_ended(c)) {
            finish_closing(c, false);
        } else if (now >= c.end_at) {
            LOG_WARN(service_internet, "The event loop ends: a closed connection is reset with {} bytes its host "
                "socket did not take in time", unsent_bytes(stream_of(c)));
            finish_closing(c, true);
        }
        return;
    }
    const std::size_t outstanding = outstanding_bytes(c);
    if ((c.shut && outstanding == 0) || connection_ended(c)) {
        finish_closing(c, false);
    } else if (outstanding < c.outstanding) {
        c.outstanding = outstanding;
        c.progress_at = now;
    } else if (now - c.progress_at >= c.stall_limit_ms) {
        LOG_WARN(service_internet, "A closed connection's peer took nothing for {} ms: it is reset with {} bytes unsent",
            c.stall_limit_ms, outstanding);
        finish_closing(c, true);
    }
}

// The loop's closing connections, in the order they began closing.
std::vector<closing_connection *> closing_of_loop(const uv_loop_t *loop) {
    closing_registry &registry = closing_registry::get();
    std::vector<closing_connection *> of_loop;
    const std::lock_guard guard(registry.lock);
    for (closing_connection *c = registry.connections.front(); c; c = registry.connections.next_of(c->link)) {
        if (c->tcp->loop == loop) {
            of_loop.push_back(c);
        }
    }
    return of_loop;
}

// Makes room for one more closing connection of the loop, `room` being the most it keeps: those
// already done close, then the one stalled longest is reset while the room is still full.
void make_closing_room(uv_loop_t *loop, std::size_t room) {
    const std::vector<closing_connection *> of_loop = closing_of_loop(loop);
    if (of_loop.size() < room) {
        return;
    }
    std::size_t left = of_loop.size();
    for (closing_connection *c : of_loop) {
        look_at_closing(*c);
        // One whose peer took every byte and whose end of stream alone waits for its
        // acknowledgement is done: its host socket ends the stream after the close.
        if (!c->finishing && c->shut && outstanding_bytes(*c) <= 1) {
            finish_closing(*c, false);
        }
        left -= c->finishing;
    }
    // The registry keeps them in the order they began closing: the first of the least recent
    // progress is the oldest of those stalled longest.
    while (left >= room) {
        closing_connection *stalled = nullptr;
        for (closing_connection *c : of_loop) {
            if (!c->finishing && (!stalled || c->progress_at < stalled->progress_at)) {
                stalled = c;
            }
        }
        LOG_WARN(service_internet, "{} closed connections are still closing, the most kept: the one whose peer took "
            "nothing for {} ms is reset with {} bytes unsent", left, uv_now(loop) - stalled->progress_at,
            outstanding_bytes(*stalled));
        finish_closing(*stalled, true);
        left--;
    }
}

}  // namespace

void close_gracefully(uv_tcp_t *tcp, std::function<void()> closed, std::size_t room, std::uint64_t stall_limit_ms) {
    make_closing_room(tcp->loop, std::max<std::size_t>(room, 1));
    auto *c = new closing_connection;
    c->tcp = tcp;
    c->closed = std::move(closed);
    c->stall_limit_ms = stall_limit_ms;
    tcp->data = c;
    uv_stream_t *stream = stream_of(*c);
    uv_read_stop(stream);
    uv_read_start(
        stream,
        [](uv_handle_t *, std::size_t, uv_buf_t *buf) { *buf = uv_buf_init(dropped_bytes(), dropped_bytes_size); },
        [](uv_stream_t *from, ssize_t n, const uv_buf_t *) {
            auto *closing = static_cast<closing_connection *>(from->data);
            if (n == UV_EOF) {
                // The peer sends nothing more; it may still be taking what was sent to it.
                uv_read_stop(from);
            } else if (n < 0) {
                // A reset or a failure: nothing more can reach the peer.
                finish_closing(*closing, false);
            }
        });
    uv_timer_init(tcp->loop, &c->timer);
    c->timer.data = c;
    c->outstanding = outstanding_bytes(*c);
    c->progress_at = uv_now(tcp->loop);
    c->shutdown.data = c;
    // A stream shut down before (by its owner) or that cannot write any more sends nothing but
    // what its socket holds.
    c->shut = uv_shutdown(&c->shutdown, stream, [](uv_shutdown_t *request, int status) {
        auto *closing = static_cast<closing_connection *>(request->data);
        closing->shut = true;
        if (status < 0 && status != UV_ECANCELED) {
            finish_closing(*closing, false);
        } else if (status == 0) {
            look_at_closing(*closing);
        }
    }) != 0;
    {
        const std::lock_guard guard(closing_registry::get().lock);
        closing_registry::get().connections.push_back(c->link);
    }
    uv_timer_start(&c->timer, [](uv_timer_t *timer) { look_at_closing(*static_cast<closing_connection *>(timer->data)); },
        closing_tick_ms, closing_tick_ms);
}

std::size_t closing_connections(const uv_loop_t *loop) {
    closing_registry &registry = closing_registry::get();
    const std::lock_guard guard(registry.lock);
    std::size_t count = 0;
    for (closing_connection *c = registry.connections.front(); c; c = registry.connections.next_of(c->link)) {
        count += c->tcp->loop == loop;
    }
    return count;
}

void end_closing_connections(uv_loop_t *loop, std::uint64_t hand_over_limit_ms) {
    const std::vector<closing_connection *> of_loop = closing_of_loop(loop);
    // The loop's time stands still while it does not run.
    uv_update_time(loop);
    const std::uint64_t now = uv_now(loop);
    for (closing_connection *c : of_loop) {
        c->ending = true;
        c->end_at = now + hand_over_limit_ms;
        look_at_closing(*c);
    }
}

}  // namespace ulmaro::libuv
