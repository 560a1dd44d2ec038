#pragma once

// Writes to libuv streams whose peers may stop reading. What a socket does not take at once
// waits in libuv's write queue, and the memory held there is bounded twice: each stream holds
// at most its own bound, and every stream of the process together (the guests' connections and
// the core's own: matching server, SDP, Bluetooth over the network) at most one budget. A write
// is counted before it is taken, and a queued part is freed as soon as libuv has written it.
// A connection that is closed keeps its handle until its peer has taken what was written to it.
// Writes run on a loop thread, like every handle; the budget is shared by all loops.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <uv.h>

namespace ulmaro::libuv {

// The unsent bytes one stream may hold for its peer: a write that would pass it waits (or is
// refused). Sized from the fastest link the phones had, 3.6 Mbit/s: about two seconds of it,
// on top of what the host socket's own buffer holds.
inline constexpr std::size_t max_unsent_bytes = std::size_t{1} << 20;
// The unsent bytes all streams of the process hold together: 16 connections with a full
// backlog, well above the handful a phone program keeps busy at once.
inline constexpr std::size_t max_unsent_bytes_in_all = std::size_t{16} << 20;
// The part of that budget only the core's own writes (write_bounded) may take: the guests'
// connections, however many and however full, leave the matching server and SDP room for
// their replies, which would otherwise close those connections as peers that read nothing.
inline constexpr std::size_t core_unsent_reserve = std::size_t{2} << 20;
// The largest part of a piecewise write that is queued in one block: what was sent of a write
// is freed in steps of this size.
inline constexpr std::size_t write_piece_size = std::size_t{64} << 10;

// What libuv holds unsent for the stream, in bytes.
std::size_t unsent_bytes(const uv_stream_t *stream);
// What every stream's queued writes hold together, in bytes.
std::size_t unsent_bytes_in_all();

// Called once a queued part is written or has failed; the stream's user data may have been
// cleared by then (the stream closes).
using write_done = std::function<void(uv_stream_t *stream, int status)>;

// Writes the bytes on the stream whole or not at all: what the socket takes at once, then the
// rest from the vector, which libuv keeps until it is written. Returns 0 when everything went
// at once, 1 when a rest waits (`done`, when given, then gets its status), UV_ENOBUFS when the
// bytes do not fit in the stream's `bound` or the rest not in the budget (nothing more of them
// is written: the owner closes the connection), or another negative libuv code.
int write_bounded(uv_stream_t *stream, std::vector<std::uint8_t> bytes, write_done done = {},
    std::size_t bound = max_unsent_bytes);

// What a piecewise write took.
struct write_taken {
    // 0, or the negative libuv code that stopped the write.
    int status = 0;
    // The bytes the stream took: written at once, or queued.
    std::size_t count = 0;
    // Whether a part was queued: `done` then gets its status.
    bool queued = false;
};

// Writes the first `size` bytes of `piece`, which the caller read them into (from guest
// memory, say), so that they are copied once: what the socket takes at once goes from the
// piece, and a rest that fits whole in the stream's bound and in the budget short of the core's
// reserve is queued in the piece itself, which the write then keeps (`piece` is left empty). A
// `bound` of 0 queues nothing. A stream with nothing queued that finds the budget spent queues
// the rest's first byte beyond it instead, so that its own socket's becoming writable wakes it
// (one byte per stream beyond the budget at most). Less than all is taken when there is no
// room; the caller gives the rest again once a queued part of the stream is done.
write_taken write_piece(uv_stream_t *stream, std::vector<std::uint8_t> &piece, std::size_t size, write_done done,
    std::size_t bound = max_unsent_bytes);

// Room in the budget short of the core's reserve for datagram bytes that wait in a UDP
// socket's queue, charged to the holder's record (which holds nothing yet): false, with nothing
// charged, when there is not enough. The holder gives its record back once the bytes are sent.
bool take_unsent(std::uint64_t &charged, std::size_t count);
void give_unsent(std::uint64_t &charged);

// How long a closing connection's peer may take nothing before the connection is reset. What the
// host tells of a peer's reading is its acknowledgements, and a peer's host acknowledges more
// only when it reopens its receive window, which it does once its reader has emptied a good part
// of its queue: a reader taking 1 KiB a second through a 64 KiB receive buffer on the loopback
// shows its progress every 127 s, in one step of its whole queue. Three minutes cover that.
inline constexpr std::uint64_t closing_stall_limit_ms = 180000;
// How long the loop's end waits for a closing connection's queued bytes to be handed to the host
// socket, which then delivers them itself.
inline constexpr std::uint64_t closing_hand_over_limit_ms = 2000;

// Closes a TCP connection without dropping what was written to it: what libuv holds unsent goes
// out, then a normal shutdown, and the handle closes once the peer has taken every byte (its
// host acknowledged them). Bytes that arrive meanwhile are read and dropped (bytes left unread
// at the close would reset the connection). A peer whose host acknowledges nothing more for
// `stall_limit_ms` is reset, and what waited for it goes back to the budget. The handle (from
// allocate_handle) becomes the closer's, its user data and read callbacks too; `closed` runs on
// the loop thread once it is closed and freed. Loop thread.
//
// Closing connections have a room of their own: at most `room` of a loop are closing at once,
// each holding its host descriptor. One more first closes those of its loop that are done, then,
// if the room is still full, resets the one whose peer has taken nothing for longest (the oldest
// of those on a tie), so closed connections never keep new ones from being made; the worst case
// held is `room` descriptors per loop beside the open sockets.
void close_gracefully(uv_tcp_t *tcp, std::function<void()> closed, std::size_t room,
    std::uint64_t stall_limit_ms = closing_stall_limit_ms);
// The connections of the loop that close_gracefully still holds.
std::size_t closing_connections(const uv_loop_t *loop);
// The loop's end for every connection of the loop that is still closing: each closes normally
// (its host socket then delivers what it holds, as for any socket closed by its process) as soon
// as libuv holds nothing more of it, and is reset when that has not come within
// `hand_over_limit_ms`, as no one would send the rest. The caller turns the loop until
// closing_connections is 0, which takes at most the limit and one look (100 ms). Loop thread,
// or any thread once the loop no longer runs.
void end_closing_connections(uv_loop_t *loop, std::uint64_t hand_over_limit_ms = closing_hand_over_limit_ms);

}  // namespace ulmaro::libuv
