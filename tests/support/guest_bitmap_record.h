#pragma once

// Hand-made guest bitmap records for the window server's drawing tests: the 76-byte record
// with its pixel data right after it, as the font and bitmap server lays them out, written into
// host memory or into a guest chunk.

#include "mem/chunk_creation_info.h"
#include "mem/mem_model_chunk.h"
#include "mem/memory_system.h"
#include "mem/model_factory.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/display_mode.h"
#include "services/window/fbs_bitmap_port.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace ulmaro::test {

struct bitmap_spec {
    std::int32_t width = 4;
    std::int32_t height = 4;
    std::uint32_t mode = 12;
    std::uint32_t bpp = 32;
    std::int32_t byte_width = 0; // 0: the guest's rows for the width and depth
    std::uint32_t compression = 0;
    std::uint32_t uid = epoc::bitmap_record::uid_bitmap;
};

inline std::int32_t guest_byte_width(std::int32_t width, std::uint32_t bpp) {
    return static_cast<std::int32_t>(epoc::get_byte_width(static_cast<std::uint32_t>(width), bpp));
}

inline std::int32_t byte_width_of(const bitmap_spec &s) {
    return s.byte_width ? s.byte_width : guest_byte_width(s.width, s.bpp);
}

template <typename T> void put_field(std::uint8_t *record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof(T));
}

// Writes the record and then its data at the address (room for 76 + data bytes); both display
// mode fields hold the bitmap_spec's mode.
inline void write_bitmap_record(std::uint8_t *record, const bitmap_spec &s, const std::vector<std::uint8_t> &data) {
    namespace rec = epoc::bitmap_record;
    std::memset(record, 0, rec::size);
    put_field(record, rec::uid_offset, s.uid);
    put_field(record, rec::settings_offset, s.mode | (s.mode << 8));
    put_field(record, rec::byte_width_offset, byte_width_of(s));
    put_field(record, rec::bitmap_size_offset, static_cast<std::uint32_t>(40 + data.size()));
    put_field(record, rec::header_size_offset, 40u);
    put_field(record, rec::width_offset, s.width);
    put_field(record, rec::height_offset, s.height);
    put_field(record, rec::bits_per_pixel_offset, s.bpp);
    put_field(record, rec::compression_offset, s.compression);
    put_field(record, rec::data_offset_offset, static_cast<std::int32_t>(rec::size));
    if (!data.empty()) {
        std::memcpy(record + rec::size, data.data(), data.size());
    }
}

// Records with their data in a global chunk of a memory system of their own, named by their
// guest addresses, for a cache without a server: it reads guest records through guest memory.
// Declare the store before the cache that reads it.
struct bitmap_record_store {
    mem::memory_system memory{nullptr, nullptr, mem::memory_model_multiple, false};
    std::unique_ptr<mem::mem_model_chunk> chunk;
    std::uint32_t chunk_size;
    std::uint32_t used = 0;

    explicit bitmap_record_store(std::uint32_t chunk_size = 4 << 20) : chunk_size(chunk_size) {
        chunk = mem::make_memory_chunk(memory.control.get(), 0, mem::memory_model_multiple);
        const mem::chunk_creation_info info{chunk_size, mem::chunk_flag_global, 3, 0, nullptr};
        if (chunk->create(info) != 0 || chunk->commit(0, chunk_size, false) <= 0) {
            throw std::runtime_error("no chunk for the bitmap records");
        }
    }
    std::uint32_t base() const { return chunk->base(nullptr); }
    // The host view of a guest address in the chunk.
    std::uint8_t *host(std::uint32_t address) { return chunk->host_base() + (address - base()); }

    // The record at the next 4-byte boundary, its data right after it; its guest address.
    std::uint32_t make(const bitmap_spec &s, const std::vector<std::uint8_t> &data) {
        used = (used + 3) & ~3u;
        const std::uint32_t address = base() + used;
        used += static_cast<std::uint32_t>(epoc::bitmap_record::size + data.size());
        if (used > chunk_size) {
            throw std::runtime_error("the bitmap record chunk is full");
        }
        write_bitmap_record(host(address), s, data);
        return address;
    }
    // Rows of the bitmap_spec's byte width, every byte the fill value.
    std::uint32_t make_plain(const bitmap_spec &s, std::uint8_t fill) {
        return make(s, std::vector<std::uint8_t>(static_cast<std::size_t>(byte_width_of(s)) * s.height, fill));
    }
    // Takes the pages holding the range out of the address space, as a chunk the guest shrinks.
    void decommit(std::uint32_t address, std::uint32_t size) {
        const std::uint32_t first = (address - base()) & ~0xFFFu;
        const std::uint32_t end = (address - base() + size + 0xFFFu) & ~0xFFFu;
        chunk->decommit(first, end - first);
    }
};

// The store's chunk seen as the font and bitmap server's: records in it stand for server
// bitmaps, their data at their data offset.
struct bitmap_store_port : epoc::fbs_bitmap_port {
    explicit bitmap_store_port(bitmap_record_store &store) : store(store) {}
    std::uint64_t chunk_bytes_after(const void *host) const override {
        const auto *p = static_cast<const std::uint8_t *>(host);
        const std::uint8_t *begin = store.chunk->host_base();
        return p >= begin && p < begin + store.chunk_size ? static_cast<std::uint64_t>(begin + store.chunk_size - p)
                                                          : 0;
    }
    const std::uint8_t *bitmap_data_pointer(const std::uint8_t *record) const override {
        std::int32_t offset;
        std::memcpy(&offset, record + epoc::bitmap_record::data_offset_offset, 4);
        return record + offset;
    }
    std::span<const std::uint32_t, 256> default_palette() const override { return epoc::builtin_palette(epoc94); }

    bitmap_record_store &store;
};

} // namespace ulmaro::test
