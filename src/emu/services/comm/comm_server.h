#pragma once

// The serial communications server. The system has no serial ports, so it accepts every client
// and answers every request with success; at start it publishes two properties that guest
// components read to learn the comms set-up.

#include <cstdint>

#include "services/framework/typical_server.h"

namespace ulmaro::service {

class property;

// The properties the server publishes: (category, key) and value.
inline constexpr std::uint32_t comm_property_category = 0x101F7988;
inline constexpr std::uint32_t comm_property_key = 1;
inline constexpr std::int32_t comm_property_value = 10;
// Only on the EKA2 kernels (OS version values above 6).
inline constexpr std::uint32_t comm_second_property_category = 0x101F75B6;
inline constexpr std::uint32_t comm_second_property_key = 0x102045DD;
inline constexpr std::int32_t comm_second_property_value = 32;

class comm_client_session final : public typical_session {
public:
    using typical_session::typical_session;
    void fetch(ipc_context *ctx) override;
};

class comm_server final : public typical_server {
public:
    comm_server(kernel_system *kern, system *sys);

    void connect(ipc_context &ctx) override;

    // Owned by the kernel's property list.
    property *first_property = nullptr;
    property *second_property = nullptr;
};

} // namespace ulmaro::service
