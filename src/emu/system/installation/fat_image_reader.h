#pragma once

// Reads FAT12, FAT16 and FAT32 volume images (the user-data drive inside a firmware package)
// through read and seek callbacks: walks their directories, long names included, and reads file
// data along cluster chains. Read only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro {

// A directory entry as the image stores it.
struct fat_dir_entry {
    std::uint8_t name[8];      // space-padded
    std::uint8_t extension[3]; // space-padded
    std::uint8_t attributes;
    std::uint8_t other[14];
    std::uint16_t first_cluster;
    std::uint32_t size;
};

static_assert(sizeof(fat_dir_entry) == 32);
static_assert(offsetof(fat_dir_entry, attributes) == 11);
static_assert(offsetof(fat_dir_entry, first_cluster) == 26);
static_assert(offsetof(fat_dir_entry, size) == 28);

inline constexpr std::uint8_t fat_attribute_long_name = 0x0F;
inline constexpr std::uint8_t fat_attribute_directory = 0x10;
inline constexpr std::uint8_t fat_attribute_archive = 0x20;

// The walk over one directory.
struct fat_dir_iterator {
    std::uint32_t offset = 0;        // bytes into the directory
    std::uint32_t first_cluster = 0; // 0: the root directory (a region, or on FAT32 a chain)
    fat_dir_entry entry{};
    // The long-name parts stored before the entry, in the order read.
    std::vector<fat_dir_entry> long_name_parts;
    // The directory's cluster chain, followed once when the walk begins.
    std::vector<std::uint32_t> clusters;
    bool chain_known = false;
};

class fat_image_reader {
public:
    // Bytes read into the buffer.
    using read_callback = std::uint32_t (*)(void *user, void *buffer, std::uint32_t length);
    // Origin 0 from the start, 1 from the current position, 2 from the end; the new position.
    using seek_callback = std::uint32_t (*)(void *user, std::uint32_t offset, int origin);

    enum type : std::int32_t {
        fat12 = 0,
        fat16 = 1,
        fat32 = 2,
    };

    // Reads the boot record. An image too short for one, or whose geometry cannot describe a
    // volume, is not valid and lists nothing.
    fat_image_reader(void *user, read_callback read, seek_callback seek);

    bool valid() const { return valid_; }
    type fat_type() const;
    std::uint32_t tell();
    // The size of the image, as seeking to its end tells.
    std::uint32_t image_size();
    // The FAT entry of the cluster; 0 when it cannot be read.
    std::uint32_t next_cluster(std::uint32_t cluster);
    // Up to length bytes of the chain from the first cluster, starting offset bytes in; the
    // bytes read. A chain ends at an end or bad mark, at a cluster outside the volume and at a
    // cluster it has passed before.
    std::uint32_t read_cluster_chain(void *buffer, std::uint32_t offset, std::uint32_t first_cluster,
        std::uint32_t length);
    // The clusters of the chain from the first one, ended as read_cluster_chain ends it, and
    // after at most most clusters.
    std::vector<std::uint32_t> cluster_chain(std::uint32_t first_cluster,
        std::uint64_t most = std::numeric_limits<std::uint64_t>::max());
    // Up to length bytes of the clusters, starting offset bytes in; the bytes read.
    std::uint32_t read_clusters(const std::vector<std::uint32_t> &clusters, void *buffer, std::uint32_t offset,
        std::uint32_t length);
    // 1 for '.', 2 for a deleted entry (0xE5), 3 for the end mark (0x00), else 0.
    static int entry_kind(std::uint8_t first_name_byte);
    // The entry's first cluster: FAT32 keeps its high half at offset 20.
    std::uint32_t first_cluster(const fat_dir_entry &entry) const;
    // Starts a walk over a directory entry's directory; false for any other entry.
    bool directory_cluster(const fat_dir_entry &entry, fat_dir_iterator &out) const;
    // Moves to the next entry of the directory; false at its end.
    bool next_entry(fat_dir_iterator &it);
    static std::string short_name(const fat_dir_entry &entry);
    // The long name when parts were stored for the entry, else the 8.3 name.
    static std::u16string long_name(const fat_dir_entry &entry, const std::vector<fat_dir_entry> &parts);

    std::uint32_t fat_offset() const { return fat_offset_; }
    std::uint32_t fat_size() const { return fat_size_; }
    std::uint32_t total_sectors() const { return total_sectors_; }
    std::uint32_t root_dir_offset() const { return root_dir_offset_; }
    std::uint32_t data_offset() const { return data_offset_; }
    std::uint32_t bytes_per_cluster() const { return bytes_per_cluster_; }
    std::uint32_t cluster_count() const { return cluster_count_; }
    // The first cluster of a FAT32 root directory; 0 on the other widths.
    std::uint32_t root_cluster() const { return root_cluster_; }

private:
    std::uint32_t read(void *buffer, std::uint32_t length) { return read_(user_, buffer, length); }
    std::uint32_t seek(std::uint32_t offset, int origin) { return seek_(user_, offset, origin); }
    std::uint16_t u16(std::size_t at) const;
    std::uint32_t u32(std::size_t at) const;
    bool read_geometry();
    bool is_chain_end(std::uint32_t value) const;

    void *user_;
    read_callback read_;
    seek_callback seek_;
    // The boot record, with room for the 540 bytes read when a 32-bit field is in use.
    std::array<std::uint8_t, 540> boot_{};
    bool valid_ = false;
    std::uint32_t bytes_per_sector_ = 0;
    std::uint32_t sectors_per_cluster_ = 0;
    std::uint32_t root_entry_count_ = 0;
    std::uint32_t fat_offset_ = 0;
    std::uint32_t fat_size_ = 0;
    std::uint32_t total_sectors_ = 0;
    std::uint32_t root_dir_offset_ = 0;
    std::uint32_t data_offset_ = 0;
    std::uint32_t bytes_per_cluster_ = 0;
    std::uint32_t cluster_count_ = 0;
    std::uint32_t root_cluster_ = 0;
};

// A reader over a stream, which must outlive it.
fat_image_reader make_fat_image_reader(common::ro_stream &stream);

// Copies the directory the iterator starts at, and its sub-directories, into the host folder
// (created when missing). Names are matched case-insensitively against what exists there; a
// name that would leave the folder, a directory met a second time and trees deeper than guest
// paths can name are left out with a log line. Files whose data ends early are kept as far as
// it goes. Files whose clusters overlap stop the copy, with a log line, once they would write
// more than four times the image.
void dump_fat_dir(fat_image_reader &reader, fat_dir_iterator it, const std::string &destination);

} // namespace ulmaro
