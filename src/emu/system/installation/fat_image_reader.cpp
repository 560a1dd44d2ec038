/*
 * Reads a FAT12, FAT16 or FAT32 volume through a pair of read and seek callbacks and unpacks a
 * directory tree of it to the host disk. The constructor turns the boot record into region offsets
 * and a cluster count, and the later lookups depend on that geometry having been accepted. A
 * directory iterator carries its position, cluster chain and pending long-name parts from one
 * next_entry call to the next. The extraction recurses over such iterators, resolves a file's
 * chain once and copies through it in chunks. One shared dump record limits the whole recursion,
 * so a damaged or looping image ends the walk instead of running on.
 */
#include "system/installation/fat_image_reader.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_set>

#include "common/host_fs.h"
#include "common/log.h"
#include "common/stream.h"
#include "loader/extract.h"

namespace ulmaro {

namespace {

// Directory records are read straight into the struct, so its size and layout have to match the
// record on disk.
constexpr std::uint32_t entry_size = sizeof(fat_dir_entry);
constexpr std::uint32_t copy_chunk = 65536;

std::uint32_t stream_read(void *user, void *buffer, std::uint32_t length) {
    return static_cast<std::uint32_t>(static_cast<common::ro_stream *>(user)->read(buffer, length));
}

// Origin 0 is the start, 1 the current position and any other value the end. The new position is
// returned, which is what lets tell() and image_size() be plain seeks by 0.
std::uint32_t stream_seek(void *user, std::uint32_t offset, int origin) {
    auto *stream = static_cast<common::ro_stream *>(user);
    const auto where = origin == 0 ? common::seek_where::beg : origin == 1 ? common::seek_where::cur
                                                                           : common::seek_where::end;
    stream->seek(origin == 1 ? static_cast<std::int32_t>(offset) : offset, where);
    return static_cast<std::uint32_t>(stream->tell());
}

// Copies a file's data from its clusters; the bytes written.
std::uint64_t copy_fat_file(fat_image_reader &reader, const fat_dir_entry &entry,
    const std::vector<std::uint32_t> &clusters, const common::host_path &path) {
    std::FILE *file = common::open_c_file(path, "wb");
    if (!file) {
        LOG_ERROR(system, "Unable to create {} from the FAT image", path.string());
        return 0;
    }
    // An empty file gets an empty buffer and skips the loop, but has already been created by the
    // open above.
    std::vector<std::uint8_t> buffer(std::min(entry.size, copy_chunk));
    std::uint64_t written = 0;
    // A file of 150000 bytes goes out as 65536, 65536 and 18928 bytes.
    for (std::uint32_t done = 0; done < entry.size;) {
        const std::uint32_t want = std::min(entry.size - done, copy_chunk);
        const std::uint32_t got = reader.read_clusters(clusters, buffer.data(), done, want);
        if (std::fwrite(buffer.data(), 1, got, file) != got) {
            LOG_ERROR(system, "Unable to write {} from the FAT image", path.string());
            break;
        }
        written += got;
        // A chain shorter than the entry's size gives a short read. The bytes that were there are
        // kept and counted, and the copy ends, since a further read would find no more.
        if (got != want) {
            break;
        }
        done += got;
    }
    std::fclose(file);
    return written;
}

// One instance is passed by reference through the whole recursion, so its limits hold for the tree
// as a whole and not per directory.
struct fat_dump {
    fat_image_reader &reader;
    // First clusters of the directories already met, the starting one included. This stops a
    // directory that points back to an ancestor from being entered again.
    std::set<std::uint32_t> visited;
    // Files may share clusters: what they write in all is bounded by the image's size.
    std::uint64_t image_size = 0;
    std::uint64_t written = 0;
    // The clusters of all the chains followed. The chains of a sound volume share no cluster,
    // so together they hold at most the volume's clusters; chains that cross would have every
    // directory or file that starts along one long chain follow it again.
    std::uint64_t clusters_walked = 0;
};

// Counts a chain followed; false, with a log line, once the chains hold more clusters than the
// volume has.
bool count_walk(fat_dump &dump, std::size_t clusters, const common::host_path &path) {
    dump.clusters_walked += clusters;
    if (dump.clusters_walked <= dump.reader.cluster_count()) {
        return true;
    }
    LOG_ERROR(system, "The FAT image's cluster chains cross at {}: they hold more than its {} clusters; the "
        "extraction stops", path.string(), dump.reader.cluster_count());
    return false;
}

// False when the dump has to stop.
bool dump_fat_tree(fat_dump &dump, fat_dir_iterator it, const common::host_path &destination, int depth) {
    fat_image_reader &reader = dump.reader;
    common::create_directories(destination);
    const std::uint32_t first = it.first_cluster != 0 ? it.first_cluster : reader.root_cluster();
    // The chain is resolved here, before next_entry would do it, so that it can be counted.
    // Setting chain_known keeps next_entry from following it a second time. A first cluster of 0
    // means the fixed root region, which has no chain to count.
    if (first != 0 && !it.chain_known) {
        it.clusters = reader.cluster_chain(first);
        it.chain_known = true;
        if (!count_walk(dump, it.clusters.size(), destination)) {
            return false;
        }
    }
    while (reader.next_entry(it)) {
        const fat_dir_entry &entry = it.entry;
        const std::u16string name = fat_image_reader::long_name(entry, it.long_name_parts);
        const bool is_directory = (entry.attributes & fat_attribute_directory) != 0;
        // Both tests are needed for the self and parent entries: short_name drops the leading dot,
        // so "." arrives as an empty name and ".." as ".". Following either would lead back up the
        // tree.
        if (is_directory && (name.empty() || name[0] == u'.')) {
            continue;
        }
        // Passes over empty entries without the archive bit, such as a volume label. An empty file
        // with the bit set is still created.
        if (!is_directory && (entry.attributes & fat_attribute_archive) == 0 && entry.size == 0) {
            continue;
        }
        // A name that would leave the folder, or holds a NUL, is left out with a log line.
        const auto path = name.empty() ? std::nullopt : loader::entry_host_path(destination, name);
        if (!path) {
            continue;
        }
        if (!is_directory) {
            // The size the entry claims is tested before its chain is followed or a host file is
            // created. A refusal ends the whole dump, not just this file.
            if (!loader::within_extraction_bound(dump.written, entry.size, dump.image_size, name)) {
                return false;
            }
            // The chain is followed once for the whole file, not again for every chunk, and
            // only as far as the file's size needs.
            const std::uint64_t needed = (std::uint64_t{entry.size} + reader.bytes_per_cluster() - 1) /
                reader.bytes_per_cluster();
            // The count is rounded up: 4097 bytes in clusters of 2048 need (4097 + 2047) / 2048 =
            // 3. A size of 0 needs no chain, whatever first cluster the entry names.
            const std::vector<std::uint32_t> clusters =
                needed == 0 ? std::vector<std::uint32_t>{} : reader.cluster_chain(reader.first_cluster(entry), needed);
            if (!count_walk(dump, clusters.size(), *path)) {
                return false;
            }
            dump.written += copy_fat_file(reader, entry, clusters, *path);
            continue;
        }
        fat_dir_iterator sub;
        // The result needs no test, as it is false only for an entry without the directory bit,
        // and those were handled above.
        reader.directory_cluster(entry, sub);
        // A repeated or too deep directory is skipped and its siblings go on. Only a false from
        // the recursion, meaning a limit for the whole dump was passed, unwinds every level.
        if (!dump.visited.insert(sub.first_cluster).second) {
            LOG_ERROR(system, "The FAT image lists the directory {} a second time; it is left out", path->string());
        } else if (depth >= loader::max_image_dir_depth) {
            LOG_ERROR(system, "The FAT image's tree is too deep at {}; it is left out", path->string());
        } else if (!dump_fat_tree(dump, sub, *path, depth + 1)) {
            return false;
        }
    }
    return true;
}

} // namespace

fat_image_reader::fat_image_reader(void *user, read_callback read, seek_callback seek)
    : user_(user)
    , read_(read)
    , seek_(seek) {
    // The parameters hide the methods of the same names, so this-> is what selects the wrappers
    // over the raw callbacks.
    this->seek(0, 0);
    // 36 bytes are enough to reach the 16-bit fields at 19 and 22, which decide how much of the
    // record is read next.
    if (this->read(boot_.data(), 36) != 36) {
        return;
    }
    // The 32-bit total and FAT size fields stand in when their 16-bit ones are 0.
    const std::uint32_t wanted = (u16(19) == 0 || u16(22) == 0) ? 540 : 512;
    this->seek(0, 0);
    const std::uint32_t got = this->read(boot_.data(), wanted);
    // The 32-bit FAT size occupies bytes 36 to 39, so a shorter record could not supply it.
    // Leaving here skips the geometry, and valid_ is not set.
    if (got < 40) {
        return;
    }
    valid_ = read_geometry();
}

std::uint16_t fat_image_reader::u16(std::size_t at) const {
    return static_cast<std::uint16_t>(boot_[at] | (boot_[at + 1] << 8));
}

std::uint32_t fat_image_reader::u32(std::size_t at) const {
    return u16(at) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
}

// Refuses what would divide by zero or place a region beyond what 32-bit offsets reach.
bool fat_image_reader::read_geometry() {
    bytes_per_sector_ = u16(11);
    sectors_per_cluster_ = boot_[13];
    // These are held in 64 bits so that the products below cannot wrap before they are compared
    // with the 32-bit limit.
    const std::uint64_t reserved = u16(14);
    const std::uint64_t fats = boot_[16];
    root_entry_count_ = u16(17);
    total_sectors_ = u16(19) != 0 ? u16(19) : u32(32);
    fat_size_ = u16(22) != 0 ? u16(22) : u32(36);
    if (bytes_per_sector_ == 0 || sectors_per_cluster_ == 0 || fats == 0 || fat_size_ == 0) {
        return false;
    }
    const std::uint64_t fat_offset = reserved * bytes_per_sector_;
    const std::uint64_t root_dir = fat_offset + std::uint64_t{bytes_per_sector_} * fats * fat_size_;
    const std::uint64_t data = root_dir + std::uint64_t{root_entry_count_} * entry_size;
    const std::uint64_t volume = std::uint64_t{total_sectors_} * bytes_per_sector_;
    const std::uint64_t cluster_bytes = std::uint64_t{sectors_per_cluster_} * bytes_per_sector_;
    // Requiring data to lie below volume keeps the subtraction for the cluster count from
    // wrapping. It also makes the narrowing casts lossless, since the FAT and root offsets are no
    // larger than data.
    if (volume > std::numeric_limits<std::uint32_t>::max() || data >= volume ||
        cluster_bytes > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    fat_offset_ = static_cast<std::uint32_t>(fat_offset);
    root_dir_offset_ = static_cast<std::uint32_t>(root_dir);
    data_offset_ = static_cast<std::uint32_t>(data);
    bytes_per_cluster_ = static_cast<std::uint32_t>(cluster_bytes);
    // With 512-byte sectors, one per cluster, 1 reserved sector, 2 FATs of 9 sectors, 224 root
    // entries of 32 bytes and 2880 sectors, data starts at 512 + 9216 + 7168 = 16896 and 2847
    // clusters remain. This has to be set before fat_type() is asked, which judges by it.
    cluster_count_ = static_cast<std::uint32_t>((volume - data) / bytes_per_sector_ / sectors_per_cluster_);
    // FAT32 has no root directory region: the boot record names the root's first cluster.
    if (fat_type() == fat32) {
        root_cluster_ = u32(44) & 0x0FFFFFFF;
    }
    // A data area smaller than one cluster passes the checks above and is refused here.
    return cluster_count_ != 0;
}

// The cluster count alone decides the width: 4084 is still FAT12, 4085 is FAT16, and 65525 is the
// first FAT32 count.
fat_image_reader::type fat_image_reader::fat_type() const {
    if (cluster_count_ < 4085) {
        return fat12;
    }
    return cluster_count_ < 65525 ? fat16 : fat32;
}

std::uint32_t fat_image_reader::tell() {
    return seek(0, 1);
}

// Leaves the stream at its end. The directory, cluster and FAT reads each seek to an absolute
// position first, so they are not disturbed.
std::uint32_t fat_image_reader::image_size() {
    return seek(0, 2);
}

// Returns the raw FAT value, which may be an end mark; callers pass it to is_chain_end. A failed
// read gives 0, which counts as an end too.
std::uint32_t fat_image_reader::next_cluster(std::uint32_t cluster) {
    if (!valid_) {
        return 0;
    }
    const std::uint32_t position = tell();
    std::uint8_t bytes[4] = {};
    std::uint32_t value = 0;
    switch (fat_type()) {
    case fat12:
        // FAT12 packs two entries into three bytes. Cluster 4 starts at byte 6 and uses the low 12
        // bits of the pair; cluster 5 starts at byte 7 and uses the high 12.
        seek(fat_offset_ + cluster + cluster / 2, 0);
        if (read(bytes, 2) != 2) {
            return 0;
        }
        value = bytes[0] | (bytes[1] << 8);
        value = (cluster & 1) ? value >> 4 : value & 0xFFF;
        break;
    case fat16:
        seek(fat_offset_ + 2 * cluster, 0);
        if (read(bytes, 2) != 2) {
            return 0;
        }
        value = bytes[0] | (bytes[1] << 8);
        break;
    case fat32:
        seek(fat_offset_ + 4 * cluster, 0);
        if (read(bytes, 4) != 4) {
            return 0;
        }
        // The top four bits of a FAT32 entry are not part of the cluster number. Left in, they
        // would spoil the comparisons with the end marks.
        value = (bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24)) &
                0x0FFFFFFF;
        break;
    }
    seek(position, 0);
    return value;
}

// Below 2, the bad and end marks of the FAT width, and numbers past the last cluster.
bool fat_image_reader::is_chain_end(std::uint32_t value) const {
    // Data clusters are numbered from 2, so 2847 clusters have the numbers 2 to 2848.
    if (value < 2 || value - 2 >= cluster_count_) {
        return true;
    }
    switch (fat_type()) {
    case fat12:
        return value >= 0xFF7;
    case fat16:
        return value >= 0xFFF7;
    default:
        return value >= 0x0FFFFFF7;
    }
}

std::vector<std::uint32_t> fat_image_reader::cluster_chain(std::uint32_t first, std::uint64_t most) {
    std::vector<std::uint32_t> clusters;
    if (!valid_ || is_chain_end(first)) {
        return clusters;
    }
    // A chain that comes back to a cluster loops; it ends there. The set grows with the
    // chain, which the image's own FAT bounds, not with the volume the boot record claims.
    std::unordered_set<std::uint32_t> passed;
    // If 5 leads to 9 and 9 back to 5, the result is {5, 9}. The list may therefore be shorter
    // than asked for, which shows up later as a short read.
    for (std::uint32_t cluster = first;
         clusters.size() < most && !is_chain_end(cluster) && passed.insert(cluster).second;
         cluster = next_cluster(cluster)) {
        clusters.push_back(cluster);
    }
    return clusters;
}

// The list has to come from cluster_chain, which admits only numbers inside the data area. Returns
// the bytes read, fewer than asked when the list or the image ends first.
std::uint32_t fat_image_reader::read_clusters(const std::vector<std::uint32_t> &clusters, void *buffer,
    std::uint32_t offset, std::uint32_t length) {
    // The valid_ test comes before the division below, as only accepted geometry guarantees a
    // cluster size other than 0.
    if (length == 0 || !valid_) {
        return 0;
    }
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::uint32_t done = 0;
    std::uint32_t in_cluster = offset % bytes_per_cluster_;
    // With clusters of 2048 bytes, offset 5000 starts at index 2, 904 bytes in, and the first
    // chunk is at most 1144 bytes.
    for (std::size_t index = offset / bytes_per_cluster_; index < clusters.size() && done < length; index++) {
        const std::uint32_t chunk = std::min(bytes_per_cluster_ - in_cluster, length - done);
        seek(data_offset_ + (clusters[index] - 2) * bytes_per_cluster_ + in_cluster, 0);
        const std::uint32_t got = read(out + done, chunk);
        done += got;
        if (got != chunk) {
            break;
        }
        in_cluster = 0;
    }
    return done;
}

// Follows the chain from its start on every call. For repeated reads of one file, resolve the
// chain once and use read_clusters.
std::uint32_t fat_image_reader::read_cluster_chain(void *buffer, std::uint32_t offset, std::uint32_t first_cluster,
    std::uint32_t length) {
    if (length == 0) {
        return 0;
    }
    return read_clusters(cluster_chain(first_cluster), buffer, offset, length);
}

// 1 is a dot entry, 2 a deleted one, 3 the end of the directory and 0 an ordinary name.
int fat_image_reader::entry_kind(std::uint8_t first_name_byte) {
    switch (first_name_byte) {
    case '.':
        return 1;
    case 0xE5:
        return 2;
    case 0x00:
        return 3;
    default:
        return 0;
    }
}

std::uint32_t fat_image_reader::first_cluster(const fat_dir_entry &entry) const {
    if (fat_type() != fat32) {
        return entry.first_cluster;
    }
    // FAT32 keeps the upper half of the cluster number apart from the lower: high 1 and low 2 give
    // 0x10002. The narrower types use the lower half alone.
    const std::uint32_t high = entry.other[8] | (entry.other[9] << 8);
    return (high << 16) | entry.first_cluster;
}

// For anything but a directory, out is left untouched. Otherwise it is reset, so the listing
// starts at offset 0 with no chain resolved.
bool fat_image_reader::directory_cluster(const fat_dir_entry &entry, fat_dir_iterator &out) const {
    if ((entry.attributes & fat_attribute_directory) == 0) {
        return false;
    }
    out = fat_dir_iterator{};
    // On FAT32 cluster 0 stands for the root directory, which lives in a chain of its own.
    const std::uint32_t cluster = first_cluster(entry);
    out.first_cluster = cluster == 0 ? root_cluster_ : cluster;
    return true;
}

// Delivers the next live entry in it.entry, with its long-name parts in it.long_name_parts. Both
// last only until the next call, so the name has to be built before moving on.
bool fat_image_reader::next_entry(fat_dir_iterator &it) {
    if (!valid_) {
        return false;
    }
    it.long_name_parts.clear();
    const std::uint32_t first = it.first_cluster != 0 ? it.first_cluster : root_cluster_;
    if (first != 0 && !it.chain_known) {
        it.clusters = cluster_chain(first);
        it.chain_known = true;
    }
    for (;;) {
        fat_dir_entry entry{};
        if (first == 0) {
            // The fixed root region has no end mark of its own when full, so the entry count from
            // the boot record bounds it.
            if (it.offset / entry_size >= root_entry_count_) {
                return false;
            }
            seek(root_dir_offset_ + it.offset, 0);
            if (read(&entry, entry_size) != entry_size) {
                return false;
            }
        } else if (read_clusters(it.clusters, &entry, it.offset, entry_size) != entry_size) {
            return false;
        }
        // A zero first byte ends the directory. The offset has not advanced yet, so a further call
        // stops at the same place.
        if (entry.name[0] == 0x00) {
            return false;
        }
        it.offset += entry_size;
        if (entry.name[0] == 0xE5) {
            // Parts gathered before a deleted entry must not become the name of the next live one.
            it.long_name_parts.clear();
            continue;
        }
        // Long-name parts precede the entry they name, so they are collected until that entry
        // turns up.
        if (entry.attributes == fat_attribute_long_name && entry.first_cluster == 0) {
            it.long_name_parts.push_back(entry);
            continue;
        }
        it.entry = entry;
        return true;
    }
}

std::string fat_image_reader::short_name(const fat_dir_entry &entry) {
    std::string name;
    for (const std::uint8_t c : entry.name) {
        if (c == 0) {
            break;
        }
        name += static_cast<char>(c);
    }
    // This looks at the raw byte, before 0x05 is replaced below. The other order would not matter
    // to the test, but the replaced byte must survive, so the erasing comes first.
    if (!name.empty() && entry_kind(entry.name[0]) != 0) {
        name.erase(0, 1);
    }
    // 0x05 stands for a name that begins with the byte 0xE5.
    if (!name.empty() && name[0] == '\x05') {
        name[0] = '\xE5';
    }
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    return name;
}

std::u16string fat_image_reader::long_name(const fat_dir_entry &entry, const std::vector<fat_dir_entry> &parts) {
    std::u16string name;
    if (parts.empty()) {
        // "README  " with "TXT" gives README.TXT; a blank extension adds no dot.
        std::string text = short_name(entry);
        std::string extension(reinterpret_cast<const char *>(entry.extension), 3);
        while (!extension.empty() && extension.back() == ' ') {
            extension.pop_back();
        }
        if (!extension.empty()) {
            text += '.' + extension;
        }
        // Bytes above 0x7F are taken as Latin-1.
        for (const char c : text) {
            // Going through unsigned char avoids sign extension: byte 0xE5 becomes U+00E5 even
            // where char is signed.
            name += static_cast<char16_t>(static_cast<unsigned char>(c));
        }
        return name;
    }
    // The image stores a name's last part first.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        std::uint8_t raw[entry_size];
        std::memcpy(raw, &*part, entry_size);
        // A part holds 13 UTF-16 units in three runs, at bytes 1, 14 and 28. A name of 20 units
        // takes two parts, 13 units and then 7 with a NUL after them. A name of exactly 13 has no
        // NUL and ends when the parts run out.
        for (const auto &[start, units] : {std::pair{1, 5}, std::pair{14, 6}, std::pair{28, 2}}) {
            for (int i = 0; i < units; i++) {
                const auto unit = static_cast<char16_t>(raw[start + 2 * i] | (raw[start + 2 * i + 1] << 8));
                if (unit == 0) {
                    return name;
                }
                name += unit;
            }
        }
    }
    return name;
}

// The reader keeps the stream's address, so the stream has to outlive it.
fat_image_reader make_fat_image_reader(common::ro_stream &stream) {
    return fat_image_reader(&stream, stream_read, stream_seek);
}

void dump_fat_dir(fat_image_reader &reader, fat_dir_iterator it, const std::string &destination) {
    // The starting directory is entered as visited at once, so a subdirectory that leads back to
    // it is left out. Its cluster is read here, before the iterator is moved from.
    fat_dump dump{reader, {it.first_cluster != 0 ? it.first_cluster : reader.root_cluster()}, reader.image_size()};
    // The result is dropped: when a limit stops the walk, what was extracted so far stays on disk.
    dump_fat_tree(dump, std::move(it), common::host_path(destination), 0);
}

} // namespace ulmaro
