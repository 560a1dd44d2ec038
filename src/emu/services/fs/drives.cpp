// The drive requests: which drives exist and what they are, the volume of each with the room
// its drive has, the drive of an open file and the extended drive queries.

#include "services/fs/drives.h"

#include <array>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/names.h"
#include "kernel/error_codes.h"
#include "services/fs/directories.h"
#include "services/fs/fs_node.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "vfs/io_system.h"

namespace ulmaro::epoc {

namespace {

constexpr std::int32_t media_remote = 3;

}  // namespace

// No drive and a drive of media 0 read the same: media type 1 with the other fields 0. A media
// value the switch does not know keeps media type 0, but its attribute bits are still reported.
guest_drive_info fill_drive_info(const std::optional<drive> &drv) {
    guest_drive_info info;
    const auto media = drv ? static_cast<std::int32_t>(drv->media) : 0;
    if (media == 0) {
        info.media_type = 1;
        return info;
    }
    std::uint32_t base = 0;
    switch (media) {
    case static_cast<std::int32_t>(drive_media::physical):
        info.media_type = 3;
        base = 1;
        break;
    case static_cast<std::int32_t>(drive_media::rom):
        info.media_type = 7;
        base = 2;
        break;
    case media_remote:
        info.media_type = 10;
        base = 4;
        break;
    default:
        break;
    }
    const std::uint32_t attributes = drv->attribute;
    // The hidden bit is moved to 0x400, while the internal and removable bits keep their own
    // positions. A hidden physical drive with neither of those gives 1 | 0x400 = 0x401.
    info.drive_attributes = base | (attributes & fs_attribute_hidden ? 0x400 : 0) | (attributes & internal) |
        (attributes & removable);
    info.media_attributes = attributes & write_protected;
    return info;
}

}  // namespace ulmaro::epoc

namespace ulmaro {

namespace {

constexpr std::uint32_t list_flag_hidden = 0x400;
constexpr std::uint32_t list_flag_exclude = 0x40000;
// As the largest 32-bit number it is no drive index, and drive_of would find nothing for it, so
// volume_info swaps it for the real system drive first.
constexpr std::int32_t system_drive_number = 0x7FFFFFFF;

// Takes numbers straight from the guest. The range check comes before the cast, so the -1 that
// callers use for a missing argument ends as no drive.
std::optional<drive> drive_of(io_system *io, std::int32_t number) {
    if (!io || number < drive_a || number >= drive_count) {
        return std::nullopt;
    }
    return io->drive_info(static_cast<drive_number>(number));
}

// Low word first: 0x100000000 becomes {0, 1}. Pairs of words need only 4-byte alignment, which
// keeps the size at offset 20 in the short record, where a 64-bit field would be padded to 24.
void put_64(std::uint32_t (&words)[2], std::uint64_t value) {
    words[0] = static_cast<std::uint32_t>(value);
    words[1] = static_cast<std::uint32_t>(value >> 32);
}

// A drive that is not there reads as a drive of the fixed size with all of it free, as every
// drive did before drives told their real room.
template <typename Record>
void fill_volume(Record &record, std::int32_t number, const std::optional<drive_space> &space) {
    record.unique_id = static_cast<std::uint32_t>(number);
    put_64(record.size, space ? space->size() : nominal_free_room);
    put_64(record.free, space ? space->free() : nominal_free_room);
    const char16_t label[] = u"Ulmaro_A";
    // Sixteen bytes are the eight characters without their terminator; label_header below carries
    // that count of 8.
    std::memcpy(record.label, label, 16);
    // The last letter moves on by the drive number, so number 2 turns the A into C.
    record.label[7] = static_cast<char16_t>(record.label[7] + static_cast<std::int8_t>(number));
    record.label_header = 8;
}

}  // namespace

void fs_server_client::write_drive_info(service::ipc_context *ctx, int slot, const std::optional<drive> &drv) {
    const epoc::guest_drive_info info = epoc::fill_drive_info(drv);
    // The short form is the first 16 bytes of the same record, so the field order must stay and
    // only the spare word is cut off.
    const std::uint32_t size = client_version.major >= epoc::long_records_version ? sizeof(info)
                                                                                   : epoc::short_drive_info_size;
    ctx->answer(slot, &info, size, true);
}

void fs_server_client::drive_list(service::ipc_context *ctx) {
    std::vector<std::uint32_t> include;
    std::vector<std::uint32_t> exclude;
    if (version() > epoc91) {
        const std::uint32_t flags = ctx->get_argument_value<std::uint32_t>(1).value_or(0);
        // The exclude flag counts only together with the hidden flag: 0x400 lists the hidden
        // drives alone, 0x40400 lists all but those, and 0x40000 by itself filters nothing.
        if (flags & list_flag_hidden) {
            (flags & list_flag_exclude ? exclude : include).push_back(epoc::fs_attribute_hidden);
        }
    }
    // False for an empty list, so an empty exclude list skips no drive.
    const auto shares = [](const std::vector<std::uint32_t> &bits, std::uint32_t attributes) {
        for (const std::uint32_t b : bits) {
            if (attributes & b) {
                return true;
            }
        }
        return false;
    };
    // Starts as zeros, so a drive skipped in the loop reads as 0 at its own index and the other
    // drives keep their places.
    std::array<std::uint8_t, drive_count> list{};
    io_system *io = get_server()->io();
    for (std::int32_t d = drive_a; d < drive_count; d++) {
        const std::optional<drive> drv = drive_of(io, d);
        if (!drv || shares(exclude, drv->attribute)) {
            continue;
        }
        // One byte is kept per drive, so the hidden mark drops out: 0x401 is listed as 0x01.
        const auto own = static_cast<std::uint8_t>(epoc::fill_drive_info(drv).drive_attributes);
        if (!include.empty()) {
            list[d] = shares(include, drv->attribute) ? own : 0;
        } else if (drv->media != drive_media::none) {
            list[d] = own;
        }
    }
    ctx->complete(ctx->write_data_to_descriptor_argument(0, list.data(), drive_count) ? epoc::error_none
                                                                                    : epoc::error_argument);
}

void fs_server_client::drive_info(service::ipc_context *ctx) {
    // A missing drive is no error here: the guest gets the record of no drive and learns it from
    // media type 1.
    write_drive_info(ctx, 0, drive_of(get_server()->io(), ctx->get_argument_value<std::int32_t>(1).value_or(-1)));
    ctx->complete(epoc::error_none);
}

void fs_server_client::volume_info(service::ipc_context *ctx) {
    std::int32_t number = ctx->get_argument_value<std::int32_t>(1).value_or(-1);
    if (number == system_drive_number) {
        number = get_server()->system_drive();
    }
    io_system *io = get_server()->io();
    const std::optional<drive> drv = drive_of(io, number);
    const epoc::guest_drive_info info = epoc::fill_drive_info(drv);
    // Having a drive proves that io is not null and that the number is in range, since drive_of
    // checks both; the call and the cast rely on it.
    const std::optional<drive_space> space =
        drv ? io->space_of(static_cast<drive_number>(number), false) : std::nullopt;
    if (client_version.major >= epoc::long_records_version) {
        epoc::guest_volume_info record;
        record.drive = info;
        fill_volume(record, number, space);
        ctx->answer(0, &record, sizeof(record), true);
    } else {
        epoc::guest_volume_info_short record;
        // The size of the destination bounds the copy: 16 of the 20 bytes of info, without the
        // spare word.
        std::memcpy(record.drive, &info, sizeof(record.drive));
        fill_volume(record, number, space);
        ctx->answer(0, &record, sizeof(record), true);
    }
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_drive(service::ipc_context *ctx) {
    fs_node *node = node_of(ctx->get_argument_value<std::uint32_t>(3).value_or(0));
    file *f = node ? node->get_file() : nullptr;
    if (!f) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    const common::guest_path path = f->file_name();
    // The drive comes from the first character of the file's path. An empty path gives -1, which
    // is answered in argument 0 and makes the record in argument 1 that of no drive.
    const std::int32_t number = path.empty() ? -1 : char16_to_drive(path.text()[0]);
    ctx->answer(0, number);
    write_drive_info(ctx, 1, drive_of(get_server()->io(), number));
    ctx->complete(epoc::error_none);
}

void fs_server_client::query_volume_info_ext(service::ipc_context *ctx) {
    // Unlike drive_info and volume_info, this request fails for a missing drive, before the query
    // number is looked at.
    if (!drive_of(get_server()->io(), ctx->get_argument_value<std::int32_t>(0).value_or(-1))) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    const std::uint32_t query = ctx->get_argument_value<std::uint32_t>(1).value_or(0);
    const std::uint8_t yes = 1;
    switch (query) {
    case 0:
        ctx->answer_text(2, u"FAT32");
        break;
    case 1:
        LOG_INFO(service_efsrv, "IOParamInfo stubbed");
        ctx->answer(2, epoc::volume_io_param_record{});
        break;
    case 2:
        ctx->answer(2, yes);
        break;
    case 3:
        LOG_WARN(service_efsrv, "Checking if drive is finalised, stubbed");
        ctx->answer(2, yes);
        break;
    default:
        LOG_ERROR(service_efsrv, "Unimplemented extended query drive opcode: 0x{:x}", query);
        break;
    }
    ctx->complete(epoc::error_none);
}

}  // namespace ulmaro
