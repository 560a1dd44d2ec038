#pragma once

// The command line the system hands a guest application it starts: on EKA2 a
// record in the process's environment, on EKA1 a line of text.

#include <array>
#include <cstdint>
#include <string>

#include "common/path.h"

namespace ulmaro::common {
struct chunkyseri;
}

namespace ulmaro::epoc::apa {

enum launch_command : std::int32_t {
    launch_open = 0,
    launch_create = 1,
    launch_run = 2,
    launch_background = 3,
    launch_view_activate = 4,
    launch_run_without_views = 5,
};

class command_line {
public:
    std::int32_t launch_command = launch_run;
    // Six further values the record carries after the launch command.
    std::array<std::int32_t, 6> carried = {0, -1, 0, 0, 0, -1};
    common::guest_path executable_path;
    std::u16string document_name;
    std::string opaque_data;
    std::string tail;

    // The record: the document name and the executable path as compressed
    // 16-bit strings, the opaque data and the tail as 8-bit strings, then the
    // seven values. Read, written or measured by the serializer's mode.
    void absorb(common::chunkyseri &seri);
    // The record as bytes.
    std::string to_string();
    // With eka1 set, the text form: "\"path\" L\"document\" " and the tail's bytes
    // taken in pairs as UTF-16 units. Otherwise the record packed two bytes a unit.
    std::u16string to_string_eka1(bool eka1);
};

} // namespace ulmaro::epoc::apa
