#pragma once

// Executive calls on logical devices and their channels: an explicit load of
// a device is refused (factories come with the first channel opened by name),
// a factory is released by name, and controls and requests reach a channel.

#include <cstdint>

#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

std::int32_t logical_device_load(kernel_system *kern);
// Drops one open of the factory of that name, compared without case: 1 when
// that destroyed it, 0 when it stays; -1 for no such factory, -6 for a name
// that cannot be read.
std::int32_t logical_device_free(kernel_system *kern, ptr<desc<char>> name);

// The two bodies of the channel calls: -1 for a handle that names no channel,
// else the channel's own answer.
std::int32_t logical_channel_do_control(kernel_system *kern, std::uint32_t channel_handle, std::int32_t opcode,
    std::uint32_t a1, std::uint32_t a2);
std::int32_t logical_channel_do_request(kernel_system *kern, std::uint32_t channel_handle, std::int32_t opcode,
    std::uint32_t status, std::uint32_t a1, std::uint32_t a2);

std::int32_t logical_channel_do_control_eka1(kernel_system *kern, std::int32_t opcode, std::uint32_t a1,
    std::uint32_t a2, std::uint32_t channel_handle);
// r2 holds the address of the request's two argument words.
std::int32_t logical_channel_do_request_eka1(kernel_system *kern, std::int32_t opcode, ptr<request_status> status,
    ptr<std::uint32_t> args, std::uint32_t channel_handle);
// A negative function is request ~function with the status in r2 and the
// address of its two argument words in r3; any other is a control of r2 and r3.
std::int32_t logical_channel_request(kernel_system *kern, std::uint32_t channel_handle, std::int32_t function,
    std::uint32_t a1, std::uint32_t a2);

void register_ldd_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
