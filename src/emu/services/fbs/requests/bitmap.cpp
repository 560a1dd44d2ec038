/*
 * Creates, loads, indexes and frees the bitmaps the server shares with its clients. A bitmap is a
 * record in the general heap that guests can read, pixel data in that heap or in the large chunk,
 * and a host object that remembers what was allocated. Load requests resolve their file by handle
 * or by name and meet in load_bitmap_file, which checks the header, has load_bitmap_data decode
 * the pixels and hands the object out. ROM bitmaps wrap a record in place and own no memory.
 * Allocation, freeing and the record index run under one server mutex.
 */
#include "services/fbs/requests/bitmap.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/stream.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/session.h"
#include "kernel/thread.h"
#include "loader/mbm.h"
#include "loader/rom.h"
#include "mem/memory_system.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/fs/fs_server.h"
#include "services/fs/paths.h"
#include "services/window/display_mode.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro {

namespace {

// Ceiling for the spare rows that create_bitmap keeps on each side of the pixels.
constexpr std::uint32_t max_reserved_rows = 50;
constexpr std::uint32_t wrapped_file_uid = 0x101FB032;

std::uint64_t round_up_4(std::uint64_t size) {
    // 5 becomes 8, and 8 stays 8.
    return (size + 3) & ~std::uint64_t{3};
}

// A stream over the part of a file from `start` on, seen as a file of its own.
class tail_stream : public common::ro_stream {
public:
    // Keeps a reference and shares the parent's position: the parent must outlive this stream, and
    // reading either one moves both.
    tail_stream(common::ro_stream &parent, std::uint64_t start)
        : parent_(parent)
        , start_(start) {
        parent_.seek(static_cast<std::int64_t>(start_), common::seek_where::beg);
    }

    void seek(std::int64_t offset, common::seek_where where) override {
        // Only a position counted from the beginning needs the shift. The current position and the
        // end are the same places in both streams.
        if (where == common::seek_where::beg) {
            parent_.seek(offset + static_cast<std::int64_t>(start_), common::seek_where::beg);
        } else {
            parent_.seek(offset, where);
        }
    }
    bool valid() override { return parent_.valid(); }
    std::uint64_t left() override { return parent_.left(); }
    std::uint64_t tell() const override {
        const std::uint64_t at = parent_.tell();
        // A parent standing before the start reports 0 here instead of wrapping to a huge
        // position.
        return at > start_ ? at - start_ : 0;
    }
    // Needs a start no greater than the parent's size, which multi_bitmap_start ensures.
    std::uint64_t size() override { return parent_.size() - start_; }
    std::uint64_t read(void *buf, std::uint64_t size) override { return parent_.read(buf, size); }

private:
    common::ro_stream &parent_;
    std::uint64_t start_;
};

// Where the multi-bitmap of a file starts: past the wrapper of a wrapped file whose wrapper
// ends inside it, else at 0.
std::uint64_t multi_bitmap_start(common::ro_stream &stream) {
    stream.seek(0, common::seek_where::beg);
    std::uint32_t uid = 0;
    if (!common::read_value(stream, uid) || uid != wrapped_file_uid) {
        return 0;
    }
    stream.seek(16, common::seek_where::beg);
    std::uint32_t length = 0;
    if (!common::read_value(stream, length)) {
        return 0;
    }
    // The length at offset 16 counts the bytes after the first 20: a length of 10 gives 30,
    // rounded up to 32. The sum is made in 64 bits, so a length near the 32-bit limit cannot wrap
    // to a small offset.
    const std::uint64_t start = round_up_4(std::uint64_t{20} + length);
    return start < stream.size() ? start : 0;
}

// Whether the header's geometry describes a bitmap the server can hold: sides and depth
// positive and within bounds, and the data (in 64 bits) no larger than the large chunk.
bool sane_geometry(const loader::sbm_header &header, std::uint64_t limit) {
    // Read as signed numbers, so a header value of 0x80000000 or more turns negative and is
    // refused with the zeros.
    const auto width = static_cast<std::int32_t>(header.size_pixels_x);
    const auto height = static_cast<std::int32_t>(header.size_pixels_y);
    const auto bpp = static_cast<std::int32_t>(header.bit_per_pixels);
    if (width <= 0 || height <= 0 || bpp <= 0 || width > fbs_max_bitmap_side || height > fbs_max_bitmap_side ||
        bpp > fbs_max_bits_per_pixel) {
        return false;
    }
    const std::uint64_t row_bits = std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(bpp);
    // Rows are padded to 32-bit words: 10 pixels of 24 bits are 240 bits, so 8 words or 32 bytes.
    // With a limit of 0 no bitmap passes.
    const std::uint64_t bytes = ((row_bits + 31) / 32) * 4 * static_cast<std::uint32_t>(height);
    return bytes <= limit;
}

} // namespace

// Bitmap objects

fbsbitmap::~fbsbitmap() {
    free_resources();
}

// Follows the replacements to the last one and returns the bitmap itself when it has none. The
// chain must not lead back to itself.
fbsbitmap *fbsbitmap::final_clean() {
    fbsbitmap *at = this;
    while (at->clean_bitmap) {
        at = at->clean_bitmap;
    }
    return at;
}

void fbsbitmap::free_resources() {
    // A ROM bitmap has no server set, so its record, which lies in the ROM, is not given to the
    // allocator.
    if (serv) {
        serv->free_bitmap(this);
    }
    if (clean_bitmap) {
        fbsbitmap *clean = clean_bitmap;
        // Cleared before the release, which may destroy the other bitmap, so that this reference
        // cannot be given up twice.
        clean_bitmap = nullptr;
        clean->release();
    }
    forget_resources();
}

// Drops the pointers without releasing what they point to. After it the destructor finds nothing
// left to free.
void fbsbitmap::forget_resources() {
    serv = nullptr;
    clean_bitmap = nullptr;
}

void fbsbitmap::snapshot_state(kernel::state_archive &archive) {
    // The order of these calls is the layout of the saved state, so a field moved here changes the
    // format.
    archive.raw(bitmap);
    archive.raw(layout);
    archive.raw(block);
    archive.raw(serv);
    archive.raw(shared);
    archive.raw(clean_bitmap);
    archive.raw(support_dirty_bitmap);
    archive.raw(compress_done_notify);
    archive.raw(reserved_height);
}

// Creation and release

fbsbitmap *fbs_server::create_bitmap(const fbsbitmap_create_info &info, bool allocate_data,
    bool support_current_display_mode, bool support_dirty_bitmaps) {
    const std::lock_guard guard(server_mutex);
    // The chunks are made on the first use.
    if (!shared_chunk || !large_chunk) {
        init();
    }
    // A width or height of 0 is allowed and gives a record without pixels.
    if (info.width < 0 || info.height < 0 || info.width > fbs_max_bitmap_side || info.height > fbs_max_bitmap_side) {
        return nullptr;
    }
    const auto width = static_cast<std::uint32_t>(info.width);
    const auto height = static_cast<std::uint32_t>(info.height);
    const std::uint32_t bpp = epoc::get_bpp_from_display_mode(static_cast<std::int32_t>(info.display_mode));
    const std::uint64_t byte_width = epoc::get_byte_width(width, bpp);

    std::uint64_t data_size = info.initial_data_size;
    // A size given by the caller stands in place of the one computed from the rows, so the data
    // need not match the geometry.
    if (data_size == 0) {
        data_size = (width == 0 || height == 0) ? 0 : byte_width * height;
    }
    const bool with_data = allocate_data && data_size != 0;
    // Spare rows are 15 percent of the height, rounded down: 200 rows give 30, 400 would give 60
    // and are held to 50, 6 give none. Data of a given size, or none at all, gets no spare rows.
    const std::uint32_t reserved =
        (info.initial_data_size != 0 || !allocate_data) ? 0 : std::min(height * 15 / 100, max_reserved_rows);
    // The record's size field is 32 bits wide, and no chunk holds more.
    if (data_size + 40 > 0xFFFFFFFFull) {
        return nullptr;
    }

    // The lock is held throughout: the allocations below take the allocators directly.
    auto *record = reinterpret_cast<epoc::bitwise_bitmap *>(allocate_general_held(sizeof(epoc::bitwise_bitmap)));
    if (!record) {
        return nullptr;
    }
    *record = epoc::bitwise_bitmap{};

    std::uint8_t *pixels = nullptr;
    // Decided by the data alone, without the spare rows. The size written into the record leaves
    // them out too, so both speak of the same number of bytes.
    const bool large = with_data && is_large_bitmap(round_up_4(data_size));
    epoc::fbs_bitmap_layout layout;
    fbsbitmap_block data_block;
    layout.width = width;
    layout.height = height;
    layout.byte_width = static_cast<std::uint32_t>(byte_width);
    layout.bits_per_pixel = bpp;
    layout.display_mode = static_cast<std::int32_t>(info.display_mode);
    if (with_data) {
        // The spare rows lie before and after the pixels. With 100 rows of 64 bytes, 15 are spare:
        // the block is 6400 + 1920 = 8320 bytes, the pixels start at 960, and the capacity from
        // there to the end of the block is 7360.
        const std::uint64_t block_size = round_up_4(data_size + 2 * std::uint64_t{reserved} * byte_width);
        std::uint8_t *block = large ? allocate_large_data_held(block_size) : allocate_general_held(block_size);
        if (!block) {
            // The record is already allocated at this point and would be lost without this.
            free_general_held(record);
            return nullptr;
        }
        pixels = block + std::uint64_t{reserved} * byte_width;
        // The large allocator returns the address past its header, while freeing takes the address
        // of the header, so the block remembers the latter.
        data_block.start = large ? block - large_data_header_size : block;
        data_block.large = large;
        layout.data = pixels;
        layout.capacity = block_size - std::uint64_t{reserved} * byte_width;
    }

    loader::sbm_header header{};
    // The size field counts the 40 bytes of the header along with the data.
    header.bitmap_size = static_cast<std::uint32_t>(data_size + 40);
    header.header_len = 40;
    header.size_pixels_x = width;
    header.size_pixels_y = height;
    const std::uint32_t twips = epoc::get_twips_per_pixel(kern->get_epoc_version());
    header.size_twips_x = twips * width;
    header.size_twips_y = twips * height;
    header.bit_per_pixels = bpp;
    header.color = epoc::get_bitmap_color_from_display_mode(static_cast<std::int32_t>(info.display_mode));
    header.palette_size = 0;
    header.compression = info.compression;

    // Data in the large chunk is placed relative to that chunk's base, small data relative to the
    // record itself; offset_from_me below tells the two apart.
    const std::uint8_t *base = large ? large_chunk_base : reinterpret_cast<std::uint8_t *>(record);
    record->construct(header, static_cast<std::int32_t>(info.display_mode), pixels, base, support_current_display_mode,
        true, large ? large_data_header_size : 0);
    record->offset_from_me = (with_data && !large) ? 1 : 0;
    record->post_construct(*this);
    if (pixels && info.initial_data) {
        // Without initial data this method leaves the pixels as the allocator gave them.
        std::memcpy(pixels, info.initial_data, static_cast<std::size_t>(std::min(data_size, info.initial_data_size)));
    }

    // The object is made last, when nothing can fail any more, so no path has to take it back. It
    // starts without a reference taken here.
    fbsbitmap *made = obj_container.make_new<fbsbitmap>();
    made->bitmap = record;
    made->layout = layout;
    made->block = data_block;
    made->serv = this;
    made->support_dirty_bitmap = support_dirty_bitmaps;
    made->reserved_height = reserved;
    index_bitmap(made);
    return made;
}

void fbs_server::index_bitmap(const fbsbitmap *bmp) {
    // create_bitmap already holds this mutex when it calls here, as free_bitmap does when it calls
    // free_bitmap_data, so the mutex has to let its owner lock it again.
    const std::lock_guard guard(server_mutex);
    bitmap_ids_by_record.insert_or_assign(bmp->bitmap, bmp->id);
}

// Frees the pixels and leaves the record, its index entry and the geometry in place. The block is
// cleared afterwards, so a second call frees nothing.
void fbs_server::free_bitmap_data(fbsbitmap &bmp) {
    const std::lock_guard guard(server_mutex);
    if (bmp.block.start) {
        if (bmp.block.large) {
            free_large_held(bmp.block.start);
        } else {
            free_general_held(bmp.block.start);
        }
    }
    bmp.block = {};
    bmp.layout.data = nullptr;
    bmp.layout.capacity = 0;
    bmp.layout.compressed = false;
}

// Refuses a bitmap that still has references or whose record is already gone, which makes a
// repeated call harmless.
bool fbs_server::free_bitmap(fbsbitmap *bmp) {
    if (!bmp || !bmp->bitmap || bmp->count > 0) {
        return false;
    }
    {
        const std::lock_guard guard(server_mutex);
        // What was allocated is freed, whatever the guest wrote into the record since.
        free_bitmap_data(*bmp);
        // The index entry goes before the record's memory, because the allocator may give the same
        // address to the next bitmap.
        bitmap_ids_by_record.erase(bmp->bitmap);
        free_general_held(bmp->bitmap);
        bmp->bitmap = nullptr;
        // Only shared bitmaps are ever in the cache.
        if (bmp->shared) {
            // The object does not know its cache key, so the entries are searched by value. An
            // entry left behind would hand out a destroyed bitmap.
            std::erase_if(bitmap_cache, [bmp](const auto &entry) { return entry.second == bmp; });
        }
    }
    return true;
}

// Wraps a bitmap record in the ROM without copying it. The same address gives the same object, and
// null comes back when the address is not a whole bitmap record inside the ROM.
fbsbitmap *fbs_server::get_rom_bitmap(std::uint32_t address) {
    const loader::rom *rom = kern->get_rom_info();
    mem::memory_system *memory = kern->get_memory_system();
    if (!rom || !memory) {
        return nullptr;
    }
    const std::uint32_t rom_base = rom->header.rom_base;
    const std::uint64_t rom_size = rom->header.uncompressed_size;
    // The whole record must lie inside the ROM, not only its first word.
    if (address < rom_base || std::uint64_t{address} - rom_base + sizeof(epoc::bitwise_bitmap) > rom_size) {
        return nullptr;
    }
    if (const auto found = rom_bitmaps.find(address); found != rom_bitmaps.end()) {
        return found->second;
    }
    std::uint8_t *host = memory->get_host_pointer(address, -1);
    // The first and the last byte are both looked up: the record can be used in place only if it
    // is contiguous in host memory.
    std::uint8_t *host_end = memory->get_host_pointer(address + sizeof(epoc::bitwise_bitmap) - 1, -1);
    if (!host || host_end != host + sizeof(epoc::bitwise_bitmap) - 1) {
        return nullptr;
    }
    std::uint32_t uid = 0;
    // Copied out because the address is the guest's and need not be aligned. A record that does
    // not start with the bitmap uid is turned away.
    std::memcpy(&uid, host, sizeof(uid));
    if (uid != epoc::bitwise_bitmap_uid) {
        return nullptr;
    }
    fbsbitmap *made = obj_container.make_new<fbsbitmap>();
    made->bitmap = reinterpret_cast<epoc::bitwise_bitmap *>(host);
    // This reference belongs to the map and keeps the object alive when its users let go.
    made->retain();
    rom_bitmaps.emplace(address, made);
    return made;
}

// Loading from MBM files

std::uint8_t *fbs_server::load_bitmap_data(loader::mbm_file &mbm, std::uint32_t index, std::uint64_t &size,
    bitmap_load_result &result) {
    size = 0;
    // Starts as the large chunk and is corrected at the end for the shared heap; `size` stays 0 on
    // every failure.
    result = bitmap_load_result::large_chunk;
    if (!mbm.is_index_valid(index)) {
        result = bitmap_load_result::bad_index;
        return nullptr;
    }
    const loader::sbm_header &header = mbm.sbm_headers[index];
    const std::uint64_t estimate =
        std::uint64_t{epoc::get_byte_width(header.size_pixels_x, header.bit_per_pixels)} * header.size_pixels_y;
    // Refused before anything is allocated, so there is no block to give back.
    if (!mbm.is_decodable(index)) {
        result = bitmap_load_result::read_failed;
        return nullptr;
    }
    // Room for every row the record describes, and for all the data gives when it gives more.
    // The data is decoded once into room for the rows; only data that does not fit there (or
    // that is decoded from the stream) is counted to size a larger block.
    bool large = false;
    const auto allocate = [this, &large](std::uint64_t bytes) {
        const std::lock_guard guard(server_mutex);
        // `large` describes the latest block, and release relies on it. The old block therefore
        // has to be released before the next one is allocated.
        large = is_large_bitmap(bytes);
        return large ? allocate_large_data_held(bytes) : allocate_general_held(bytes);
    };
    const auto release = [this, &large](std::uint8_t *block) {
        if (large) {
            free_large_data(block - large_data_header_size);
        } else {
            free_general_data(block);
        }
    };
    std::uint64_t room = round_up_4(estimate);
    std::uint8_t *block = allocate(room);
    if (!block) {
        result = bitmap_load_result::no_memory;
        return nullptr;
    }
    // Goes in as the room available and comes back as the number of bytes decoded.
    std::uint64_t produced = room;
    bool whole = false;
    bool read = mbm.read_single_bitmap(index, block, produced, whole);
    if (read && !whole) {
        std::uint64_t decoded = 0;
        // Without a destination the decoder only counts. If the rows need 1000 bytes and the data
        // decodes to 1500, the block of 1000 is exchanged for one of 1500 and the data is decoded
        // again. When the count leads to the same room, the first block and its content are kept.
        read = mbm.read_single_bitmap(index, nullptr, decoded);
        const std::uint64_t needed = round_up_4(std::max(estimate, decoded));
        if (read && needed != room) {
            release(block);
            room = needed;
            block = allocate(room);
            if (!block) {
                result = bitmap_load_result::no_memory;
                // The first block is already released here, so a failure leaves nothing behind.
                return nullptr;
            }
            produced = room;
            read = mbm.read_single_bitmap(index, block, produced);
        }
    }
    if (!read) {
        // The block goes back, so that a failed load leaves the allocator as it was.
        release(block);
        result = bitmap_load_result::read_failed;
        return nullptr;
    }
    // What the data did not reach is zeros (the decoders may have written past what they
    // produced, so the fill comes after them).
    produced = std::min(produced, room);
    // The bound just applied keeps this length from wrapping when the decoder reports more than
    // the block holds.
    std::memset(block + produced, 0, static_cast<std::size_t>(room - produced));
    if (!large) {
        result = bitmap_load_result::shared_heap;
    }
    // The block's own size: the record's size field must lead back to the chunk it was taken
    // from, whatever the file says of its rows or header.
    size = room;
    return block;
}

void fbscli::load_bitmap(service::ipc_context *ctx) {
    fbs_server *serv = server();
    const std::uint32_t session_handle = ctx->get_argument_value<std::uint32_t>(2).value_or(0);
    const std::uint32_t file_handle = ctx->get_argument_value<std::uint32_t>(3).value_or(0);
    // The handle is looked up as the sending thread's own, and its type is checked before its id
    // is used to find the file in the file server.
    kernel::kernel_obj *object = ctx->kern->resolve_handle(session_handle, ctx->msg->sender);
    if (!object || object->get_object_type() != kernel::object_type::session || !serv->fs) {
        ctx->complete(epoc::error_argument);
        return;
    }
    file *source = serv->fs->get_file(object->unique_id(), file_handle);
    if (!source) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Loading moves the file's position, so it is noted first and restored whatever the outcome;
    // load_bitmap_file completes the request itself.
    const std::uint64_t position = source->tell();
    load_bitmap_file(ctx, *source);
    // The client's file stays open and keeps its position.
    source->seek(static_cast<std::int64_t>(position), file_seek_mode::beg);
}

namespace {

// The load record of layout levels 3 and 4: a 256-character file name buffer, the index and
// the share flag.
struct load_record_named {
    // The low bits hold the length, which is 0 by default: a record too short to carry a name ends
    // up with an empty one, and that is refused.
    std::uint32_t name_header = 3u << 28;
    std::uint32_t name_max_length = 256;
    char16_t name[256] = {};
    std::uint32_t index = 0;
    std::uint32_t share = 0;
    std::uint32_t unused = 0;
};
// The record is copied byte for byte from the client, so its size has to stay 4 + 4 + 512 + 12.
static_assert(sizeof(load_record_named) == 532);

struct load_record {
    std::uint32_t index = 0;
    std::uint32_t share = 0;
    std::uint32_t file_offset = 0;
};
static_assert(sizeof(load_record) == 12);

std::optional<load_record_named> read_named_record(service::ipc_context *ctx) {
    if (!ctx->get_descriptor_argument_ptr(1)) {
        return std::nullopt;
    }
    // A short descriptor leaves the record's defaults in place of what it lacks.
    load_record_named record;
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(1);
    const std::uint64_t size = ctx->get_argument_data_size(1);
    if (size != sizeof(record)) {
        LOG_WARN(service_fbs,
            "Getting packed struct with mismatch size ({} vs {}), size to get will be automatically clamped", size,
            sizeof(record));
    }
    // A longer descriptor is cut off at the record's end. Only a missing descriptor makes the call
    // fail.
    std::memcpy(&record, data, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof(record))));
    return record;
}

} // namespace

// The level decides where the name is: a string in argument 1 at level 5, inside the record from
// level 3, a string in argument 2 below that. The request is completed here on a failure and by
// load_bitmap_file otherwise.
void fbscli::load_bitmap_by_name(service::ipc_context *ctx) {
    fbs_server *serv = server();
    const std::int32_t level = serv->legacy_level();
    std::optional<std::u16string> name;
    if (level == 5) {
        name = ctx->get_argument_value<std::u16string>(1);
    } else if (level >= 3) {
        const std::optional<load_record_named> record = read_named_record(ctx);
        if (!record) {
            ctx->complete(epoc::error_argument);
            return;
        }
        // The length comes from the client, so it is held to the 256 characters the buffer has.
        const std::uint32_t length = std::min<std::uint32_t>(record->name_header & 0xFFFFFF, 256);
        name = std::u16string(record->name, length);
    } else {
        name = ctx->get_argument_value<std::u16string>(2);
    }
    if (!name || name->empty() || name->find(u'\0') != std::u16string::npos) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // The access check and the opening both use this resolved path, not the text the client sent,
    // so what is checked is what is opened.
    const std::optional<common::guest_path> path = epoc::make_server_side_path(common::guest_path(*name));
    if (!path) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    if (!epoc::check_data_caging(*path, ctx->sender_process(), epoc::read_policy_set())) {
        LOG_ERROR(service_fbs, "A client may not read the bitmap file {}", path->string());
        ctx->complete(epoc::error_permission_denied);
        return;
    }
    io_system *io = ctx->kern->get_io_system();
    std::unique_ptr<file> source = io ? io->open_path(*path, read_mode | bin_mode) : nullptr;
    if (!source) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    load_bitmap_file(ctx, *source);
    source->close();
}

// Completes the request on every path and leaves the file open for the caller to close or rewind.
// The index and the share flag are read again from the arguments, in the form the level calls for.
void fbscli::load_bitmap_file(service::ipc_context *ctx, file &source) {
    fbs_server *serv = server();
    const std::int32_t level = serv->legacy_level();
    std::uint32_t index = 0;
    bool share = false;
    if (level == 5) {
        index = ctx->get_argument_value<std::uint32_t>(2).value_or(0);
        share = ctx->get_argument_value<std::uint32_t>(3).value_or(0) != 0;
    } else if (level >= 3) {
        const std::optional<load_record_named> record = read_named_record(ctx);
        if (!record) {
            ctx->complete(epoc::error_argument);
            return;
        }
        index = record->index;
        share = record->share != 0;
    } else {
        const std::optional<load_record> record = ctx->get_argument_data_from_descriptor<load_record>(1);
        if (!record) {
            ctx->complete(epoc::error_argument);
            return;
        }
        index = record->index;
        share = record->share != 0;
    }

    const common::guest_path file_path = source.file_name();
    LOG_TRACE(service_fbs, "Loading bitmap from: {}, id: {}", file_path.string(), index);
    // The index is part of the key, so two bitmaps of one file have separate entries.
    const fbsbitmap_cache_info key{file_path, index};
    fbsbitmap *bmp = nullptr;
    // Only a request that shares looks into the cache, and only shared bitmaps enter it, so other
    // clients get a copy of their own. A hit skips reading the file altogether.
    if (share) {
        if (const auto found = serv->bitmap_cache.find(key); found != serv->bitmap_cache.end()) {
            bmp = found->second;
        }
    }

    if (!bmp) {
        ro_file_stream whole(source);
        // The start is worked out before the tail stream is built, whose constructor then puts the
        // file at that start.
        tail_stream stream(whole, multi_bitmap_start(whole));
        loader::mbm_file mbm(&stream);
        if (!mbm.do_read_headers()) {
            ctx->complete(epoc::error_corrupt);
            return;
        }
        if (!mbm.is_index_valid(index)) {
            ctx->complete(epoc::error_not_found);
            return;
        }
        const std::uint64_t limit = serv->large_chunk ? serv->large_chunk->max_size() : 0;
        // Checked before any allocation, because the row and block sizes below are computed from
        // these numbers. Without a large chunk the limit is 0 and nothing passes.
        if (!sane_geometry(mbm.sbm_headers[index], limit)) {
            LOG_ERROR(service_fbs, "Bitmap {} of {} has a size no bitmap can have", index,
                file_path.string());
            ctx->complete(epoc::error_corrupt);
            return;
        }
        auto *record = reinterpret_cast<epoc::bitwise_bitmap *>(serv->allocate_general_data(sizeof(epoc::bitwise_bitmap)));
        if (!record) {
            ctx->complete(epoc::error_no_memory);
            return;
        }
        *record = epoc::bitwise_bitmap{};
        std::uint64_t size = 0;
        bitmap_load_result result = bitmap_load_result::large_chunk;
        std::uint8_t *data = serv->load_bitmap_data(mbm, index, size, result);
        if (result != bitmap_load_result::large_chunk && result != bitmap_load_result::shared_heap) {
            std::int32_t code = epoc::error_general;
            if (result == bitmap_load_result::no_memory) {
                LOG_ERROR(service_fbs, "Can't allocate data for storing bitmap!");
                code = epoc::error_no_memory;
            } else if (result == bitmap_load_result::read_failed) {
                LOG_ERROR(service_fbs, "Can't read or decompress bitmap data, possibly corrupted.");
                code = epoc::error_corrupt;
            } else {
                LOG_ERROR(service_fbs, "Unknown error code from loading uncompressed bitmap!");
            }
            // The data block was already given back by the loader, which leaves the record to free
            // here.
            serv->free_general_data(record);
            ctx->complete(code);
            return;
        }
        const bool large = result == bitmap_load_result::large_chunk;
        const loader::sbm_header &header = mbm.sbm_headers[index];
        // The display mode is derived from the depth and from whether the header's colour field is
        // non-zero.
        const std::int32_t mode = epoc::get_display_mode_from_bpp(header.bit_per_pixels, header.color != 0);
        const std::uint8_t *base = large ? serv->large_chunk_base : reinterpret_cast<std::uint8_t *>(record);
        record->construct(header, mode, data, base, support_current_display_mode, false,
            large ? serv->large_data_header_size : 0);
        record->offset_from_me = large ? 0 : 1;
        // The pixels are decoded by now, while the file's header may still call them compressed.
        // These fields are therefore overwritten after construct has been given that header; 1000
        // bytes of data make a bitmap size of 1040.
        record->header.compression = 0;
        record->header.bitmap_size = static_cast<std::uint32_t>(40 + size);
        record->compressed_in_ram = 0;
        record->post_construct(*serv);

        bmp = serv->obj_container.make_new<fbsbitmap>();
        bmp->bitmap = record;
        // As in create_bitmap, freeing takes the start of the allocation, which for large data
        // lies one header before the pixels.
        bmp->block.start = large ? data - serv->large_data_header_size : data;
        bmp->block.large = large;
        bmp->layout.data = data;
        bmp->layout.capacity = size;
        bmp->layout.width = header.size_pixels_x;
        bmp->layout.height = header.size_pixels_y;
        bmp->layout.byte_width = static_cast<std::uint32_t>(record->byte_width);
        bmp->layout.bits_per_pixel = header.bit_per_pixels;
        bmp->layout.display_mode = mode;
        bmp->serv = serv;
        bmp->shared = share;
        bmp->support_dirty_bitmap = support_dirty_bitmaps;
        serv->index_bitmap(bmp);
        if (share) {
            // No reference is taken for the cache. The entry lasts as long as the bitmap, and
            // free_bitmap removes it.
            serv->bitmap_cache.emplace(key, bmp);
        }
    }
    hand_out(bmp, ctx, 0);
    ctx->complete(0);
}

} // namespace ulmaro
