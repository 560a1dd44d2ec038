#pragma once

// Host input to phone input. A libretro pad has no keypad and no touch screen, so: a fixed key
// table turns pad buttons, digit keys and keypad keys into the phone's scan codes; the pointer
// touches the screen directly (touch 0); and touch bindings, made by the user in Bind mode, turn
// a pad button into a finger on a chosen point (touches 2 to 7) and the left stick into a finger
// dragged around a chosen point (touch 1). Bindings are kept per content in a text file under
// the host's save directory. Everything here runs on the host's thread.

#include "drivers/input_event.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <libretro.h>

namespace ulmaro::libretro {

enum class touch_map_mode : std::uint8_t {
    on = 0,
    bind = 1,
    off = 2,
};

// A point as fractions of the presented frame's width and height.
struct touch_binding {
    std::uint8_t bound = 0;
    float x = 0;
    float y = 0;
};

struct key_map_entry {
    std::uint32_t scan_code;
    unsigned device; // RETRO_DEVICE_JOYPAD or RETRO_DEVICE_KEYBOARD
    unsigned id;
};

inline constexpr std::size_t key_map_size = 38;
extern const std::array<key_map_entry, key_map_size> key_map;

inline constexpr std::size_t pad_buttons = 16;
// Bindings 0 to 15 belong to the pad buttons by joypad id, 16 to the left stick.
inline constexpr std::size_t stick_binding = 16;
using touch_bindings = std::array<touch_binding, pad_buttons + 1>;

inline constexpr std::int32_t pointer_touch_id = 0;
inline constexpr std::int32_t stick_touch_id = 1;
inline constexpr std::int32_t first_button_touch_id = 2;
inline constexpr std::int32_t last_button_touch_id = 7;

// The button names of the on-screen messages, by joypad id.
extern const std::array<const char *, pad_buttons> button_names;

// Where the translated events go.
class input_sink {
public:
    virtual ~input_sink() = default;
    virtual void queue_key_event(std::uint32_t scan_code, bool pressed) = 0;
    virtual void queue_touch_event(std::int32_t x, std::int32_t y, drivers::pointer_action action,
        std::int32_t touch_id) = 0;
};

// The host calls translation makes; either may be null.
struct input_host {
    retro_environment_t environment = nullptr;
    retro_input_state_t input_state = nullptr;
};

// A pointer coordinate (-0x7FFF to 0x7FFF) in pixels of an extent: 0 to extent - 1.
std::int32_t pointer_to_pixels(std::int16_t value, std::uint32_t extent);
// The content's file name without its extension (a leading '.' stays).
std::string content_stem(const std::string &content_path);
// The bindings file's text: bound buttons in index order, then the stick.
std::string format_touch_bindings(const touch_bindings &bindings);
// Reads lines in any order over cleared bindings; lines that do not parse are skipped.
touch_bindings parse_touch_bindings(const std::string &text);

class input_translator {
public:
    // What a content load and an unload clear: the pointer, the key states, the stick touch,
    // the touches the buttons hold and the loaded bindings (read again at the next frame). The
    // mode, the stick radius and the bindings in memory stay.
    void reset(const std::string &content_path);

    // One frame of input: the option refresh, the bindings of a new content, mode changes, and
    // then Bind mode or the keys, the pointer and the bound touches. The host's input state
    // callback must be set. width and height are the presented frame's.
    void translate(const input_host &host, std::uint32_t width, std::uint32_t height, input_sink &sink);

    // Releases the touch every button holds and the stick's.
    void release_touch_bindings(std::uint32_t width, std::uint32_t height, input_sink &sink);

    touch_map_mode mode() const { return mode_; }
    float stick_radius() const { return stick_radius_; }
    const touch_bindings &bindings() const { return bindings_; }
    // Empty when the host has no save directory.
    const std::string &binding_file() const { return binding_file_; }

private:
    void refresh_options(const input_host &host);
    void load_touch_bindings(const input_host &host);
    void save_touch_bindings() const;
    void bind_step(const input_host &host, bool pointer_pressed, std::int32_t x, std::int32_t y, std::uint32_t width,
        std::uint32_t height);
    std::uint32_t bound_touches(const input_host &host, std::uint32_t width, std::uint32_t height, input_sink &sink);
    void stick_touch(const input_host &host, std::uint32_t width, std::uint32_t height, input_sink &sink);
    void show(const input_host &host, const std::string &text) const;

    touch_map_mode mode_ = touch_map_mode::on;
    float stick_radius_ = 0.15f;
    touch_bindings bindings_{};
    std::string content_path_;
    std::string binding_file_;
    bool bindings_loaded_ = false;
    // The touch id each button holds; 0 for none.
    std::array<std::int32_t, pad_buttons> button_touch_{};
    bool stick_active_ = false;
    std::int32_t stick_x_ = 0;
    std::int32_t stick_y_ = 0;
    // Bind mode.
    bool armed_ = false;
    float armed_x_ = 0;
    float armed_y_ = 0;
    std::array<bool, pad_buttons> bind_button_previous_{};
    bool bind_stick_previous_ = false;
    bool bind_pointer_previous_ = false;
    // The pointer.
    std::int32_t pointer_x_ = 0;
    std::int32_t pointer_y_ = 0;
    bool pointer_down_ = false;
    std::array<bool, 256> key_pressed_{};
};

} // namespace ulmaro::libretro
