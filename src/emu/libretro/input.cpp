/*
 * Turns a frame of host input into key and touch events for the phone. translate refreshes the
 * options when they change and loads the bindings after a reset. It then either runs bind_step,
 * which edits the bindings and sends the phone nothing, or sends the changes of the bound touches,
 * the keys and the pointer to the sink. Changes are found by comparing the host's present state
 * with the state kept from the frame before, so that stored state has to match what the phone was
 * last told.
 */
#include "libretro/input.h"

#include "common/checked_join.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "config/yaml_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include <fmt/format.h>

namespace ulmaro::libretro {

namespace {

constexpr unsigned pad = RETRO_DEVICE_JOYPAD;
constexpr unsigned keyboard = RETRO_DEVICE_KEYBOARD;

// The messages of Bind mode.
const char *const bind_mode_message =
    "Touch Mapping: tap a point, then press a button or move the left stick. A button pressed without a tap loses "
    "its point.";

// The leading decimal number of an option value; none when it has no digits.
std::optional<unsigned> leading_number(const char *value) {
    unsigned n = 0;
    const char *end = value + std::char_traits<char>::length(value);
    // Parsing stops at the first character that is no digit, so "15%" gives 15. A leading space or
    // sign, or a number too large for unsigned, gives none.
    const auto [ptr, ec] = std::from_chars(value, end, n);
    if (ec != std::errc() || ptr == value) {
        return std::nullopt;
    }
    return n;
}

// The option's current value, or null when there is no environment callback, the host does not
// answer the request, or it leaves the value unset.
const char *variable(const input_host &host, const char *key) {
    retro_variable var{key, nullptr};
    if (!host.environment || !host.environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var)) {
        return nullptr;
    }
    return var.value;
}

bool pressed(const input_host &host, unsigned device, unsigned id) {
    return host.input_state(0, device, 0, id) != 0;
}

// The left stick's deflection, -1 to 1 on each axis.
std::pair<float, float> left_stick(const input_host &host) {
    const auto axis = [&](unsigned id) {
        // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
        return static_cast<float>(
                   static_cast<std::int16_t>(host.input_state(0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, id))) /
               32768.0f;
    };
    return {axis(RETRO_DEVICE_ID_ANALOG_X), axis(RETRO_DEVICE_ID_ANALOG_Y)};
}

// Rounding brings back the pixel a fraction was made from: pixel 44 of a width of 176 is kept as
// 0.25 and gives 44 again. At a width of 352 the same fraction gives 88.
std::int32_t point_pixel(float fraction, std::uint32_t extent) {
    return static_cast<std::int32_t>(std::lroundf(static_cast<float>(extent) * fraction));
}

bool parse_float(const std::string &word, float &out) {
    const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    // The whole word has to be a number: "0.5x" fails, and so does the empty word left by a
    // missing field.
    return ec == std::errc() && ptr == word.data() + word.size();
}

} // namespace

// Several rows may share a scan code: 0x35 comes from pad B, the 5 key and keypad 5, and counts as
// pressed while at least one of them is held. Scan codes index arrays of 256 entries, so a new row
// must stay below 0x100.
const std::array<key_map_entry, key_map_size> key_map = {{
    {0x10, pad, RETRO_DEVICE_ID_JOYPAD_UP},
    {0x11, pad, RETRO_DEVICE_ID_JOYPAD_DOWN},
    {0x0E, pad, RETRO_DEVICE_ID_JOYPAD_LEFT},
    {0x0F, pad, RETRO_DEVICE_ID_JOYPAD_RIGHT},
    {0xA7, pad, RETRO_DEVICE_ID_JOYPAD_A},
    {0x35, pad, RETRO_DEVICE_ID_JOYPAD_B},
    {0x37, pad, RETRO_DEVICE_ID_JOYPAD_Y},
    {0x30, pad, RETRO_DEVICE_ID_JOYPAD_X},
    {0xA4, pad, RETRO_DEVICE_ID_JOYPAD_L},
    {0xA5, pad, RETRO_DEVICE_ID_JOYPAD_R},
    {0x85, pad, RETRO_DEVICE_ID_JOYPAD_L2},
    {0x7F, pad, RETRO_DEVICE_ID_JOYPAD_R2},
    {0xB4, pad, RETRO_DEVICE_ID_JOYPAD_L3},
    {0xC5, pad, RETRO_DEVICE_ID_JOYPAD_R3},
    {0xC4, pad, RETRO_DEVICE_ID_JOYPAD_START},
    {0x01, pad, RETRO_DEVICE_ID_JOYPAD_SELECT},
    {0x30, keyboard, RETROK_0},
    {0x31, keyboard, RETROK_1},
    {0x32, keyboard, RETROK_2},
    {0x33, keyboard, RETROK_3},
    {0x34, keyboard, RETROK_4},
    {0x35, keyboard, RETROK_5},
    {0x36, keyboard, RETROK_6},
    {0x37, keyboard, RETROK_7},
    {0x38, keyboard, RETROK_8},
    {0x39, keyboard, RETROK_9},
    {0x30, keyboard, RETROK_KP0},
    {0x31, keyboard, RETROK_KP1},
    {0x32, keyboard, RETROK_KP2},
    {0x33, keyboard, RETROK_KP3},
    {0x34, keyboard, RETROK_KP4},
    {0x35, keyboard, RETROK_KP5},
    {0x36, keyboard, RETROK_KP6},
    {0x37, keyboard, RETROK_KP7},
    {0x38, keyboard, RETROK_KP8},
    {0x39, keyboard, RETROK_KP9},
    {0x85, keyboard, RETROK_KP_MULTIPLY},
    {0x7F, keyboard, RETROK_KP_DIVIDE},
}};

// The order is that of the joypad ids, because the loops over the bindings use one index as
// binding, id and name.
const std::array<const char *, pad_buttons> button_names = {
    "B", "Y", "Select", "Start", "Up", "Down", "Left", "Right", "A", "X", "L", "R", "L2", "R2", "L3", "R3"};

std::int32_t pointer_to_pixels(std::int16_t value, std::uint32_t extent) {
    // With an extent of 176, -0x7FFF gives 0, 0 gives 87 and 0x7FFF gives 175. The value -0x8000
    // gives 0 too, since the division truncates toward zero. The product is a signed 32-bit
    // number, which holds for extents up to 32769.
    return static_cast<std::int32_t>(extent) * (value + 0x7FFF) / 0xFFFF;
}

std::string content_stem(const std::string &content_path) {
    // Both separators count on every platform, and just the last extension goes: "/games/a.b.zip"
    // gives "a.b".
    const std::size_t slash = content_path.find_last_of("/\\");
    std::string stem = slash == std::string::npos ? content_path : content_path.substr(slash + 1);
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        stem.erase(dot);
    }
    return stem;
}

std::string format_touch_bindings(const touch_bindings &bindings) {
    std::string text;
    for (std::size_t i = 0; i < pad_buttons; i++) {
        if (bindings[i].bound) {
            // A bound A button (id 8) at the middle of the width and a quarter of the height is
            // written as "button 8 0.5 0.25". Unbound buttons get no line, which reads back as
            // unbound because parsing starts from cleared bindings.
            text += fmt::format("button {} {:g} {:g}\n", i, bindings[i].x, bindings[i].y);
        }
    }
    if (bindings[stick_binding].bound) {
        text += fmt::format("stick {:g} {:g}\n", bindings[stick_binding].x, bindings[stick_binding].y);
    }
    return text;
}

touch_bindings parse_touch_bindings(const std::string &text) {
    touch_bindings bindings{};
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, a, b, c;
        // Words the line lacks stay empty and are turned down by the number checks below.
        words >> kind >> a >> b >> c;
        float x = 0, y = 0;
        if (kind == "button") {
            unsigned index = 0;
            const auto [ptr, ec] = std::from_chars(a.data(), a.data() + a.size(), index);
            // The index limit matters for memory as well as meaning: 16 would overwrite the
            // stick's binding, and larger values would write past the array.
            if (ec != std::errc() || ptr != a.data() + a.size() || a.empty() || index >= pad_buttons ||
                !parse_float(b, x) || !parse_float(c, y)) {
                continue;
            }
            // When a button has several lines, the last one that parses wins.
            bindings[index] = {1, x, y};
        } else if (kind == "stick") {
            if (!parse_float(a, x) || !parse_float(b, y)) {
                continue;
            }
            bindings[stick_binding] = {1, x, y};
        }
    }
    return bindings;
}

// Sends no release events. The held touch ids are forgotten here, so release_touch_bindings has to
// run before this if the phone is to see those fingers lifted; afterwards it finds nothing to
// release.
void input_translator::reset(const std::string &content_path) {
    content_path_ = content_path;
    pointer_down_ = false;
    key_pressed_.fill(false);
    stick_active_ = false;
    // Makes the next translate read the options and the new content's bindings, whether or not the
    // host reports an option change.
    bindings_loaded_ = false;
    button_touch_.fill(0);
}

void input_translator::show(const input_host &host, const std::string &text) const {
    if (!host.environment) {
        return;
    }
    retro_message message{text.c_str(), 180};
    host.environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

void input_translator::refresh_options(const input_host &host) {
    if (!host.environment) {
        return;
    }
    const char *map = variable(host, "ulmaro_touch_map");
    const touch_map_mode before = mode_;
    if (map && std::string_view(map) == "Bind") {
        mode_ = touch_map_mode::bind;
        // The message appears on the change into Bind mode, not at each later option refresh.
        if (before != touch_map_mode::bind) {
            show(host, bind_mode_message);
        }
    } else if (map && std::string_view(map) == "Off") {
        mode_ = touch_map_mode::off;
    } else {
        // Any other value, and no value at all, means on.
        mode_ = touch_map_mode::on;
    }
    if (const char *radius = variable(host, "ulmaro_touch_stick_radius")) {
        // "15" becomes 0.15 of the frame's height. Text without a leading number gives 0, which
        // keeps the stick's finger on its point; when the host gives no value the previous radius
        // stays.
        stick_radius_ = static_cast<float>(leading_number(radius).value_or(0)) / 100.0f;
    }
}

void input_translator::load_touch_bindings(const input_host &host) {
    // Set before anything can fail, so a failed load is not tried again on every frame.
    bindings_loaded_ = true;
    binding_file_.clear();
    const char *save_dir = nullptr;
    if (host.environment && host.environment(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &save_dir) && save_dir) {
        const common::host_path folder = common::host_path(std::string(save_dir) + "/ulmaro/touch");
        // Without a save directory, or when the join yields no path, binding_file_ stays empty:
        // bindings then work in memory and saving does nothing.
        if (auto file = common::checked_join(folder, content_stem(content_path_) + ".txt")) {
            binding_file_ = file->string();
        }
    }
    // Cleared before the read, so the previous content's points do not carry over when this
    // content has no readable file.
    bindings_ = touch_bindings{};
    if (binding_file_.empty()) {
        return;
    }
    common::file_refusal refusal = common::file_refusal::none;
    if (auto text = common::read_whole_file(common::host_path(binding_file_), common::max_text_file_bytes, &refusal)) {
        // Two refusals are reported to the user; other failures leave the bindings empty without a
        // message.
        bindings_ = parse_touch_bindings(*text);
    } else if (refusal == common::file_refusal::too_large || refusal == common::file_refusal::not_regular) {
        const std::string message = fmt::format("The touch bindings {} are not read: the file is {}", binding_file_,
            refusal == common::file_refusal::too_large
                ? fmt::format("larger than the {} MiB a settings file takes", common::max_text_file_bytes >> 20)
                : std::string("not a regular file"));
        LOG_ERROR(frontend_cmdline, "{}", message);
        show(host, message);
    }
}

void input_translator::save_touch_bindings() const {
    if (binding_file_.empty()) {
        return;
    }
    const common::host_path file(binding_file_);
    common::create_directories(file.file_directory());
    // A new file takes the old one's place only once written whole: a full disk or a crash
    // keeps the mapping the user had.
    config::write_whole_file(file, format_touch_bindings(bindings_));
}

void input_translator::release_touch_bindings(std::uint32_t width, std::uint32_t height, input_sink &sink) {
    for (std::size_t i = 0; i < pad_buttons; i++) {
        if (button_touch_[i] != 0) {
            // The release point is worked out from the binding, so this has to run while bindings_
            // still holds the point that was pressed. Clearing the id makes a second call send
            // nothing.
            sink.queue_touch_event(point_pixel(bindings_[i].x, width), point_pixel(bindings_[i].y, height),
                drivers::pointer_release, button_touch_[i]);
            button_touch_[i] = 0;
        }
    }
    if (stick_active_) {
        // The stick's finger lifts where it was last reported, not at its centre.
        sink.queue_touch_event(stick_x_, stick_y_, drivers::pointer_release, stick_touch_id);
        stick_active_ = false;
    }
}

void input_translator::translate(const input_host &host, std::uint32_t width, std::uint32_t height,
    input_sink &sink) {
    const touch_map_mode before = mode_;
    bool update = false;
    // The update query is skipped on the first frame after a reset, as the options are read then
    // anyway.
    if (bindings_loaded_ && host.environment) {
        bool flag = false;
        update = host.environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &flag) && flag;
    }
    if (!bindings_loaded_ || update) {
        refresh_options(host);
        if (!bindings_loaded_) {
            load_touch_bindings(host);
        }
        if (mode_ == touch_map_mode::bind && before != touch_map_mode::bind) {
            // Entering Bind mode lets go of everything that touches or presses the phone, and
            // what is held while entering counts as no press.
            for (std::uint32_t code = 0; code < key_pressed_.size(); code++) {
                if (key_pressed_[code]) {
                    sink.queue_key_event(code, false);
                    key_pressed_[code] = false;
                }
            }
            if (pointer_down_) {
                sink.queue_touch_event(pointer_x_, pointer_y_, drivers::pointer_release, pointer_touch_id);
            }
            pointer_down_ = false;
            // Has to come before bind_step, which may change or clear the points these touches
            // were pressed at.
            release_touch_bindings(width, height, sink);
            armed_ = false;
            bind_stick_previous_ = true;
            bind_pointer_previous_ = true;
            bind_button_previous_.fill(true);
        } else if (mode_ != touch_map_mode::bind && mode_ != before) {
            release_touch_bindings(width, height, sink);
        }
    }

    const bool pointer_pressed =
        (host.input_state(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_PRESSED) & 0xFFFF) != 0;
    std::int32_t x = pointer_x_;
    std::int32_t y = pointer_y_;
    if (pointer_pressed) {
        x = pointer_to_pixels(static_cast<std::int16_t>(host.input_state(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_X)),
            width);
        y = pointer_to_pixels(static_cast<std::int16_t>(host.input_state(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_Y)),
            height);
    }

    if (mode_ == touch_map_mode::bind) {
        // Returning here keeps keys and touches from the phone while the user edits. The previous
        // pointer state is updated after bind_step, which needs the old value to recognise a new
        // tap.
        bind_step(host, pointer_pressed, x, y, width, height);
        bind_pointer_previous_ = pointer_pressed;
        return;
    }
    const std::uint32_t bound = mode_ == touch_map_mode::on ? bound_touches(host, width, height, sink) : 0;

    // The whole state is gathered before it is compared, because rows share scan codes. Compared
    // row by row, a held 5 key would be released again by the row of an idle pad B.
    std::array<bool, 256> current{};
    for (const key_map_entry &row : key_map) {
        // A bound button acts as a finger and must not type its key as well. If its key was down
        // when it became bound, the code stays unset here and the loop below releases it.
        if (row.device == pad && (bound & (1u << row.id))) {
            continue;
        }
        if (pressed(host, row.device, row.id)) {
            current[row.scan_code] = true;
        }
    }
    for (std::uint32_t code = 0; code < current.size(); code++) {
        if (current[code] != key_pressed_[code]) {
            key_pressed_[code] = current[code];
            sink.queue_key_event(code, current[code]);
        }
    }

    if (pointer_pressed) {
        // A pointer still held when Bind mode ends arrives here with pointer_down_ false and so
        // starts a new press.
        if (!pointer_down_) {
            sink.queue_touch_event(x, y, drivers::pointer_press, pointer_touch_id);
        } else if (x != pointer_x_ || y != pointer_y_) {
            sink.queue_touch_event(x, y, drivers::pointer_move, pointer_touch_id);
        }
        pointer_x_ = x;
        pointer_y_ = y;
    } else if (pointer_down_) {
        // The host's coordinates are not read once the pointer is up, so the release goes to the
        // last point sent.
        sink.queue_touch_event(pointer_x_, pointer_y_, drivers::pointer_release, pointer_touch_id);
    }
    pointer_down_ = pointer_pressed;
}

void input_translator::bind_step(const input_host &host, bool pointer_pressed, std::int32_t x, std::int32_t y,
    std::uint32_t width, std::uint32_t height) {
    // The tap is taken before the buttons are looked at, so a tap and a button press in the same
    // frame already bind. A second tap replaces the first.
    if (pointer_pressed && !bind_pointer_previous_) {
        armed_ = true;
        // Stored as fractions, so the binding stays on the same spot when the presented frame
        // changes size.
        armed_x_ = static_cast<float>(x) / static_cast<float>(width);
        armed_y_ = static_cast<float>(y) / static_cast<float>(height);
    }
    for (std::size_t i = 0; i < pad_buttons; i++) {
        const bool now = pressed(host, pad, static_cast<unsigned>(i));
        if (now && !bind_button_previous_[i]) {
            if (armed_) {
                bindings_[i] = {1, armed_x_, armed_y_};
                show(host, fmt::format("Touch Mapping: {} touches the point tapped", button_names[i]));
            } else if (bindings_[i].bound) {
                bindings_[i] = {};
                show(host, fmt::format("Touch Mapping: {} is a key again", button_names[i]));
            }
            // One tap serves one press. If two buttons go down in the same frame after a tap, the
            // lower id gets the point and the other loses the one it had.
            armed_ = false;
            save_touch_bindings();
        }
        bind_button_previous_[i] = now;
    }
    const auto [sx, sy] = left_stick(host);
    // The stick counts as pressed beyond half deflection and has to come back to half or less
    // before it counts again. It is handled after the buttons, so a button pressed in the same
    // frame uses up the tap first.
    const bool active = std::hypotf(sx, sy) > 0.5f;
    if (active && !bind_stick_previous_) {
        touch_binding &stick = bindings_[stick_binding];
        if (armed_) {
            stick = {1, armed_x_, armed_y_};
            show(host, "Touch Mapping: the left stick drags a finger around the point tapped");
        } else if (stick.bound) {
            stick = {};
            show(host, "Touch Mapping: the left stick does nothing again");
        }
        armed_ = false;
        save_touch_bindings();
    }
    bind_stick_previous_ = active;
}

// Sends the presses and releases of the bound buttons and returns a mask of the bound buttons,
// held or not, which translate leaves out of the key table.
std::uint32_t input_translator::bound_touches(const input_host &host, std::uint32_t width, std::uint32_t height,
    input_sink &sink) {
    // Bit n is set while touch id n is held. It is rebuilt from button_touch_ on each call, so
    // there is no second record to keep in step.
    std::uint32_t used = 0;
    for (const std::int32_t id : button_touch_) {
        if (id != 0) {
            used |= 1u << id;
        }
    }
    std::uint32_t bound = 0;
    for (std::size_t i = 0; i < pad_buttons; i++) {
        if (!bindings_[i].bound) {
            continue;
        }
        bound |= 1u << i;
        const bool now = pressed(host, pad, static_cast<unsigned>(i));
        const std::int32_t px = point_pixel(bindings_[i].x, width);
        const std::int32_t py = point_pixel(bindings_[i].y, height);
        if (now && button_touch_[i] == 0) {
            // Takes the lowest free id from 2 to 7, so six buttons can touch at once. A seventh
            // keeps id 0, sends nothing, and is tried again each frame while held.
            for (std::int32_t id = first_button_touch_id; id <= last_button_touch_id; id++) {
                if (!(used & (1u << id))) {
                    used |= 1u << id;
                    button_touch_[i] = id;
                    sink.queue_touch_event(px, py, drivers::pointer_press, id);
                    break;
                }
            }
        } else if (!now && button_touch_[i] != 0) {
            sink.queue_touch_event(px, py, drivers::pointer_release, button_touch_[i]);
            // The freed id can go to a button later in this same loop.
            used &= ~(1u << button_touch_[i]);
            button_touch_[i] = 0;
        }
    }
    if (bindings_[stick_binding].bound) {
        stick_touch(host, width, height, sink);
    }
    return bound;
}

void input_translator::stick_touch(const input_host &host, std::uint32_t width, std::uint32_t height,
    input_sink &sink) {
    const auto [sx, sy] = left_stick(host);
    const float m = std::hypotf(sx, sy);
    const std::int32_t cx = point_pixel(bindings_[stick_binding].x, width);
    const std::int32_t cy = point_pixel(bindings_[stick_binding].y, height);
    // Beyond this dead zone m is also large enough to divide by.
    if (m > 0.2f) {
        // The finger's distance grows from 0 at 20 % deflection to the radius at full deflection.
        const float t = std::min((m - 0.2f) / 0.8f, 1.0f) * stick_radius_;
        // Dividing by m leaves the direction, and the height scales both axes so that the path is
        // a circle. With sx 0.6, sy 0, radius 0.15 and height 208, t is 0.075 and s is 26, so the
        // finger sits 16 pixels right of the centre.
        const float s = static_cast<float>(height) * t / m;
        // The lower bound of 0 keeps the clamp range valid even for a frame of size zero.
        const std::int32_t right = std::max(0, static_cast<std::int32_t>(width) - 1);
        const std::int32_t bottom = std::max(0, static_cast<std::int32_t>(height) - 1);
        const std::int32_t nx = std::clamp(cx + static_cast<std::int32_t>(std::lroundf(sx * s)), 0, right);
        const std::int32_t ny = std::clamp(cy + static_cast<std::int32_t>(std::lroundf(sy * s)), 0, bottom);
        if (stick_active_) {
            if (nx != stick_x_ || ny != stick_y_) {
                sink.queue_touch_event(nx, ny, drivers::pointer_move, stick_touch_id);
                stick_x_ = nx;
                stick_y_ = ny;
            }
        } else {
            // The finger first lands on the centre and moves out from the next frame on, so the
            // phone sees a drag that starts at the bound point.
            sink.queue_touch_event(cx, cy, drivers::pointer_press, stick_touch_id);
            stick_active_ = true;
            stick_x_ = cx;
            stick_y_ = cy;
        }
    } else if (stick_active_) {
        sink.queue_touch_event(stick_x_, stick_y_, drivers::pointer_release, stick_touch_id);
        stick_active_ = false;
    }
}

} // namespace ulmaro::libretro
