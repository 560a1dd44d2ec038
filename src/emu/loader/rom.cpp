/*
 * Loads a ROM's directory tree into memory, answers path lookups in it, and parses the header and
 * export table of a single ROM image file. load_rom derives rom_bounds from the header and the
 * stream's size, then hands each distinct root directory to a dir_reader, which recurses through
 * the records. They all move one stream, so the position is saved before a jump into a directory
 * and restored after it. The reader sorts each directory by folded name, and find_entry and
 * get_entry_info rely on that order for their binary searches. Structural damage refuses the whole
 * ROM.
 */
#include "loader/rom.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "common/log.h"
#include "common/stream.h"
#include "loader/extract.h"
#include "loader/guest_memory.h"

namespace ulmaro::loader {

// The header records are filled straight from the file's little-endian bytes.
static_assert(std::endian::native == std::endian::little);

namespace {

// Size and address take 4 bytes each, attributes and name length 1 each. It is also the least an
// entry can occupy, which makes it the divisor for the entry budget in load_rom.
constexpr std::uint64_t entry_header_size = 10;

// The folded form under which names are sorted and searched. Both sides must use the same folding,
// or the binary searches miss names that are present.
std::u16string name_key(const std::u16string &name) {
    return common::fold_guest_path_key(name.data(), name.size());
}

using common::read_exact;

bool read_u32(common::ro_stream &stream, std::uint32_t &value) {
    return common::read_value(stream, value);
}

std::uint16_t u16_at(const std::uint8_t *raw) {
    return static_cast<std::uint16_t>(raw[0] | (raw[1] << 8));
}

// What a load may read: directory records lie in the file's bytes, files' data in
// the image, and every entry takes bytes of its own, so the whole load may read no
// more entries than the file has room for.
struct rom_bounds {
    std::uint32_t rom_base = 0;
    std::uint64_t file_size = 0;
    // The limit for files' data. It equals file_size unless the image is paged, when it can be
    // larger.
    std::uint64_t data_extent = 0;
    // A budget shared by the readers of all roots. Each root may walk the same subdirectories
    // again, so a limit per reader would not bound the whole load.
    std::uint64_t entries_left = 0;

    // The subtraction wraps at 32 bits. With a base of 0x80000000, address 0x80000100 gives 0x100,
    // while 0x7FFFFFFC, just below the base, gives 0xFFFFFFFC, which the range checks refuse for
    // any smaller file.
    std::uint64_t offset_of(std::uint32_t address_lin) const { return std::uint32_t(address_lin - rom_base); }

    static bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t extent) {
        // Subtracting from the extent avoids the overflow that offset + size could have. With an
        // extent of 100, offset 90 and size 20 fail because 20 exceeds 10; an empty range exactly
        // at the end passes.
        return offset <= extent && size <= extent - offset;
    }
    bool in_file(std::uint64_t offset, std::uint64_t size) const { return inside(offset, size, file_size); }
    bool in_image(std::uint64_t offset, std::uint64_t size) const { return inside(offset, size, data_extent); }
};

// Reads the directory tree of one root directory, checking every record and every
// file's data against the image before anything is kept.
class dir_reader {
public:
    dir_reader(common::ro_stream &stream, rom_bounds &bounds)
        : stream_(stream)
        , bounds_(bounds) {}

    bool damaged() const { return damaged_; }

    // Reads the directory record at a linear address; empty and marked damaged when
    // the record lies outside the file, was reached before, or nests too deep.
    std::shared_ptr<rom_dir> read_at(std::uint32_t address_lin, int depth) {
        const std::uint64_t offset = bounds_.offset_of(address_lin);
        if (depth > max_image_dir_depth) {
            return fail("ROM directories nest deeper than {} levels", max_image_dir_depth);
        }
        // Only the 4-byte size field is checked here; read_here checks the full record once it
        // knows that size.
        if (!bounds_.in_file(offset, 4)) {
            return fail("ROM directory at {:#x} lies outside the image", address_lin);
        }
        // The set belongs to one reader, so a directory may be reached once per root but not twice
        // below the same root.
        if (!visited_.insert(offset).second) {
            return fail("ROM directory at {:#x} is reached twice, the directory tree is damaged", address_lin);
        }
        stream_.seek(static_cast<std::int64_t>(offset), common::seek_where::beg);
        return read_here(depth);
    }

    // Reads the record at the stream's current position. It collects files and subdirectories
    // paired with their folded keys, sorts both lists, and then moves them into the result without
    // the keys. The returned pointer is never null: on failure it is an empty directory, and
    // damaged() tells the two apart.
    std::shared_ptr<rom_dir> read_here(int depth) {
        auto dir = std::make_shared<rom_dir>();
        const std::uint64_t start = stream_.tell();
        std::uint32_t raw_size = 0;
        if (!read_u32(stream_, raw_size)) {
            LOG_ERROR(loader, "Can't read directory size!");
            return dir;
        }
        dir->size = static_cast<std::int32_t>(raw_size);
        // The size counts from its own field; sign-extended, a negative one never fits.
        const auto record_size = static_cast<std::uint64_t>(static_cast<std::int64_t>(dir->size));
        if (!bounds_.in_file(start, record_size)) {
            return fail("ROM directory at offset {:#x} claims {} bytes, more than the image holds", start,
                dir->size);
        }

        std::vector<std::pair<std::u16string, rom_entry>> entries;
        std::vector<std::pair<std::u16string, std::shared_ptr<const rom_dir>>> subdirs;
        // The size field itself counts towards the record, so a size of 4 or less means an empty
        // directory.
        while (stream_.tell() - start < record_size) {
            // Records at different offsets can overlap and so pass the visited check while reusing
            // the same bytes. The budget is what ends such a walk.
            if (bounds_.entries_left == 0) {
                return fail("ROM directories hold more entries than the image has room for");
            }
            bounds_.entries_left--;
            rom_entry entry;
            std::uint8_t head[entry_header_size] = {};
            if (!read_exact(stream_, head, entry_header_size)) {
                // The record's end is past what can be read: stop instead of looping on the same position.
                LOG_ERROR(loader, "Can't read entry header!");
                // This does not mark the tree damaged: the entries read so far are sorted and
                // kept.
                break;
            }
            std::memcpy(&entry.size, head, 4);
            std::memcpy(&entry.address_lin, head + 4, 4);
            entry.attrib = head[8];
            entry.name_len = head[9];

            std::vector<std::uint8_t> raw_name(2 * std::size_t(entry.name_len));
            const std::uint64_t got = stream_.read(raw_name.data(), raw_name.size());
            // Takes whole 16-bit units only, so an odd last byte of a short read is dropped and
            // the shortened name is kept.
            for (std::uint64_t i = 0; i + 1 < got; i += 2) {
                entry.name.push_back(static_cast<char16_t>(u16_at(&raw_name[i])));
            }
            if (got < raw_name.size()) {
                LOG_ERROR(loader, "Can't read entry name!");
            }
            if (entry.name.find(u'\0') != std::u16string::npos) {
                return fail("ROM entry at offset {:#x} has a NUL in its name", stream_.tell());
            }

            if (entry.is_dir()) {
                const std::uint64_t back = stream_.tell();
                auto sub = read_at(entry.address_lin, depth + 1);
                // The recursion failed, so the empty directory is passed straight up. Going on
                // would read from a position that was not restored.
                if (damaged_) {
                    return sub;
                }
                // A directory record holds no name of its own; the name comes from the entry that
                // points to it, and find_entry compares against this copy.
                sub->name = entry.name;
                // The entry and the subdirs list share one directory object, so the tree can be
                // followed through either.
                entry.dir = sub;
                subdirs.emplace_back(name_key(entry.name), std::move(sub));
                // Back to the end of this entry's name, since reading the subdirectory moved the
                // stream.
                stream_.seek(static_cast<std::int64_t>(back), common::seek_where::beg);
            } else if (entry.size != 0 && !bounds_.in_image(bounds_.offset_of(entry.address_lin), entry.size)) {
                // An empty file is let through whatever its address, as it has no data to locate.
                // Other files are checked against the image rather than the file, because a paged
                // image's data may lie beyond the file's length.
                return fail("ROM file at {:#x} of {} bytes lies outside the image", entry.address_lin, entry.size);
            }

            entries.emplace_back(name_key(entry.name), std::move(entry));
            // Head and name together take an even number of bytes, so in an aligned record the
            // position is off by 2 or not at all. A 4-character name ends after 18 bytes and the
            // next entry starts at 20; a 3-character name ends at 16 and needs no skip.
            if (stream_.tell() % 4 != 0) {
                stream_.seek(2, common::seek_where::cur);
            }
        }

        const auto by_key = [](const auto &a, const auto &b) { return a.first < b.first; };
        // Required by lower_bound_by_name, which searches both lists by the same folded key.
        std::sort(entries.begin(), entries.end(), by_key);
        std::sort(subdirs.begin(), subdirs.end(), by_key);
        dir->entries.reserve(entries.size());
        for (auto &[key, entry] : entries) {
            dir->entries.push_back(std::move(entry));
        }
        dir->subdirs.reserve(subdirs.size());
        for (auto &[key, sub] : subdirs) {
            dir->subdirs.push_back(std::move(sub));
        }
        return dir;
    }

private:
    template <typename... Args>
    std::shared_ptr<rom_dir> fail(fmt::format_string<Args...> message, Args &&...args) {
        if (!damaged_) {
            // The text is formatted first and passed as an argument, and only the first failure is
            // logged, so a damaged tree yields one message.
            LOG_ERROR(loader, "{}", fmt::format(message, std::forward<Args>(args)...));
        }
        damaged_ = true;
        return std::make_shared<rom_dir>();
    }

    common::ro_stream &stream_;
    rom_bounds &bounds_;
    std::set<std::uint64_t> visited_;
    bool damaged_ = false;
};

// Fills the header in the layout its base address announces. The part before byte_0e8 is common to
// both kinds and contains rom_base, so it has to be read before the choice can be made.
void read_header(common::ro_stream &stream, rom_header &header) {
    auto *raw = reinterpret_cast<std::uint8_t *>(&header);
    stream.read(raw, offsetof(rom_header, byte_0e8));
    if (header.rom_base == eka1_rom_base) {
        // The EKA1 header has no fields at 0xE8 and ends after the next three words.
        std::uint32_t words[3] = {};
        stream.read(words, sizeof(words));
        header.compression_type = words[0];
        header.word_0f0 = words[1];
        header.uncompressed_size = words[2];
        return;
    }
    stream.read(raw + offsetof(rom_header, byte_0e8), sizeof(rom_header) - offsetof(rom_header, byte_0e8));
}

// How far files' data may reach: the file itself, or for a paged image the pages
// its page index in the file describes, up to the image's uncompressed size. The
// header's own sizes alone are not trusted.
std::uint64_t data_extent(const rom_header &header, std::uint64_t file_size) {
    // With no usable page index, or with a compressed image, nothing in the file supports a larger
    // extent, so the file's own size is the limit.
    if (header.rom_base == eka1_rom_base || header.compression_type != 0 || header.rom_page_index <= 0) {
        return file_size;
    }
    constexpr std::uint64_t page_size = 4096;
    constexpr std::uint64_t page_record_size = 8;
    const auto index = static_cast<std::uint64_t>(header.rom_page_index);
    const std::uint64_t pages = index < file_size ? (file_size - index) / page_record_size : 0;
    // With an index at 0x1000 in a file of 0x5000 bytes, 0x4000 bytes hold 2048 records, which
    // describe 8 MiB. A header claiming 32 MiB is then cut to 8 MiB, and the result never drops
    // below the file's size.
    return std::max(file_size, std::min<std::uint64_t>(header.uncompressed_size, pages * page_size));
}

template <typename T, typename Key>
auto lower_bound_by_name(const std::vector<T> &items, const std::u16string &key, Key name_of) {
    // Returns the first item whose key is not less than the wanted one. That may be the end or a
    // different name, so callers must compare the key again.
    return std::lower_bound(items.begin(), items.end(), key,
        [&](const T &item, const std::u16string &wanted) { return name_key(name_of(item)) < wanted; });
}

} // namespace

std::optional<rom> load_rom(common::ro_stream &stream) {
    rom result;
    read_header(stream, result.header);
    rom_bounds bounds;
    bounds.rom_base = result.header.rom_base;
    bounds.file_size = stream.size();
    bounds.data_extent = data_extent(result.header, bounds.file_size);
    // A file of 1000 bytes has room for at most 100 entries.
    bounds.entries_left = bounds.file_size / entry_header_size;

    const std::uint64_t list_offset = bounds.offset_of(result.header.root_directory_list);
    stream.seek(static_cast<std::int64_t>(list_offset), common::seek_where::beg);
    std::uint32_t count = 0;
    if (!read_u32(stream, count)) {
        LOG_ERROR(loader, "Can't read number of directories in root directory!");
    } else {
        // A count of 0x80000000 or more turns negative here. The loop below then does not run, and
        // the load ends at the check for empty root_dirs.
        result.num_root_dirs = static_cast<std::int32_t>(count);
    }
    // A count the list cannot hold would otherwise be walked record by record past the end.
    if (result.num_root_dirs > 0 && !bounds.in_file(list_offset + 4, 8 * std::uint64_t(result.num_root_dirs))) {
        LOG_ERROR(loader, "ROM root directory list of {} records runs past the image", result.num_root_dirs);
        return std::nullopt;
    }

    // Roots that name one directory share its tree; other roots each get their own,
    // since variants may share sub-directories.
    std::map<std::uint64_t, std::shared_ptr<const rom_dir>> trees;
    result.root_dirs.reserve(static_cast<std::size_t>(std::max(result.num_root_dirs, 0)));
    for (std::int32_t i = 0; i < result.num_root_dirs; i++) {
        rom_root_dir root;
        if (!read_u32(stream, root.hardware_variant)) {
            LOG_ERROR(loader, "Can't read hardware variant of root directory!");
            result.root_dirs.push_back(std::move(root));
            continue;
        }
        if (!read_u32(stream, root.address_lin)) {
            LOG_ERROR(loader, "Can't read linear address of root directory!");
            result.root_dirs.push_back(std::move(root));
            continue;
        }
        const std::uint64_t offset = bounds.offset_of(root.address_lin);
        // The key is the offset, so roots with the same address share one tree and do not spend
        // the entry budget twice.
        if (const auto known = trees.find(offset); known != trees.end()) {
            root.dir = known->second;
            result.root_dirs.push_back(std::move(root));
            continue;
        }
        const std::uint64_t back = stream.tell();
        // A fresh reader per root gives each its own visited set. With a common set, a
        // subdirectory shared between variants would look like a loop.
        dir_reader reader(stream, bounds);
        auto dir = reader.read_at(root.address_lin, 0);
        if (reader.damaged()) {
            LOG_ERROR(loader, "ROM image is damaged, it is not loaded");
            return std::nullopt;
        }
        root.dir = dir;
        trees.emplace(offset, std::move(dir));
        result.root_dirs.push_back(std::move(root));
        stream.seek(static_cast<std::int64_t>(back), common::seek_where::beg);
    }

    if (result.root_dirs.empty()) {
        LOG_ERROR(loader, "ROM image has no root directory, it is likely not a ROM at all");
        return std::nullopt;
    }
    return result;
}

// Walks from the first root directory, matching one path component per level without regard to
// case. Other roots are not searched. The result points into this rom's tree and is valid only as
// long as that tree lives.
const rom_dir *rom::find_entry(const common::guest_path &path) const {
    if (root_dirs.empty()) {
        return nullptr;
    }
    // Components are the stretches between runs of separators; the first one (the
    // drive, or the empty text before a leading separator) is dropped.
    const std::u16string &text = path.text();
    const std::size_t n = text.size();
    std::size_t i = 0;
    // For "Z:\sys\bin" this stops at index 2, and the loop below collects "sys" and "bin". Runs of
    // separators count as one, and a trailing separator adds no empty component.
    while (i < n && !common::is_separator_u16(text[i])) {
        i++;
    }
    std::vector<std::u16string> components;
    while (true) {
        while (i < n && common::is_separator_u16(text[i])) {
            i++;
        }
        if (i >= n) {
            break;
        }
        const std::size_t start = i;
        while (i < n && !common::is_separator_u16(text[i])) {
            i++;
        }
        components.push_back(text.substr(start, i - start));
    }
    // A path with nothing after the drive yields null, not the root directory.
    if (components.empty()) {
        return nullptr;
    }

    const rom_dir *current = root_dirs.front().dir.get();
    for (const auto &component : components) {
        const std::u16string key = name_key(component);
        auto found = lower_bound_by_name(current->subdirs, key,
            [](const std::shared_ptr<const rom_dir> &dir) -> const std::u16string & { return dir->name; });
        // The search may land on the next larger name, so only an equal key counts as a match.
        if (found == current->subdirs.end() || name_key((*found)->name) != key) {
            return nullptr;
        }
        current = found->get();
    }
    return current;
}

std::optional<rom_entry> rom::get_entry_info(const common::guest_path &path) const {
    const rom_dir *dir = find_entry(path.file_directory());
    if (!dir) {
        return std::nullopt;
    }
    const std::u16string key = path.filename().key();
    auto found = lower_bound_by_name(dir->entries, key,
        [](const rom_entry &entry) -> const std::u16string & { return entry.name; });
    // The entries list holds subdirectories too; one that matches has dir set and is refused, so
    // only files are returned.
    if (found == dir->entries.end() || found->dir || name_key(found->name) != key) {
        return std::nullopt;
    }
    rom_entry copy = *found;
    return copy;
}

// Reads the header in pieces because its middle part depends on the version, then collects the
// export addresses. It starts at the stream's current position and gives an empty result when a
// required piece is cut short.
std::optional<romimg> parse_romimg(common::ro_stream &stream, guest_memory &memory, epocver version,
    bool header_only) {
    const std::uint64_t image_start = stream.tell();
    romimg image;
    rom_image_header &header = image.header;
    auto *raw = reinterpret_cast<std::uint8_t *>(&header);
    constexpr std::uint64_t first_part = offsetof(rom_image_header, export_dir_count);
    if (!read_exact(stream, raw, first_part)) {
        return std::nullopt;
    }
    // A caller that wants only the header accepts a stream ending after the first part; the export
    // list is then empty. If more bytes follow, parsing goes on as usual even with header_only
    // set.
    if (header_only && stream.left() == 0) {
        return image;
    }
    if (!read_exact(stream, raw + first_part, 8)) {
        return std::nullopt;
    }
    // The two kinds of image store different fields here, and each is read into its own member.
    // The tail is therefore placed by the offset of tools_version, not by the number of bytes read
    // so far.
    if (version > epoc7) {
        if (!read_exact(stream, header.security_info, sizeof(header.security_info))) {
            return std::nullopt;
        }
    } else if (!read_exact(stream, header.eka1_words, sizeof(header.eka1_words))) {
        return std::nullopt;
    }
    constexpr std::uint64_t tail = sizeof(rom_image_header) - offsetof(rom_image_header, tools_version);
    if (!read_exact(stream, raw + offsetof(rom_image_header, tools_version), tail)) {
        return std::nullopt;
    }

    // The export table lies inside the image, one word per export.
    const std::uint64_t image_size = stream.size() > image_start ? stream.size() - image_start : 0;
    // This bounds the reserve and the loop below: an image of 4000 bytes can hold at most 1000
    // words, so a larger count is refused before memory is set aside for it.
    if (header.export_dir_count > 0 && std::uint64_t(header.export_dir_count) > image_size / 4) {
        LOG_ERROR(loader, "XIP image of {} bytes claims {} exports, more than it can hold", image_size,
            header.export_dir_count);
        return std::nullopt;
    }
    image.exports.reserve(static_cast<std::size_t>(std::max(header.export_dir_count, 0)));
    for (std::int32_t i = 0; i < header.export_dir_count; i++) {
        const std::uint32_t address = header.export_dir_address + 4 * std::uint32_t(i);
        std::uint32_t value = 0;
        // Guest memory is tried first. If the word is not mapped there, epoc91 images fall back to
        // the file, and other versions keep the value 0.
        if (const std::uint8_t *word = memory.get_host_range(address, 4, -1)) {
            std::memcpy(&value, word, 4);
        } else if (version == epoc91) {
            // The code follows the 120-byte header in the file.
            const std::uint64_t back = stream.tell();
            stream.seek(static_cast<std::int64_t>(std::uint32_t(address - header.code_address + 120)),
                common::seek_where::beg);
            if (!read_u32(stream, value)) {
                value = 0;
            }
            // Keeps the stream at the end of the header, wherever the export words came from.
            stream.seek(static_cast<std::int64_t>(back), common::seek_where::beg);
        }
        // Pushed even when the word could not be read, so that index i in exports always stands
        // for word i of the table.
        image.exports.push_back(value);
    }
    return image;
}

} // namespace ulmaro::loader
