#include "loader/extract.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/checked_join.h"
#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/stream.h"

namespace ulmaro::loader {

namespace {

constexpr std::uint64_t chunk_size = 0x10000;

std::string printable(const std::u16string &name) {
    std::string out;
    for (const char16_t c : name) {
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

std::string readable(const std::u16string &name) {
    try {
        return common::utf16_to_utf8(name);
    } catch (const std::range_error &) {
        return printable(name);
    }
}

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

std::optional<common::host_path> entry_host_path(const common::host_path &folder, const std::u16string &name) {
    // A guest path cannot hold a NUL; such a name is refused like any other that leaves the folder.
    if (name.find(u'\0') != std::u16string::npos) {
        LOG_ERROR(loader, "Refusing the entry name {} with a NUL in it", printable(name));
        return std::nullopt;
    }
    return common::checked_map_guest_path_to_host(folder, common::guest_path(name));
}

copy_result copy_to_host_file(common::ro_stream &stream, std::uint64_t offset, std::uint64_t size,
    const common::host_path &path, const extract_cancel &cancel,
    const std::function<void(std::uint64_t)> &on_chunk) {
    std::unique_ptr<std::FILE, file_closer> file(common::open_c_file(path, "wb"));
    if (!file) {
        return copy_result::open_failed;
    }
    stream.seek(static_cast<std::int64_t>(offset), common::seek_where::beg);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(size, chunk_size)));
    for (std::uint64_t done = 0; done < size;) {
        if (cancel && cancel()) {
            return copy_result::cancelled;
        }
        const std::uint64_t want = std::min(size - done, chunk_size);
        if (stream.read(buffer.data(), want) != want) {
            return copy_result::short_read;
        }
        if (std::fwrite(buffer.data(), 1, want, file.get()) != want) {
            return copy_result::write_failed;
        }
        done += want;
        if (on_chunk) {
            on_chunk(want);
        }
    }
    if (std::fclose(file.release()) != 0) {
        return copy_result::write_failed;
    }
    return copy_result::done;
}

bool within_extraction_bound(std::uint64_t written, std::uint64_t size, std::uint64_t image_size,
    const std::u16string &name) {
    // An entry larger than the image alone fails on its short read, with its own message.
    if (written + std::min(size, image_size) <= max_extracted_ratio * image_size) {
        return true;
    }
    LOG_ERROR(loader, "The entry {} would take what the image's entries claim past {} bytes, {} times the image; "
                      "their data overlap, and the image is refused",
        readable(name), max_extracted_ratio * image_size, max_extracted_ratio);
    return false;
}

void log_copy_failure(copy_result result, const std::u16string &name, const common::host_path &path) {
    const std::string utf8 = readable(name);
    switch (result) {
    case copy_result::done:
        break;
    case copy_result::cancelled:
        LOG_ERROR(loader, "Fail to extract file with name: {}", utf8);
        break;
    case copy_result::open_failed:
        LOG_ERROR(loader, "Can't create {} for the entry {}", path.string(), utf8);
        break;
    case copy_result::short_read:
        LOG_ERROR(loader, "The data of the entry {} runs past the end of the image", utf8);
        break;
    case copy_result::write_failed:
        LOG_ERROR(loader, "Can't write {} for the entry {}", path.string(), utf8);
        break;
    }
}

} // namespace ulmaro::loader
