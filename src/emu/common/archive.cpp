#include "common/archive.h"

#include "common/checked_join.h"
#include "common/host_fs.h"
#include "common/log.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ulmaro::common {

namespace {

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

// Writes the current entry's data to an open file; false with a log line on failure.
bool write_entry(::archive *a, std::FILE *file, const std::string &target) {
    std::vector<char> buffer(block_size);
    for (;;) {
        const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            LOG_ERROR(common, "Unable to decompress {}: {}", target, error_text(a));
            return false;
        }
        const auto before = ftello(file);
        std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), file);
        const auto after = ftello(file);
        if (before < 0 || after - before != got) {
            LOG_ERROR(common, "Unable to write extracted file to {}", target);
            return false;
        }
    }
}

enum class header_step { entry, end, failed };

// Moves to the next entry's header, logging a read failure; end means the archive has no more entries.
header_step next_header(::archive *a, const std::string &path, ::archive_entry *&entry) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) {
        return header_step::end;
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
    if (!name) {
        name = archive_entry_pathname(entry);
    }
    path = name ? name : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    is_directory = archive_entry_filetype(entry) == AE_IFDIR;
    const la_int64_t s = archive_entry_size(entry);
    size = is_directory || s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

namespace archives {

::archive *open(const std::string &path) {
    ::archive *a = archive_read_new();
    if (!a) {
        return nullptr;
    }
    archive_read_support_format_all(a);
    archive_read_support_filter_all(a);
    if (archive_read_open_filename(a, path.c_str(), block_size) != ARCHIVE_OK) {
        LOG_ERROR(common, "Unable to open archive {}: {}", path, error_text(a));
        archive_read_close(a);
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

bool list_entries(const std::string &path, std::vector<archive_entry_info> &out) {
    archive_handle a(open(path));
    if (!a) {
        return false;
    }
    ::archive_entry *entry = nullptr;
    for (;;) {
        const header_step step = next_header(a.get(), path, entry);
        if (step != header_step::entry) {
            return step == header_step::end;
        }
        out.emplace_back(entry);
    }
}

bool extract_file(const std::string &path, const std::string &name, std::vector<std::uint8_t> &out,
    std::uint64_t bound) {
    archive_handle a(open(path));
    if (!a) {
        return false;
    }
    const std::string wanted = name.c_str();
    ::archive_entry *entry = nullptr;
    for (;;) {
        const header_step step = next_header(a.get(), path, entry);
        if (step != header_step::entry) {
            return false;
        }
        const archive_entry_info info(entry);
        if (info.is_directory || !same_ignoring_case(info.path, wanted)) {
            continue;
        }
        out.clear();
        std::vector<std::uint8_t> buffer(block_size);
        for (;;) {
            const la_ssize_t got = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (got == 0) {
                return true;
            }
            if (got < 0) {
                LOG_ERROR(common, "Unable to decompress {} out of {}: {}", info.path, path, error_text(a.get()));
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

bool extract(const std::string &path, const target_mapper &mapper, const progress_callback &progress,
    const cancel_callback &cancel) {
    archive_handle a(open(path));
    if (!a) {
        return false;
    }
    std::uint64_t total = 0;
    if (progress) {
        std::vector<archive_entry_info> entries;
        if (list_entries(path, entries)) {
            for (const auto &e : entries) {
                total += e.size;
            }
        }
    }
    std::uint64_t done = 0;
    ::archive_entry *entry = nullptr;
    for (;;) {
        const header_step step = next_header(a.get(), path, entry);
        if (step != header_step::entry) {
            return step == header_step::end;
        }
        if (cancel && cancel()) {
            return false;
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
                    LOG_ERROR(common, "Unable to write extracted file to {}", target);
                    return false;
                }
                const bool ok = write_entry(a.get(), file, target);
                if (std::fclose(file) != 0 && ok) {
                    // The last bytes are written out on close; a full disk shows here.
                    LOG_ERROR(common, "Unable to write extracted file to {}", target);
                    return false;
                }
                if (!ok) {
                    return false;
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
