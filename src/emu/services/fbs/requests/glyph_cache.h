#pragma once

// Per-session glyph caches in the shared chunk. The guest's font code looks glyphs up there
// without a request per character: offset-mode sessions through one list of 256 session keys
// and offsets, absolute-mode sessions through a chain of nodes linked by guest address. Each
// cache is a hash table of 512 slots naming glyph entries (a header, then the bitmap bytes).
//
// The chunk is writable by every guest, so the server never reads it back to decide what to
// follow or free: every block it allocated is held in a host record (session_glyph_cache,
// slot_array), and the guest's records are written from them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ulmaro {

class fbs_server;

namespace kernel {
class state_archive;
}

inline constexpr std::uint32_t glyph_cache_slot_count = 512;
inline constexpr std::uint32_t glyph_cache_list_places = 256;
inline constexpr std::uint32_t offset_cache_record_size = 24;
inline constexpr std::uint32_t absolute_cache_record_size = 16;
inline constexpr std::uint32_t offset_entry_header = 37;
inline constexpr std::uint32_t absolute_entry_header_eka2 = 45;
inline constexpr std::uint32_t absolute_entry_header_eka1 = 41;
// An entry holds at most epoc::adapter::glyph_bitmap_max_pixels coverage bytes: a larger glyph
// is refused before it is rendered. Glyphs of a font whose design height, line height and
// widest advance are all within the ordinary size, in pixels, are not measured first: the
// adapter's own check of the glyph's outline bounds them.
inline constexpr std::int16_t glyph_entry_ordinary_font_size = 512;

// A cache's slots: the guest's 8-byte header (storage reference and count) and storage, with
// the host's own copy of what each slot holds.
class slot_array {
public:
    // The header lies inside a cache record; references are offsets from it in offset mode and
    // guest addresses in absolute mode. False when the storage cannot be allocated.
    bool create(fbs_server &server, std::uint8_t *header, std::uint32_t count, bool absolute);
    std::uint8_t *storage() const { return storage_; }
    std::uint32_t count() const { return static_cast<std::uint32_t>(entries_.size()); }
    // Null for an empty slot or an index out of range.
    std::uint8_t *get(std::uint32_t index) const;
    // Nothing for an index out of range or without storage. A new entry is the slot's most
    // recently made one.
    void set(std::uint32_t index, std::uint8_t *entry);
    bool is_empty(std::uint32_t index) const;
    // The slot of the least recently made entry; none when every slot is empty. The order is the
    // server's own, not what the guest may have written into the entries.
    std::optional<std::uint32_t> oldest() const;
    // Frees every entry and the storage.
    void release(fbs_server &server);
    void do_state(kernel::state_archive &archive);

private:
    fbs_server *server_ = nullptr;
    std::uint8_t *header_ = nullptr;
    std::uint8_t *storage_ = nullptr;
    std::vector<std::uint8_t *> entries_;
    // When each slot's entry was made (0 for an empty slot), and the next such number.
    std::vector<std::uint64_t> made_;
    std::uint64_t next_made_ = 1;
    bool absolute_ = false;
};

// One session's cache, held by the session.
struct session_glyph_cache {
    std::uint32_t key = 0;
    bool absolute = false;
    std::uint8_t *record = nullptr;
    // Absolute mode: the node naming the record.
    std::uint8_t *node = nullptr;
    // Offset mode: the list place, or -1 when the cache is not listed.
    std::int32_t place = -1;
    std::uint32_t counter = 0;
    slot_array slots;

    // The slot a new entry for the code goes into, emptied first (the entry it held is freed, so
    // that its room serves the new one). Offset mode: the code's hash slot. Absolute mode: the
    // hash slot, else the first empty one, else the one whose entry holds the smallest last-access
    // value at `access_offset`.
    std::uint32_t free_slot_for(fbs_server &server, std::uint32_t code);
    std::uint32_t free_lru_slot_for(fbs_server &server, std::uint32_t code, std::uint32_t access_offset);
    // Frees the least recently made entry to make room in a full heap; false when there is none.
    bool evict_oldest(fbs_server &server);
    void delete_entries(fbs_server &server);
    void do_state(kernel::state_archive &archive);
};

// A session's cache in a snapshot: whether there is one, and what it holds. The shared chunk
// and its allocator come back with the snapshot, so loading only takes the host records back:
// a cache made after the capture goes without freeing anything, one gone since is made again.
void glyph_cache_state(kernel::state_archive &archive, std::unique_ptr<session_glyph_cache> &held);

// The server's side of both lists: the offset-mode list's places and the absolute-mode chain.
class glyph_cache_list {
public:
    // The session's offset-mode cache; made (listed when a place is free and the key is not 0)
    // when `create` is set and the session has none. Null when it cannot be made.
    session_glyph_cache *find_cache(fbs_server &server, std::unique_ptr<session_glyph_cache> &held,
        std::uint32_t key, bool create);
    // The session's absolute-mode cache, linked at the end of the chain when new.
    session_glyph_cache *find_absolute_glyph_cache(fbs_server &server, std::unique_ptr<session_glyph_cache> &held,
        std::uint32_t key);
    // Frees the cache and everything it holds and takes it out of its list.
    void remove_cache(fbs_server &server, std::unique_ptr<session_glyph_cache> &held);

    std::uint32_t listed_count() const;

    // The lists in a snapshot, once the sessions' caches are loaded: `caches` holds each
    // session's cache (or null) in the order the snapshot visits the sessions. The chain is
    // kept as positions in it; the offset-mode places are taken from the caches' own.
    void do_state(kernel::state_archive &archive, const std::vector<session_glyph_cache *> &caches);

private:
    std::array<session_glyph_cache *, glyph_cache_list_places> places_{};
    std::vector<session_glyph_cache *> chain_;
};

} // namespace ulmaro
