#pragma once

// The host input record: what the frontend queues and the window server turns into guest key
// and pointer events. The frontend sends keys by guest scan code and touches as pointer events
// with button 0, z 0 and the raw flag clear.

#include <cstddef>
#include <cstdint>

namespace ulmaro::drivers {

enum input_event_type : std::int32_t {
    input_event_key = 1,           // by host key code
    input_event_key_scan_code = 2, // by guest scan code
    input_event_pointer = 3,
    input_event_button = 4, // controller button
};

enum pointer_action : std::int32_t {
    pointer_press = 0,
    pointer_move = 1,
    pointer_release = 2,
};

struct key_input {
    std::uint32_t code;
    // 1 released, anything else pressed.
    std::uint32_t released;
};

struct pointer_input {
    std::int32_t x;
    std::int32_t y;
    std::int32_t z;
    // 0, 1, 2, or -1 for none.
    std::int32_t button;
    std::int32_t action;
    std::int32_t pointer_number;
    // x and y are already guest screen coordinates.
    std::uint8_t raw;
    std::uint8_t reserved[7];
};

struct button_input {
    std::int32_t controller;
    std::int32_t button;
    // 0 pressed, anything else released.
    std::int32_t released;
};

struct input_event {
    std::int32_t type = 0;
    std::uint32_t reserved = 0;
    // Overwritten by the window server with the kernel's universal time.
    std::uint64_t time = 0;
    union {
        key_input key;
        pointer_input pointer;
        button_input button;
    };

    input_event()
        : pointer{} {}
};

static_assert(sizeof(input_event) == 48);
static_assert(offsetof(input_event, time) == 8);
static_assert(offsetof(input_event, key) + offsetof(key_input, code) == 16);
static_assert(offsetof(input_event, key) + offsetof(key_input, released) == 20);
static_assert(offsetof(input_event, pointer) + offsetof(pointer_input, z) == 24);
static_assert(offsetof(input_event, pointer) + offsetof(pointer_input, button) == 28);
static_assert(offsetof(input_event, pointer) + offsetof(pointer_input, action) == 32);
static_assert(offsetof(input_event, pointer) + offsetof(pointer_input, pointer_number) == 36);
static_assert(offsetof(input_event, pointer) + offsetof(pointer_input, raw) == 40);
static_assert(offsetof(input_event, button) + offsetof(button_input, released) == 24);

// A key by guest scan code.
inline input_event make_key_event(std::uint32_t scan_code, bool pressed) {
    input_event event;
    event.type = input_event_key_scan_code;
    event.key.code = scan_code;
    event.key.released = pressed ? 0 : 1;
    return event;
}

// A touch at host pixels of the presented frame: button 0, z 0, not raw.
inline input_event make_touch_event(std::int32_t x, std::int32_t y, pointer_action action, std::int32_t touch_id) {
    input_event event;
    event.type = input_event_pointer;
    event.pointer.x = x;
    event.pointer.y = y;
    event.pointer.action = action;
    event.pointer.pointer_number = touch_id;
    return event;
}

} // namespace ulmaro::drivers
