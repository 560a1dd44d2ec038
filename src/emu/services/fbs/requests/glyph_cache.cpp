/*
 * Renders glyphs for guest sessions and keeps them in the shared heap, where the guest can read
 * them. fbscli::rasterize gets its session's cache from glyph_cache_list, frees a slot, fills a
 * heap entry and publishes it through a slot_array. Two layouts exist: in one, references are
 * distances and caches are listed in a table; in the other, they are guest addresses and caches
 * hang on a chain. The guest's words mirror host pointers, and the host pointers decide what is
 * freed, so both have to change together.
 */
#include "services/fbs/requests/glyph_cache.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/kernel_obj.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/font.h"

namespace ulmaro {

namespace {

// Eviction starts from this last-access value and takes only strictly smaller ones.
constexpr std::int32_t lru_start = 99999999;

void put32(std::uint8_t *at, std::uint32_t value) {
    std::memcpy(at, &value, 4);
}

std::int32_t get32(const std::uint8_t *at) {
    std::int32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

std::uint32_t guest_of(const fbs_server &server, const void *host) {
    return server.shared_chunk->base(nullptr) + server.record_offset(host);
}

// The top bit is dropped before the remainder: with a count of 256, 0x141 and 0x80000141 both give
// slot 0x41. The count must not be 0.
std::uint32_t hash_slot(std::uint32_t code, std::uint32_t count) {
    return (code & 0x7FFFFFFFu) % count;
}

} // namespace

// The header is two words inside the cache record: the reference to the slot storage, as a guest
// address or a distance from the header itself, and the slot count. On failure both words are 0
// and no storage is held.
bool slot_array::create(fbs_server &server, std::uint8_t *header, std::uint32_t count, bool absolute) {
    server_ = &server;
    header_ = header;
    absolute_ = absolute;
    storage_ = server.allocate_general_data(static_cast<std::uint64_t>(count) * 4);
    if (!storage_) {
        put32(header_, 0);
        put32(header_ + 4, 0);
        return false;
    }
    std::memset(storage_, 0, static_cast<std::size_t>(count) * 4);
    entries_.assign(count, nullptr);
    made_.assign(count, 0);
    put32(header_, absolute ? guest_of(server, storage_) : static_cast<std::uint32_t>(storage_ - header_));
    put32(header_ + 4, count);
    return true;
}

std::uint8_t *slot_array::get(std::uint32_t index) const {
    return index < entries_.size() ? entries_[index] : nullptr;
}

// Updates the host pointer, the age and the guest's word together. It does not free the entry that
// was there, so a caller empties the slot first. A relative word counts from the header: header at
// 0x1010 and entry at 0x1400 give 0x3F0.
void slot_array::set(std::uint32_t index, std::uint8_t *entry) {
    if (!storage_ || index >= entries_.size()) {
        return;
    }
    entries_[index] = entry;
    made_[index] = entry ? next_made_++ : 0;
    std::uint32_t reference = 0;
    if (entry) {
        reference = absolute_ ? guest_of(*server_, entry) : static_cast<std::uint32_t>(entry - header_);
    }
    put32(storage_ + static_cast<std::size_t>(index) * 4, reference);
}

bool slot_array::is_empty(std::uint32_t index) const {
    if (index >= entries_.size()) {
        return true;
    }
    return storage_ && entries_[index] == nullptr;
}

// Goes by the order in which entries were stored, not by their last use, and gives nullopt when no
// slot is filled.
std::optional<std::uint32_t> slot_array::oldest() const {
    std::optional<std::uint32_t> found;
    for (std::uint32_t i = 0; i < made_.size(); i++) {
        if (made_[i] != 0 && (!found || made_[i] < made_[*found])) {
            found = i;
        }
    }
    return found;
}

// Leaves the header words as they are, so the cache must already be out of the guest's reach, as
// remove_cache sees to. A second call finds nothing to free.
void slot_array::release(fbs_server &server) {
    for (std::uint8_t *&entry : entries_) {
        if (entry) {
            server.free_general_data(entry);
            entry = nullptr;
        }
    }
    if (storage_) {
        server.free_general_data(storage_);
        storage_ = nullptr;
    }
    entries_.clear();
    made_.clear();
}

void slot_array::do_state(kernel::state_archive &archive) {
    archive.raw(server_);
    archive.raw(header_);
    archive.raw(storage_);
    archive.value(entries_);
    archive.value(made_);
    archive.raw(next_made_);
    archive.raw(absolute_);
}

void session_glyph_cache::do_state(kernel::state_archive &archive) {
    archive.raw(key);
    archive.raw(absolute);
    archive.raw(record);
    archive.raw(node);
    archive.raw(place);
    archive.raw(counter);
    slots.do_state(archive);
}

void glyph_cache_state(kernel::state_archive &archive, std::unique_ptr<session_glyph_cache> &held) {
    bool present = held != nullptr;
    archive.raw(present);
    if (archive.loading && present && !held) {
        held = std::make_unique<session_glyph_cache>();
    }
    // The same fields whether there is a cache or not: a snapshot's layout does not depend on
    // what the sessions did.
    session_glyph_cache blank;
    (held ? *held : blank).do_state(archive);
    if (archive.loading && !present) {
        held.reset();
    }
}

namespace {

// Empties the slot: its reference goes first, so that the guest never finds a freed entry.
void free_entry(fbs_server &server, slot_array &slots, std::uint32_t slot) {
    if (std::uint8_t *old = slots.get(slot)) {
        slots.set(slot, nullptr);
        server.free_general_data(old);
    }
}

} // namespace

// A code has one slot here, with no search for another: with 256 slots, 0x41 and 0x141 displace
// each other even if the rest are empty.
std::uint32_t session_glyph_cache::free_slot_for(fbs_server &server, std::uint32_t code) {
    const std::uint32_t slot = hash_slot(code, slots.count());
    free_entry(server, slots, slot);
    return slot;
}

// Takes the code's hash slot when it is empty, else the first empty slot, else the one with the
// lowest access value. In a full array, access values 7, 3, 9, 3 give slot 1, as a tie stays with
// the lower index. If no value lies below lru_start, the hash slot is emptied.
std::uint32_t session_glyph_cache::free_lru_slot_for(fbs_server &server, std::uint32_t code,
    std::uint32_t access_offset) {
    std::uint32_t slot = hash_slot(code, slots.count());
    if (!slots.is_empty(slot)) {
        std::int32_t lowest = lru_start;
        std::uint32_t remembered = slot;
        bool found_empty = false;
        for (std::uint32_t i = 0; i < slots.count(); i++) {
            std::uint8_t *held = slots.get(i);
            if (!held) {
                slot = i;
                found_empty = true;
                break;
            }
            // The value the entry holds now: the guest's own writes take part.
            const std::int32_t access = get32(held + access_offset);
            if (access < lowest) {
                lowest = access;
                remembered = i;
            }
        }
        if (!found_empty) {
            slot = remembered;
        }
    }
    free_entry(server, slots, slot);
    return slot;
}

// A true answer has emptied one slot, which bounds the retry loop in rasterize; false means the
// session has nothing more to give.
bool session_glyph_cache::evict_oldest(fbs_server &server) {
    const std::optional<std::uint32_t> slot = slots.oldest();
    if (!slot) {
        return false;
    }
    free_entry(server, slots, *slot);
    return true;
}

// Empties the slots but keeps the record, the slot storage and the listing, so the cache can be
// filled again.
void session_glyph_cache::delete_entries(fbs_server &server) {
    for (std::uint32_t i = 0; i < slots.count(); i++) {
        if (std::uint8_t *held = slots.get(i)) {
            server.free_general_data(held);
            slots.set(i, nullptr);
        }
    }
}

// Gives the session's cache with relative references, making it at the first request that allows
// it. The record holds the key at byte 0 and the slot header at byte 16. If no place in the list
// is free, the cache is still made and held, just not listed.
session_glyph_cache *glyph_cache_list::find_cache(fbs_server &server, std::unique_ptr<session_glyph_cache> &held,
    std::uint32_t key, bool create) {
    if (held || !create) {
        return held.get();
    }
    if (!server.session_cache_list) {
        return nullptr;
    }
    const std::lock_guard guard(server.server_mutex);
    auto cache = std::make_unique<session_glyph_cache>();
    cache->key = key;
    cache->record = server.allocate_general_data(offset_cache_record_size);
    if (!cache->record) {
        return nullptr;
    }
    std::memset(cache->record, 0, offset_cache_record_size);
    put32(cache->record, key);
    if (!cache->slots.create(server, cache->record + 16, glyph_cache_slot_count, false)) {
        server.free_general_data(cache->record);
        return nullptr;
    }
    // Key 0 marks a free place, so a session without a key cannot be listed.
    if (key != 0) {
        for (std::uint32_t place = 0; place < glyph_cache_list_places; place++) {
            if (!places_[place]) {
                places_[place] = cache.get();
                cache->place = static_cast<std::int32_t>(place);
                // The list is a table of keys, with a table of record offsets from byte 1024 on:
                // place 3 has its key at byte 12 and its offset, counted from the list's start, at
                // byte 1036.
                put32(server.session_cache_list + place * 4, key);
                put32(server.session_cache_list + 1024 + place * 4,
                    static_cast<std::uint32_t>(cache->record - server.session_cache_list));
                break;
            }
        }
    }
    held = std::move(cache);
    return held.get();
}

// Gives the session's cache with guest addresses. The record holds the key at byte 0, the slot
// header at byte 4 and the access counter at byte 12; an 8-byte node holds the next node's address
// and the record's address.
session_glyph_cache *glyph_cache_list::find_absolute_glyph_cache(fbs_server &server,
    std::unique_ptr<session_glyph_cache> &held, std::uint32_t key) {
    if (held) {
        return held.get();
    }
    if (!server.session_cache_link) {
        return nullptr;
    }
    const std::lock_guard guard(server.server_mutex);
    auto cache = std::make_unique<session_glyph_cache>();
    cache->key = key;
    cache->absolute = true;
    cache->node = server.allocate_general_data(8);
    cache->record = cache->node ? server.allocate_general_data(absolute_cache_record_size) : nullptr;
    if (!cache->record || !cache->slots.create(server, cache->record + 4, glyph_cache_slot_count, true)) {
        if (cache->record) {
            server.free_general_data(cache->record);
        }
        if (cache->node) {
            server.free_general_data(cache->node);
        }
        return nullptr;
    }
    put32(cache->record, key);
    put32(cache->record + 12, 0);
    put32(cache->node, 0);
    put32(cache->node + 4, guest_of(server, cache->record));
    // The node is linked last, once it and its record are filled, so a guest walking the chain
    // meets no unfinished one. The first link is the server's own word, later ones the first word
    // of the node before.
    std::uint8_t *last = chain_.empty() ? server.session_cache_link : chain_.back()->node;
    put32(last, guest_of(server, cache->node));
    chain_.push_back(cache.get());
    held = std::move(cache);
    return held.get();
}

// Takes the cache off the guest's chain or table before freeing its memory; the other order would
// leave the guest a reference to freed blocks.
void glyph_cache_list::remove_cache(fbs_server &server, std::unique_ptr<session_glyph_cache> &held) {
    if (!held) {
        return;
    }
    const std::lock_guard guard(server.server_mutex);
    session_glyph_cache *cache = held.get();
    if (cache->absolute) {
        const auto at = std::find(chain_.begin(), chain_.end(), cache);
        if (at != chain_.end()) {
            const std::size_t index = static_cast<std::size_t>(at - chain_.begin());
            std::uint8_t *previous = index == 0 ? server.session_cache_link : chain_[index - 1]->node;
            // In a chain A, B, C, removing B writes the address of C's node into A's node, and
            // removing C writes 0 into B's node as the new end.
            const std::uint32_t next = index + 1 < chain_.size() ? guest_of(server, chain_[index + 1]->node) : 0;
            put32(previous, next);
            chain_.erase(at);
        }
    } else if (cache->place >= 0) {
        places_[static_cast<std::size_t>(cache->place)] = nullptr;
        // A cleared place keeps its offset.
        put32(server.session_cache_list + static_cast<std::uint32_t>(cache->place) * 4, 0);
    }
    cache->slots.release(server);
    server.free_general_data(cache->record);
    if (cache->node) {
        server.free_general_data(cache->node);
    }
    held.reset();
}

// The caller has to pass the caches in the same order when saving and loading, and to load the
// caches themselves first, as the table is rebuilt from their place fields. The chain is stored as
// positions in that list: caches[2] followed by caches[0] becomes 2, 0.
void glyph_cache_list::do_state(kernel::state_archive &archive, const std::vector<session_glyph_cache *> &caches) {
    std::vector<std::size_t> chain_positions;
    if (!archive.loading) {
        for (session_glyph_cache *cache : chain_) {
            const auto at = std::find(caches.begin(), caches.end(), cache);
            if (at != caches.end()) {
                chain_positions.push_back(static_cast<std::size_t>(at - caches.begin()));
            }
        }
    }
    archive.value(chain_positions);
    if (!archive.loading) {
        return;
    }
    chain_.clear();
    for (const std::size_t position : chain_positions) {
        if (position < caches.size() && caches[position]) {
            chain_.push_back(caches[position]);
        }
    }
    places_.fill(nullptr);
    for (session_glyph_cache *cache : caches) {
        if (cache && !cache->absolute && cache->place >= 0 &&
            static_cast<std::uint32_t>(cache->place) < glyph_cache_list_places) {
            places_[static_cast<std::size_t>(cache->place)] = cache;
        }
    }
}

std::uint32_t glyph_cache_list::listed_count() const {
    return static_cast<std::uint32_t>(std::count_if(places_.begin(), places_.end(), [](auto *c) { return c; }));
}

// Completes the request with 0 for a glyph the font lacks, an error, 1 with relative references,
// the entry's address with eka2, or otherwise the address of the session's glyph record.
void fbscli::rasterize(service::ipc_context *ctx) {
    fbsfont *font = get_font_argument(ctx);
    const std::optional<std::uint32_t> code_arg = ctx->get_argument_value<std::uint32_t>(1);
    if (!font || !code_arg || !font->font_adapter || !font->owner_server) {
        ctx->complete(epoc::error_argument);
        return;
    }
    fbs_server &serv = *server();
    const std::uint32_t code = *code_arg;
    // A font past an ordinary size (one asked for at a huge maximum height) has its glyph
    // measured before it is rendered, and one no entry may hold is refused without the work
    // and memory of rendering it; so is a glyph the adapter declined to render for its size.
    const auto too_large = [](std::int64_t w, std::int64_t h) {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)) * static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)) >
            epoc::adapter::glyph_bitmap_max_pixels;
    };
    const auto refuse = [&](std::int32_t w, std::int32_t h) {
        if (!font->font_adapter->does_glyph_exist(font->face_index_value, code, font->size_token)) {
            ctx->complete(0);
            return;
        }
        LOG_WARN(service_fbs, "Glyph 0x{:X} of {} x {} pixels is too large for a glyph entry", code, w, h);
        ctx->complete(epoc::error_no_memory);
    };
    const epoc::adapter::font_metrics &sizes = font->size_metrics;
    // A size of 0 or less counts as not ordinary, so such a font has its glyph measured too.
    const auto ordinary = [](std::int16_t pixels) { return pixels > 0 && pixels <= glyph_entry_ordinary_font_size; };
    const bool large = !ordinary(sizes.design_height) || !ordinary(sizes.max_height) || !ordinary(sizes.max_width);
    epoc::adapter::atlas_glyph_size measured;
    if (large && font->font_adapter->measure_glyph_atlas(font->face_index_value, &code, 1, font->size_token, &measured) &&
        too_large(measured.width, measured.height)) {
        refuse(measured.width, measured.height);
        return;
    }
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t byte_count = 0;
    std::uint16_t type = 0;
    epoc::adapter::glyph_metrics metrics;
    std::uint8_t *bitmap = font->font_adapter->get_glyph_bitmap(font->face_index_value, code, font->size_token,
        width, height, byte_count, &type, metrics);
    // A missing bitmap has three readings: too large and absent glyphs are refused here, while an
    // existing glyph without a bitmap goes on to an entry with zeroed pixels.
    if (!bitmap && (too_large(width, height) ||
                       !font->font_adapter->does_glyph_exist(font->face_index_value, code, font->size_token))) {
        refuse(width, height);
        return;
    }
    const auto n = static_cast<std::uint32_t>(std::max(byte_count, 0));
    metrics.bitmap_type = type;
    metrics.reserved = 0;
    const bool absolute = use_absolute_addresses();
    const bool eka2 = serv.get_kernel()->get_epoc_version() > epoc81a;
    const std::uint32_t header = !absolute ? offset_entry_header
        : (eka2 ? absolute_entry_header_eka2 : absolute_entry_header_eka1);

    // Entries with guest addresses differ after byte 28: with eka2 the metrics address is at 32,
    // the font at 36 and the access value at 40; without it the font is at 32 and the access value
    // at 36.
    const std::uint32_t access_offset = eka2 ? 40 : 36;

    session_glyph_cache *cache = absolute
        ? serv.glyph_caches.find_absolute_glyph_cache(serv, glyph_cache, connection_id)
        : serv.glyph_caches.find_cache(serv, glyph_cache, connection_id, true);
    std::uint8_t *entry = nullptr;
    std::uint32_t slot = 0;
    if (cache) {
        // The entry the new one replaces goes first; when the heap still has no room, the
        // session's least recently made entries go, one at a time, until it has.
        slot = absolute ? cache->free_lru_slot_for(serv, code, access_offset) : cache->free_slot_for(serv, code);
        // The chosen slot is empty by now and evictions only empty more, so the entry can still be
        // stored in it.
        entry = serv.allocate_general_data(header + n);
        while (!entry && cache->evict_oldest(serv)) {
            entry = serv.allocate_general_data(header + n);
        }
    }
    // A session that got no cache ends here too. The bitmap goes back to its adapter on this path
    // as on the normal one.
    if (!entry) {
        if (bitmap) {
            font->font_adapter->free_glyph_bitmap(bitmap);
        }
        LOG_WARN(service_fbs, "No room in the shared heap for a glyph entry");
        ctx->complete(epoc::error_no_memory);
        return;
    }
    std::memset(entry, 0, header);
    put32(entry, code);
    put32(entry + 4, slot);
    std::memcpy(entry + 8, &metrics, sizeof(metrics));
    if (bitmap) {
        std::memcpy(entry + header, bitmap, n);
        font->font_adapter->free_glyph_bitmap(bitmap);
    } else {
        std::memset(entry + header, 0, n);
    }
    const std::uint32_t entry_address = guest_of(serv, entry);

    if (!absolute) {
        put32(entry + 28, offset_entry_header);
        // The distance may wrap: an entry at 0x5000 and a font at 0x4F00 give 0xFFFFFF00, and
        // adding the entry's address in 32 bits gives 0x4F00 again.
        put32(entry + 32, font->open_font_address - entry_address);
        // Stored after its fields and pixels are written, so the guest finds a finished entry.
        cache->slots.set(slot, entry);
        if (ctx->get_argument_value<std::uint32_t>(2).value_or(0) != 0) {
            const std::uint32_t places[2] = {serv.record_offset(entry + 8), serv.record_offset(entry + header)};
            ctx->answer(2, places);
        }
        ctx->complete(1);
        return;
    }
    put32(entry + 28, entry_address + header);
    put32(entry + (eka2 ? 36 : 32), font->open_font_address);
    cache->slots.set(slot, entry);
    // With the counter at 5 the entry gets 5 and the record 6, so newer entries hold higher values
    // and free_lru_slot_for takes the lowest first.
    put32(entry + access_offset, cache->counter);
    cache->counter++;
    put32(cache->record + 12, cache->counter);
    if (eka2) {
        put32(entry + 32, entry_address + 8);
        ctx->complete(static_cast<std::int32_t>(entry_address));
        return;
    }
    // The session has one such record, so the next glyph it asks for overwrites this answer.
    if (glyph_record) {
        put32(glyph_record, code);
        put32(glyph_record + 28, entry_address + header);
        put32(glyph_record + 32, entry_address + 8);
    }
    ctx->complete(static_cast<std::int32_t>(glyph_record_address));
}

} // namespace ulmaro
