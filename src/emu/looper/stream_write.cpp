#include "looper/stream_write.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace ulmaro::libuv {

// The bytes every queued write holds, and the writers waiting for some of them to come back.
struct unsent_budget {
    // Never destroyed: waiters may leave it during static destruction.
    static unsent_budget &get() {
        static unsent_budget *const budget = new unsent_budget;
        return *budget;
    }

    // Up to `wanted` bytes of room, all of them or none when `whole`.
    std::size_t take(std::size_t wanted, bool whole) {
        std::size_t now = held.load();
        for (;;) {
            const std::size_t room = now < max_unsent_bytes_in_all ? max_unsent_bytes_in_all - now : 0;
            const std::size_t count = whole ? (wanted <= room ? wanted : 0) : std::min(wanted, room);
            if (count == 0) {
                return 0;
            }
            if (held.compare_exchange_weak(now, now + count)) {
                return count;
            }
        }
    }

    void give(std::size_t count) {
        held.fetch_sub(count);
        // A writer that listed itself after this check sees the room when it looks again.
        if (anyone_waiting.load()) {
            wake_all();
        }
    }

    // Every waiter wakes: each knows only itself how much it wants.
    void wake_all() {
        std::vector<std::function<void()>> wakes;
        {
            const std::lock_guard guard(lock);
            while (room_waiter *w = waiting.pop_front()) {
                wakes.push_back(w->wake);
            }
            anyone_waiting = false;
        }
        for (const std::function<void()> &wake : wakes) {
            wake();
        }
    }

    void wait(room_waiter &w) {
        {
            const std::lock_guard guard(lock);
            if (!w.link.linked()) {
                waiting.push_back(w.link);
            }
            anyone_waiting = true;
        }
        // Room given back before the writer was listed would wake nobody.
        if (held.load() < max_unsent_bytes_in_all) {
            wake_all();
        }
    }

    void leave(room_waiter &w) {
        const std::lock_guard guard(lock);
        w.link.unlink();
    }

    std::atomic<std::size_t> held{0};
    std::atomic<bool> anyone_waiting{false};
    std::mutex lock;
    common::intrusive_list<room_waiter> waiting;
};

namespace {

// A part in libuv's queue: it owns its bytes, and their room in the budget, until the write
// callback.
struct owned_write {
    uv_write_t request{};
    std::vector<std::uint8_t> bytes;
    write_done done;
};

// Queues the bytes from `from` on; their whole size has been taken from the budget. 1, or the
// libuv code that refused them (the room is given back).
int queue_write(uv_stream_t *stream, std::vector<std::uint8_t> bytes, std::size_t from, write_done done) {
    auto write = std::make_unique<owned_write>();
    write->bytes = std::move(bytes);
    write->done = std::move(done);
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(write->bytes.data() + from),
        static_cast<unsigned>(write->bytes.size() - from));
    write->request.data = write.get();
    const int result = uv_write(&write->request, stream, &buf, 1, [](uv_write_t *request, int status) {
        const std::unique_ptr<owned_write> finished(static_cast<owned_write *>(request->data));
        const std::size_t held = finished->bytes.size();
        finished->bytes = {};
        unsent_budget::get().give(held);
        if (finished->done) {
            finished->done(request->handle, status);
        }
    });
    if (result < 0) {
        unsent_budget::get().give(write->bytes.size());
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
    return unsent_budget::get().held.load();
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
    if (unsent_budget::get().take(bytes.size(), true) == 0) {
        return UV_ENOBUFS;
    }
    return queue_write(stream, std::move(bytes), sent, std::move(done));
}

write_taken write_some(uv_stream_t *stream, const std::uint8_t *bytes, std::size_t size, write_done done,
    std::size_t bound) {
    write_taken taken;
    if (size == 0) {
        return taken;
    }
    const std::size_t waiting = unsent_bytes(stream);
    if (waiting == 0) {
        uv_buf_t buf = uv_buf_init(const_cast<char *>(reinterpret_cast<const char *>(bytes)), static_cast<unsigned>(size));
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
    const std::size_t room = waiting < bound ? bound - waiting : 0;
    const std::size_t part =
        unsent_budget::get().take(std::min({size - taken.count, room, write_piece_size}), false);
    if (part == 0) {
        return taken;
    }
    std::vector<std::uint8_t> copy(bytes + taken.count, bytes + taken.count + part);
    const int queued = queue_write(stream, std::move(copy), 0, std::move(done));
    if (queued < 0) {
        taken.status = queued;
        return taken;
    }
    taken.count += part;
    taken.queued = true;
    return taken;
}

bool take_unsent(std::size_t count) {
    return count == 0 || unsent_budget::get().take(count, true) == count;
}

void give_unsent(std::size_t count) {
    if (count != 0) {
        unsent_budget::get().give(count);
    }
}

room_waiter::room_waiter(std::function<void()> wake)
    : wake(std::move(wake)) {}

room_waiter::~room_waiter() {
    unsent_budget::get().leave(*this);
}

void room_waiter::wait() {
    unsent_budget::get().wait(*this);
}

}  // namespace ulmaro::libuv
