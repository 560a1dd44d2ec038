// Bounded writes to a peer that stops reading: a plain TCP socket on the loopback (the peer,
// read only when the test says) and a libuv TCP handle on the test's own loop.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "looper/looper.h"
#include "looper/stream_write.h"

using namespace ulmaro;

namespace {

// A connected pair: the handle on the loop and the peer's descriptor.
struct connection {
    // Small socket buffers make the writes back up after a few KiB rather than after what the
    // kernel's tuning would take.
    explicit connection(bool small_buffers = false) {
        uv_loop_init(&loop);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (small_buffers) {
            const int small = 4096;
            ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        }
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof(at));
        ::listen(listener, 1);
        socklen_t size = sizeof(at);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size);
        uv_tcp_init(&loop, tcp);
        uv_connect_t connect{};
        bool connected = false;
        connect.data = &connected;
        uv_tcp_connect(&connect, tcp, reinterpret_cast<const sockaddr *>(&at), [](uv_connect_t *request, int status) {
            *static_cast<bool *>(request->data) = status == 0;
        });
        peer = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        while (!connected) {
            uv_run(&loop, UV_RUN_ONCE);
        }
        if (small_buffers) {
            int small = 4096;
            uv_send_buffer_size(reinterpret_cast<uv_handle_t *>(tcp), &small);
        }
    }
    ~connection() {
        ::close(peer);
        if (tcp) {
            libuv::close_and_free(reinterpret_cast<uv_handle_t *>(tcp));
        }
        uv_run(&loop, UV_RUN_DEFAULT);
        uv_loop_close(&loop);
    }
    uv_stream_t *stream() { return reinterpret_cast<uv_stream_t *>(tcp); }
    // Hands the handle to close_gracefully; `closed` counts its end.
    void close_gracefully(int &closed, std::uint64_t stall_limit_ms = libuv::closing_stall_limit_ms) {
        libuv::close_gracefully(tcp, [&closed] { closed++; }, stall_limit_ms);
        tcp = nullptr;
    }
    // Turns the loop until the condition holds, for at most the time given.
    template <typename F>
    bool run_until(F &&done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            uv_run(&loop, UV_RUN_NOWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Reads everything the peer has been sent, letting the loop write its queue meanwhile.
    std::string drain_peer(std::size_t expected) {
        std::string got;
        char chunk[65536];
        while (got.size() < expected) {
            uv_run(&loop, UV_RUN_NOWAIT);
            const ssize_t n = ::recv(peer, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                got.append(chunk, static_cast<std::size_t>(n));
            }
        }
        uv_run(&loop, UV_RUN_NOWAIT);
        return got;
    }
    // One read of what has arrived, and one turn of the loop.
    void read_some() {
        char chunk[65536];
        static_cast<void>(::recv(peer, chunk, sizeof(chunk), MSG_DONTWAIT));
        uv_run(&loop, UV_RUN_NOWAIT);
    }

    uv_loop_t loop{};
    uv_tcp_t *tcp = reinterpret_cast<uv_tcp_t *>(libuv::allocate_handle(UV_TCP));
    int peer = -1;
};

std::vector<std::uint8_t> chunk_of(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

}  // namespace

TEST(stream_write, a_peer_that_reads_nothing_stops_the_writes_at_the_bound_and_gets_every_byte_in_order) {
    constexpr std::size_t chunk = 64 * 1024;
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    std::string sent;
    int results[2] = {};
    int finished = 0;
    int failures = 0;
    // After the counters: a write still queued when a check fails reports while it closes.
    connection c;
    const auto done = [&](uv_stream_t *, int status) {
        finished++;
        failures += status < 0;
    };
    int result = 0;
    std::uint8_t seed = 0;
    // Writes go on until the next one would pass the bound: none is cut short, none is lost.
    while ((result = libuv::write_bounded(c.stream(), chunk_of(chunk, seed), done)) != UV_ENOBUFS) {
        ASSERT_GE(result, 0);
        results[result]++;
        const std::vector<std::uint8_t> bytes = chunk_of(chunk, seed++);
        sent.append(bytes.begin(), bytes.end());
        ASSERT_LT(sent.size(), 64u * libuv::max_unsent_bytes) << "the bound never came";
    }
    const std::size_t unsent = libuv::unsent_bytes(c.stream());
    EXPECT_LE(unsent, libuv::max_unsent_bytes) << "the bound counts the write being taken";
    EXPECT_GT(unsent + chunk, libuv::max_unsent_bytes) << "the refused write is the first that does not fit";
    EXPECT_GT(results[1], 0) << "rests were queued";
    EXPECT_LE(libuv::unsent_bytes_in_all(), held_before + unsent + chunk) << "the budget holds the queued writes";

    // The peer reads: everything queued arrives in order and every queued rest reports done.
    EXPECT_EQ(c.drain_peer(sent.size()), sent);
    EXPECT_EQ(finished, results[1]);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(libuv::unsent_bytes(c.stream()), 0u);
    EXPECT_EQ(libuv::unsent_bytes_in_all(), held_before) << "written, the rests give their room back";
    EXPECT_EQ(libuv::write_bounded(c.stream(), {1, 2, 3}), 0) << "room again: a small write goes at once";
    EXPECT_EQ(c.drain_peer(3), std::string("\x01\x02\x03", 3));
}

// Streams whose peers read nothing, written piece by piece: together they hold no more than the
// budget, each no more than its bound. A stream that finds the budget spent with nothing of its
// own queued queues at most one byte beyond it, so that its own peer's reading wakes it: fed
// again at each of its parts' ends, it sends megabytes while every other stream still holds its
// part of the budget.
TEST(stream_write, streams_share_one_budget_and_one_that_finds_it_spent_is_woken_by_its_own_peer) {
    std::vector<std::uint8_t> piece;
    const auto fill = [&](connection &c, const libuv::write_done &done) {
        std::size_t taken = 0;
        for (;;) {
            piece = chunk_of(libuv::write_piece_size, 5);
            const libuv::write_taken t = libuv::write_piece(c.stream(), piece, piece.size(), done);
            EXPECT_EQ(t.status, 0);
            taken += t.count;
            if (t.count < libuv::write_piece_size || taken > 64u * libuv::max_unsent_bytes) {
                return taken;
            }
        }
    };
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    constexpr std::size_t full = libuv::max_unsent_bytes_in_all / libuv::max_unsent_bytes;
    std::vector<std::unique_ptr<connection>> streams;
    for (std::size_t i = 0; i < full; i++) {
        streams.push_back(std::make_unique<connection>(true));
        fill(*streams.back(), {});
        EXPECT_LE(libuv::unsent_bytes(streams.back()->stream()), libuv::max_unsent_bytes);
        EXPECT_LE(libuv::unsent_bytes_in_all(), held_before + libuv::max_unsent_bytes_in_all);
    }
    const std::size_t held_by_others = libuv::unsent_bytes_in_all();
    EXPECT_GT(held_by_others + libuv::write_piece_size,
        held_before + libuv::max_unsent_bytes_in_all - libuv::core_unsent_reserve) << "the budget is spent";

    // The last stream's peer reads; its stream is fed again whenever one of its parts is done.
    connection last(true);
    std::size_t sent = 0;
    libuv::write_done again;
    again = [&](uv_stream_t *, int status) {
        if (status == 0) {
            sent += fill(last, again);
        }
    };
    sent += fill(last, again);
    EXPECT_LE(libuv::unsent_bytes(last.stream()), 1u) << "at most one byte beyond the budget";
    std::size_t got = 0;
    for (int i = 0; i < 100000 && got < (4u << 20); i++) {
        char chunk[65536];
        const ssize_t n = ::recv(last.peer, chunk, sizeof(chunk), MSG_DONTWAIT);
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
        uv_run(&last.loop, UV_RUN_NOWAIT);
    }
    EXPECT_GE(got, 4u << 20) << "the stream's own peer did not wake it";
    EXPECT_LE(libuv::unsent_bytes_in_all(), held_by_others) << "the others still hold the budget";

    // Once the guests' writes fill all they may, the core's own writes still find room: a
    // reply that does not go at once is queued, not refused.
    connection core(true);
    int reply = 0;
    const std::vector<std::uint8_t> bytes = chunk_of(libuv::write_piece_size, 7);
    for (int i = 0; i < 1000 && reply == 0; i++) {
        reply = libuv::write_bounded(core.stream(), bytes);
    }
    EXPECT_EQ(reply, 1) << "a core write found no room";
}

// A connection closed while much of what was written to it waits: the peer, which starts
// reading only after the close, gets every byte in order and then the end of the stream, not a
// reset; the closer gives its room back and says it is done.
TEST(stream_write, a_graceful_close_delivers_everything_written_before_it) {
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    std::string sent;
    int closed = 0;
    {
        connection c(true);
        for (std::uint8_t seed = 0; sent.size() < 2 * libuv::max_unsent_bytes / 3; seed++) {
            const std::vector<std::uint8_t> bytes = chunk_of(64 * 1024, seed);
            ASSERT_GE(libuv::write_bounded(c.stream(), bytes), 0);
            sent.append(bytes.begin(), bytes.end());
        }
        ASSERT_GT(libuv::unsent_bytes(c.stream()), 0u) << "the peer's small buffers hold far less";
        c.close_gracefully(closed);
        EXPECT_EQ(libuv::closing_connections(&c.loop), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        uv_run(&c.loop, UV_RUN_NOWAIT);
        EXPECT_EQ(closed, 0) << "the peer took nothing yet";
        std::string got;
        bool ended = false;
        ASSERT_TRUE(c.run_until([&] {
            char chunk[65536];
            const ssize_t n = ::recv(c.peer, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                got.append(chunk, static_cast<std::size_t>(n));
            }
            ended = ended || n == 0;
            EXPECT_FALSE(n < 0 && errno != EAGAIN) << "the stream ended with " << std::strerror(errno);
            return ended && closed == 1;
        }));
        EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
        EXPECT_EQ(libuv::closing_connections(&c.loop), 0u);
    }
    EXPECT_EQ(libuv::unsent_bytes_in_all(), held_before);
}

// A closed connection whose peer takes nothing: after the stall limit it is reset, its queued
// bytes go back to the budget, and the peer learns of the reset. The loop's end resets the
// connections still closing in the same way, whatever the limit.
TEST(stream_write, a_closed_connection_whose_peer_takes_nothing_is_reset) {
    const std::size_t held_before = libuv::unsent_bytes_in_all();
    for (const bool at_loop_end : {false, true}) {
        SCOPED_TRACE(at_loop_end);
        int closed = 0;
        connection c(true);
        for (std::uint8_t seed = 0; libuv::unsent_bytes(c.stream()) == 0; seed++) {
            ASSERT_GE(libuv::write_bounded(c.stream(), chunk_of(64 * 1024, seed)), 0);
        }
        const auto start = std::chrono::steady_clock::now();
        c.close_gracefully(closed, at_loop_end ? libuv::closing_stall_limit_ms : 300);
        if (at_loop_end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            uv_run(&c.loop, UV_RUN_NOWAIT);
            EXPECT_EQ(closed, 0);
            libuv::reset_closing_connections(&c.loop);
        }
        ASSERT_TRUE(c.run_until([&] { return closed == 1; }));
        if (!at_loop_end) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        }
        EXPECT_EQ(libuv::unsent_bytes_in_all(), held_before) << "the queued bytes gave their room back";
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::recv(c.peer, chunk, sizeof(chunk), 0)) > 0) {
        }
        EXPECT_TRUE(n < 0 && errno == ECONNRESET) << "the peer saw " << (n == 0 ? "the end" : std::strerror(errno));
    }
}
