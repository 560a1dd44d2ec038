#pragma once

// Key-binding profiles: host inputs (keys, mouse buttons, controller buttons) mapped to the key
// codes the emulated phone receives, kept as one YAML file per profile.

#include "common/path.h"

#include <cstdint>
#include <string>
#include <vector>

namespace YAML {
class Emitter;
}

namespace ulmaro::config {

struct controller_button {
    std::int32_t controller_id;
    std::int32_t button_id;
};

struct keybind {
    struct source_input {
        // "key", "mouse" or "controller"; other texts are carried along without data.
        std::string type;
        // keycode for "key" and "mouse", button for "controller".
        union {
            std::uint32_t keycode;
            controller_button button;
        } data{};
    } source;
    std::uint32_t target = 0;
};

// Fills the list from the profile; a missing or unparsable file leaves the list as it was.
// Elements whose fields are missing or do not convert are skipped.
void load_keybind_profile(std::vector<keybind> &list, const common::host_path &path);
// Writes the list as a sequence of bindings; a file that cannot be opened is left alone.
void save_keybind_profile(const std::vector<keybind> &list, const common::host_path &path);
void emit_keybind(YAML::Emitter &out, const keybind &bind);

} // namespace ulmaro::config
