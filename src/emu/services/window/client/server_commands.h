#pragma once

// The server-level commands of a window-server client: records of a command buffer addressed
// to the client itself. They create the client's objects, answer questions about window groups
// and screens, manage the client's notification requests, inject events and keep a few
// server-wide settings.

#include <cstdint>

#include "common/epocver.h"

namespace ulmaro::epoc {

// The current number of a server-level opcode that a client of the given version word (major
// and minor in bits 0-15, build in bits 16-31) sent on the OS version. Version 1.0 clients
// before build 140, and every 1.0 client on epoc70, lack two opcodes after 27 (and, on epoc70,
// one more after 81), so their numbers above them run lower.
std::uint16_t renumber_server_opcode(std::uint16_t raw, std::uint32_t client_version, epocver os_version);

}  // namespace ulmaro::epoc
