#pragma once

// Writes to a libuv stream whose peer may stop reading. What the socket does not take at once
// waits in libuv's write queue; that queue is bounded, so a peer that never reads cannot make
// the host keep more than about the bound (plus the one write that crossed it) for it. Loop
// thread only, like every handle.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <uv.h>

namespace ulmaro::libuv {

// The unsent bytes a connection may hold for its peer before a further write is refused.
inline constexpr std::size_t max_unsent_bytes = std::size_t{1} << 20;

// What libuv holds unsent for the stream, in bytes.
std::size_t unsent_bytes(const uv_stream_t *stream);

// Called once a queued rest is written or has failed; the stream's user data may have been
// cleared by then (the stream closes).
using write_done = std::function<void(uv_stream_t *stream, int status)>;

// Writes the bytes on the stream: what the socket takes at once, then the rest from the
// vector, which libuv keeps until it is written. Returns 0 when everything went at once, 1 when
// a rest waits (`done`, when given, then gets its status), UV_ENOBUFS when the stream already
// held `bound` unsent bytes or more (nothing is written: the owner closes the connection), or
// another negative libuv code.
int write_bounded(uv_stream_t *stream, std::vector<std::uint8_t> bytes, write_done done = {},
    std::size_t bound = max_unsent_bytes);

}  // namespace ulmaro::libuv
