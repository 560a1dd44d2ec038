/*
 * Unpacks a ROFS image from a stream into a tree of host folders. extract_rofs checks the header
 * and derives the base that turns the image's 32-bit addresses into stream offsets.
 * extract_directory then walks the tree depth first: it reads one directory record, writes the
 * files of its block, and descends into the subdirectories. One rofs_walk carries the stream, the
 * visited addresses and the byte total through the recursion. The readers share a single stream
 * position, so a loop that jumps away for file data has to seek back before its next entry.
 */
#include "loader/rofs.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "common/host_fs.h"
#include "common/log.h"
#include "common/stream.h"

namespace ulmaro::loader {

namespace {

// Bytes read ahead of an entry's name: 2 for the size and 12 for the other fixed fields make 14,
// and the four 32-bit UID words of the long layout bring it to 30.
constexpr std::uint64_t short_entry_head = 14;
constexpr std::uint64_t long_entry_head = 30;
constexpr std::uint64_t dir_head = 12;

std::uint16_t le16(const std::uint8_t *raw) {
    return static_cast<std::uint16_t>(raw[0] | (raw[1] << 8));
}

std::uint32_t le32(const std::uint8_t *raw) {
    // The casts come before the shifts because a byte promotes to signed int, where shifting a
    // value of 0x80 or more by 24 would not fit.
    return std::uint32_t(raw[0]) | (std::uint32_t(raw[1]) << 8) | (std::uint32_t(raw[2]) << 16) |
        (std::uint32_t(raw[3]) << 24);
}

// One extraction: the image, where its addresses start, and what has been walked.
struct rofs_walk {
    // The stream and both callbacks are held by reference, so they must outlive the walk.
    rofs_walk(common::ro_stream &stream, std::uint16_t format_version, std::uint32_t base,
        const extract_progress &progress, const extract_cancel &cancel)
        : stream(stream)
        , format_version(format_version)
        , base(base)
        , image_size(stream.size())
        , progress(progress)
        , cancel(cancel) {}

    common::ro_stream &stream;
    std::uint16_t format_version;
    std::uint32_t base;
    std::uint64_t image_size;
    const extract_progress &progress;
    const extract_cancel &cancel;
    // The furthest stream position reported so far. File data may lie in any order, and keeping
    // the maximum stops the reported progress from running backwards.
    std::uint64_t progress_max = 0;
    std::uint64_t written = 0;
    std::set<std::uint32_t> visited;

    // The subtraction is done in 32 bits and then widened: with a base of 0x80001000, address
    // 0x80001030 gives offset 0x30.
    std::uint64_t offset_of(std::uint32_t address) const { return std::uint32_t(address - base); }
};

bool extract_files(rofs_walk &walk, const common::host_path &folder, const rofs_dir &dir) {
    const std::uint64_t block = walk.offset_of(dir.file_block_address);
    walk.stream.seek(static_cast<std::int64_t>(block), common::seek_where::beg);
    // The block has no entry count, so the loop ends by position alone. That works only if the
    // stream stands at an entry boundary here on every pass.
    while (walk.stream.tell() - block < dir.file_block_size) {
        if (walk.cancel && walk.cancel()) {
            return false;
        }
        rofs_entry entry;
        if (!read_rofs_entry(walk.stream, walk.format_version, entry)) {
            LOG_ERROR(loader, "Can't read the ROFS file entry at offset {:#x}", walk.stream.tell());
            return false;
        }
        // Checked before the size is added and before a host file is opened, so a refused entry
        // creates nothing.
        if (!within_extraction_bound(walk.written, entry.file_size, walk.image_size, entry.name)) {
            return false;
        }
        walk.written += entry.file_size;
        const auto path = entry_host_path(folder, entry.name);
        if (!path) {
            return false;
        }
        const std::uint64_t next = walk.stream.tell();
        const copy_result result = copy_to_host_file(walk.stream, walk.offset_of(entry.file_address), entry.file_size,
            *path, walk.cancel, [&](std::uint64_t) {
                if (walk.progress) {
                    walk.progress_max = std::max(walk.progress_max, walk.stream.tell());
                    walk.progress(walk.progress_max, walk.stream.size());
                }
            });
        // The copy left the stream in the file's data. Without this seek the next pass would parse
        // file contents as an entry.
        walk.stream.seek(static_cast<std::int64_t>(next), common::seek_where::beg);
        if (result != copy_result::done) {
            log_copy_failure(result, entry.name, *path);
            return false;
        }
    }
    return true;
}

bool extract_directory(rofs_walk &walk, const common::host_path &folder, std::uint32_t address, int depth) {
    if (depth > max_image_dir_depth) {
        LOG_ERROR(loader, "ROFS directories nest deeper than {} levels", max_image_dir_depth);
        return false;
    }
    // The address is recorded before the record is read, so a subdirectory pointing back at one of
    // its ancestors is caught on the way down. Two parents naming the same directory are refused
    // as well.
    if (!walk.visited.insert(address).second) {
        LOG_ERROR(loader, "ROFS directory at {:#x} is reached twice, the directory tree loops", address);
        return false;
    }
    common::create_directories(folder);
    walk.stream.seek(static_cast<std::int64_t>(walk.offset_of(address)), common::seek_where::beg);
    rofs_dir dir;
    if (!read_rofs_dir(walk.stream, walk.format_version, dir)) {
        LOG_ERROR(loader, "Can't read the ROFS directory at {:#x}", address);
        return false;
    }
    // A file block at the image base means the directory holds no files.
    if (dir.file_block_address != walk.base && !extract_files(walk, folder, dir)) {
        return false;
    }
    // The subdirectory entries are already in memory, so the recursion may move the stream without
    // restoring it.
    for (const auto &sub : dir.subdirs) {
        const auto path = entry_host_path(folder, sub.name);
        if (!path || !extract_directory(walk, *path, sub.file_address, depth + 1)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_rofs_magic(const char magic[4]) {
    return std::memcmp(magic, "ROFS", 4) == 0 || std::memcmp(magic, "ROFx", 4) == 0 ||
        std::memcmp(magic, "ROLF", 4) == 0;
}

// Reads the fixed head in one piece, then the name from its own offset, and finally seeks to the
// next entry using the entry's size. The layout is chosen by format_version, and the buffer is
// sized for the longer one.
bool read_rofs_entry(common::ro_stream &stream, std::uint16_t format_version, rofs_entry &entry) {
    const std::uint64_t start = stream.tell();
    const bool long_layout = format_version > rofs_last_short_entry_version;
    std::uint8_t raw[long_entry_head];
    const std::uint64_t head = long_layout ? long_entry_head : short_entry_head;
    if (stream.read(raw, head) != head) {
        return false;
    }
    entry.size = le16(raw);
    const std::uint8_t *fields = raw + 2;
    if (long_layout) {
        for (int i = 0; i < 4; i++) {
            entry.uids[i] = le32(raw + 2 + 4 * i);
        }
        fields += 16;
    }
    entry.name_offset = fields[0];
    entry.attributes = fields[1];
    entry.file_size = le32(fields + 2);
    entry.file_address = le32(fields + 6);
    entry.extra_attributes = fields[10];
    entry.name_length = fields[11];

    std::vector<std::uint8_t> name(2 * std::size_t(entry.name_length));
    // name_offset counts from the start of the entry, not from the end of the head.
    stream.seek(static_cast<std::int64_t>(start + entry.name_offset), common::seek_where::beg);
    if (stream.read(name.data(), name.size()) != name.size()) {
        return false;
    }
    entry.name.clear();
    for (std::size_t i = 0; i < name.size(); i += 2) {
        entry.name.push_back(static_cast<char16_t>(le16(&name[i])));
    }
    std::uint64_t next = start + entry.size;
    if (!long_layout) {
        // The short layout keeps entries 4-byte aligned after their names.
        next += (4 - (start + entry.name_offset + name.size()) % 4) % 4;
    }
    // A long entry of size 0 would leave the stream where it started, and the callers' loops would
    // read it forever. In the short layout, an entry at 100 with size 22, name offset 14 and 4
    // characters ends its name at 122, so 2 is added and the next one is at 124.
    if (next <= start) {
        return false;
    }
    stream.seek(static_cast<std::int64_t>(next), common::seek_where::beg);
    return true;
}

bool read_rofs_dir(common::ro_stream &stream, std::uint16_t format_version, rofs_dir &dir) {
    const std::uint64_t start = stream.tell();
    std::uint8_t raw[dir_head];
    if (stream.read(raw, dir_head) != dir_head) {
        return false;
    }
    dir.size = le16(raw);
    dir.padding = raw[2];
    dir.first_entry_offset = raw[3];
    dir.file_block_address = le32(raw + 4);
    dir.file_block_size = le32(raw + 8);
    dir.subdirs.clear();
    // The size includes the 12-byte head, so a record of size 12 has no subdirectories.
    while (stream.tell() - start < dir.size) {
        rofs_entry entry;
        if (!read_rofs_entry(stream, format_version, entry)) {
            return false;
        }
        dir.subdirs.push_back(std::move(entry));
    }
    return true;
}

bool extract_rofs(common::ro_stream &stream, const std::string &folder, const extract_progress &progress,
    const extract_cancel &cancel) {
    rofs_header header;
    stream.seek(0, common::seek_where::beg);
    if (stream.read(&header, sizeof(header)) != sizeof(header) || !is_rofs_magic(header.magic)) {
        LOG_ERROR(loader, "Not a ROFS image");
        return false;
    }
    if (std::memcmp(header.magic, "ROFx", 4) == 0) {
        LOG_WARN(loader, "Untested ROFx variant, please contact developer if wronggoings");
    }
    // The root directory follows the header, which fixes the base: a root address of 0x80001030
    // and a header size of 0x30 give 0x80001000, and the root is then found at offset 0x30.
    rofs_walk walk(stream, header.format_version, header.dir_tree_offset - header.header_size, progress, cancel);
    const bool ok = extract_directory(walk, common::host_path(folder), header.dir_tree_offset, 0);
    // The copies report stream positions, which need not end at the stream's size, so a successful
    // run closes with an explicit full report.
    if (ok && progress) {
        progress(1, 1);
    }
    return ok;
}

} // namespace ulmaro::loader
