// Key-binding profiles of any content: loading never throws, and the bindings a UTF-8 profile
// gives save and load back unchanged.

#include "config/keybind.h"
#include "fuzz_support.h"

#include <vector>

using namespace ulmaro;

namespace {

// The fuzzer entry loads the input as a profile, saves the resulting list to the same path,
// reloads it and compares both lists by index. The source type decides which part of the source
// data counts here.
bool same(const config::keybind &a, const config::keybind &b) {
    if (a.source.type != b.source.type || a.target != b.target) {
        return false;
    }
    if (a.source.type == "controller") {
        return a.source.data.button.controller_id == b.source.data.button.controller_id &&
            a.source.data.button.button_id == b.source.data.button.button_id;
    }
    if (a.source.type == "key" || a.source.type == "mouse") {
        return a.source.data.keycode == b.source.data.keycode;
    }
    // Types match by exact case, so "wheel" or "Key" compares by type and target alone.
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const common::host_path path(fuzz::scratch_file("profile.yml", data, size).string());
    std::vector<config::keybind> list;
    config::load_keybind_profile(list, path);
    // Other input still gets the first load, but no round trip.
    if (!fuzz::is_utf8(data, size)) {
        return 0;
    }
    config::save_keybind_profile(list, path);
    std::vector<config::keybind> back;
    config::load_keybind_profile(back, path);
    // Must precede the loop, which indexes back by the size of list.
    fuzz::require(back.size() == list.size(), "every saved binding loads back");
    for (std::size_t i = 0; i < list.size(); i++) {
        fuzz::require(same(list[i], back[i]), "a saved binding loads back unchanged");
    }
    return 0;
}
