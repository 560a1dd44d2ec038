#pragma once

// Executive calls that ask about the machine or take the guest's debug and
// trace output: the HAL, the ROM header, the language and locale data, the
// debug masks, BTrace records, the debug print and the EKA1 debug commands,
// channels to logical devices, the EKA1 bus-device socket and raw input
// events.

#include <cstdint>

#include "kernel/ptr.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// Guest memory: what an EKA1 debug command starts with.
struct debug_cmd_header {
    std::int32_t opcode;
    std::uint32_t thread_id;
};
static_assert(sizeof(debug_cmd_header) == 8);

inline constexpr std::uint32_t hal_key_screen_info = 0xC00000;

// The HAL's answer for a category word and function; a1 and a2 are the guest's buffers, each
// a descriptor or a 32-bit word as the function takes it, and reach the HAL as null when they
// are not mapped.
std::int32_t hal_function(kernel_system *kern, std::uint32_t category, std::int32_t function, std::uint32_t a1,
    std::uint32_t a2);
// The HAL's answer for an EKA1 key, into the guest's buffer at `buffer`: a descriptor for the
// keys that answer with a record, a 32-bit word for the others.
std::int32_t user_svr_hal_get(kernel_system *kern, std::uint32_t key, std::uint32_t buffer);
void user_svr_screen_info(kernel_system *kern, ptr<des8> info);
std::uint32_t user_svr_rom_header_address(kernel_system *kern);
std::uint32_t user_svr_rom_root_dir_address(kernel_system *kern);
std::int32_t user_language(kernel_system *kern);
std::uint32_t get_locale_char_set(kernel_system *kern);
std::int32_t btrace_out(kernel_system *kern, std::uint32_t header, std::uint32_t a1, std::uint32_t a2,
    std::uint32_t a3);
std::int32_t debug_mask(kernel_system *kern);
std::int32_t debug_mask_index(kernel_system *kern, std::int32_t index);
void set_debug_mask(kernel_system *kern, std::uint32_t mask);
std::int32_t get_global_userdata(kernel_system *kern);
std::int32_t superpage_config(kernel_system *kern);

void debug_print(kernel_system *kern, ptr<desc8> text, std::int32_t unused);
// Opcode 14 of the debug command: the guest's 16-bit text to "Emulated.Stdout" at trace level;
// -6 when the descriptor's address does not resolve, else 0.
std::int32_t debug_command_print(kernel_system *kern, std::uint32_t address);
std::int32_t debug_command_execute(kernel_system *kern, guest_span<debug_cmd_header> header, std::uint32_t a1,
    std::uint32_t a2, std::uint32_t a3);
// Moves `length` bytes between the thread's process at `address` and the
// data of the caller's 8-bit descriptor (written into the thread's memory
// when `write` is set); 0 or a guest error code.
std::int32_t debug_rw_thread_memory(kernel_system *kern, std::uint32_t thread_id, std::uint32_t address,
    std::uint32_t descriptor, std::int32_t length, bool write);

std::int32_t logical_channel_create(kernel_system *kern, ptr<desc8> device_name, ptr<std::uint32_t> create_info,
    std::int32_t owner);
std::int32_t bus_dev_open_socket(kernel_system *kern, std::int32_t unit, ptr<desc16> ldd_name, ptr<desc16> pdd_name);
void add_event(kernel_system *kern, ptr<std::uint8_t> event);

void register_system_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
