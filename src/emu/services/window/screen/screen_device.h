#pragma once

// The client object through which a guest application asks about one screen: its modes, the
// pixel and twips size and orientation of the mode in use, and the mode the application itself
// works in. It can also switch the screen to another mode, for every client.

#include <cstddef>
#include <cstdint>

#include "services/window/client/window_client_obj.h"

namespace ulmaro::epoc {

// 0, 90, 180 and 270 degrees as orientations 0 to 3; any other value is logged and gives 0.
std::int32_t rotation_to_orientation(std::int32_t degrees);
// The same without logging.
std::int32_t degrees_to_orientation(std::int32_t degrees);

// Sizes as the guest's replies carry them: width, then height.
struct screen_device_size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
static_assert(sizeof(screen_device_size) == 8);

// Opcodes 16 and 20.
struct screen_device_pixel_twips_orientation {
    screen_device_size pixels;
    screen_device_size twips;
    std::uint32_t orientation = 0;
};
static_assert(sizeof(screen_device_pixel_twips_orientation) == 20);
static_assert(offsetof(screen_device_pixel_twips_orientation, orientation) == 16);

// Opcodes 17 and 21.
struct screen_device_pixel_orientation {
    screen_device_size pixels;
    std::uint32_t orientation = 0;
};
static_assert(sizeof(screen_device_pixel_orientation) == 12);

// Opcode 38: the current mode described for the guest's screen-mode queries.
struct screen_device_mode_record {
    std::uint32_t orientation = 0;
    std::uint32_t zero1[2] = {};
    screen_device_size pixels;
    screen_device_size twips;
    std::uint32_t rotations = 0;
    std::uint32_t zero2[2] = {};
    screen_device_size pixels_again;
    std::int32_t ones[2] = {1, 1};
    std::int32_t display_mode = 0;
};
static_assert(sizeof(screen_device_mode_record) == 60);
static_assert(offsetof(screen_device_mode_record, pixels) == 12);
static_assert(offsetof(screen_device_mode_record, twips) == 20);
static_assert(offsetof(screen_device_mode_record, rotations) == 28);
static_assert(offsetof(screen_device_mode_record, pixels_again) == 40);
static_assert(offsetof(screen_device_mode_record, ones) == 48);
static_assert(offsetof(screen_device_mode_record, display_mode) == 56);

class screen_device : public window_client_obj {
public:
    // Works in the screen's current mode until the application chooses another.
    screen_device(window_server_client *client, screen *scr, std::uint32_t client_handle);

    // Opcodes are never renumbered. True only after opcode 4, which destroys the device.
    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // The screen, the device mode and the handle (snapshot.cpp).
    void do_state(kernel::state_archive &archive) override;

    // Index into the screen's modes of the mode the application works in.
    std::int32_t device_mode;
    // The guest's handle for the device, which groups made on it keep.
    std::uint32_t client_handle;

private:
    // The first usable mode of that size and orientation becomes the device mode; -5 without one.
    void set_size_and_orientation(service::ipc_context &ctx, const ws_cmd &cmd, std::size_t orientation_offset);
    // Bit `rotation_to_orientation` of every usable mode's rotation.
    std::uint32_t rotation_bits() const;
};

}  // namespace ulmaro::epoc
