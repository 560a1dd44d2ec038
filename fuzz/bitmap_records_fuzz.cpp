// Random guest bitmap records given to the window server's bitmap cache: the input is a
// 76-byte record (zero-padded when shorter) followed by its pixel data, all inside one server
// chunk that ends with the input. Geometry, depth, display mode, compression and run-length
// data are all the input's; no lookup may read outside the chunk, and every upload must fit
// the buffer it names. The same record is looked up again unchanged and after one data byte
// flips, as a guest redrawing into its bitmap would. Then the same bytes, as a record the guest
// keeps itself, at the end of a guest chunk with nothing mapped after it: its data offset and
// sizes are the input's, and the cache reads it only through guest memory.

#include "fuzz_support.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/gdi_store.h"
#include "services/window/fbs_bitmap_port.h"
#include "support/guest_bitmap_record.h"
#include "support/recording_graphics_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

using namespace ulmaro;

namespace {

namespace rec = epoc::bitmap_record;

constexpr std::size_t max_input = 1 << 16;

// The chunk is exactly the record and its data, so any read past the input is a read past a
// heap block, which the address sanitizer reports.
struct chunk_port : epoc::fbs_bitmap_port {
    std::vector<std::uint8_t> chunk;
    std::array<std::uint32_t, 256> palette{};

    chunk_port() {
        for (std::uint32_t i = 0; i < 256; i++) {
            palette[i] = i * 0x010101u;
        }
    }
    std::uint64_t chunk_bytes_after(const void *host) const override {
        const auto *p = static_cast<const std::uint8_t *>(host);
        const std::uint8_t *begin = chunk.data();
        return p >= begin && p < begin + chunk.size() ? static_cast<std::uint64_t>(begin + chunk.size() - p) : 0;
    }
    // The data offset is the record's, taken within the chunk as the server's chunk base would.
    const std::uint8_t *bitmap_data_pointer(const std::uint8_t *record) const override {
        std::uint32_t offset;
        std::memcpy(&offset, record + rec::data_offset_offset, 4);
        return chunk.data() + offset % (chunk.size() + 1);
    }
    std::span<const std::uint32_t, 256> default_palette() const override { return palette; }
};

// An upload names its buffer and byte count; the count must not exceed what the buffer holds.
void check_upload(const epoc::gdi_store_command &upload) {
    if (upload.kind != epoc::gdi_store_command_kind::bitmap_upload) {
        return;
    }
    const auto *held = static_cast<const std::vector<std::uint8_t> *>(upload.keep_alive.get());
    fuzz::require(held != nullptr, "an upload keeps its buffer");
    fuzz::require(upload.payload.bitmap_upload.buffer == held->data(), "an upload names its own buffer");
    fuzz::require(upload.payload.bitmap_upload.buffer_size <= held->size(), "an upload fits its buffer");
}

// Guest records end their chunk: the input is copied to its last bytes, every page before them
// reads zeros, nothing after them is mapped.
constexpr std::uint32_t guest_chunk_size = 2 * max_input;

test::bitmap_record_store &guest_store() {
    static test::bitmap_record_store *store = new test::bitmap_record_store(guest_chunk_size);
    return *store;
}

void look_up(epoc::bitmap_cache &cache, test::recording_graphics_driver &driver, const epoc::bitmap_source &record) {
    drivers::graphics_command_builder builder;
    epoc::gdi_store_command upload;
    const std::uint64_t handle = cache.get_texture(&driver, record, &builder, &upload, nullptr);
    check_upload(upload);
    if (!handle) {
        fuzz::require(builder.size() == 0, "a rejected record uploads nothing");
    }
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver.submit_command_list(list);
    driver.commands.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > max_input) {
        return 0;
    }
    chunk_port port;
    port.chunk.assign(data, data + size);
    if (port.chunk.size() < rec::size) {
        port.chunk.resize(rec::size, 0);
    }
    port.chunk.shrink_to_fit();
    test::recording_graphics_driver driver;
    epoc::bitmap_cache cache(&port, epoc94);
    const auto record = epoc::bitmap_source::of_server(port.chunk.data());

    look_up(cache, driver, record);
    look_up(cache, driver, record);
    if (port.chunk.size() > rec::size) {
        port.chunk[rec::size + (port.chunk.size() - rec::size) / 2] ^= 0x5A;
        look_up(cache, driver, record);
    }

    test::bitmap_record_store &guest = guest_store();
    const auto length = static_cast<std::uint32_t>(port.chunk.size());
    std::memset(guest.host(guest.base()), 0, guest_chunk_size - length);
    const std::uint32_t at = guest.base() + guest_chunk_size - length;
    std::memcpy(guest.host(at), port.chunk.data(), length);
    epoc::bitmap_cache serverless(nullptr, epoc94, &guest.memory);
    look_up(serverless, driver, epoc::bitmap_source::at_guest(at));
    serverless.clean(&driver);
    cache.clean(&driver);
    return 0;
}
