#pragma once

// The font and bitmap server's list of every face it can serve. It owns the adapters of the font
// files it accepted and of the linked typefaces it built; entries and fonts point at them. The
// linked typefaces come first in `entries`, then the faces of font files in the order they were
// added. `typeface_supports` holds what the guest enumerates: one record per family (names
// compared ignoring case) and one per linked typeface.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/path.h"
#include "services/fbs/adapter/font_adapter.h"
#include "services/fbs/adapter/font_data.h"

namespace ulmaro {

struct font_store_entry {
    std::u16string face_name;
    std::uint64_t face_index = 0;
    epoc::adapter::font_file_adapter_base *font_adapter = nullptr;
    epoc::adapter::face_attrib_record face_attrib;
    // Set by a font made from the entry, not by the store.
    epoc::adapter::font_metrics size_metrics;
    std::uint32_t size_token = 0;
    std::uint8_t custom_font = 0;
};

// The guest's record of a typeface (request 5 hands a copy over).
struct typeface_support_record {
    static constexpr std::uint32_t name_capacity = 24;

    std::uint32_t name_header = 0; // length in bits 0-23, type 0 (constant buffer)
    char16_t name[name_capacity] = {};
    std::uint32_t flags = 0;
    std::int32_t num_heights = 0;
    std::int32_t min_height = 0; // pixels
    std::int32_t max_height = 0; // pixels
    std::int32_t scalable = 0;

    std::u16string typeface_name() const;
    // Longer names are cut at the field.
    void set_typeface_name(const std::u16string &text);
};
static_assert(sizeof(typeface_support_record) == 72);
static_assert(offsetof(typeface_support_record, flags) == 52);
static_assert(offsetof(typeface_support_record, num_heights) == 56);
static_assert(offsetof(typeface_support_record, scalable) == 68);

// Typeface flags.
inline constexpr std::uint32_t typeface_proportional = 1u << 0;
inline constexpr std::uint32_t typeface_serif = 1u << 1;
inline constexpr std::uint32_t typeface_symbol = 1u << 2;

// The typeface flags a face's style bits give.
std::uint32_t typeface_flags_from_style(std::uint32_t style);

class font_store {
public:
    // Builds an adapter of the kind over the file and adds its faces; false when the adapter
    // could not read the file (the store is then unchanged).
    bool add_font_file(const std::vector<std::uint8_t> &data, epoc::adapter::font_file_adapter_kind kind,
        bool custom);
    bool add_font_file(epoc::adapter::shared_font_data data, epoc::adapter::font_file_adapter_kind kind,
        bool custom);
    // The same for an adapter built already (null or not valid: false).
    bool add_font_adapter(std::unique_ptr<epoc::adapter::font_file_adapter_base> adapter, bool custom);
    // Registers a linked typeface of the named faces (full or family names, ignoring case),
    // taking the attributes of the canonical one; false when a component is unknown, the name
    // is taken or the list is empty. A component that is itself a linked typeface gives its own
    // components, each face once, so no question to a linked typeface walks through another;
    // false too past the limits below.
    bool add_linked_typeface(const std::u16string &name, const std::vector<std::u16string> &typefaces,
        std::uint64_t canonical_index);
    // What link files may make: linked typefaces, and distinct faces in one of them.
    static constexpr std::uint64_t linked_typefaces_max = 1024;
    static constexpr std::size_t linked_components_max = 32;
    // Joins every custom face as a fallback to each face that is not custom and whose bitmap
    // type it can serve.
    void link_custom_fonts();

    // The first entry whose adapter has a font bitmap of the UID, with its metrics and token.
    struct uid_match {
        const font_store_entry *entry = nullptr;
        epoc::adapter::font_metrics metrics;
        std::uint32_t size_token = 0;
    };
    std::optional<uid_match> find_font_by_uid(std::uint32_t uid) const;
    // Null for an index that is negative or past the records.
    const typeface_support_record *get_typeface_support(std::int32_t index) const;

    // The font files read by guest path (their keys), so that a file is read and given an
    // adapter once however often it is added; the files that request 8 made the store keep; and
    // the bytes of every font file the store took, mapped or in memory (the font folders, the
    // custom fonts and request 8 together). Both are bounded, so that neither a guest adding file
    // after file nor a folder of huge files grows the host without end: past them request 8
    // answers -4 and the start-up skips the file. Mapped files live in the host's page cache, so
    // the bytes are counted generously: several of the largest CJK faces fit.
    bool holds_font_file(const common::guest_path &path) const { return font_files.contains(path.key()); }
    void note_font_file(const common::guest_path &path) { font_files.insert(path.key()); }
    std::unordered_set<std::u16string> font_files;
    std::uint64_t requested_font_files = 0;
    std::uint64_t font_bytes = 0;
    static constexpr std::uint64_t requested_font_files_max = 256;
    static constexpr std::uint64_t font_bytes_max = 256ull << 20;
    // What the byte budget has left.
    std::uint64_t font_bytes_left() const { return font_bytes < font_bytes_max ? font_bytes_max - font_bytes : 0; }

    std::vector<font_store_entry> entries;
    std::vector<std::unique_ptr<epoc::adapter::font_file_adapter_base>> adapters;
    std::vector<typeface_support_record> typeface_supports;
    std::uint64_t linked_count = 0;

    // The design height each face's adapter answers for a requested pixel height (2 to 256),
    // by entry position: the nearest-font scoring asks it of every face on every request.
    // A slot whose adapter or face index no longer matches its entry is started again.
    struct height_cache {
        static constexpr std::size_t heights = 257;
        epoc::adapter::font_file_adapter_base *adapter = nullptr;
        std::uint64_t face = 0;
        static constexpr std::int32_t unknown = 0x7FFFFFFF;
        static constexpr std::int32_t no_metrics = 0x7FFFFFFE;
        height_cache() { design.fill(unknown); }
        std::array<std::int32_t, heights> design;
    };
    std::vector<height_cache> design_heights;

private:
    typeface_support_record *find_typeface_support(const std::u16string &family);
    // The first entry (in entries order) of the full name, else, with `family_too`, of the
    // family name, both compared ignoring case; null when none has it.
    font_store_entry *find_entry_by_name(const std::u16string &name, bool family_too);

    // Indexes of the names, keyed by the names through towlower unless said otherwise: the
    // first linked typeface of a name by its position, the first face of a font file of a full
    // name and of a family name by its position among the faces of files (after the linked
    // typefaces), every entry's full name as written, and the first typeface support record of
    // a name.
    std::unordered_map<std::u16string, std::size_t> linked_names_;
    std::unordered_map<std::u16string, std::size_t> file_full_names_;
    std::unordered_map<std::u16string, std::size_t> file_families_;
    std::unordered_set<std::u16string> exact_full_names_;
    std::unordered_map<std::u16string, std::size_t> support_names_;
};

} // namespace ulmaro
