/*
 * Gives names to the signed 32-bit results that guest code receives, with zero for success and a
 * negative number for each error. The numbers are an interface with guest programs, which compare
 * against them, so a value must stay as it is even if its name changes.
 */
#pragma once

// The guest's error codes, as executive calls and servers answer them.

#include <cstdint>

namespace ulmaro::epoc {

// The one value here that is not negative, so a test for below zero catches every error in the
// list.
inline constexpr std::int32_t error_none = 0;
inline constexpr std::int32_t error_not_found = -1;
inline constexpr std::int32_t error_general = -2;
inline constexpr std::int32_t error_cancel = -3;
inline constexpr std::int32_t error_no_memory = -4;
inline constexpr std::int32_t error_not_supported = -5;
inline constexpr std::int32_t error_argument = -6;
// The numbering has gaps, here from -6 to -8, so a code cannot be worked out from its position in
// the list.
inline constexpr std::int32_t error_bad_handle = -8;
inline constexpr std::int32_t error_overflow = -9;
inline constexpr std::int32_t error_underflow = -10;
inline constexpr std::int32_t error_already_exists = -11;
inline constexpr std::int32_t error_path_not_found = -12;
inline constexpr std::int32_t error_died = -13;
inline constexpr std::int32_t error_in_use = -14;
inline constexpr std::int32_t error_server_terminated = -15;
inline constexpr std::int32_t error_server_busy = -16;
inline constexpr std::int32_t error_not_ready = -18;
inline constexpr std::int32_t error_unknown = -19;
inline constexpr std::int32_t error_corrupt = -20;
inline constexpr std::int32_t error_access_denied = -21;
inline constexpr std::int32_t error_locked = -22;
inline constexpr std::int32_t error_write_fault = -23;
inline constexpr std::int32_t error_eof = -25;
inline constexpr std::int32_t error_disk_full = -26;
inline constexpr std::int32_t error_bad_name = -28;
inline constexpr std::int32_t error_timed_out = -33;
inline constexpr std::int32_t error_could_not_connect = -34;
inline constexpr std::int32_t error_disconnected = -36;
inline constexpr std::int32_t error_bad_descriptor = -38;
inline constexpr std::int32_t error_abort = -39;
inline constexpr std::int32_t error_too_big = -40;
inline constexpr std::int32_t error_session_closed = -45;
inline constexpr std::int32_t error_permission_denied = -46;
// Far outside the run of the others; seen as an unsigned register value it reads 0xFFFFFC18.
inline constexpr std::int32_t error_would_block = -1000;

}  // namespace ulmaro::epoc
