#pragma once

// The guest's window object as the EGL window-surface creation reads it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "utils/process_memory.h"

namespace ulmaro::utils {

// The guest record of the window's session.
struct window_session {
    std::uint32_t leading[2];       // not read here
    std::uint32_t session_handle;   // the kernel session's handle
};
static_assert(sizeof(window_session) == 12);
static_assert(offsetof(window_session, session_handle) == 8);

struct window_client_interface {
    std::uint32_t handle;        // the window's handle at the window server
    std::uint32_t session_slot;  // guest address of a word holding the session's address

    // A copy of the session record, or nothing when the slot or the record does not resolve.
    std::optional<window_session> get_session(epoc::process_memory *pr) const;
};
static_assert(sizeof(window_client_interface) == 8);

} // namespace ulmaro::utils
