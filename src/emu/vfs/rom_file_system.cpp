/*
 * Answers requests on the ROM drive by checking that the path exists, then asking the image for
 * its entry; a path without an entry falls through to the physical_file_system base. An opened
 * rom_file finds its bytes once, in its constructor, and from then on read and seek share
 * position_. Opening for write, moving, removing and making folders are refused. The image is held
 * by reference and the guest memory by plain pointer, so both must outlive the file system and the
 * files it opens.
 */
#include "vfs/rom_file_system.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "loader/guest_memory.h"

namespace ulmaro {

std::uint64_t rom_build_time(const loader::rom &image) {
    // The time starts at offset 4 of field_080 when rom_base equals eka1_rom_base, else at offset
    // 0. Copying it with memcpy asks for no alignment of the source.
    const std::size_t at = image.header.rom_base == loader::eka1_rom_base ? 4 : 0;
    std::int64_t time = 0;
    std::memcpy(&time, image.header.field_080 + at, sizeof(time));
    return static_cast<std::uint64_t>(time);
}

rom_file::rom_file(const loader::rom_entry &entry, const loader::rom &image, loader::guest_memory *memory,
    const common::guest_path &path)
    : entry_(entry)
    , image_(image)
    , memory_(memory)
    , path_(path) {
    // While data_ is null, read returns 0 although size() still reports the entry's size.
    if (memory_) {
        data_ = memory_->get_host_range(entry_.address_lin, entry_.size, -1);
    }
}

std::uint64_t rom_file::write(const void *, std::uint32_t, std::int32_t) {
    LOG_ERROR(vfs, "Can't write into ROM!");
    return ~std::uint64_t{0};
}

std::uint64_t rom_file::read(void *buf, std::uint32_t size, std::int32_t count) {
    if (!data_ || position_ >= entry_.size) {
        return 0;
    }
    // Both factors are taken as unsigned 32-bit values; the bytes left bound the copy.
    const std::uint64_t wanted = std::uint64_t(size) * static_cast<std::uint32_t>(count);
    // The position check above keeps this unsigned subtraction from wrapping. With a 10-byte entry
    // and position_ at 8, a read of 3 times 4 wants 12 and gets 2; the answer counts bytes, not
    // elements, and the next read returns 0.
    const std::uint64_t n = std::min<std::uint64_t>(wanted, entry_.size - position_);
    std::memcpy(buf, data_ + position_, n);
    position_ += n;
    return n;
}

std::int64_t rom_file::seek(std::int64_t offset, file_seek_mode mode) {
    switch (mode) {
    case file_seek_mode::beg:
    case file_seek_mode::address:
        if (offset < 0) {
            LOG_ERROR(vfs, "Attempting to seek set with negative offset ({})", offset);
            return -1;
        }
        // A position past the end is accepted: read returns 0 there and valid() is false.
        position_ = static_cast<std::uint64_t>(offset);
        if (mode == file_seek_mode::address) {
            // The offset counts from the file's start in this mode too, and only the answer is an
            // address: offset 0x20 in an entry at 0x1000 answers 0x1020, while tell() gives 0x20.
            return static_cast<std::int64_t>(entry_.address_lin + position_);
        }
        break;
    case file_seek_mode::cur:
        // Negative offsets work through unsigned wraparound: from 10, an offset of -4 leaves 6.
        position_ += static_cast<std::uint64_t>(offset);
        break;
    default:
        position_ = entry_.size + static_cast<std::uint64_t>(offset);
        break;
    }
    return static_cast<std::int64_t>(position_);
}

std::uint64_t rom_file::last_modified() {
    return rom_build_time(image_);
}

rom_file_system::rom_file_system(const loader::rom &image, loader::guest_memory *memory, epocver version,
    const std::string &firmware_code)
    : physical_file_system(version, firmware_code)
    , image_(image)
    , memory_(memory) {}

std::shared_ptr<abstract_file_system> create_rom_file_system(const loader::rom &image, loader::guest_memory *memory,
    epocver version, const std::string &firmware_code) {
    return std::make_shared<rom_file_system>(image, memory, version, firmware_code);
}

bool rom_file_system::move(const common::guest_path &, const common::guest_path &) {
    return false;
}

bool rom_file_system::mount_volume(drive_number drv, drive_media media, std::uint32_t attrib,
    const std::string &host_folder) {
    if (media != drive_media::rom) {
        return false;
    }
    return mount_slot(drv, media, attrib, host_folder);
}

std::unique_ptr<file> rom_file_system::open_file(const common::guest_path &path, std::uint32_t mode) {
    if (mode & write_mode) {
        LOG_ERROR(vfs, "Opening a read-only file (ROM + ROFS) with write mode");
        return nullptr;
    }
    if (!exists(path)) {
        return nullptr;
    }
    const common::guest_path lookup = epoc_version_ > epoc81a ? alias_eka1_folders(path) : path;
    const auto entry = image_.get_entry_info(lookup);
    if (!entry) {
        return physical_file_system::open_file(lookup, mode);
    }
    // The host copy is only looked at when the caller may prefer it.
    if (mode & prefer_host_mode) {
        if (auto host = physical_file_system::open_file(lookup, mode)) {
            // A host copy of equal size is closed and the ROM's bytes are served.
            if (host->size() != entry->size) {
                return host;
            }
            host->close();
        }
    }
    // The file gets the path as the caller gave it, so file_name() does not show the aliased
    // lookup.
    return std::make_unique<rom_file>(*entry, image_, memory_, path);
}

std::optional<common::guest_path> rom_file_system::rom_entry_name_by_address(const common::guest_path &dir,
    std::uint32_t address) {
    const loader::rom_dir *found = nullptr;
    if (dir.empty()) {
        if (image_.root_dirs.empty()) {
            return std::nullopt;
        }
        // An empty dir stands for the first root directory; further roots are not searched.
        found = image_.root_dirs.front().dir.get();
    } else {
        found = image_.find_entry(dir);
    }
    if (!found) {
        return std::nullopt;
    }
    // Only direct children are compared, and the first one at the address wins.
    for (const auto &entry : found->entries) {
        if (entry.address_lin == address) {
            return common::guest_path(entry.name);
        }
    }
    return std::nullopt;
}

std::optional<entry_info> rom_file_system::entry_info(const common::guest_path &path) {
    if (!exists(path)) {
        return std::nullopt;
    }
    const auto entry = image_.get_entry_info(path);
    if (!entry) {
        return physical_file_system::entry_info(path);
    }
    // Qualified because inside this method the plain name means the method itself.
    ulmaro::entry_info info;
    if (const drive_slot *slot = slot_of(path)) {
        info.attribute = slot->record.attribute;
    }
    info.raw_attribute = entry->attrib;
    info.has_raw_attribute = true;
    info.name = common::guest_path(entry->name);
    info.full_path = path;
    info.type = entry->is_dir() ? io_component_type::dir : io_component_type::file;
    info.size = entry->size;
    info.last_write = rom_build_time(image_);
    return info;
}

std::int32_t rom_file_system::is_entry_in_rom(const common::guest_path &path) {
    return exists(path) && image_.get_entry_info(path) ? 3 : 2;
}

// in_use stays as the caller set it, since the refusal has nothing to do with open files.
bool rom_file_system::remove_entry(const common::guest_path &, bool &) {
    return false;
}

bool rom_file_system::make_dir(const common::guest_path &) {
    return false;
}

bool rom_file_system::make_dirs(const common::guest_path &) {
    return false;
}

bool rom_file_system::set_memory_system(loader::guest_memory *memory) {
    // Files opened earlier keep the bytes they found in the previous memory; only later opens use
    // this one.
    memory_ = memory;
    return true;
}

} // namespace ulmaro
