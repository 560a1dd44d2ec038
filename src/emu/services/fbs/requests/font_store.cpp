/*
 * Registers the faces of font files and linked typefaces and finds them by name through maps keyed
 * by the lowercased name. Positions of file faces are stored relative to linked_count, so they
 * stay right when another linked typeface is inserted at the front of entries. Entries hold bare
 * pointers to adapters, and no code here removes an adapter, because linked typefaces built later
 * may use it as a component. link_custom_fonts joins the custom faces registered by then, so it
 * has to run after they are added.
 */
#include "services/fbs/requests/font_store.h"

#include <algorithm>

#include "common/strings.h"
#include "services/fbs/adapter/linked_font_adapter.h"

namespace ulmaro {

using namespace epoc::adapter;

// The length is the low 24 bits of the header, cut to the field's capacity, so a header claiming
// more cannot make the copy read past name.
std::u16string typeface_support_record::typeface_name() const {
    return std::u16string(name, std::min<std::uint32_t>(name_header & 0xFFFFFF, name_capacity));
}

// Keeps the header's top 8 bits and replaces the length: a 30-unit text stores its first 24 units
// and length 24, with no terminator after them.
void typeface_support_record::set_typeface_name(const std::u16string &text) {
    const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), name_capacity));
    std::fill(std::begin(name), std::end(name), u'\0');
    std::copy_n(text.data(), length, name);
    name_header = (name_header & ~0xFFFFFFu) | length;
}

// Proportional is the one flag given by an absent bit: style 0 yields typeface_proportional (1),
// serif alone yields 3, and serif with mono width yields 2.
std::uint32_t typeface_flags_from_style(std::uint32_t style) {
    std::uint32_t flags = 0;
    if (style & style_serif) {
        flags |= typeface_serif;
    }
    if (!(style & style_mono_width)) {
        flags |= typeface_proportional;
    }
    if (style & style_symbol) {
        flags |= typeface_symbol;
    }
    return flags;
}

namespace {

std::u16string folded(const std::u16string &name) {
    return common::lowercase_ucs2_string(name);
}

} // namespace

typeface_support_record *font_store::find_typeface_support(const std::u16string &family) {
    const auto found = support_names_.find(folded(family));
    return found == support_names_.end() ? nullptr : &typeface_supports[found->second];
}

// Full names of file faces are tried before families, so a full name wins over a family of the
// same spelling. The pointer is good until entries grows.
font_store_entry *font_store::find_entry_by_name(const std::u16string &name, bool family_too) {
    const std::u16string key = folded(name);
    // Linked typefaces come first in entries, and their family name is their full name.
    if (const auto linked = linked_names_.find(key); linked != linked_names_.end()) {
        return &entries[linked->second];
    }
    for (const auto *index : {&file_full_names_, &file_families_}) {
        if (index == &file_families_ && !family_too) {
            break;
        }
        if (const auto found = index->find(key); found != index->end()) {
            // The stored position leaves out the linked typefaces: with linked_count 2, a stored 3
            // is entries[5].
            return &entries[static_cast<std::size_t>(linked_count) + found->second];
        }
    }
    return nullptr;
}

bool font_store::add_font_file(const std::vector<std::uint8_t> &data, font_file_adapter_kind kind, bool custom) {
    return add_font_adapter(make_font_file_adapter(kind, data), custom);
}

bool font_store::add_font_file(epoc::adapter::shared_font_data data, font_file_adapter_kind kind, bool custom) {
    return add_font_adapter(make_font_file_adapter(kind, std::move(data)), custom);
}

// Takes over a valid adapter even when it gives no new entry: a face with a known full name is
// left out of entries but still counts in its family's typeface record. A face whose attributes
// cannot be read is passed over without failing the file.
bool font_store::add_font_adapter(std::unique_ptr<font_file_adapter_base> adapter, bool custom) {
    if (!adapter || !adapter->is_valid()) {
        return false;
    }
    for (std::uint64_t i = 0; i < adapter->face_count(); i++) {
        face_attrib_record attrib;
        if (!adapter->get_face_attrib(i, attrib)) {
            continue;
        }
        const std::u16string full = attrib.full_name.text();
        const std::u16string family = attrib.family_name.text();
        // Names are compared here as written, so Sans and SANS both become entries, while the
        // lowercased maps keep the first of them, since emplace does not replace a key.
        if (exact_full_names_.insert(full).second) {
            const std::size_t ordinal = entries.size() - static_cast<std::size_t>(linked_count);
            file_full_names_.emplace(folded(full), ordinal);
            file_families_.emplace(folded(family), ordinal);
            font_store_entry entry;
            entry.face_name = family;
            entry.face_index = i;
            entry.font_adapter = adapter.get();
            entry.face_attrib = attrib;
            // link_custom_fonts tells by this mark which faces are fallbacks and which receive
            // them.
            entry.custom_font = custom ? 1 : 0;
            entries.push_back(std::move(entry));
        }
        const std::uint32_t flags = typeface_flags_from_style(attrib.style);
        if (typeface_support_record *record = find_typeface_support(family)) {
            record->scalable = adapter->vectorizable() ? 1 : 0;
            record->num_heights++;
            record->min_height = std::min(record->min_height, attrib.min_size);
            record->max_height = std::max(record->max_height, 0);
            record->flags |= flags;
        } else {
            typeface_support_record added;
            added.set_typeface_name(family);
            added.flags = flags;
            added.num_heights = 1;
            added.min_height = attrib.min_size;
            added.max_height = 0;
            added.scalable = adapter->vectorizable() ? 1 : 0;
            support_names_.emplace(folded(added.typeface_name()), typeface_supports.size());
            typeface_supports.push_back(added);
        }
    }
    adapters.push_back(std::move(adapter));
    return true;
}

// The checks and the gathering of components change nothing in the store, so a false answer leaves
// it as it was; the writes start with the insertion into entries.
bool font_store::add_linked_typeface(const std::u16string &name, const std::vector<std::u16string> &typefaces,
    std::uint64_t canonical_index) {
    if (typefaces.empty() || canonical_index >= typefaces.size() || linked_count >= linked_typefaces_max) {
        return false;
    }
    if (find_entry_by_name(name, false)) {
        return false;
    }
    std::vector<linked_font_component> components;
    std::uint64_t primary = 0;
    std::uint32_t coverage[4] = {};
    const font_store_entry *canonical = nullptr;
    for (std::size_t j = 0; j < typefaces.size(); j++) {
        const font_store_entry *found = find_entry_by_name(typefaces[j], true);
        if (!found) {
            return false;
        }
        // A linked typeface stands for its components, which are never linked typefaces
        // themselves: every linked typeface is resolved to its faces once, here.
        std::vector<linked_font_component> faces{{found->font_adapter, found->face_index}};
        std::uint64_t face_primary = 0;
        if (const auto *linked = dynamic_cast<const linked_font_file_adapter *>(found->font_adapter)) {
            faces = linked->components();
            face_primary = linked->primary_index();
        }
        // Example: for {A, L, B} with canonical_index 1, where L is a linked typeface of A and C
        // with primary 1, the components become A, C, B. L's A is found again at position 0, and
        // its C, where k is 1, sets primary to 1.
        for (std::size_t k = 0; k < faces.size(); k++) {
            // A face met again adds nothing: the first one already answers for every character.
            const auto same = std::find_if(components.begin(), components.end(), [&](const linked_font_component &c) {
                return c.adapter == faces[k].adapter && c.face_index == faces[k].face_index;
            });
            const std::size_t position = static_cast<std::size_t>(same - components.begin());
            if (same == components.end()) {
                if (components.size() >= linked_components_max) {
                    return false;
                }
                components.push_back(faces[k]);
            }
            if (j == canonical_index && k == face_primary) {
                primary = position;
            }
        }
        for (int w = 0; w < 4; w++) {
            coverage[w] |= found->face_attrib.coverage[w];
        }
        if (j == canonical_index) {
            canonical = found;
        }
    }
    face_attrib_record attrib = canonical->face_attrib;
    // Read before the family name is overwritten, because the canonical family's record is looked
    // up by it below.
    const std::u16string canonical_family = attrib.family_name.text();
    attrib.full_name.set(name);
    attrib.family_name.set(name);
    attrib.local_full_name.set(name);
    attrib.local_family_name.set(name);
    std::copy(std::begin(coverage), std::end(coverage), attrib.coverage);

    auto linked = std::make_unique<linked_font_file_adapter>(std::move(components), primary, attrib);
    font_store_entry entry;
    entry.face_name = name;
    entry.face_index = 0;
    entry.font_adapter = linked.get();
    entry.face_attrib = attrib;
    entry.custom_font = 0;
    // `canonical` points into entries: it is not used past this insertion.
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(linked_count), std::move(entry));
    linked_names_.emplace(folded(attrib.full_name.text()), static_cast<std::size_t>(linked_count));
    exact_full_names_.insert(attrib.full_name.text());
    // The insertion moved the file faces up by one, so the count has to rise with it before a file
    // face is looked up again.
    linked_count++;

    // The record is copied because push_back may move what the pointer refers to. Heights and
    // scalability come from the canonical family, while the flags are worked out again from the
    // canonical face alone.
    const typeface_support_record *template_record = find_typeface_support(canonical_family);
    typeface_support_record record = template_record ? *template_record : typeface_support_record{};
    record.set_typeface_name(name);
    record.flags = typeface_flags_from_style(attrib.style);
    support_names_.emplace(folded(record.typeface_name()), typeface_supports.size());
    typeface_supports.push_back(record);
    adapters.push_back(std::move(linked));
    return true;
}

// Gives a receiving entry a new linked adapter that lists its own components first and then the
// compatible custom faces in entries order. The old adapter stays in adapters, because the new
// components can point at it.
void font_store::link_custom_fonts() {
    struct custom_face {
        font_file_adapter_base *adapter;
        std::uint64_t face_index;
        // Points into the entry of a custom face, which this method leaves alone; entries is not
        // resized while the pointer is in use.
        const std::uint32_t *coverage;
    };
    std::vector<custom_face> customs;
    for (const font_store_entry &e : entries) {
        if (e.custom_font == 1) {
            customs.push_back({e.font_adapter, e.face_index, e.face_attrib.coverage});
        }
    }
    if (customs.empty()) {
        return;
    }
    for (font_store_entry &e : entries) {
        if (e.custom_font != 0) {
            continue;
        }
        // A linked typeface brings its faces, so that the fallbacks join them in one level.
        std::vector<linked_font_component> components{{e.font_adapter, e.face_index}};
        std::uint64_t primary = 0;
        if (const auto *linked = dynamic_cast<const linked_font_file_adapter *>(e.font_adapter)) {
            components = linked->components();
            primary = linked->primary_index();
        }
        const std::size_t own = components.size();
        face_attrib_record attrib = e.face_attrib;
        const glyph_bitmap_type typeface_type = e.font_adapter->get_output_bitmap_type();
        for (const custom_face &u : customs) {
            if (!is_glyph_bitmap_type_compatible(u.adapter->get_output_bitmap_type(), typeface_type)) {
                continue;
            }
            components.push_back({u.adapter, u.face_index});
            for (int w = 0; w < 4; w++) {
                attrib.coverage[w] |= u.coverage[w];
            }
        }
        // With no compatible custom face the entry keeps its adapter, face index and coverage.
        if (components.size() == own) {
            continue;
        }
        e.face_attrib = attrib;
        auto linked = std::make_unique<linked_font_file_adapter>(std::move(components), primary, attrib);
        e.font_adapter = linked.get();
        e.face_index = 0;
        adapters.push_back(std::move(linked));
    }
}

// Asks the adapters in entries order, so a linked typeface answers before the file faces behind
// it. The entry pointer in the answer is good until entries grows.
std::optional<font_store::uid_match> font_store::find_font_by_uid(std::uint32_t uid) const {
    for (const font_store_entry &entry : entries) {
        std::int32_t token = 0;
        if (auto metrics = entry.font_adapter->get_metrics_by_uid(entry.face_index, uid, &token)) {
            return uid_match{&entry, *metrics, static_cast<std::uint32_t>(token)};
        }
    }
    return std::nullopt;
}

const typeface_support_record *font_store::get_typeface_support(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= typeface_supports.size()) {
        return nullptr;
    }
    return &typeface_supports[static_cast<std::size_t>(index)];
}

} // namespace ulmaro
