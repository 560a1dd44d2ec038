/*
 * Backs guest-visible bitmaps and fonts with two kernel chunks, hands out blocks from them and
 * answers the window server's look-ups of bitmap records. The first connect runs init, which makes
 * the chunks and allocators before the steps that take memory from them. The public allocation
 * calls lock server_mutex and pass on to the variants ending in _held, which assume the lock.
 * Layout choices derive from legacy_level, which looks at the system version and, for the newest
 * layouts, at who has opened the large-bitmap mutex. do_state passes the server's state through an
 * archive and rebuilds the record index from the bitmaps then present.
 */
#include "services/fbs/fbs_server.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "config/state.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/legacy/sync_object.h"
#include "kernel/lib_manager.h"
#include "kernel/mutex.h"
#include "loader/rom.h"
#include "mem/address_space.h"
#include "mem/guest_memory.h"
#include "mem/memory_system.h"
#include "mem/page_table.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/fbs/requests/compress_queue.h"
#include "common/thread.h"
#include "services/fs/fs_server.h"
#include "services/fbs/requests/palette.h"
#include "utils/cpp_abi_analyser.h"

namespace ulmaro {

namespace {

constexpr const char *not_initialised = "FBS server hasn't initialized yet";

// fntstr.dll's exports that lead to CBitmapFont's virtual table: two of its virtual functions
// on EKA1, the table itself (less the two header words) on EKA2.
constexpr std::uint32_t bitmap_font_virtual_exports[] = {51, 52};
constexpr std::uint32_t bitmap_font_vtable_export = 97;

// Null means either that the kernel made no chunk or that the chunk has no host memory; in the
// second case it is destroyed first, so no unusable chunk stays behind. A caller may therefore use
// host_base() of a non-null result without testing it.
kernel::chunk *make_chunk(kernel_system *kern, const char *name, std::uint32_t top, std::uint64_t max_size) {
    auto *made = kern->create<kernel::chunk>(kern->get_memory_system(), nullptr, name, 0, top, max_size, 3,
        kernel::chunk_type::normal, kernel::chunk_access::global, kernel::chunk_named);
    if (!made) {
        return nullptr;
    }
    if (!made->host_base()) {
        kern->destroy(made);
        return nullptr;
    }
    kern->add_handle(made, kernel::owner_kernel);
    return made;
}

// Bytes from the address to the end of the committed part of [base, base + reserved).
std::uint64_t bytes_in(const std::uint8_t *address, const std::uint8_t *base, std::uint64_t reserved,
    std::uint64_t committed, bool &inside) {
    // The result and the flag answer different questions: an address in the reserved but
    // uncommitted part is inside with 0 bytes left, which stops the caller from trying the next
    // range. With 0x200000 reserved and 0x10000 committed, base + 0xFFF0 gives 0x10, base +
    // 0x10000 gives 0 but is still inside, and base + 0x200000 is outside. Testing address >= base
    // first keeps the unsigned difference from wrapping.
    inside = base && address >= base && static_cast<std::uint64_t>(address - base) < reserved;
    if (!inside) {
        return 0;
    }
    const auto offset = static_cast<std::uint64_t>(address - base);
    return offset < committed ? committed - offset : 0;
}

} // namespace

// The chunks wait for init; only the palette is filled here. It is a copy in the server's own
// array, because load_guest_palettes may replace its contents later.
fbs_server::fbs_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, epoc::get_fbs_server_name_by_epocver(kern->get_epoc_version())) {
    const std::span<const std::uint32_t, 256> builtin = epoc::builtin_palette(kern->get_epoc_version());
    std::copy(builtin.begin(), builtin.end(), palette.begin());
}

fbs_server::~fbs_server() {
    // The worker's queue holds a pointer to this server, so the thread is stopped and joined
    // before the containers and allocators it could reach are torn down.
    if (compressor) {
        compressor->abort();
        if (compressor_thread.joinable()) {
            compressor_thread.join();
        }
        // The session destructors run next and test this pointer: finding it null, they complete a
        // waiting notification themselves instead of calling into a stopped queue.
        compressor.reset();
    }
    // Sessions go while both allocators still exist, since an ending fbscli removes its glyph
    // cache from the server's lists and frees its glyph record in the shared chunk. Fonts and
    // bitmaps follow for the same reason, and the allocators are dropped after them.
    clear_sessions();
    font_container.clear();
    obj_container.clear();
    // The two maps hold plain pointers, so clearing them destroys no bitmap.
    bitmap_cache.clear();
    rom_bitmaps.clear();
    shared_chunk_allocator.reset();
    large_chunk_allocator.reset();
    // The kernel takes its objects down itself while it shuts down.
    if (shared_chunk && !kern->is_shutting_down()) {
        kern->destroy(shared_chunk);
    }
    if (large_chunk && !kern->is_shutting_down()) {
        kern->destroy(large_chunk);
    }
}

void fbs_server::init() {
    const epocver version = kern->get_epoc_version();
    const bool eka1 = kern->is_eka1();
    // The shared chunk starts at 0x10000 bytes and may grow to 6 MiB on EKA1 but 2 MiB on EKA2.
    // The large chunk starts at 0 and may grow to 128 MiB from epoc95 on, 96 MiB before.
    shared_chunk = make_chunk(kern, "FbsSharedChunk", shared_chunk_initial,
        eka1 ? shared_chunk_max_eka1 : shared_chunk_max_eka2);
    large_chunk = make_chunk(kern, "FbsLargeChunk", 0, version >= epoc95 ? large_chunk_max_epoc95 : large_chunk_max_old);
    // On this exit the allocators are still null, so later allocation calls log a line and answer
    // null or false without touching a chunk.
    if (!shared_chunk || !large_chunk) {
        LOG_CRITICAL(service_fbs, "Can't create shared chunk and large chunk of FBS, exiting");
        return;
    }

    if (!large_bitmap_access_mutex) {
        if (eka1) {
            large_bitmap_access_mutex =
                kern->create<kernel::legacy::mutex>("FbsLargeBitmapAccess", kernel::access_type::global_access);
        } else {
            large_bitmap_access_mutex = kern->create<kernel::mutex>(kern->get_ntimer(), nullptr, "FbsLargeBitmapAccess",
                false, kernel::access_type::global_access);
        }
        if (large_bitmap_access_mutex) {
            // This reference is the server's own share of the access count. legacy_level takes a
            // count above 1 to mean that a guest has opened the mutex too, so the comparison there
            // depends on it.
            large_bitmap_access_mutex->add_ref();
        } else {
            LOG_WARN(service_fbs, "Large bitmap access mutex fail to create!");
        }
    }

    shared_chunk_base = shared_chunk->host_base();
    large_chunk_base = large_chunk->host_base();
    // Must be set before the first allocate_large_data call, which adds it both to the size it
    // requests and to the address it returns.
    large_data_header_size = version >= epoc95 ? 8 : 0;
    {
        const std::lock_guard guard(server_mutex);
        shared_chunk_allocator = std::make_unique<epoc::chunk_allocator>(shared_chunk);
        large_chunk_allocator = std::make_unique<epoc::chunk_allocator>(large_chunk);
    }

    find_bitmap_font_vtable();
    start_font_side();

    const config::state *conf = kern->get_config();
    // The test for an existing compressor matters on a repeated init: assigning a new std::thread
    // over one that is still joinable ends the program.
    if (conf && conf->fbs_enable_compression_queue && !compressor) {
        compressor = std::make_unique<compress_queue>(this);
        // The thread captures the raw queue pointer, so the queue has to outlive it; the
        // destructor joins the thread before it resets compressor.
        compressor_thread = std::thread([queue = compressor.get()] {
            common::set_thread_name("FBS Server compressor thread");
            queue->run();
        });
    }

    // Stays null when no server has that name or when the one found is of another type, since
    // dynamic_cast of null is null.
    fs = dynamic_cast<fs_server *>(
        kern->get_by_name<service::server>(epoc::get_fs_server_name_by_epocver(static_cast<std::int32_t>(version))));

    {
        // server_mutex is recursive, so the allocation calls below can take it again. Holding it
        // over the whole block keeps other threads, such as the compression worker started above,
        // from allocating in between.
        const std::lock_guard guard(server_mutex);
        session_cache_list = allocate_general_data(glyph_cache_list_size);
        if (session_cache_list) {
            std::memset(session_cache_list, 0, glyph_cache_list_size);
        }
        session_cache_link = allocate_general_data(glyph_cache_node_size);
        if (session_cache_link) {
            std::memset(session_cache_link, 0, glyph_cache_node_size);
        }
        // One small block in each chunk, so that no data ever lies at a chunk's very base.
        allocate_large_block(4);
        allocate_general_data(4);
    }
}

// Leaves bitmap_font_vtable at 0 when it finds nothing. On EKA1 the table has no export of its
// own, so the code is searched for a table holding the two exported virtual functions; on EKA2 the
// table's own export is read.
void fbs_server::find_bitmap_font_vtable() {
    hle::lib_manager *libs = kern->get_lib_manager();
    fntstr_seg = libs ? libs->load(common::guest_path(u"fntstr.dll")) : nullptr;
    if (!fntstr_seg) {
        return;
    }
    if (kern->is_eka1()) {
        std::uint8_t *code = nullptr;
        fntstr_seg->get_code_run_addr(nullptr, &code);
        if (code) {
            const utils::cpp_gcc98_abi_analyser analyser(code, fntstr_seg->get_text_size());
            std::vector<std::uint32_t> functions;
            for (const std::uint32_t ordinal : bitmap_font_virtual_exports) {
                functions.push_back(fntstr_seg->get_export(ordinal));
            }
            const std::uint32_t offset = analyser.search_vtable(functions);
            // The search answers an offset into the code, with 0 for not found; offset 0x400 and
            // code base 0x50000000 give 0x50000400. Adding the base to a 0 would turn a failed
            // search into a plausible address and hide it from the check below.
            bitmap_font_vtable = offset ? offset + fntstr_seg->get_code_base() : 0;
        }
    } else {
        const std::uint32_t table = fntstr_seg->get_export(bitmap_font_vtable_export);
        // Skips two 4-byte header words to reach the first function slot: an export at 0x80001000
        // gives 0x80001008. A missing export must remain 0, or it would become 8 and pass as
        // found.
        bitmap_font_vtable = table ? table + 8 : 0;
    }
    if (!bitmap_font_vtable) {
        LOG_ERROR(service_fbs, "Unable to find vtable address of CBitmapFont!");
    }
}

void fbs_server::connect(service::ipc_context &ctx) {
    // This has to come before the session is made: the fbscli constructor asks for the layout
    // level and, at levels 3 to 5, allocates a record in the shared chunk.
    if (!shared_chunk && !large_chunk) {
        init();
    }
    create_session<fbscli>(&ctx);
}

// The order of the tests matters: epoc7 is picked out before the wider epoc81b comparison, which
// would answer 3 instead of 4. For the versions that reach the last line the answer can move from
// 0 to 1 while the system runs, so ask again rather than keep it; bitmap_layout_flags treats the
// two alike.
std::int32_t fbs_server::legacy_level() const {
    const epocver version = kern->get_epoc_version();
    if (version <= epoc70) {
        return 5;
    }
    if (version == epoc7) {
        return 4;
    }
    if (version <= epoc81b) {
        return 3;
    }
    if (version == epoc93fp1) {
        return 2;
    }
    // Before initialisation no guest can have opened the mutex: the newest layout.
    return large_bitmap_access_mutex && large_bitmap_access_mutex->get_access_count() > 1 ? 1 : 0;
}

std::int32_t fbs_server::bitmap_layout_flags(bool &support_current_display_mode, bool &support_dirty_bitmaps) const {
    const std::int32_t level = legacy_level();
    if (level <= 1) {
        support_dirty_bitmaps = true;
    } else if (level <= 3) {
        support_current_display_mode = true;
        support_dirty_bitmaps = false;
    } else {
        support_current_display_mode = false;
        support_dirty_bitmaps = false;
    }
    return level;
}

bool fbs_server::is_large_bitmap(std::uint64_t data_size) const {
    // Rounding up to 4 bytes comes before the comparison and so moves the effective limit. At
    // level 3, 0xFFFC bytes stay small, while 0xFFFD round to 0x10000 and count as large; at
    // levels 4 and 5 the same step lies between 0xFFC and 0xFFD. Levels 0 to 2 answer true even
    // for a size of 0.
    const std::uint64_t rounded = (data_size + 3) & ~std::uint64_t{3};
    switch (legacy_level()) {
    case 3:
        return rounded > 0xFFFF;
    case 4:
    case 5:
        return rounded > 0xFFF;
    default:
        return true;
    }
}

std::uint8_t *fbs_server::allocate_general_data(std::uint64_t size) {
    const std::lock_guard guard(server_mutex);
    return allocate_general_held(size);
}

bool fbs_server::free_general_data(const void *address) {
    const std::lock_guard guard(server_mutex);
    return free_general_held(address);
}

std::uint8_t *fbs_server::allocate_large_block(std::uint64_t size) {
    const std::lock_guard guard(server_mutex);
    return allocate_large_block_held(size);
}

bool fbs_server::free_large_data(const void *address) {
    const std::lock_guard guard(server_mutex);
    return free_large_held(address);
}

std::uint8_t *fbs_server::allocate_large_data(std::uint64_t size) {
    const std::lock_guard guard(server_mutex);
    return allocate_large_data_held(size);
}

namespace {

// The allocator of a chunk, or null after a log line while initialisation has not made both.
epoc::chunk_allocator *ready_allocator(const kernel::chunk *chunk, const std::unique_ptr<epoc::chunk_allocator> &allocator) {
    if (!chunk || !allocator) {
        LOG_CRITICAL(service_fbs, "{}", not_initialised);
        return nullptr;
    }
    return allocator.get();
}

} // namespace

std::uint8_t *fbs_server::allocate_general_held(std::uint64_t size) {
    epoc::chunk_allocator *allocator = ready_allocator(shared_chunk, shared_chunk_allocator);
    return allocator ? static_cast<std::uint8_t *>(allocator->allocate(size)) : nullptr;
}

bool fbs_server::free_general_held(const void *address) {
    epoc::chunk_allocator *allocator = ready_allocator(shared_chunk, shared_chunk_allocator);
    return allocator && allocator->free(address);
}

std::uint8_t *fbs_server::allocate_large_block_held(std::uint64_t size) {
    epoc::chunk_allocator *allocator = ready_allocator(large_chunk, large_chunk_allocator);
    return allocator ? static_cast<std::uint8_t *>(allocator->allocate(size)) : nullptr;
}

bool fbs_server::free_large_held(const void *address) {
    epoc::chunk_allocator *allocator = ready_allocator(large_chunk, large_chunk_allocator);
    // The address goes to the allocator unchanged. large_data_header_size is not subtracted here,
    // so a caller holding a pointer from allocate_large_data has to account for the header itself.
    return allocator && allocator->free(address);
}

std::uint8_t *fbs_server::allocate_large_data_held(std::uint64_t size) {
    // With an 8-byte header a request for 100 bytes takes a block of 108 and returns its start +
    // 8. Before epoc95 the header is 0 bytes, so the memset writes nothing and the block's start
    // is returned. The data behind the header is not cleared.
    std::uint8_t *block = allocate_large_block_held(size + large_data_header_size);
    if (!block) {
        return nullptr;
    }
    std::memset(block, 0, large_data_header_size);
    return block + large_data_header_size;
}

// Tries the shared chunk, the large chunk and the ROM in turn and answers how many bytes can be
// read from the address on, so a caller can bound a read through a record. An address in none of
// them gives 0.
std::uint64_t fbs_server::chunk_bytes_after(const void *host) const {
    const auto *address = static_cast<const std::uint8_t *>(host);
    bool inside = false;
    if (shared_chunk) {
        const std::uint64_t left =
            bytes_in(address, shared_chunk_base, shared_chunk->max_size(), shared_chunk->committed(), inside);
        if (inside) {
            return left;
        }
    }
    if (large_chunk) {
        const std::uint64_t left =
            bytes_in(address, large_chunk_base, large_chunk->max_size(), large_chunk->committed(), inside);
        if (inside) {
            return left;
        }
    }
    // Bitmaps in the ROM: the range its header names, taken as one block of host memory only
    // when every page of it resolves readable as one, so that a header claiming more than was
    // mapped reaches nothing past the mapping.
    const loader::rom *rom = kern->get_rom_info();
    mem::memory_system *memory = kern->get_memory_system();
    // The sum is formed in 64 bits because in 32 it could wrap: 0xF8000000 + 0x10000000 would
    // become 0x08000000 and slip under the limit.
    if (!rom || !memory || rom->header.uncompressed_size == 0 ||
        std::uint64_t{rom->header.rom_base} + rom->header.uncompressed_size > mem::address_space_size) {
        return 0;
    }
    const std::uint32_t rom_size = rom->header.uncompressed_size;
    const std::uint8_t *rom_host =
        memory->memory(-1).resolve_contiguous(rom->header.rom_base, rom_size, mem::permission_read);
    // The ROM has no uncommitted tail, so its size serves as both reserved and committed length. A
    // null rom_host fails the base test in bytes_in and gives 0.
    return bytes_in(address, rom_host, rom_size, rom_size, inside);
}

const std::uint8_t *fbs_server::bitmap_data_pointer(const std::uint8_t *record) const {
    auto *bitmap = reinterpret_cast<epoc::bitwise_bitmap *>(const_cast<std::uint8_t *>(record));
    return bitmap->data_pointer(*this);
}

// The record pointer serves purely as a look-up key and is not read through. The output is written
// only on success, so after false it still holds what the caller put there.
bool fbs_server::live_bitmap(const std::uint8_t *record, epoc::fbs_live_bitmap &out) {
    const std::lock_guard guard(server_mutex);
    const auto found = bitmap_ids_by_record.find(reinterpret_cast<const epoc::bitwise_bitmap *>(record));
    if (found == bitmap_ids_by_record.end()) {
        return false;
    }
    const auto *bmp = obj_container.get<fbsbitmap>(found->second);
    // An index entry can outlive its bitmap, or the bitmap may have moved to another record, so
    // the object found must still hold this very record, belong to this server and have data.
    if (!bmp || reinterpret_cast<const std::uint8_t *>(bmp->bitmap) != record || bmp->serv != this ||
        !bmp->layout.data) {
        return false;
    }
    out.id = bmp->id;
    out.layout = bmp->layout;
    return true;
}

bool fbs_server::with_bitmap_pixels(const std::uint8_t *record, const epoc::fbs_live_bitmap &expected,
    void (*use)(std::uint8_t *pixels, void *context), void *context) {
    // The compression worker swaps a bitmap's block under this lock.
    const std::lock_guard guard(server_mutex);
    // The qualified name picks the base implementation; a plain call would come back to this
    // override without end. The callback runs with server_mutex held, so it must not wait for a
    // thread that needs the lock.
    return fbs_bitmap_port::with_bitmap_pixels(record, expected, use, context);
}

std::span<const std::uint32_t, 256> fbs_server::default_palette() const {
    return std::span<const std::uint32_t, 256>(palette);
}

// Requires a record inside the shared chunk and a finished init, which sets the base. The
// difference fits 32 bits because the chunk never exceeds 0x600000 bytes.
std::uint32_t fbs_server::record_offset(const void *record) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(record) - shared_chunk_base);
}

epoc::ref_count_object *fbs_server::find_object_by_id(std::uint32_t id) {
    return obj_container.get(id);
}

epoc::ref_count_object *fbs_server::get_bitmap_from_guest_address(std::uint32_t address) {
    return get_rom_bitmap(address);
}

const std::uint8_t *fbs_server::bitmap_record(epoc::ref_count_object *object) {
    auto *bmp = dynamic_cast<fbsbitmap *>(object);
    return bmp ? reinterpret_cast<const std::uint8_t *>(bmp->final_clean()->bitmap) : nullptr;
}

// An object of another type, or null, comes back unchanged, whereas bitmap_record answers null for
// it.
epoc::ref_count_object *fbs_server::final_clean(epoc::ref_count_object *bitmap) {
    auto *bmp = dynamic_cast<fbsbitmap *>(bitmap);
    return bmp ? bmp->final_clean() : bitmap;
}

epoc::ref_count_object *fbs_server::create_bitmap(std::int32_t width, std::int32_t height, std::int32_t mode) {
    fbsbitmap_create_info info;
    info.width = width;
    info.height = height;
    info.display_mode = static_cast<std::uint32_t>(mode);
    // Both start true because bitmap_layout_flags leaves the display-mode flag untouched at levels
    // 0 and 1.
    bool current = true;
    bool dirty = true;
    bitmap_layout_flags(current, dirty);
    fbsbitmap *made = create_bitmap(info, true, current, dirty);
    if (made) {
        // The other overload returns a bitmap with count 0; this is the caller's reference, to be
        // released when it is done with the bitmap.
        made->retain();
    }
    return made;
}

epoc::fbs_bitmap_rows fbs_server::bitmap_rows(epoc::ref_count_object *object) {
    auto *bmp = dynamic_cast<fbsbitmap *>(object);
    if (!bmp || !bmp->final_clean()->bitmap) {
        return {};
    }
    // Everything is taken from the final clean bitmap rather than the object passed in, so row
    // pointer, size and display mode describe the same data.
    const epoc::fbs_bitmap_layout &layout = bmp->final_clean()->layout;
    epoc::fbs_bitmap_rows rows;
    rows.data = layout.rows();
    rows.width = static_cast<std::int32_t>(layout.width);
    rows.height = static_cast<std::int32_t>(layout.height);
    rows.byte_width = static_cast<std::int32_t>(layout.byte_width);
    rows.display_mode = layout.display_mode;
    return rows;
}

void fbs_server::do_state(kernel::state_archive &archive) {
    typical_server::do_state(archive);
    // The sessions' glyph caches are loaded by now: the lists naming them follow.
    std::vector<std::uint64_t> keys;
    typical_server::collect_snapshot_values(keys);
    std::vector<session_glyph_cache *> caches;
    for (const std::uint64_t key : keys) {
        auto *client = dynamic_cast<fbscli *>(find_session(key));
        // A key without an fbscli session still adds a null entry, which keeps the positions in
        // caches parallel to those in keys.
        caches.push_back(client ? client->glyph_cache.get() : nullptr);
    }
    glyph_caches.do_state(archive, caches);
    // The record index follows the bitmaps the container holds now.
    {
        const std::lock_guard guard(server_mutex);
        // The index is keyed by host addresses, which mean nothing in another run, so it is
        // rebuilt instead of archived. Bitmaps without a record or belonging to another server
        // stay out.
        bitmap_ids_by_record.clear();
        obj_container.for_each([this](epoc::ref_count_object &object) {
            auto *bmp = dynamic_cast<fbsbitmap *>(&object);
            if (bmp && bmp->serv == this && bmp->bitmap) {
                bitmap_ids_by_record.insert_or_assign(bmp->bitmap, bmp->id);
            }
        });
    }
    font_container.do_state(archive);
    archive.value(bitmap_cache);
    archive.value(rom_bitmaps);
    archive.raw(pixel_size_in_twips);
    archive.raw(default_glyph_bitmap_type);
    // Nothing marks a missing compressor or allocator in the archive, so a state has to be loaded
    // with the same compression setting and the same stage of initialisation it was saved with.
    if (compressor) {
        compressor->do_state(archive);
    }
    for (epoc::chunk_allocator *allocator : {shared_chunk_allocator.get(), large_chunk_allocator.get()}) {
        if (!allocator) {
            continue;
        }
        allocator->with_state([&archive](std::vector<common::block_allocator::block_info> &blocks, std::uint64_t &size) {
            archive.value(blocks);
            archive.raw(size);
        });
    }
}

} // namespace ulmaro
