#pragma once

// The drive of the phone's firmware: files that the loaded ROM image contains are
// read straight from where the image is mapped in guest memory; everything else
// comes from the drive's host folder as on a host drive.

#include <memory>
#include <string>

#include "loader/rom.h"
#include "vfs/physical_file_system.h"

namespace ulmaro {

namespace loader {
class guest_memory;
}

class rom_file : public file {
public:
    rom_file(const loader::rom_entry &entry, const loader::rom &image, loader::guest_memory *memory,
        const common::guest_path &path);

    // Writes nothing and answers all bits set.
    std::uint64_t write(const void *data, std::uint32_t size, std::int32_t count) override;
    std::uint64_t read(void *buf, std::uint32_t size, std::int32_t count) override;
    std::int32_t file_mode() const override { return read_mode; }
    common::guest_path file_name() const override { return path_; }
    std::uint64_t size() override { return entry_.size; }
    std::int64_t seek(std::int64_t offset, file_seek_mode mode) override;
    std::uint64_t tell() override { return position_; }
    bool close() override { return true; }
    bool is_in_rom() const override { return true; }
    std::uint32_t rom_address() const override { return entry_.address_lin; }
    bool resize(std::uint64_t) override { return false; }
    bool valid() override { return position_ < entry_.size; }
    std::uint64_t last_modified() override;

private:
    loader::rom_entry entry_;
    const loader::rom &image_;
    std::uint64_t position_ = 0;
    loader::guest_memory *memory_;
    // The entry's bytes in host memory, or null when they are not mapped as one block.
    const std::uint8_t *data_ = nullptr;
    common::guest_path path_;
};

// The image's build time in microseconds since year 0; where the header keeps it
// depends on whether the image is an EKA1 one.
std::uint64_t rom_build_time(const loader::rom &image);

class rom_file_system : public physical_file_system {
public:
    rom_file_system(const loader::rom &image, loader::guest_memory *memory, epocver version,
        const std::string &firmware_code);

    bool move(const common::guest_path &from, const common::guest_path &to) override;
    bool mount_volume(drive_number drv, drive_media media, std::uint32_t attrib,
        const std::string &host_folder) override;
    std::unique_ptr<file> open_file(const common::guest_path &path, std::uint32_t mode) override;
    std::optional<common::guest_path> rom_entry_name_by_address(const common::guest_path &dir,
        std::uint32_t address) override;
    std::optional<ulmaro::entry_info> entry_info(const common::guest_path &path) override;
    std::int32_t is_entry_in_rom(const common::guest_path &path) override;
    bool remove_entry(const common::guest_path &path, bool &in_use) override;
    bool make_dir(const common::guest_path &path) override;
    bool make_dirs(const common::guest_path &path) override;
    bool set_memory_system(loader::guest_memory *memory) override;

private:
    const loader::rom &image_;
    loader::guest_memory *memory_;
};

std::shared_ptr<abstract_file_system> create_rom_file_system(const loader::rom &image, loader::guest_memory *memory,
    epocver version, const std::string &firmware_code);

} // namespace ulmaro
