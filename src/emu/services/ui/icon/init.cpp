// The icon server's one-time set-up: the font and bitmap server it makes its bitmaps in, the
// configuration from the ROM drive's akniconsrv.rsc, and its guest process.

#include <cstring>

#include "common/log.h"
#include "common/names.h"
#include "kernel/kernel.h"
#include "loader/rsc.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/fbs/fbs_server.h"
#include "services/trampoline/guest_trampoline_process.h"
#include "services/ui/icon/icon.h"
#include "services/window/fbs_bitmap_port.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr std::uint32_t open_read_binary = read_mode | bin_mode;

// A four-byte resource as its little-endian value; none for any other size.
std::optional<std::uint32_t> resource_word(loader::rsc_file &resources, std::uint32_t id) {
    const std::vector<std::uint8_t> data = resources.read(id);
    if (data.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, data.data(), 4);
    return value;
}

std::int32_t colour_depth_mode(loader::rsc_file &resources, std::uint32_t id) {
    const std::optional<std::uint32_t> value = resource_word(resources, id);
    if (!value) {
        LOG_ERROR(service_ui, "Try reading config depth, but size of resource is not equal to 4");
        return 8;
    }
    return *value == 0 ? 7 : (*value == 2 ? 11 : 8);
}

std::int32_t mask_depth_mode(loader::rsc_file &resources, std::uint32_t id) {
    const std::optional<std::uint32_t> value = resource_word(resources, id);
    if (!value) {
        LOG_ERROR(service_ui, "Try reading config mask depth, but size of resource is not equal to 4");
        return 4;
    }
    return *value == 0 ? 1 : 4;
}

// The configuration file on the first drive, from Z: down, that is a ROM drive.
common::guest_path config_path(io_system &io) {
    std::u16string path;
    for (std::int32_t drive = drive_z; drive >= drive_a; drive--) {
        const std::optional<ulmaro::drive> info = io.drive_info(static_cast<drive_number>(drive));
        if (info && info->media == drive_media::rom) {
            path.assign(1, drive_to_char16(drive));
            break;
        }
    }
    path += u":\\resource\\akniconsrv.rsc";
    return common::guest_path(path);
}

} // namespace

void akn_icon_server::find_fbs() {
    const std::string name = epoc::get_fbs_server_name_by_epocver(kern->get_epoc_version());
    fbs = dynamic_cast<fbs_server *>(find_server_by_name(*kern, name));
}

void akn_icon_server::init() {
    find_fbs();
    io_system *io = kern->get_io_system();
    std::unique_ptr<file> found = io ? io->open_path(config_path(*io), open_read_binary) : nullptr;
    if (!found) {
        LOG_ERROR(service_ui, "Can't find akniconsrv.rsc! Initialisation failed!");
        return;
    }
    ro_file_stream stream(*found);
    loader::rsc_file resources(stream);
    // A missing or empty first resource leaves its value 0.
    const std::vector<std::uint8_t> first = resources.read(1);
    configuration.first_byte = first.empty() ? 0 : first[0];
    configuration.colour_mode = colour_depth_mode(resources, 2);
    configuration.mask_mode = mask_depth_mode(resources, 3);
    configuration.depth_4 = colour_depth_mode(resources, 4);
    configuration.depth_5 = colour_depth_mode(resources, 5);
    configuration.depth_6 = colour_depth_mode(resources, 6);
    configuration.mask_depth_7 = mask_depth_mode(resources, 7);
    flags |= initialised_flag;
    start_trampoline();
}

} // namespace ulmaro::service
