#include "common/archive.h"

#include "common/archive_directory.h"
#include "common/archive_rar.h"
#include "common/checked_join.h"
#include "common/host_fs.h"
#include "common/log.h"

#include "common/cvt.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace ulmaro::common {

namespace {

using archives::extract_outcome;

constexpr std::size_t block_size = 65536;

struct handle_closer {
    void operator()(::archive *a) const {
        archive_read_close(a);
        archive_read_free(a);
    }
};

using archive_handle = std::unique_ptr<::archive, handle_closer>;

const char *error_text(::archive *a) {
    const char *text = archive_error_string(a);
    return text ? text : "unknown error";
}

// libarchive converts entry names to the calling thread's locale, and a host process runs in
// the "C" locale unless it sets another (a libretro frontend does not), whatever its
// environment says: there "café" cannot be converted and its entry fails. While an archive is
// read the thread takes a UTF-8 locale, so every valid name converts and only names that are
// not valid fail.
class utf8_names {
public:
    utf8_names() {
        static const locale_t utf8 = [] {
            const locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
            if (!made) {
                LOG_ERROR(common, "No C.UTF-8 locale: archive entry names are read in the process's locale");
            }
            return made;
        }();
        if (utf8) {
            previous_ = uselocale(utf8);
        }
    }
    ~utf8_names() {
        if (previous_) {
            uselocale(previous_);
        }
    }
    utf8_names(const utf8_names &) = delete;
    utf8_names &operator=(const utf8_names &) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// An archive open for reading on the descriptor of its regular file; the archive goes first.
struct reader {
    regular_file file;
    archive_handle a;
};

enum class open_outcome { opened, failed, too_many_entries, decoder_too_large };

// libarchive's own bound on every count of a 7z header: the walk's limit when the caller sets none.
constexpr std::size_t no_entry_limit = 100000000;

// Opens the archive's regular file for libarchive; a zip or 7z archive whose directory holds more
// than max_entries (when not 0), or an entry of which declares a decoder past max_decoder_bytes
// (named in `large`), is refused before libarchive reads it. Only the formats content
// comes in are read (zip, 7z and rar, and tar, which is read entry by entry), without outer
// compression: libarchive's other formats build whole tables of what their headers claim (a
// xar's table of contents, an ISO folder, an mtree file), and an outer xz stream may claim a
// dictionary of a gigabyte.
open_outcome open_reader(const std::string &path, std::size_t max_entries, reader &out,
    archives::list_result *large = nullptr) {
    out.file = open_regular_file(host_path(path));
    if (!out.file) {
        LOG_ERROR(common, "Unable to open archive {}: {}", path,
            out.file.refusal() == file_refusal::not_regular ? "it is not a regular file" : "it cannot be read");
        return open_outcome::failed;
    }
    {
        using archive_directory::outcome;
        const int fd = out.file.fd();
        const std::uint64_t size = out.file.size();
        outcome counted = max_entries != 0 ? archive_directory::count_zip(fd, size, max_entries) : outcome::within;
        archive_directory::decoder_finding found;
        if (counted == outcome::within) {
            counted = archive_directory::check_7z(fd, size, max_entries != 0 ? max_entries : no_entry_limit,
                archives::max_decoder_bytes, found);
        }
        if (counted == outcome::within) {
            counted = archive_directory::check_zip_decoders(fd, size, archives::max_decoder_bytes, found);
        }
        if (counted == outcome::within) {
            counted = archive_directory::check_rar(fd, size, archives::max_decoder_bytes, found);
        }
        if (counted == outcome::decoder_too_large) {
            std::string words = archive_directory::refusal_words(found, archives::max_decoder_bytes);
            LOG_ERROR(common, "Archive {} holds entry {}, which {}", path, found.entry, words);
            if (large) {
                *large = {archives::list_outcome::decoder_too_large, std::move(found.entry), std::move(words)};
            }
            return open_outcome::decoder_too_large;
        }
        if (counted == outcome::too_many) {
            LOG_ERROR(common, "Archive {} holds more than the {} entries it may", path, max_entries);
            return open_outcome::too_many_entries;
        }
        if (counted == outcome::unreadable) {
            LOG_ERROR(common, "Unable to read the contents of archive {}: its header cannot be read", path);
            return open_outcome::failed;
        }
    }
    out.a.reset(archive_read_new());
    if (!out.a) {
        return open_outcome::failed;
    }
    archive_read_support_format_zip(out.a.get());
    archive_read_support_format_7zip(out.a.get());
    archive_read_support_format_rar(out.a.get());
    archive_read_support_format_rar5(out.a.get());
    archive_read_support_format_tar(out.a.get());
    // The descriptor stays open until the reader goes; libarchive does not close it.
    if (archive_read_open_fd(out.a.get(), out.file.fd(), block_size) != ARCHIVE_OK) {
        LOG_ERROR(common, "Unable to open archive {}: {}", path, error_text(out.a.get()));
        return open_outcome::failed;
    }
    return open_outcome::opened;
}

// The bytes a reader of one RAR 4 entry reads, joined from two ranges of the archive's file.
class joined_ranges {
public:
    joined_ranges(int fd, const archive_directory::rar4_entry_bytes &bytes)
        : fd_(fd)
        , ranges_{{{bytes.head_begin, bytes.head_end}, {bytes.entry_begin, bytes.entry_end}}}
        , buffer_(block_size) {}

    static la_ssize_t read(::archive *, void *client, const void **out) {
        auto *self = static_cast<joined_ranges *>(client);
        std::uint64_t at = self->position_;
        for (const auto &[begin, end] : self->ranges_) {
            if (at < end - begin) {
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(end - begin - at, block_size));
                const ssize_t got = ::pread64(self->fd_, self->buffer_.data(), count, static_cast<off64_t>(begin + at));
                if (got < 0) {
                    return ARCHIVE_FATAL;
                }
                self->position_ += static_cast<std::uint64_t>(got);
                *out = self->buffer_.data();
                return got;
            }
            at -= end - begin;
        }
        return 0;
    }

    static la_int64_t skip(::archive *, void *client, la_int64_t request) {
        auto *self = static_cast<joined_ranges *>(client);
        std::uint64_t total = 0;
        for (const auto &[begin, end] : self->ranges_) {
            total += end - begin;
        }
        const std::uint64_t count =
            std::min(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)), total - self->position_);
        self->position_ += count;
        return static_cast<la_int64_t>(count);
    }

private:
    int fd_;
    std::array<std::pair<std::uint64_t, std::uint64_t>, 2> ranges_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t position_ = 0;
};

// A RAR 4 entry's data read by a reader of its own. libarchive's RAR 4 decoder carries state
// from one entry's data to the next (a count of low offsets still to repeat, the filter programs
// defined): an entry read this way starts from a fresh reader's state, the one its packed data
// was walked from when the archive was opened, whichever entries before it were read.
class own_entry_reader {
public:
    // Reads the entry whose header libarchive began reading at `header_at` in `outer`; false,
    // with a log line, when that entry cannot be found again or is not the same entry.
    bool open(const reader &outer, std::int64_t header_at, ::archive_entry *entry, const std::string &path) {
        const std::optional<archive_directory::rar4_entry_bytes> bytes = archive_directory::rar4_entry_at(
            outer.file.fd(), outer.file.size(), static_cast<std::uint64_t>(std::max<std::int64_t>(header_at, 0)));
        if (bytes) {
            ranges_.emplace(outer.file.fd(), *bytes);
            a_.reset(archive_read_new());
        }
        ::archive_entry *own = nullptr;
        if (!a_ || archive_read_support_format_rar(a_.get()) != ARCHIVE_OK ||
            archive_read_open2(a_.get(), &*ranges_, nullptr, joined_ranges::read, joined_ranges::skip, nullptr) !=
                ARCHIVE_OK ||
            archive_read_next_header(a_.get(), &own) < ARCHIVE_WARN || !same_entry(own, entry)) {
            LOG_ERROR(common, "Unable to read entry {} of archive {} again on its own", archive_entry_pathname(entry)
                ? archive_entry_pathname(entry) : "", path);
            return false;
        }
        return true;
    }

    ::archive *get() const { return a_.get(); }

private:
    static bool same_entry(::archive_entry *a, ::archive_entry *b) {
        const char *first = archive_entry_pathname(a);
        const char *second = archive_entry_pathname(b);
        return first && second && std::strcmp(first, second) == 0 && archive_entry_size(a) == archive_entry_size(b);
    }

    std::optional<joined_ranges> ranges_;
    archive_handle a_;
};

// The reader to take an entry's data from: the archive's own, or for a RAR 4 entry one of its own.
::archive *data_reader(const reader &r, ::archive_entry *entry, own_entry_reader &own, const std::string &path) {
    if (archive_format(r.a.get()) != ARCHIVE_FORMAT_RAR) {
        return r.a.get();
    }
    return own.open(r, archive_read_header_position(r.a.get()), entry, path) ? own.get() : nullptr;
}

bool same_ignoring_case(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The free space of folder's file system, asked again after this many bytes are written.
constexpr std::uint64_t free_space_interval = 16u << 20;

// The bytes an unprivileged writer may still put on folder's file system; none when it cannot
// be asked.
std::optional<std::uint64_t> free_bytes(const host_path &folder) {
    const std::optional<volume_space> space = free_space(folder);
    return space ? std::optional<std::uint64_t>(space->available) : std::nullopt;
}

// What one extraction has written, against its limits.
class extraction_budget {
public:
    explicit extraction_budget(const archives::extract_limits &limits)
        : limits_(limits) {}

    // Whether the listed sizes fit the limits, before anything is written.
    extract_outcome check_listing(const std::string &path, std::uint64_t listed) {
        if (limits_.max_total != 0 && listed > limits_.max_total) {
            LOG_ERROR(common, "Archive {} lists {} bytes, more than the {} it may unpack to", path, listed,
                limits_.max_total);
            return extract_outcome::too_large;
        }
        if (!limits_.disk.empty()) {
            const std::optional<std::uint64_t> left = free_bytes(limits_.disk);
            if (left && (*left < limits_.keep_free || *left - limits_.keep_free < listed)) {
                LOG_ERROR(common, "Archive {} lists {} bytes; {} has {} bytes free", path, listed, limits_.disk.string(),
                    *left);
                return extract_outcome::disk_full;
            }
        }
        return extract_outcome::done;
    }

    // Takes count more bytes of an entry that has written `so_far`; what stops the extraction.
    extract_outcome take(const archive_entry_info &entry, std::uint64_t so_far, std::uint64_t count) {
        if (limits_.hold_to_listed_sizes && entry.size_known && so_far + count > entry.size) {
            LOG_ERROR(common, "Entry {} unpacks to more than the {} bytes its archive lists", entry.path, entry.size);
            return extract_outcome::too_large;
        }
        if (limits_.max_total != 0 && written_ + count > limits_.max_total) {
            LOG_ERROR(common, "The archive unpacks to more than the {} bytes it may (at entry {})", limits_.max_total,
                entry.path);
            return extract_outcome::too_large;
        }
        written_ += count;
        since_asked_ += count;
        if (!limits_.disk.empty() && since_asked_ >= free_space_interval) {
            since_asked_ = 0;
            const std::optional<std::uint64_t> left = free_bytes(limits_.disk);
            if (left && *left < limits_.keep_free + free_space_interval) {
                LOG_ERROR(common, "Stopped unpacking at entry {}: {} has {} bytes free", entry.path, limits_.disk.string(),
                    *left);
                return extract_outcome::disk_full;
            }
        }
        return extract_outcome::done;
    }

private:
    const archives::extract_limits &limits_;
    std::uint64_t written_ = 0;
    std::uint64_t since_asked_ = 0;
};

// Writes the current entry's data to an open file; what stopped it, with a log line.
// Asks the cancel function after every MiB of the entry as well: one entry may take seconds to
// unpack (40 MiB of PPMd take seven).
extract_outcome write_entry(::archive *a, std::FILE *file, const std::string &target, const archive_entry_info &info,
    extraction_budget &budget, const archives::cancel_callback &cancel) {
    constexpr std::uint64_t cancel_interval = 1 << 20;
    std::vector<char> buffer(block_size);
    std::uint64_t written = 0;
    std::uint64_t next_ask = cancel_interval;
    for (;;) {
        if (written >= next_ask) {
            next_ask = written + cancel_interval;
            if (cancel && cancel()) {
                return extract_outcome::cancelled;
            }
        }
        const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
        if (got == 0) {
            return extract_outcome::done;
        }
        if (got < 0) {
            LOG_ERROR(common, "Unable to decompress {}: {}", target, error_text(a));
            return extract_outcome::failed;
        }
        if (const extract_outcome stop = budget.take(info, written, static_cast<std::uint64_t>(got));
            stop != extract_outcome::done) {
            return stop;
        }
        written += static_cast<std::uint64_t>(got);
        const auto before = ftello(file);
        std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), file);
        const auto after = ftello(file);
        if (before < 0 || after - before != got) {
            LOG_ERROR(common, "Unable to write extracted file to {}", target);
            return extract_outcome::failed;
        }
    }
}

enum class header_step { entry, end, failed, bad_name };

// Moves to the next entry's header, logging a read failure; end means the archive has no more
// entries. A name that does not convert to UTF-8 is a warning to libarchive, and the entry
// then has no UTF-8 name.
header_step next_header(::archive *a, const std::string &path, ::archive_entry *&entry) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) {
        return header_step::end;
    }
    if ((r == ARCHIVE_OK || r == ARCHIVE_WARN) && !archive_entry_pathname_utf8(entry)) {
        const char *stored = archive_entry_pathname(entry);
        LOG_ERROR(common, "Archive {} holds an entry whose name is not valid UTF-8{}{}", path, stored ? ": " : "",
            stored ? stored : "");
        return header_step::bad_name;
    }
    if (r != ARCHIVE_OK) {
        LOG_ERROR(common, "Unable to read the contents of archive {}: {}", path, error_text(a));
        return header_step::failed;
    }
    return header_step::entry;
}

} // namespace

archive_entry_info::archive_entry_info(::archive_entry *entry) {
    const char *name = archive_entry_pathname_utf8(entry);
    utf8_name = name != nullptr;
    if (!name) {
        name = archive_entry_pathname(entry);
    }
    path = name ? name : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    is_directory = archive_entry_filetype(entry) == AE_IFDIR;
    const la_int64_t s = archive_entry_size(entry);
    size_known = !is_directory && archive_entry_size_is_set(entry) && s >= 0;
    size = size_known ? static_cast<std::uint64_t>(s) : 0;
}

namespace archives {

list_result list_entries(const std::string &path, std::vector<archive_entry_info> &out, const list_limits &limits) {
    const utf8_names names;
    reader r;
    list_result large;
    switch (open_reader(path, limits.max_entries, r, &large)) {
    case open_outcome::opened:
        break;
    case open_outcome::too_many_entries:
        return {list_outcome::too_many_entries, {}, {}};
    case open_outcome::decoder_too_large:
        return large;
    case open_outcome::failed:
        return {list_outcome::failed, {}, {}};
    }
    ::archive_entry *entry = nullptr;
    for (std::size_t count = 0;; count++) {
        const header_step step = next_header(r.a.get(), path, entry);
        if (step == header_step::end) {
            return {};
        }
        if (step != header_step::entry) {
            const char *stored = step == header_step::bad_name ? archive_entry_pathname(entry) : nullptr;
            return {step == header_step::bad_name ? list_outcome::name_not_utf8 : list_outcome::failed,
                stored ? stored : "", {}};
        }
        if (limits.max_entries != 0 && count == limits.max_entries) {
            LOG_ERROR(common, "Archive {} holds more than the {} entries it may", path, limits.max_entries);
            return {list_outcome::too_many_entries, {}, {}};
        }
        archive_entry_info info(entry);
        if (limits.max_name_units != 0 && utf16_length_of_utf8(info.path) > limits.max_name_units) {
            LOG_ERROR(common, "Archive {} holds an entry whose name is longer than {} characters", path,
                limits.max_name_units);
            return {list_outcome::name_too_long, std::move(info.path), {}};
        }
        out.push_back(std::move(info));
    }
}

bool extract_file(const std::string &path, const std::string &name, std::vector<std::uint8_t> &out,
    std::uint64_t bound) {
    const utf8_names names;
    reader r;
    if (open_reader(path, 0, r) != open_outcome::opened) {
        return false;
    }
    ::archive *a = r.a.get();
    const std::string wanted = name.c_str();
    ::archive_entry *entry = nullptr;
    for (;;) {
        const header_step step = next_header(a, path, entry);
        if (step != header_step::entry) {
            return false;
        }
        const archive_entry_info info(entry);
        if (info.is_directory || !same_ignoring_case(info.path, wanted)) {
            continue;
        }
        out.clear();
        own_entry_reader own;
        ::archive *data = data_reader(r, entry, own, path);
        if (!data) {
            return false;
        }
        std::vector<std::uint8_t> buffer(block_size);
        for (;;) {
            const la_ssize_t got = archive_read_data(data, buffer.data(), buffer.size());
            if (got == 0) {
                return true;
            }
            if (got < 0) {
                LOG_ERROR(common, "Unable to decompress {} out of {}: {}", info.path, path, error_text(data));
                return false;
            }
            if (bound != 0 && out.size() + static_cast<std::uint64_t>(got) > bound) {
                LOG_ERROR(common, "Entry {} of {} is larger than the {} bytes allowed", info.path, path, bound);
                return false;
            }
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        }
    }
}

extract_result extract(const std::string &path, const target_mapper &mapper, const progress_callback &progress,
    const cancel_callback &cancel, const extract_limits &limits, const std::vector<archive_entry_info> *listing) {
    const auto ended = [](extract_outcome outcome) { return extract_result{outcome}; };
    const utf8_names names;
    extraction_budget budget(limits);
    const bool limited = limits.max_total != 0 || !limits.disk.empty();
    std::uint64_t total = 0;
    if (progress || limited) {
        std::vector<archive_entry_info> entries;
        if (!listing) {
            const list_result listed = list_entries(path, entries, {limits.max_entries, 0});
            if (listed.outcome == list_outcome::too_many_entries || listed.outcome == list_outcome::decoder_too_large) {
                return ended(extract_outcome::too_large);
            }
            listing = &entries;
        }
        for (const auto &e : *listing) {
            total += e.size;
        }
        if (const extract_outcome listed = budget.check_listing(path, total); listed != extract_outcome::done) {
            return ended(listed);
        }
    }
    reader r;
    switch (open_reader(path, limits.max_entries, r)) {
    case open_outcome::opened:
        break;
    case open_outcome::too_many_entries:
    case open_outcome::decoder_too_large:
        return ended(extract_outcome::too_large);
    case open_outcome::failed:
        return ended(extract_outcome::failed);
    }
    ::archive *a = r.a.get();
    std::uint64_t done = 0;
    ::archive_entry *entry = nullptr;
    for (std::size_t count = 0;; count++) {
        const header_step step = next_header(a, path, entry);
        if (step != header_step::entry) {
            return ended(step == header_step::end ? extract_outcome::done : extract_outcome::failed);
        }
        if (limits.max_entries != 0 && count == limits.max_entries) {
            LOG_ERROR(common, "Archive {} holds more than the {} entries it may unpack", path, limits.max_entries);
            return ended(extract_outcome::too_large);
        }
        if (cancel && cancel()) {
            return ended(extract_outcome::cancelled);
        }
        archive_entry_info info(entry);
        std::string target;
        if (archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry)) {
            LOG_WARN(common, "Skipping entry {} of archive {}: links are not extracted", info.path, path);
        } else if (!is_contained_name(info.path)) {
            LOG_ERROR(common, "Refusing entry {} of archive {}: its name leaves the target folder", info.path, path);
        } else {
            target = mapper(info);
        }
        if (!target.empty()) {
            const host_path target_path(target);
            if (info.is_directory) {
                create_directories(target_path);
            } else {
                const host_path folder = target_path.file_directory();
                if (!folder.empty()) {
                    create_directories(folder);
                }
                std::FILE *file = open_c_file(target_path, "wb");
                if (!file) {
                    LOG_ERROR(common, "Unable to write extracted file to {}{}", target,
                        errno == ENAMETOOLONG ? ": a name in it is longer than the host's file system takes" : "");
                    return ended(extract_outcome::failed);
                }
                own_entry_reader own;
                ::archive *data = data_reader(r, entry, own, path);
                const extract_outcome written =
                    data ? write_entry(data, file, target, info, budget, cancel) : extract_outcome::failed;
                if (std::fclose(file) != 0 && written == extract_outcome::done) {
                    // The last bytes are written out on close; a full disk shows here.
                    LOG_ERROR(common, "Unable to write extracted file to {}", target);
                    return ended(extract_outcome::failed);
                }
                if (written != extract_outcome::done) {
                    return ended(written);
                }
            }
        }
        done += info.size;
        if (progress && total != 0) {
            progress(done, total);
        }
    }
}

target_mapper under(const host_path &root) {
    return [root](archive_entry_info &info) -> std::string {
        const auto joined = checked_join(root, info.path);
        return joined ? joined->string() : std::string();
    };
}

} // namespace archives

} // namespace ulmaro::common
