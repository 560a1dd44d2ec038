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
#include <random>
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
    // kernel's tuning would take; `peer_buffer`, when given, is the peer's receive buffer alone.
    // On a loop of the caller's (which then closes it), or on one of its own.
    explicit connection(bool small_buffers = false, int peer_buffer = 0, uv_loop_t *on = nullptr)
        : loop(on ? *on : own_loop)
        , owns_loop(!on) {
        if (owns_loop) {
            uv_loop_init(&loop);
        }
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (small_buffers || peer_buffer != 0) {
            const int size = peer_buffer != 0 ? peer_buffer : 4096;
            ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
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
        if (owns_loop) {
            uv_run(&loop, UV_RUN_DEFAULT);
            uv_loop_close(&loop);
        }
    }
    uv_stream_t *stream() { return reinterpret_cast<uv_stream_t *>(tcp); }
    // Hands the handle to close_gracefully, in a room of `room` closing connections; `closed`
    // counts its end.
    void close_gracefully(int &closed, std::uint64_t stall_limit_ms = libuv::closing_stall_limit_ms,
        std::size_t room = 1024) {
        libuv::close_gracefully(tcp, [&closed] { closed++; }, room, stall_limit_ms);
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

    uv_loop_t own_loop{};
    uv_loop_t &loop;
    bool owns_loop = true;
    uv_tcp_t *tcp = reinterpret_cast<uv_tcp_t *>(libuv::allocate_handle(UV_TCP));
    int peer = -1;
};

// The peer reading on a thread of its own until its stream ends: after `delay`, at most `piece`
// bytes at a time with `pause` between reads. It counts what it got itself, and how the stream
// ended: 0 for its end, else the error.
struct reader {
    reader(int fd, std::size_t piece, std::chrono::milliseconds pause, std::chrono::milliseconds delay = {})
        : thread([this, fd, piece, pause, delay] {
            std::this_thread::sleep_for(delay);
            std::vector<char> buffer(piece);
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), piece, 0);
                if (n <= 0) {
                    ending = n == 0 ? 0 : errno;
                    break;
                }
                got.append(buffer.data(), static_cast<std::size_t>(n));
                std::this_thread::sleep_for(pause);
            }
            done = true;
        }) {}
    ~reader() { join(); }
    void join() {
        if (thread.joinable()) {
            thread.join();
        }
    }

    std::string got;
    int ending = -1;
    std::atomic<bool> done{false};
    std::thread thread;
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
// bytes go back to the budget, and the peer learns of the reset. At the loop's end a connection
// whose host socket cannot take what libuv holds for it within the hand-over limit is reset too.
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
            libuv::end_closing_connections(&c.loop, 300);
        }
        ASSERT_TRUE(c.run_until([&] { return closed == 1; }));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        EXPECT_EQ(libuv::unsent_bytes_in_all(), held_before) << "the queued bytes gave their room back";
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::recv(c.peer, chunk, sizeof(chunk), 0)) > 0) {
        }
        EXPECT_TRUE(n < 0 && errno == ECONNRESET) << "the peer saw " << (n == 0 ? "the end" : std::strerror(errno));
    }
}

// A peer whose application takes 1 KiB a second through an 8 KiB receive buffer: its host
// reopens its window, the only sign of its reading the closer can see, in steps 12 s apart
// (the loopback's). The close waits through them, and the peer gets every byte, then the end.
TEST(stream_write, a_reader_taking_1_kib_a_second_gets_everything_after_the_close) {
    constexpr std::size_t total = 24 << 10;
    int closed = 0;
    connection c(false, 8192);
    const std::vector<std::uint8_t> bytes = chunk_of(total, 3);
    ASSERT_GE(libuv::write_bounded(c.stream(), bytes), 0);
    c.close_gracefully(closed);
    reader peer(c.peer, 1024, std::chrono::seconds(1));
    ASSERT_TRUE(c.run_until([&] { return peer.done && closed == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(peer.ending, 0) << "the stream ended with " << std::strerror(peer.ending);
    EXPECT_TRUE(peer.got == std::string(bytes.begin(), bytes.end())) << peer.got.size() << " of " << total;
}

// The loop ends right after a close, while libuv still holds most of what was written: what it
// holds goes to the host socket, which then delivers it after the close, so a reader gets every
// byte and the end of the stream. The loop's end comes by the closer's own call, by a looper's
// destruction (as when a process exits) and by its shutdown (as when the core is unloaded).
TEST(stream_write, the_loop_ending_right_after_a_close_hands_every_byte_to_the_host) {
    constexpr std::size_t total = 768 << 10;
    const std::vector<std::uint8_t> bytes = chunk_of(total, 9);
    for (const char *end : {"call", "destruction", "shutdown"}) {
        SCOPED_TRACE(end);
        const std::size_t held_before = libuv::unsent_bytes_in_all();
        uv_loop_t loop;
        uv_loop_init(&loop);
        int closed = 0;
        {
            connection c(true, 0, &loop);
            auto looper = std::make_shared<libuv::looper>(&loop, nullptr);
            ASSERT_EQ(libuv::write_bounded(c.stream(), bytes), 1);
            ASSERT_GT(libuv::unsent_bytes(c.stream()), total / 2) << "libuv holds most of it";
            c.close_gracefully(closed);
            // The peer starts reading as the loop ends.
            reader peer(c.peer, 64 << 10, std::chrono::milliseconds(0));
            if (std::string(end) == "call") {
                libuv::end_closing_connections(&loop);
                ASSERT_TRUE(c.run_until([&] { return closed == 1; }));
            } else {
                looper->start();
                if (std::string(end) == "shutdown") {
                    looper->shutdown();
                }
                looper.reset();
            }
            EXPECT_EQ(closed, 1);
            EXPECT_EQ(libuv::closing_connections(&loop), 0u);
            peer.join();
            EXPECT_EQ(peer.ending, 0) << "the stream ended with " << std::strerror(peer.ending);
            EXPECT_TRUE(peer.got == std::string(bytes.begin(), bytes.end())) << peer.got.size() << " of " << total;
        }
        uv_run(&loop, UV_RUN_DEFAULT);
        uv_loop_close(&loop);
        EXPECT_EQ(libuv::unsent_bytes_in_all(), held_before);
    }
}

// Seeded sequences of closes: connections of random sizes written in random pieces, whose peers
// read at once, read after a while, or never read, closed and then left to finish or ended with
// the loop at a random moment. Against what each peer counted itself: a stream that ends normally
// brought exactly the bytes the writer was told were taken, in order; a reset brought a part of
// them; a peer that reads gets them all; every connection closes and gives its room back.
TEST(stream_write, closes_give_each_peer_what_was_taken_or_a_reset_for_a_peer_that_takes_nothing) {
    constexpr std::uint64_t stall_limit_ms = 1000;
    constexpr std::uint64_t hand_over_limit_ms = 1000;
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
        const std::size_t held_before = libuv::unsent_bytes_in_all();
        uv_loop_t loop;
        uv_loop_init(&loop);
        constexpr int count = 8;
        int closed = 0;
        {
            std::vector<std::unique_ptr<connection>> connections;
            std::vector<std::string> taken(count);
            std::vector<int> kinds(count);
            std::vector<std::unique_ptr<reader>> readers(count);
            for (int i = 0; i < count; i++) {
                connections.push_back(std::make_unique<connection>(pick(2) == 0, 0, &loop));
                connection &c = *connections.back();
                const std::size_t total = pick(700 << 10);
                while (taken[i].size() < total) {
                    const std::vector<std::uint8_t> piece =
                        chunk_of(std::min<std::size_t>(1 + pick(96 << 10), total - taken[i].size()), pick(256));
                    const int result = libuv::write_bounded(c.stream(), piece);
                    if (result < 0) {
                        ASSERT_EQ(result, UV_ENOBUFS);
                        break;
                    }
                    taken[i].append(piece.begin(), piece.end());
                }
                c.close_gracefully(closed, stall_limit_ms);
                // 0: reads at once; 1: reads after up to 100 ms; 2: reads only once it is closed.
                kinds[i] = static_cast<int>(pick(3));
                if (kinds[i] < 2) {
                    readers[i] = std::make_unique<reader>(c.peer, 1 + pick(64 << 10),
                        std::chrono::milliseconds(pick(2)), std::chrono::milliseconds(kinds[i] == 1 ? pick(100) : 0));
                }
            }
            const bool loop_ends = pick(2) == 0;
            const auto end_after = std::chrono::milliseconds(pick(300));
            const auto start = std::chrono::steady_clock::now();
            bool ended = false;
            ASSERT_TRUE(connections[0]->run_until([&] {
                if (loop_ends && !ended && std::chrono::steady_clock::now() - start >= end_after) {
                    libuv::end_closing_connections(&loop, hand_over_limit_ms);
                    ended = true;
                }
                return closed == count;
            }));
            EXPECT_EQ(libuv::closing_connections(&loop), 0u);
            for (int i = 0; i < count; i++) {
                SCOPED_TRACE(i);
                if (!readers[i]) {
                    readers[i] = std::make_unique<reader>(connections[i]->peer, 64 << 10, std::chrono::milliseconds(0));
                }
                readers[i]->join();
                const std::string &got = readers[i]->got;
                if (readers[i]->ending == 0) {
                    EXPECT_TRUE(got == taken[i]) << got.size() << " of " << taken[i].size() << " bytes";
                } else {
                    EXPECT_EQ(readers[i]->ending, ECONNRESET);
                    EXPECT_LT(got.size(), taken[i].size());
                    EXPECT_TRUE(taken[i].compare(0, got.size(), got) == 0) << "what came is not what was taken";
                    EXPECT_EQ(kinds[i], 2) << "a peer that read was reset";
                }
            }
        }
        uv_run(&loop, UV_RUN_DEFAULT);
        uv_loop_close(&loop);
        EXPECT_EQ(libuv::unsent_bytes_in_all(), held_before);
    }
}

// Seeded sequences of closes past the room of closing connections: peers that take nothing
// (their receive buffers full) and, now and then, one that takes everything before the next
// close. Against a model of the room: a close past it first lets the connections that are done
// close normally, then resets the oldest of those still stalled; the room is never passed, a
// peer that took everything gets the end of the stream, and a reset one learns of the reset.
TEST(stream_write, closes_past_the_room_of_closing_connections_reset_the_one_stalled_longest) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
        const std::size_t held_before = libuv::unsent_bytes_in_all();
        uv_loop_t loop;
        uv_loop_init(&loop);
        const std::size_t room = 2 + pick(3);
        const int count = static_cast<int>(room) + 2 + static_cast<int>(pick(3));
        std::vector<int> closed(count, 0);
        {
            std::vector<std::unique_ptr<connection>> connections;
            std::vector<std::string> sent(count);
            // The model: what is still closing, oldest first, and what each should see at the end.
            enum class end { closing, normal, reset };
            std::vector<end> expected(count, end::closing);
            std::vector<int> still;
            for (int i = 0; i < count; i++) {
                connections.push_back(std::make_unique<connection>(true, 0, &loop));
                connection &c = *connections.back();
                for (std::uint8_t piece = 0; libuv::unsent_bytes(c.stream()) == 0; piece++) {
                    const std::vector<std::uint8_t> bytes = chunk_of(64 * 1024, piece);
                    ASSERT_GE(libuv::write_bounded(c.stream(), bytes), 0);
                    sent[i].append(bytes.begin(), bytes.end());
                }
                if (!still.empty() && pick(3) == 0) {
                    // One still closing whose peer now takes everything, and the end.
                    const std::size_t which = pick(static_cast<std::uint32_t>(still.size()));
                    const int drained = still[which];
                    reader peer(connections[drained]->peer, 64 << 10, std::chrono::milliseconds(0));
                    ASSERT_TRUE(c.run_until([&] { return peer.done.load(); }));
                    peer.join();
                    EXPECT_EQ(peer.ending, 0) << std::strerror(peer.ending);
                    EXPECT_TRUE(peer.got == sent[drained]) << peer.got.size() << " of " << sent[drained].size();
                    expected[drained] = end::normal;
                    still.erase(still.begin() + static_cast<std::ptrdiff_t>(which));
                }
                if (still.size() >= room) {
                    expected[still.front()] = end::reset;
                    still.erase(still.begin());
                }
                c.close_gracefully(closed[i], libuv::closing_stall_limit_ms, room);
                still.push_back(i);
                EXPECT_LE(libuv::closing_connections(&loop), room);
                // Two looks of the closers apart, so that each has taken in what its peer's
                // buffer holds and they are stalled in the order they closed.
                c.run_until([] { return false; }, std::chrono::milliseconds(250));
            }
            EXPECT_EQ(libuv::closing_connections(&loop), still.size());
            for (int i = 0; i < count; i++) {
                SCOPED_TRACE(i);
                EXPECT_EQ(closed[i], expected[i] == end::closing ? 0 : 1);
                if (expected[i] == end::reset) {
                    char chunk[65536];
                    ssize_t n = 0;
                    while ((n = ::recv(connections[i]->peer, chunk, sizeof(chunk), 0)) > 0) {
                    }
                    EXPECT_TRUE(n < 0 && errno == ECONNRESET) << (n == 0 ? "the end" : std::strerror(errno));
                }
            }
            libuv::end_closing_connections(&loop, 0);
            ASSERT_TRUE(connections[0]->run_until([&] { return libuv::closing_connections(&loop) == 0; }));
        }
        uv_run(&loop, UV_RUN_DEFAULT);
        uv_loop_close(&loop);
        EXPECT_EQ(libuv::unsent_bytes_in_all(), held_before);
    }
}
