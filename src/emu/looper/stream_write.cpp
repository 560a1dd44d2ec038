#include "looper/stream_write.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "common/memory_budget.h"

namespace ulmaro::libuv {

// The bytes every queued write holds, and the writers waiting for some of them to come back.
struct unsent_budget {
    // Never destroyed: waiters may leave it during static destruction.
    static unsent_budget &get() {
        static unsent_budget *const budget = new unsent_budget;
        return *budget;
    }

    // The room left for a writer that must leave `reserve` bytes of the budget to others.
    std::uint64_t room(std::uint64_t reserve) const {
        const std::uint64_t used = bytes.used() + reserve;
        return used < bytes.limit() ? bytes.limit() - used : 0;
    }

    // Up to `wanted` bytes of room beyond `reserve`, all of them or none when `whole`, charged to
    // the holder's record (which holds nothing yet).
    std::size_t take(std::uint64_t &charged, std::size_t wanted, bool whole, std::uint64_t reserve) {
        for (;;) {
            const std::uint64_t room = this->room(reserve);
            const std::uint64_t count = whole ? (wanted <= room ? wanted : 0) : std::min<std::uint64_t>(wanted, room);
            if (count == 0) {
                return 0;
            }
            if (bytes.charge(charged, count)) {
                return static_cast<std::size_t>(count);
            }
        }
    }

    void give(std::uint64_t &charged) {
        if (charged == 0) {
            return;
        }
        bytes.uncharge(charged);
        // A writer that listed itself after this check sees the room when it looks again.
        std::atomic_thread_fence(std::memory_order_seq_cst);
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
        // Room given back before the writer was listed would wake nobody. Waiters are the
        // guests' writers, whose room ends at the core's reserve.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (room(core_unsent_reserve) > 0) {
            wake_all();
        }
    }

    void leave(room_waiter &w) {
        const std::lock_guard guard(lock);
        w.link.unlink();
    }

    common::memory_budget bytes{max_unsent_bytes_in_all};
    std::atomic<bool> anyone_waiting{false};
    std::mutex lock;
    common::intrusive_list<room_waiter> waiting;
};

namespace {

// A part in libuv's queue: it owns its bytes, and their charge on the budget, until the write
// callback.
struct owned_write {
    uv_write_t request{};
    std::vector<std::uint8_t> bytes;
    std::uint64_t charged = 0;
    write_done done;
};

// Queues the bytes from `from` on, with the charge taken for them. 1, or the libuv code that
// refused them (the charge is given back).
int queue_write(uv_stream_t *stream, std::vector<std::uint8_t> bytes, std::size_t from, std::uint64_t charged,
    write_done done) {
    auto write = std::make_unique<owned_write>();
    write->bytes = std::move(bytes);
    write->charged = charged;
    write->done = std::move(done);
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(write->bytes.data() + from),
        static_cast<unsigned>(write->bytes.size() - from));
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
    if (unsent_budget::get().take(charged, bytes.size(), true, 0) == 0) {
        return UV_ENOBUFS;
    }
    return queue_write(stream, std::move(bytes), sent, charged, std::move(done));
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
    std::uint64_t charged = 0;
    const std::size_t part =
        unsent_budget::get().take(charged, std::min({size - taken.count, room, write_piece_size}), false,
            core_unsent_reserve);
    if (part == 0) {
        return taken;
    }
    std::vector<std::uint8_t> copy(bytes + taken.count, bytes + taken.count + part);
    const int queued = queue_write(stream, std::move(copy), 0, charged, std::move(done));
    if (queued < 0) {
        taken.status = queued;
        return taken;
    }
    taken.count += part;
    taken.queued = true;
    return taken;
}

bool take_unsent(std::uint64_t &charged, std::size_t count) {
    return count == 0 || unsent_budget::get().take(charged, count, true, core_unsent_reserve) == count;
}

void give_unsent(std::uint64_t &charged) {
    unsent_budget::get().give(charged);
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
