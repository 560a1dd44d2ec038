/*
 * Parses application registration files into an apa_app_registry and the bitmaps of their icons
 * into a list of apa_app_icon. The first UID of an AIF file picks its form: the store form has
 * tables of positions that the readers jump to and return from, the resource form is read in
 * sequence from resource 1 of an embedded resource file. read_app_registration and read_aif_icons
 * both begin with the three UIDs, so they expect the stream at its start. The caption file,
 * registration and localisable readers handle separate resource data. A reader that fails can
 * leave fields already stored in the registry, so the caller has to act on the result.
 */
#include "services/applist/registration_readers.h"

#include <cstring>

#include "common/log.h"
#include "common/names.h"
#include "common/path.h"
#include "common/stream.h"
#include "loader/mbm.h"
#include "loader/rsc.h"
#include "services/applist/icon_bitmaps.h"
#include "services/window/display_mode.h"
#include "utils/externalize.h"

namespace ulmaro::epoc::apa {

namespace {

using common::ro_stream;
using common::seek_where;

// The type of `value` decides how many bytes are taken, so a field's declared width is part of the
// file layout: widening one shifts everything read after it.
template <typename T>
bool read(ro_stream &stream, T &value) {
    return common::read_value(stream, value);
}

// The entries of a store-form file are positions, and all of them may point at one long record:
// what reading them may cost together is bounded by a small multiple of the file's own size,
// counting the bytes each entry's read goes through and the host memory its copy keeps. Real
// files stay far below it; a crafted one is refused instead of asking for gigabytes.
constexpr std::uint64_t store_expansion_factor = 8;
// Gives small files room for the fixed host cost of their entries: a file of 100 bytes may cost 8
// * 100 + 4096 = 4896.
constexpr std::uint64_t store_expansion_floor = 4096;

// A running allowance for one pass over a file. The tables of that pass share it, so their costs
// add up instead of each table starting afresh.
class store_budget {
public:
    explicit store_budget(ro_stream &stream)
        : left(store_expansion_factor * stream.size() + store_expansion_floor) {}

    // False once the entries read so far have cost more than the file allows.
    bool charge(std::uint64_t bytes) {
        // Comparing before subtracting keeps the unsigned remainder from wrapping. After a refusal
        // it is set to 0, so a later charge of even one byte fails too.
        if (bytes > left) {
            LOG_WARN(service_applist, "A store-form file expands past {} times its size, refused",
                store_expansion_factor);
            left = 0;
            return false;
        }
        left -= bytes;
        return true;
    }

private:
    std::uint64_t left;
};

// The bytes a read from `start` to the stream's position went through.
std::uint64_t consumed_since(ro_stream &stream, std::uint64_t start) {
    const std::uint64_t at = stream.tell();
    return at > start ? at - start : 0;
}

// A position at or past the end counts as nothing left. Seeks to positions taken from a file can
// land there, and a plain subtraction would wrap to a huge number.
std::uint64_t bytes_left(ro_stream &stream) {
    const std::uint64_t size = stream.size();
    const std::uint64_t at = stream.tell();
    return at < size ? size - at : 0;
}

// Whether count records, each reading at least min_size bytes, fit in what is left: a count
// the file cannot hold fails as its records would, before a list is sized by it.
bool records_fit(ro_stream &stream, std::uint64_t count, std::uint64_t min_size) {
    // The counts passed in come from 16-bit fields, so the product cannot overflow 64 bits.
    return count * min_size <= bytes_left(stream);
}

// The UTF-16 text of n characters, refused when the stream cannot hold it.
bool read_utf16(ro_stream &stream, std::uint32_t n, std::u16string &text) {
    // Widened before doubling: in 32 bits a count of 0x80000000 would double to 0 and pass the
    // check.
    if (static_cast<std::uint64_t>(n) * 2 > bytes_left(stream)) {
        return false;
    }
    // Read into a local string first, so `text` keeps its old value when the read fails.
    std::u16string out(n, u'\0');
    if (n && !common::read_exact(stream, out.data(), static_cast<std::uint64_t>(n) * 2)) {
        return false;
    }
    text = std::move(out);
    return true;
}

// The pad byte of an LTEXT: present when the position after the length byte is odd.
bool skip_pad(ro_stream &stream, bool by_reading) {
    // Parity is that of the position in this stream. With the length byte at 8 the position is 9,
    // so byte 9 is padding and the text starts at 10. A caller working on a piece of a file must
    // give it a stream whose start is evenly aligned in the same way.
    if ((stream.tell() & 1) == 0) {
        return true;
    }
    if (by_reading) {
        std::uint8_t pad = 0;
        return read(stream, pad);
    }
    // A seek reports no failure here; a file that ends at the pad is caught by the read of the
    // text that follows.
    stream.seek(1, seek_where::cur);
    return true;
}

// The resource form's caption list rule: a text is taken while the caption is empty or when
// its language is the wanted one.
bool read_caption_list(ro_stream &stream, std::uint32_t count, std::uint32_t language, std::u16string &caption) {
    // With the languages 1, 2, 3 and 2 wanted, the first text is taken, the second replaces it and
    // the third is passed over. The loop still reads to the last entry, because the next field of
    // the record begins after it.
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint16_t entry_language = 0;
        std::uint8_t length = 0;
        if (!read(stream, entry_language) || !read(stream, length)) {
            return false;
        }
        std::u16string text;
        if (length) {
            if (!skip_pad(stream, true) || !read_utf16(stream, length, text)) {
                return false;
            }
        }
        if (caption.empty() || entry_language == language) {
            caption = std::move(text);
        }
    }
    return true;
}

std::int32_t non_zero(std::uint32_t word) {
    return word ? 1 : 0;
}

// Turns a header and its pixels into a bitmap handle in `entry`. Without a bitmap service it still
// succeeds and leaves handle 0, which free_icon_bitmaps skips, so a file can be parsed with no
// bitmaps made.
bool make_bitmap(service::icon_bitmaps *fbs, const loader::sbm_header &header, const std::uint8_t *data,
    std::uint64_t size, apa_app_icon &entry) {
    entry.rom_address = 0;
    entry.bitmap = 0;
    if (!fbs) {
        return true;
    }
    service::icon_bitmap_create_info info;
    info.width = static_cast<std::int32_t>(header.size_pixels_x);
    info.height = static_cast<std::int32_t>(header.size_pixels_y);
    info.display_mode = static_cast<std::uint32_t>(get_display_mode_from_bpp(header.bit_per_pixels, header.color != 0));
    info.compression = header.compression;
    info.data = data;
    info.data_size = size;
    entry.bitmap = fbs->create_bitmap(info);
    return true;
}

// A stored bitmap: its header, then (bitmap size - header size) bytes of pixels, charged before
// they are read.
bool read_stored_bitmap(ro_stream &stream, service::icon_bitmaps *fbs, apa_app_icon &entry, store_budget &budget) {
    loader::sbm_header header{};
    if (!header.internalize(stream)) {
        return false;
    }
    // A header larger than its bitmap would wrap to a length of nearly 4 GiB.
    if (header.header_len > header.bitmap_size) {
        return false;
    }
    // A bitmap size of 1000 with a header length of 40 leaves 960 bytes of pixels.
    const std::uint64_t size = header.bitmap_size - header.header_len;
    // Both tests come before the vector is allocated, so a false size costs no memory. The charge
    // is still needed after the first test, because several entries may point at the same bitmap.
    if (size > bytes_left(stream) || !budget.charge(sizeof(header) + size)) {
        return false;
    }
    std::vector<std::uint8_t> pixels(size);
    if (size && !common::read_exact(stream, pixels.data(), size)) {
        return false;
    }
    return make_bitmap(fbs, header, pixels.data(), size, entry);
}

bool read_store_icons(ro_stream &stream, service::icon_bitmaps *fbs, std::vector<apa_app_icon> &icons,
    std::uint32_t rom_address) {
    // Read only to make sure the file reaches this far; the value is not compared with anything.
    std::uint32_t checksum = 0;
    std::uint32_t root = 0;
    if (!read(stream, checksum)) {
        return false;
    }
    // Byte 16 follows three UIDs of 4 bytes and the checksum, and holds the position of the root
    // record.
    stream.seek(16, seek_where::beg);
    if (!read(stream, root)) {
        return false;
    }
    stream.seek(root, seek_where::beg);
    std::uint32_t captions = 0;
    std::uint32_t count = 0;
    if (!read_cardinality(stream, captions)) {
        return false;
    }
    // Passes over the caption table, whose entries are a 4-byte position and a 2-byte language.
    // read_store_aif reads the same table.
    stream.seek(static_cast<std::int64_t>(captions) * 6, seek_where::cur);
    if (!read_cardinality(stream, count)) {
        return false;
    }
    // Checked before the resize, so a false count cannot ask for a huge list. An entry is a 4-byte
    // position and a 2-byte size.
    if (static_cast<std::uint64_t>(count) * 6 > bytes_left(stream)) {
        return false;
    }
    // Two slots for each entry: the icon at the even index and its mask at the odd one, so entry 1
    // fills slots 2 and 3.
    icons.resize(static_cast<std::size_t>(count) * 2);
    store_budget budget(stream);
    for (std::uint32_t k = 0; k < count; k++) {
        std::uint32_t position = 0;
        std::uint16_t size = 0;
        if (!read(stream, position) || !read(stream, size)) {
            return false;
        }
        icons[2 * k].size = size;
        icons[2 * k + 1].size = size;
        // The record lies elsewhere in the file; this is where the table's next entry starts, and
        // the loop returns to it at the end.
        const std::uint64_t back = stream.tell();
        stream.seek(position, seek_where::beg);
        std::uint32_t first = 0;
        if (!read(stream, first)) {
            return false;
        }
        // The first word was only peeked at. Stepping back lets both branches start at the
        // record's first byte.
        stream.seek(-4, seek_where::cur);
        if (first == uid_rom_bitmap) {
            // A bitmap record of the ROM image; its mask's record follows it.
            icons[2 * k].bitmap = 0;
            // No bitmap is made for a ROM record: the icon only notes where the record sits,
            // counted from the address at which the file itself lies.
            icons[2 * k].rom_address = rom_address + position;
            stream.seek(20, seek_where::cur);
            std::uint32_t record_size = 0;
            if (!read(stream, record_size)) {
                return false;
            }
            icons[2 * k + 1].bitmap = 0;
            // The mask starts at the next multiple of 4 after the record: a record_size of 101
            // gives 101 + 28 = 129, rounded up to 132.
            icons[2 * k + 1].rom_address = icons[2 * k].rom_address + ((record_size + 28 + 3) & ~3u);
        } else {
            // The mask is stored straight after the icon, so the second read carries on where the
            // first stopped. If it fails, the icon's handle is already in the list, where
            // read_aif_icons finds it and frees it.
            if (!read_stored_bitmap(stream, fbs, icons[2 * k], budget) ||
                !read_stored_bitmap(stream, fbs, icons[2 * k + 1], budget)) {
                return false;
            }
        }
        stream.seek(static_cast<std::int64_t>(back), seek_where::beg);
    }
    return true;
}

// Passes over the embedded resource file that read_resource_aif uses and treats the rest of the
// stream as a multi-bitmap file, in which icons and masks alternate.
bool read_resource_icons(ro_stream &stream, service::icon_bitmaps *fbs, std::vector<apa_app_icon> &icons) {
    std::uint32_t checksum = 0;
    std::uint32_t length = 0;
    if (!read(stream, checksum) || !read(stream, length)) {
        return false;
    }
    if (length > bytes_left(stream)) {
        return false;
    }
    stream.seek(length, seek_where::cur);
    // The bitmap file starts on a multiple of 4. The resource data begins at byte 20, so a length
    // of 30 ends at 50 and two bytes are skipped to reach 52.
    if (stream.tell() % 4) {
        stream.seek(static_cast<std::int64_t>(4 - stream.tell() % 4), seek_where::cur);
    }
    const std::uint64_t size = bytes_left(stream);
    std::vector<std::uint8_t> bytes(size);
    if (size && !common::read_exact(stream, bytes.data(), size)) {
        return false;
    }
    // The offsets taken from the bitmap headers are used as indexes into `bytes`, so they have to
    // count from the start of this buffer and not from the start of the file.
    common::ro_buf_stream bitmaps_stream(bytes.data(), bytes.size());
    loader::mbm_file bitmaps(&bitmaps_stream);
    bitmaps.do_read_headers();
    icons.resize(bitmaps.sbm_headers.size());
    for (std::size_t i = 0; i < bitmaps.sbm_headers.size(); i++) {
        const loader::sbm_header &header = bitmaps.sbm_headers[i];
        if (header.header_len > header.bitmap_size) {
            return false;
        }
        const std::uint64_t offset = bitmaps.get_bitmap_data_offset(i);
        const std::uint64_t data_size = header.bitmap_size - header.header_len;
        // Testing the offset first keeps the subtraction from wrapping, and subtracting instead of
        // adding avoids an overflow in the sum.
        if (offset > bytes.size() || data_size > bytes.size() - offset) {
            return false;
        }
        make_bitmap(fbs, header, bytes.data() + offset, data_size, icons[i]);
        // This form stores no size for an icon, so the pair's number is used: bitmaps 4 and 5, an
        // icon and its mask, both get 2.
        icons[i].size = static_cast<std::uint16_t>(i / 2);
    }
    return true;
}

} // namespace

// Reads a length byte, a pad byte where needed, then that many UTF-16 units. Lengths of 128 and
// more are refused here, whereas read_aif_ltext takes up to 255. An empty text has no pad byte and
// clears `text`.
bool read_ltext(ro_stream &stream, std::u16string &text) {
    std::uint8_t length = 0;
    if (!read(stream, length) || length >= 128) {
        return false;
    }
    if (length == 0) {
        text.clear();
        return true;
    }
    skip_pad(stream, false);
    return read_utf16(stream, length, text);
}

// A text with a NUL inside is refused before a path is made from it, and `path` then keeps its old
// value.
bool read_ltext_path(ro_stream &stream, common::guest_path &path) {
    std::u16string text;
    if (!read_ltext(stream, text) || text.find(u'\0') != std::u16string::npos) {
        return false;
    }
    path = common::guest_path(text);
    return true;
}

// Unlike read_ltext, an empty text leaves the string as it was, so the caller decides what an
// absent text means.
bool read_aif_ltext(ro_stream &stream, std::u16string &text) {
    std::uint8_t length = 0;
    if (!read(stream, length)) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    return skip_pad(stream, true) && read_utf16(stream, length, text);
}

// Chooses the reader by the first UID and takes the application's UID from the third. Reading the
// checksum matters for its 4 bytes: it brings the stream to byte 16, where both readers begin. A
// file with some other first UID is refused.
bool read_app_registration(ro_stream &stream, apa_app_registry &reg, std::int32_t drive, std::uint32_t language) {
    std::uint32_t uids[3] = {};
    if (!common::read_exact(stream, uids, sizeof(uids))) {
        return false;
    }
    std::uint32_t checksum = 0;
    if (uids[0] == uid_store_aif) {
        if (uids[1] == uid_store_not_aif || !read(stream, checksum)) {
            return false;
        }
        reg.info.uid = uids[2];
        return read_store_aif(stream, reg, drive, language);
    }
    if (uids[0] == uid_resource_aif) {
        if (!read(stream, checksum)) {
            return false;
        }
        reg.info.uid = uids[2];
        return read_resource_aif(stream, reg, drive, language);
    }
    return false;
}

// Reads a record that grows with its version. Version 1 ends after the hidden flag, 2 adds the
// background flag, 3 adds the group name, and other values are read through to the attributes.
// Version 2 is thus five words, 20 bytes. Up to version 3, bit 0 of the attributes stays set,
// which makes make_launch_request run the application inside apprun.exe.
bool internalize_capability(apa_capability &caps, ro_stream &stream) {
    caps.attributes |= 1;
    std::uint32_t version = 0;
    std::int32_t embeddability = 0;
    std::uint32_t new_file = 0;
    std::uint32_t hidden = 0;
    if (!read(stream, version) || !read(stream, embeddability) || !read(stream, new_file) || !read(stream, hidden)) {
        return false;
    }
    caps.embeddability = embeddability;
    caps.supports_new_file = non_zero(new_file);
    caps.is_hidden = non_zero(hidden);
    // Set before the version test, so that a version 1 record, which has no such field, does not
    // keep an earlier value.
    caps.launch_in_background = 0;
    if (version == 1) {
        return true;
    }
    std::uint32_t background = 0;
    if (!read(stream, background)) {
        return false;
    }
    caps.launch_in_background = non_zero(background);
    if (version == 2) {
        return true;
    }
    std::u16string group;
    if (!read_des_string16(group, stream)) {
        return false;
    }
    caps.group_name.assign(group);
    if (version == 3) {
        return true;
    }
    // From here the file's own attributes replace the bit set at the start; they are not merged
    // with it.
    caps.attributes = 0;
    return read(stream, caps.attributes);
}

// Follows the root record: captions, icons, capability, then a section count saying how much more
// there is. 1 means data types, 2 adds views, and a higher number adds owned files. The icon table
// is only skipped here; read_aif_icons reads it separately.
bool read_store_aif(ro_stream &stream, apa_app_registry &reg, std::int32_t, std::uint32_t language) {
    std::uint32_t root = 0;
    if (!read(stream, root)) {
        return false;
    }
    stream.seek(root, seek_where::beg);
    std::uint32_t count = 0;
    if (!read_cardinality(stream, count)) {
        return false;
    }
    const std::uint64_t table = stream.tell();
    std::u16string caption;
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t position = 0;
        std::uint16_t entry_language = 0;
        if (!read(stream, position) || !read(stream, entry_language)) {
            return false;
        }
        // Once a caption is held, only the wanted language is worth a jump. Both fields of the
        // entry have been read by now, so the stream already stands at the next one.
        if (!caption.empty() && entry_language != language) {
            continue;
        }
        const std::uint64_t back = stream.tell();
        stream.seek(position, seek_where::beg);
        if (!read_des_string16(caption, stream)) {
            return false;
        }
        // Leaves the stream inside the caption record, which is why the position after the loop is
        // set from the table's start.
        if (entry_language == language) {
            break;
        }
        stream.seek(static_cast<std::int64_t>(back), seek_where::beg);
    }
    // With the table at 100 and three entries this is 118, wherever the loop stopped.
    stream.seek(static_cast<std::int64_t>(table + 6ull * count), seek_where::beg);
    reg.info.short_caption.assign(caption);
    reg.info.long_caption.assign(caption);
    reg.icon_count = 0;

    if (!read_cardinality(stream, count)) {
        return false;
    }
    stream.seek(static_cast<std::int64_t>(count) * 6, seek_where::cur);
    if (!internalize_capability(reg.caps, stream)) {
        return false;
    }
    std::uint32_t sections = 0;
    // A file that ends after the capability, or that has no sections, is still a complete
    // registration.
    if (!read(stream, sections) || sections == 0) {
        return true;
    }
    // One budget for the three tables below, so a file cannot spread its expansion over them.
    store_budget budget(stream);

    if (!read_cardinality(stream, count)) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t position = 0;
        std::int16_t priority = 0;
        if (!read(stream, position) || !read(stream, priority)) {
            return false;
        }
        const std::uint64_t back = stream.tell();
        stream.seek(position, seek_where::beg);
        std::string type;
        // The cost is known only once the text has been read: the bytes passed over in the file,
        // plus the list entry and its text in host memory.
        if (!read_des_string8(type, stream) ||
            !budget.charge(consumed_since(stream, position) + sizeof(apa_data_type) + type.size())) {
            return false;
        }
        stream.seek(static_cast<std::int64_t>(back), seek_where::beg);
        reg.data_types.push_back({priority, std::move(type)});
    }
    if (sections == 1) {
        return true;
    }

    if (!read_cardinality(stream, count)) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t position = 0;
        if (!read(stream, position)) {
            return false;
        }
        const std::uint64_t back = stream.tell();
        stream.seek(position, seek_where::beg);
        apa_app_view view;
        std::uint32_t captions = 0;
        if (!read(stream, view.uid) || !read(stream, view.screen_mode) || !read_cardinality(stream, captions)) {
            return false;
        }
        for (std::uint32_t c = 0; c < captions; c++) {
            std::u16string text;
            std::uint16_t entry_language = 0;
            // In this form the text comes before its language; in the resource form read by
            // read_caption_list it is the other way round.
            if (!read_des_string16(text, stream) || !read(stream, entry_language)) {
                return false;
            }
            if (view.caption.empty() || entry_language == language) {
                view.caption = std::move(text);
            }
        }
        std::uint32_t icons = 0;
        if (!read_cardinality(stream, icons) ||
            !budget.charge(consumed_since(stream, position) + sizeof(apa_app_view) + 2 * view.caption.size())) {
            return false;
        }
        view.icon_count = static_cast<std::int32_t>(icons);
        reg.views.push_back(std::move(view));
        stream.seek(static_cast<std::int64_t>(back), seek_where::beg);
    }
    if (sections == 2) {
        return true;
    }

    if (!read_cardinality(stream, count)) {
        return false;
    }
    // Each entry takes 4 bytes of the table: a count the file cannot hold is a short read.
    if (static_cast<std::uint64_t>(count) * 4 > bytes_left(stream)) {
        return false;
    }
    reg.owned_files.clear();
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t position = 0;
        if (!read(stream, position)) {
            return false;
        }
        const std::uint64_t back = stream.tell();
        stream.seek(position, seek_where::beg);
        std::u16string owned;
        if (!read_des_string16(owned, stream) ||
            !budget.charge(consumed_since(stream, position) + sizeof(std::u16string) + 2 * owned.size())) {
            return false;
        }
        reg.owned_files.push_back(std::move(owned));
        stream.seek(static_cast<std::int64_t>(back), seek_where::beg);
    }
    return true;
}

// Loads the embedded resource file and reads everything from its resource 1 in sequence: UID, icon
// count, captions, flags, group name, data types, views and owned files. There are no positions to
// follow, so no budget is needed, and an out-of-step field would spoil all that come after it.
bool read_resource_aif(ro_stream &stream, apa_app_registry &reg, std::int32_t, std::uint32_t language) {
    std::uint32_t length = 0;
    if (!read(stream, length) || length > bytes_left(stream)) {
        return false;
    }
    std::vector<std::uint8_t> embedded(length);
    if (length && !common::read_exact(stream, embedded.data(), length)) {
        return false;
    }
    common::ro_buf_stream embedded_stream(embedded.data(), embedded.size());
    loader::rsc_file resources(embedded_stream);
    const std::vector<std::uint8_t> info = resources.read(1);
    // The results of the three reads below are not tested, so this check is what covers a resource
    // too short for them.
    if (info.size() < 8) {
        return false;
    }
    // A stream of its own makes the pad bytes follow positions within the resource, not within the
    // file.
    common::ro_buf_stream res(info.data(), info.size());
    std::uint16_t captions = 0;
    read(res, reg.info.uid);
    read(res, reg.icon_count);
    read(res, captions);

    std::u16string caption;
    if (!read_caption_list(res, captions, language, caption)) {
        return false;
    }
    // This form has one caption list, so the long and the short caption get the same text.
    reg.info.long_caption.assign(caption);
    reg.info.short_caption.assign(caption);

    // Marks the application as a library, which make_launch_request starts through apprun.exe.
    reg.caps.attributes |= 1;
    std::int8_t flags[4] = {};
    if (!common::read_exact(res, flags, sizeof(flags))) {
        return false;
    }
    // The order is hidden, embeddability, new file, background. The store form puts embeddability
    // first, so the two readers cannot share this step.
    reg.caps.is_hidden = flags[0];
    reg.caps.embeddability = flags[1];
    reg.caps.supports_new_file = flags[2];
    reg.caps.launch_in_background = flags[3];
    std::u16string group;
    if (!read_aif_ltext(res, group)) {
        return false;
    }
    reg.caps.group_name.assign(group);

    std::uint16_t count = 0;
    // Each type reads its priority and length.
    if (!read(res, count) || !records_fit(res, count, 3)) {
        return false;
    }
    reg.data_types.resize(count);
    for (apa_data_type &type : reg.data_types) {
        std::int16_t priority = 0;
        std::uint8_t type_length = 0;
        if (!read(res, priority)) {
            return false;
        }
        type.priority = priority;
        if (!read(res, type_length)) {
            return false;
        }
        if (type_length) {
            type.type.resize(type_length);
            if (!common::read_exact(res, type.type.data(), type_length)) {
                return false;
            }
        }
    }

    // Each view reads its UID, screen mode and caption count.
    if (!read(res, count) || !records_fit(res, count, 10)) {
        return false;
    }
    reg.views.resize(count);
    for (apa_app_view &view : reg.views) {
        std::uint16_t view_captions = 0;
        if (!read(res, view.uid) || !read(res, view.screen_mode) || !read(res, view_captions)) {
            return false;
        }
        if (!read_caption_list(res, view_captions, language, view.caption)) {
            return false;
        }
    }

    // Each name reads at least its length.
    if (!read(res, count) || !records_fit(res, count, 1)) {
        return false;
    }
    reg.owned_files.resize(count);
    for (std::u16string &owned : reg.owned_files) {
        if (!read_aif_ltext(res, owned)) {
            return false;
        }
    }
    return true;
}

// Reads the icons of either AIF form as icon and mask pairs. On success the caller owns the
// bitmaps in `icons` and gives them back with free_icon_bitmaps; after a failed read the list is
// empty. An unknown kind of file is refused before the list is touched. `rom_address` matters only
// to the store form.
bool read_aif_icons(ro_stream &stream, service::icon_bitmaps *fbs, std::vector<apa_app_icon> &icons,
    std::uint32_t rom_address) {
    std::uint32_t uids[3] = {};
    if (!common::read_exact(stream, uids, sizeof(uids))) {
        return false;
    }
    bool read_all = false;
    if (uids[0] == uid_store_aif) {
        if (uids[1] == uid_store_not_aif) {
            return false;
        }
        read_all = read_store_icons(stream, fbs, icons, rom_address);
    } else if (uids[0] == uid_resource_aif) {
        read_all = read_resource_icons(stream, fbs, icons);
    } else {
        return false;
    }
    if (!read_all) {
        // The bitmaps made so far belong to no registration: give them back.
        free_icon_bitmaps(fbs, icons);
        icons.clear();
    }
    return read_all;
}

// Entries with handle 0, such as ROM icons, own nothing and are skipped. The handles in the list
// are not reset, so the list must not be passed in a second time.
void free_icon_bitmaps(service::icon_bitmaps *fbs, const std::vector<apa_app_icon> &icons) {
    if (!fbs) {
        return;
    }
    for (const apa_app_icon &icon : icons) {
        if (icon.bitmap) {
            fbs->free_bitmap(icon.bitmap);
        }
    }
}

// Resource 1 holds the long caption, then the short one, each as a length byte, a pad byte and
// UTF-16 text. With a long caption of 5 characters its text is at 2 to 11, the next length at 12
// and the short text at 14.
bool read_caption_file(ro_stream &stream, apa_app_registry &reg) {
    loader::rsc_file resources(stream);
    const std::vector<std::uint8_t> data = resources.read(1);
    if (data.size() < 2) {
        return false;
    }
    const auto text_at = [&](std::size_t offset, std::size_t length, std::u16string &text) {
        // The offset is tested first so that the subtraction cannot wrap.
        if (offset > data.size() || 2 * length > data.size() - offset) {
            return false;
        }
        text.resize(length);
        std::memcpy(text.data(), data.data() + offset, 2 * length);
        return true;
    };
    const std::size_t long_length = data[0];
    std::u16string caption;
    if (!text_at(2, long_length, caption)) {
        return false;
    }
    // An empty caption, or one that starts with NUL, leaves the registry's present caption in
    // place.
    if (!caption.empty() && caption[0] != u'\0') {
        reg.info.long_caption.assign(caption);
    }
    const std::size_t second = 2 + 2 * long_length;
    // A long caption stored above stays in the registry even when the short one is missing and the
    // result is false.
    if (second + 2 > data.size()) {
        return false;
    }
    if (!text_at(second + 2, data[second], caption)) {
        return false;
    }
    if (!caption.empty() && caption[0] != u'\0') {
        reg.info.short_caption.assign(caption);
    }
    return true;
}

// Reads a registration resource from byte 8 on. It fails only while the application's path is not
// yet known; later fields are extras, and those stored before the data ran out are kept.
bool read_registration_info(ro_stream &stream, apa_app_registry &reg, std::int32_t drive, bool programs_folder) {
    stream.seek(8, seek_where::beg);
    std::u16string app_file;
    if (!read_ltext(stream, app_file) || !read(stream, reg.caps.attributes)) {
        return false;
    }
    const std::u16string letter(1, drive_to_char16(drive));
    std::u16string path;
    // With attribute 4 the file's own directories are kept and no extension is added. Otherwise
    // only the name counts: "Foo" with attributes 1 on drive c gives c:\Foo.dll, and with
    // attributes 0 and the programs folder c:\system\programs\Foo.exe.
    if (reg.caps.attributes & 4) {
        path = letter + u":\\" + common::relative_path_u16(app_file, true);
    } else {
        std::u16string name = common::filename_u16(app_file);
        // A closing NUL would otherwise end up in front of the extension, and the check below
        // would refuse the whole registration.
        if (!name.empty() && name.back() == u'\0') {
            name.pop_back();
        }
        path = letter + (programs_folder ? u":\\system\\programs\\" : u":\\") + name +
            ((reg.caps.attributes & 1) ? u".dll" : u".exe");
    }
    // A NUL inside the name would make no path: such a registration names no application.
    if (path.find(u'\0') != std::u16string::npos) {
        LOG_ERROR(service_applist, "A registration names an application file with a NUL inside; not read");
        return false;
    }
    reg.info.app_path.assign(path);

    // From here on a registration that ends early still counts as read.
    if (!read_ltext_path(stream, reg.localisable_resource_path) || !read(stream, reg.localisable_resource_id)) {
        return true;
    }
    std::int8_t flags[4] = {};
    for (std::int8_t &flag : flags) {
        if (!read(stream, flag)) {
            return true;
        }
        // The flag's address tells which of the four it is. Storing each at once keeps the earlier
        // ones when the data ends in the middle.
        if (&flag == &flags[0]) {
            reg.caps.is_hidden = flag;
        } else if (&flag == &flags[1]) {
            reg.caps.embeddability = flag;
        } else if (&flag == &flags[2]) {
            reg.caps.supports_new_file = flag;
        } else {
            reg.caps.launch_in_background = flag;
        }
    }
    std::u16string group;
    if (!read_ltext(stream, group)) {
        return true;
    }
    reg.caps.group_name.assign(group);
    // Signed, so a negative value is ruled out before the cast to unsigned, which would make it
    // enormous.
    std::int16_t count = 0;
    // Each type reads its priority and length.
    if (!read(stream, reg.default_screen_number) || !read(stream, count) || count < 0 ||
        !records_fit(stream, static_cast<std::uint64_t>(count), sizeof(apa_data_type::priority) + 1)) {
        return true;
    }
    // Collected in a local list and moved over only when complete: a list cut short leaves the
    // registry's data types unchanged.
    std::vector<apa_data_type> types(static_cast<std::size_t>(count));
    for (apa_data_type &type : types) {
        std::uint8_t length = 0;
        if (!read(stream, type.priority) || !read(stream, length)) {
            return true;
        }
        type.type.resize(length);
        if (length && !common::read_exact(stream, type.type.data(), length)) {
            return true;
        }
    }
    reg.data_types = std::move(types);
    return true;
}

// Reads captions, icon details and views from the localisable resource, starting at byte 8 with
// the short caption before the long one. Unlike read_registration_info it fails at any shortfall,
// although the fields read up to then stay stored.
bool read_localisable_info(ro_stream &stream, apa_app_registry &reg, std::int32_t) {
    stream.seek(8, seek_where::beg);
    std::u16string text;
    if (!read_ltext(stream, text)) {
        return false;
    }
    reg.info.short_caption.assign(text);
    stream.seek(8, seek_where::cur);
    if (!read_ltext(stream, text)) {
        return false;
    }
    reg.info.long_caption.assign(text);
    // A NUL in the icon file's name fails the read as a path field would, instead of throwing
    // out of the loader.
    if (!read(stream, reg.icon_count) || !read_ltext_path(stream, reg.icon_file_path)) {
        return false;
    }
    // Each view passes 16 bytes and reads its UID, screen mode, caption, icon count and icon file.
    std::uint16_t count = 0;
    // The 28 bytes are 8 skipped, 4 of UID, 4 of screen mode, 8 skipped, 1 caption length, 2 of
    // icon count and 1 path length, which is a view whose two texts are empty.
    if (!read(stream, count) || !records_fit(stream, count, 28)) {
        return false;
    }
    reg.views.resize(count);
    for (apa_app_view &view : reg.views) {
        stream.seek(8, seek_where::cur);
        if (!read(stream, view.uid) || !read(stream, view.screen_mode)) {
            return false;
        }
        stream.seek(8, seek_where::cur);
        std::uint16_t icons = 0;
        if (!read_ltext(stream, view.caption) || !read(stream, icons)) {
            return false;
        }
        view.icon_count = icons;
        if (!read_ltext_path(stream, view.icon_file)) {
            return false;
        }
    }
    return true;
}

} // namespace ulmaro::epoc::apa
