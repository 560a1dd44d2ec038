#pragma once

// The guest's window-server event record and its redraw record, byte for byte as the guest's
// client library reads them from its reply buffers.

#include <cstddef>
#include <cstdint>

namespace ulmaro::epoc {

class canvas_base;

// The guest platform's event codes.
enum class event_code : std::uint32_t {
    none = 0,
    key = 1,
    key_up = 2,
    key_down = 3,
    modifier_changed = 4,
    pointer = 5,
    pointer_enter = 6,
    pointer_exit = 7,
    drag_drop = 9,
    focus_lost = 10,
    focus_gained = 11,
    message_ready = 16,
    screen_change = 20,
    focus_group_changed = 21,
    window_visibility_changed = 25,
};

// Pointer event types (the pointer data's first word).
enum pointer_type : std::uint32_t {
    pointer_button1_down = 0,
    pointer_button1_up = 1,
    pointer_button2_down = 2,
    pointer_button2_up = 3,
    pointer_button3_down = 4,
    pointer_button3_up = 5,
    pointer_drag = 6,
    pointer_move = 7,
};

struct key_event_data {
    std::uint32_t code;
    std::uint32_t scancode;
    std::uint32_t modifier;
    std::int32_t repeats;
};
static_assert(sizeof(key_event_data) == 16);

struct pointer_event_data {
    std::uint32_t evtype;
    std::uint32_t modifier;
    std::int32_t pos_x;
    std::int32_t pos_y;
    std::int32_t parent_pos_x;
    std::int32_t parent_pos_y;
    std::int32_t z;
    std::uint8_t pointer_number;
    // Travel with the pointer number.
    std::uint8_t trailing[3];
};
static_assert(sizeof(pointer_event_data) == 32);
static_assert(offsetof(pointer_event_data, z) == 24);
static_assert(offsetof(pointer_event_data, pointer_number) == 28);

struct event {
    std::uint32_t type = 0;
    // The client handle of the receiving window or window group.
    std::uint32_t handle = 0;
    // Microseconds since 1 January of year 0.
    std::uint64_t time = 0;
    union {
        key_event_data key_evt;
        pointer_event_data pointer_evt;
        std::uint8_t data[32] = {};
    };

    event() = default;
    // Stamped with the host clock; the data stays zero.
    event(std::uint32_t handle, event_code code);

    event_code code() const { return static_cast<event_code>(type); }
};
static_assert(sizeof(event) == 48);
static_assert(offsetof(event, handle) == 4);
static_assert(offsetof(event, time) == 8);
static_assert(offsetof(event, key_evt) == 16);
static_assert(offsetof(event, pointer_evt) == 16);

// A rectangle of a window to repaint; right and bottom are exclusive.
struct redraw_event {
    std::uint32_t handle = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};
static_assert(sizeof(redraw_event) == 20);
static_assert(offsetof(redraw_event, right) == 12);

// The guest record with the window's canvas, which identifies the window when its requests
// are cancelled and never reaches the guest.
struct redraw_event_full {
    redraw_event evt;
    canvas_base *canvas = nullptr;
};

}  // namespace ulmaro::epoc
