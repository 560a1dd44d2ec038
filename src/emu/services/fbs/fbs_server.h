#pragma once

// The font and bitmap server: it owns every shared bitmap and server-side font. Bitmap records
// and small data live in the shared chunk "FbsSharedChunk", large pixel data in "FbsLargeChunk";
// guest programs open both chunks and read the records in place. The chunks, the mutex
// "FbsLargeBitmapAccess" and the allocators are made lazily, on the first connect or the first
// bitmap a host caller creates. One fbscli serves each client (fbscli.h); bitmaps are
// fbsbitmap objects in the base's object container (requests/bitmap.h).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/epocver.h"
#include "common/path.h"
#include "services/fbs/requests/font_store.h"
#include "services/fbs/requests/glyph_cache.h"
#include "services/framework/chunk_allocator.h"
#include "services/framework/typical_server.h"
#include "services/window/fbs_bitmap_port.h"
#include "services/window/fbs_link.h"

namespace ulmaro {
class fs_server;
namespace kernel {
class chunk;
class codeseg;
class kernel_obj;
} // namespace kernel
namespace loader {
class mbm_file;
struct sbm_header;
}
namespace common {
class ro_stream;
class wo_stream;
}
namespace epoc {
struct bitwise_bitmap;
}
namespace drivers {
class graphics_driver;
}
} // namespace ulmaro

namespace ulmaro {

struct fbsbitmap;
struct fbsbitmap;
struct fbsfont;
class compress_queue;

// What create_bitmap builds: the size in pixels, the display mode, the compression, and
// optional initial data that is copied into the new bitmap.
struct fbsbitmap_create_info {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t display_mode = 0;
    std::uint32_t compression = 0;
    const std::uint8_t *initial_data = nullptr;
    std::uint64_t initial_data_size = 0;
};

// The key of the share cache of loaded bitmaps: the file's path (compared by its key, so case
// and separators do not matter) and the bitmap's index in the file.
struct fbsbitmap_cache_info {
    common::guest_path path;
    std::uint32_t index = 0;

    bool operator==(const fbsbitmap_cache_info &other) const { return path == other.path && index == other.index; }
};

struct fbsbitmap_cache_info_hash {
    std::size_t operator()(const fbsbitmap_cache_info &key) const {
        return std::hash<common::guest_path>()(key.path) * 31 + key.index;
    }
};

// What load_bitmap_data answers beside the data.
enum class bitmap_load_result : std::int32_t {
    large_chunk = 0,
    no_memory = 1,
    bad_index = 2,
    read_failed = 3,
    shared_heap = 4,
};

// The largest MBM bitmap side the server loads and the deepest pixel it knows: file geometry
// beyond them is corrupt.
inline constexpr std::int64_t fbs_max_bitmap_side = 0x10000;
inline constexpr std::int64_t fbs_max_bits_per_pixel = 32;

class fbs_server : public service::typical_server, public epoc::fbs_object_lookup, public epoc::fbs_bitmap_port {
public:
    static constexpr std::uint32_t shared_chunk_max_eka1 = 0x600000;
    static constexpr std::uint32_t shared_chunk_max_eka2 = 0x200000;
    static constexpr std::uint32_t large_chunk_max_old = 0x6000000;
    static constexpr std::uint32_t large_chunk_max_epoc95 = 0x8000000;
    static constexpr std::uint32_t shared_chunk_initial = 0x10000;
    static constexpr std::uint32_t first_connection_id = 0x1234;

    fbs_server(kernel_system *kern, system *sys);
    ~fbs_server() override;

    void connect(service::ipc_context &ctx) override;
    void do_state(kernel::state_archive &archive) override;

    // Makes the chunks, the mutex, the allocators and the font side; nothing is set up when
    // the chunks cannot be made.
    void init();
    bool initialised() const { return shared_chunk && large_chunk; }

    // 5 for the oldest layouts down to 0 and 1 for the newest (1 once a guest opened the
    // large-bitmap mutex besides the server).
    std::int32_t legacy_level() const;
    // The layout level; at levels 2-5 it also decides the two flags (callers preset them true).
    std::int32_t bitmap_layout_flags(bool &support_current_display_mode, bool &support_dirty_bitmaps) const;
    bool is_large_bitmap(std::uint64_t data_size) const;

    // The allocators, under server_mutex; null or false before initialisation.
    std::uint8_t *allocate_general_data(std::uint64_t size);
    bool free_general_data(const void *address);
    std::uint8_t *allocate_large_block(std::uint64_t size);
    bool free_large_data(const void *address);
    // A large block whose first large_data_header_size bytes are zero; the address past them.
    std::uint8_t *allocate_large_data(std::uint64_t size);

    std::uint32_t next_connection_id() { return connection_id_counter.fetch_add(1) + 1; }

    // A new bitmap (count 0, in the object container) or null; it holds server_mutex.
    fbsbitmap *create_bitmap(const fbsbitmap_create_info &info, bool allocate_data, bool support_current_display_mode,
        bool support_dirty_bitmaps);
    // Enters a new bitmap's record in the index the port's layout look-up uses.
    void index_bitmap(const fbsbitmap *bmp);
    // Frees the record and data of a bitmap no reference holds; whether it did.
    bool free_bitmap(fbsbitmap *bmp);
    // Gives the layout's block back to its allocator and leaves the layout without data.
    void free_bitmap_data(fbsbitmap &bmp);
    // The decompressed data of one MBM bitmap in a fresh block: the block and its size, with
    // where it lies (or why there is none).
    std::uint8_t *load_bitmap_data(loader::mbm_file &file, std::uint32_t index, std::uint64_t &size,
        bitmap_load_result &result);
    // The wrapper of the bitmap record in ROM at the address, made on first use; null when the
    // address holds no whole record.
    fbsbitmap *get_rom_bitmap(std::uint32_t address);
    // The offset of a record from the shared chunk's base, as clients receive it.
    std::uint32_t record_offset(const void *record) const;

    // Decodes the stored data of one bitmap (from the source's position 0) into width × height
    // pixels, bytes red, green, blue, alpha; a byte width of -1 is computed from the header.
    // The mask flag forms alpha for use as a mask. False for a compression type or display mode
    // it cannot decode, and on a short read.
    bool decode_bitmap_data(common::ro_stream &source, common::wo_stream &dest, const loader::sbm_header &header,
        std::int32_t byte_width, std::uint32_t compression, bool mask);
    // The same for a shared record, whose data must lie inside the chunk holding it.
    bool decode_shared_bitmap(epoc::bitwise_bitmap *record, common::wo_stream &dest, bool mask);
    // The same for a bitmap of an opened MBM file.
    bool decode_mbm_bitmap(loader::mbm_file &file, std::size_t index, common::wo_stream &dest, bool mask);

    // Renders an extended bitmap's vector data into its own data area and makes it an ordinary
    // bitmap of its display mode; false, with nothing changed, when it is none or cannot be.
    bool rasterize_nvg_bitmap(fbsbitmap *bmp);

    // Takes the palette of the guest's palette.dll (or, on EKA1, gdi.dll) in place of the
    // built-in one, when the library's ROM code carries one where the scanners look.
    void load_guest_palettes();

    // The window server's ports.
    epoc::ref_count_object *find_object_by_id(std::uint32_t id) override;
    epoc::ref_count_object *get_bitmap_from_guest_address(std::uint32_t address) override;
    const std::uint8_t *bitmap_record(epoc::ref_count_object *object) override;
    epoc::ref_count_object *final_clean(epoc::ref_count_object *bitmap) override;
    epoc::ref_count_object *create_bitmap(std::int32_t width, std::int32_t height, std::int32_t mode) override;
    epoc::fbs_bitmap_rows bitmap_rows(epoc::ref_count_object *object) override;
    std::uint64_t chunk_bytes_after(const void *host) const override;
    const std::uint8_t *bitmap_data_pointer(const std::uint8_t *record) const override;
    bool live_bitmap(const std::uint8_t *record, epoc::fbs_live_bitmap &out) override;
    bool with_bitmap_pixels(const std::uint8_t *record, const epoc::fbs_live_bitmap &expected,
        void (*use)(std::uint8_t *pixels, void *context), void *context) override;
    std::span<const std::uint32_t, 256> default_palette() const override;

    // Fonts (requests/font.cpp): by server id under the container's lock, and by the guest
    // address of their CBitmapFont record.
    epoc::ref_count_object *find_font(std::uint32_t id) override;
    fbsfont *find_font_by_guest_address(std::uint32_t address);
    drivers::graphics_driver *get_graphics_driver() const;

    fs_server *fs = nullptr;
    kernel::chunk *shared_chunk = nullptr;
    kernel::chunk *large_chunk = nullptr;
    kernel::kernel_obj *large_bitmap_access_mutex = nullptr;
    std::uint8_t *shared_chunk_base = nullptr;
    std::uint8_t *large_chunk_base = nullptr;
    std::uint32_t bitmap_font_vtable = 0;
    kernel::codeseg *fntstr_seg = nullptr;
    std::uint32_t large_data_header_size = 0;
    std::u16string default_typeface_name;
    std::unordered_map<fbsbitmap_cache_info, fbsbitmap *, fbsbitmap_cache_info_hash> bitmap_cache;
    std::unordered_map<std::uint32_t, fbsbitmap *> rom_bitmaps;
    // The id of the bitmap owning each record the server allocated, under server_mutex; a
    // look-up believes an entry only while that object still holds the record.
    std::unordered_map<const epoc::bitwise_bitmap *, std::uint32_t> bitmap_ids_by_record;
    std::unique_ptr<epoc::chunk_allocator> shared_chunk_allocator;
    std::unique_ptr<epoc::chunk_allocator> large_chunk_allocator;
    mutable std::recursive_mutex server_mutex;
    // The offset-mode glyph cache list (2,048 guest bytes and 64 host bytes) and the head node
    // of the absolute-mode list, both in the shared chunk.
    std::uint8_t *session_cache_list = nullptr;
    std::uint8_t *session_cache_link = nullptr;
    std::array<std::uint32_t, 256> palette{};
    std::atomic<std::uint32_t> connection_id_counter{first_connection_id};
    service::normal_object_container font_container;
    // Typefaces and font files; the fonts made from them are cleared first when the server goes.
    ulmaro::font_store font_store;
    std::int32_t pixel_size_in_twips[2] = {0, 0};
    std::uint16_t default_glyph_bitmap_type = 0;
    // The host side of the glyph cache lists; the caches are the sessions'.
    glyph_cache_list glyph_caches;
    // The compression queue and its worker, made by init when "fbs-enable-compression-queue"
    // is set; null without them.
    std::unique_ptr<compress_queue> compressor;
    std::thread compressor_thread;

private:
    // The allocators' work for callers that hold server_mutex already.
    std::uint8_t *allocate_general_held(std::uint64_t size);
    bool free_general_held(const void *address);
    std::uint8_t *allocate_large_block_held(std::uint64_t size);
    bool free_large_held(const void *address);
    std::uint8_t *allocate_large_data_held(std::uint64_t size);

    // Finds the CBitmapFont virtual table in fntstr.dll.
    void find_bitmap_font_vtable();
    // The font side of init: font folders, custom fonts, linked typefaces (font_start.cpp).
    void start_font_side();
};

// Where the glyph cache list and its host part lie in the shared chunk.
inline constexpr std::uint32_t glyph_cache_list_guest_size = 2048;
inline constexpr std::uint32_t glyph_cache_list_size = 2112;
inline constexpr std::uint32_t glyph_cache_node_size = 8;

} // namespace ulmaro
