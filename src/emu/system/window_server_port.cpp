#include "system/window_server_port.h"

#include <array>

#include "kernel/kernel.h"
#include "kernel/server.h"

namespace ulmaro {

window_server_port *find_window_server(kernel_system &kern) {
    auto *found = kern.get_by_name<service::server>(epoc::get_window_server_name(kern.get_epoc_version()));
    return dynamic_cast<window_server_port *>(found);
}

}  // namespace ulmaro

namespace ulmaro::epoc {

namespace {

// Display modes 1..13.
constexpr std::array<std::uint32_t, 13> mode_bpp = {1, 2, 4, 8, 4, 8, 16, 24, 24, 12, 32, 32, 32};
constexpr std::array<std::uint32_t, 13> mode_colors = {2, 4, 16, 256, 16, 256, 65536, 16777216, 0, 4096, 16777216,
    16777216, 16777216};

}  // namespace

std::string get_window_server_name(epocver version) {
    return version > epoc81a ? "!Windowserver" : "Windowserver";
}

std::uint32_t get_bpp_from_display_mode(std::int32_t mode) {
    return mode >= 1 && mode <= 13 ? mode_bpp[mode - 1] : 24;
}

std::uint32_t get_num_colors_from_display_mode(std::int32_t mode) {
    return mode >= 1 && mode <= 13 ? mode_colors[mode - 1] : 0;
}

bool is_display_mode_mono(std::int32_t mode) {
    return mode < 5;
}

std::uint32_t get_twips_per_pixel(epocver version) {
    switch (static_cast<int>(version)) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 8:
        return 15;
    case 3:
        return 16;
    case 9:
    case 10:
    case 11:
    case 12:
        return 9;
    default:
        return 8;
    }
}

}  // namespace ulmaro::epoc
