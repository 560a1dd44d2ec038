#pragma once

// One registered application as the application list keeps it. Its first two members are the
// guest's own records (application information and capability), kept as plain bytes in the
// guest layout so that they can be handed to the guest unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/path.h"

namespace ulmaro {

namespace epoc::apa {
class command_line;
}

// A 16-bit buffer descriptor (kind 3) of maximum length N, laid out as in guest memory.
template <std::uint32_t N>
struct apa_buf_des16 {
    static constexpr std::uint32_t kind_buf = 3;

    // Kind in bits 28-31, length in characters in bits 0-23.
    std::uint32_t info = kind_buf << 28;
    std::uint32_t max_length = N;
    char16_t data[N] = {};

    std::uint32_t length() const { return info & 0x00FFFFFF; }
    std::u16string text() const { return std::u16string(data, length() > N ? N : length()); }
    // Stores a text: an empty one only empties the descriptor; one longer than the maximum
    // leaves it as it was (false).
    bool assign(const std::u16string &value) {
        if (value.empty()) {
            info &= ~0x00FFFFFFu;
            return true;
        }
        const std::uint32_t kind = info >> 28;
        const bool has_maximum = kind == 2 || kind == 3 || kind == 4;
        if ((has_maximum && value.size() > max_length) || value.size() > N) {
            return false;
        }
        value.copy(data, value.size());
        info = (info & ~0x00FFFFFFu) | static_cast<std::uint32_t>(value.size());
        return true;
    }
};

struct apa_app_info {
    std::uint32_t uid = 0;
    // The executable's full guest path.
    apa_buf_des16<256> app_path;
    apa_buf_des16<256> short_caption;
    apa_buf_des16<256> long_caption;
};
static_assert(sizeof(apa_app_info) == 1564);
static_assert(offsetof(apa_app_info, app_path) == 4);
static_assert(offsetof(apa_app_info, short_caption) == 524);
static_assert(offsetof(apa_app_info, long_caption) == 1044);

struct apa_capability {
    std::int32_t embeddability = 0;
    std::int32_t supports_new_file = 0;
    std::int32_t is_hidden = 0;
    std::int32_t launch_in_background = 0;
    apa_buf_des16<16> group_name;
    // Bit 0: runs inside "apprun.exe"; bit 1: not counted; bit 2: non-native.
    std::uint32_t attributes = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(apa_capability) == 64);
static_assert(offsetof(apa_capability, group_name) == 16);
static_assert(offsetof(apa_capability, attributes) == 56);

// One icon or mask of an EKA1 application: a bitmap made in the font and bitmap server, or a
// bitmap record lying in the ROM image; never both.
struct apa_app_icon {
    // The icon table's size value (store form) or the pair index (multi-bitmap form).
    std::uint16_t size = 0;
    // The font and bitmap server's handle of the bitmap; 0 for none.
    std::uint32_t bitmap = 0;
    std::uint32_t rom_address = 0;

    bool operator==(const apa_app_icon &) const = default;
};

struct apa_data_type {
    std::int32_t priority = 0;
    std::string type;

    bool operator==(const apa_data_type &) const = default;
};

struct apa_app_view {
    std::uint32_t uid = 0;
    std::int32_t screen_mode = 0;
    std::int32_t icon_count = 0;
    std::u16string caption;
    common::guest_path icon_file;
};

struct apa_app_registry {
    apa_app_info info;
    apa_capability caps;
    // The registration file (EKA1: the .aif; EKA2: the resource as resolved to its language).
    common::guest_path rsc_path;
    // Of that file when it was read, in microseconds since year 0.
    std::uint64_t last_modified = 0;
    common::guest_path localisable_resource_path;
    std::uint32_t localisable_resource_id = 1;
    std::uint8_t default_screen_number = 0;
    std::int16_t icon_count = 0;
    common::guest_path icon_file_path;
    std::vector<apa_app_icon> icons;
    std::vector<apa_data_type> data_types;
    std::vector<apa_app_view> views;
    std::vector<std::u16string> owned_files;
    std::int32_t drive = 0;

    // The executable that starts the application, and the launch fields of its command line
    // (executable path, document name, default screen).
    void make_launch_request(common::guest_path &executable, epoc::apa::command_line &cmd) const;
};

}  // namespace ulmaro
