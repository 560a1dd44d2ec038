#include "loader/rom_extract.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "common/bytepair.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/stream.h"
#include "loader/rom.h"

namespace ulmaro::loader {

namespace {

constexpr std::uint64_t chunk_size = 0x10000;

bool copy_prefix(common::ro_stream &input, common::wo_stream &output, std::uint64_t size) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(size, chunk_size)));
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t want = std::min(size - done, chunk_size);
        if (input.read(buffer.data(), want) != want || output.write(buffer.data(), want) != want) {
            return false;
        }
        done += want;
    }
    return true;
}

} // namespace

std::int32_t decompress_rom(common::ro_stream &input, common::wo_stream &output) {
    const auto rom = load_rom(input);
    if (!rom) {
        return -1;
    }
    const rom_header &header = rom->header;
    if (header.rom_base == eka1_rom_base) {
        return 0;
    }
    if (header.compression_type != 0) {
        LOG_ERROR(loader, "ROM is wholely compressed with type 0x{:X}, currently unsupported", header.compression_type);
        return -2;
    }
    if (header.rom_page_index == 0) {
        return 0;
    }
    input.seek(0, common::seek_where::beg);
    if (header.pageable_rom_start > 0 && !copy_prefix(input, output, std::uint32_t(header.pageable_rom_start))) {
        return -3;
    }

    // Counted in 64 bits: a pageable start past the decompressed size is an empty
    // range, not one that wraps to four billion pages.
    const std::int64_t page_count =
        (std::int64_t(header.uncompressed_size) + rom_page_size - 1 - header.pageable_rom_start) / rom_page_size;
    const std::uint32_t first_page = std::uint32_t(header.pageable_rom_start) / rom_page_size;
    std::vector<std::uint8_t> page(rom_page_size);
    std::vector<std::uint8_t> stored;
    for (std::int64_t i = 0; i < page_count; i++) {
        const std::uint32_t n = first_page + static_cast<std::uint32_t>(i);
        rom_page_info info;
        input.seek(std::int64_t(header.rom_page_index) + 8 * std::int64_t(n), common::seek_where::beg);
        if (input.read(&info, sizeof(info)) != sizeof(info)) {
            return 0;
        }
        if (!(info.paging_attrib & 1)) {
            LOG_ERROR(loader, "Page {} is not pageable!", n);
            return -2;
        }
        if (info.data_size == 0) {
            std::fill(page.begin(), page.end(), 0xFF);
        } else {
            // Whatever a short page leaves is zero.
            std::fill(page.begin(), page.end(), 0);
            stored.resize(info.data_size);
            input.seek(info.data_start, common::seek_where::beg);
            if (input.read(stored.data(), stored.size()) != stored.size()) {
                return -3;
            }
            if (info.compression_type != 0) {
                if (common::bytepair_decompress(page.data(), rom_page_size, stored.data(), info.data_size) < 0) {
                    LOG_ERROR(loader, "Decompression failed for page {}!", n);
                    return -3;
                }
            } else {
                std::memcpy(page.data(), stored.data(), std::min<std::size_t>(stored.size(), rom_page_size));
            }
        }
        if (output.write(page.data(), rom_page_size) != rom_page_size) {
            return -3;
        }
    }
    return 1;
}

bool extract_rom_files(common::ro_stream &input, const std::string &folder, const extract_progress &progress,
    const extract_cancel &cancel) {
    const auto rom = load_rom(input);
    if (!rom) {
        return false;
    }
    std::uint64_t done = 0;
    // Roots that name one directory share its tree, which would only be written again.
    std::set<const rom_dir *> extracted;
    for (const auto &root : rom->root_dirs) {
        if (!extracted.insert(root.dir.get()).second) {
            continue;
        }
        if (!extract_rom_dir(input, *root.dir, folder, rom->header.rom_base, done, progress, cancel)) {
            return false;
        }
    }
    if (progress) {
        progress(1, 1);
    }
    return true;
}

bool extract_rom_dir(common::ro_stream &input, const rom_dir &dir, const std::string &folder, std::uint32_t rom_base,
    std::uint64_t &done, const extract_progress &progress, const extract_cancel &cancel) {
    const common::host_path here(folder);
    common::create_directories(here);
    const std::uint64_t image_size = input.size();
    for (const auto &entry : dir.entries) {
        if (entry.is_dir() || entry.size == 0) {
            continue;
        }
        // done counts every byte extracted so far: the bound covers the whole image.
        if (!within_extraction_bound(done, entry.size, image_size, entry.name)) {
            return false;
        }
        const auto path = entry_host_path(here, entry.name);
        if (!path) {
            return false;
        }
        const copy_result result = copy_to_host_file(input, std::uint32_t(entry.address_lin - rom_base), entry.size,
            *path, cancel, [&](std::uint64_t length) {
                done += length;
                if (progress) {
                    progress(done, input.size());
                }
            });
        if (result != copy_result::done) {
            if (result != copy_result::cancelled) {
                log_copy_failure(result, entry.name, *path);
            }
            return false;
        }
    }
    for (const auto &sub : dir.subdirs) {
        const auto path = entry_host_path(here, sub->name);
        if (!path || !extract_rom_dir(input, *sub, path->string(), rom_base, done, progress, cancel)) {
            return false;
        }
    }
    return true;
}

} // namespace ulmaro::loader
