#pragma once

// Host results (libuv's negated error numbers) to guest codes, one table per operation; a
// result no row names becomes -2.

#include <cstdint>
#include <span>

#include <uv.h>

namespace ulmaro::epoc::internet {

struct error_row {
    int host;
    std::int32_t guest;
};

inline constexpr std::int32_t guest_general = -2;

inline constexpr error_row bind_errors[] = {
    {0, 0},
    {UV_EINVAL, -6},
    {UV_EADDRINUSE, -14},
    {UV_EAFNOSUPPORT, -5},
    {UV_EADDRNOTAVAIL, -1},
    {UV_EPERM, -46},
    {UV_EACCES, -46},
};

inline constexpr error_row connect_errors[] = {
    {0, 0},
    {UV_ECONNREFUSED, -16},
    {UV_ETIMEDOUT, -33},
    {UV_EADDRNOTAVAIL, -6},
    {UV_EADDRINUSE, -14},
    {UV_EAFNOSUPPORT, -5},
    {UV_ENOTSUP, -5},
    {UV_EACCES, -46},
};

constexpr std::int32_t map_host_error(std::span<const error_row> table, int host) {
    for (const error_row &row : table) {
        if (row.host == host) {
            return row.guest;
        }
    }
    return guest_general;
}

static_assert(map_host_error(connect_errors, UV_ECONNREFUSED) == -16);
static_assert(map_host_error(bind_errors, UV_EPIPE) == guest_general);

}  // namespace ulmaro::epoc::internet
