/*
 * Resolves a guest image name to files on the emulated drives and makes a code segment from the
 * first that loads, along with the segments of its imports. Control runs in a circle: load picks
 * candidate files, load_from_path opens one and chooses how to read it, and load_as_e32img makes
 * the segment and calls load again for its imports. What the nested calls share (pending segments,
 * failed files, resolved names, the failure code) belongs to the outermost call, which load_call
 * marks by counting. finish_load then either releases everything made or has discard_loads undo
 * it. search_image and get_image_info use the same search folders but read images without making
 * segments.
 */
#include "kernel/lib_manager.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "common/log.h"
#include "common/path.h"
#include "common/stream.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "loader/e32img.h"
#include "loader/guest_memory.h"
#include "mem/memory_system.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::hle {

namespace {

constexpr std::uint32_t open_mode = read_mode | bin_mode;

// The ROM readers reach guest memory through the memory system's mappings.
class memory_system_view final : public loader::guest_memory {
public:
    explicit memory_system_view(mem::memory_system *memory) : memory(memory) {}
    std::uint8_t *get_host_pointer(std::uint32_t address, std::int32_t asid) override {
        // Without a memory system every address reads as unmapped, so the ROM readers get null
        // instead of a crash here.
        return memory ? memory->get_host_pointer(address, asid) : nullptr;
    }

private:
    mem::memory_system *memory;
};

// Drive 0 is A, so drive 2 with \Sys\Bin\x.dll gives C:\Sys\Bin\x.dll. The rest must bring its own
// leading backslash, as none is put in.
common::guest_path drive_path(std::uint32_t drive, const std::u16string &rest) {
    std::u16string text;
    text.push_back(static_cast<char16_t>(u'A' + drive));
    text.push_back(u':');
    return common::guest_path(text + rest);
}

// Looks at the directory root alone: a name with a drive but no leading backslash after it is not
// rooted and still goes through the search folders.
bool is_rooted(const common::guest_path &path) {
    return !path.root_directory().empty();
}

}  // namespace

const std::u16string eka1_header_only_ldd_names[2] = {u"VideoDriver.LDD", u"EKeyb.LDD"};

std::string codeseg_name_from_path(const common::guest_path &path) {
    std::string name = path.filename().string();
    for (char &c : name) {
        // Bytes above 0x7F are left alone, so the multi-byte characters of a UTF-8 name survive
        // the lower-casing.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!name.empty() && name.back() == '\0') {
        name.pop_back();
    }
    return name;
}

std::string strip_import_decoration(std::string name) {
    if (name.empty()) {
        return name;
    }
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    // An opening brace takes precedence; a square bracket is looked for when there is no brace.
    // The extension was taken from the whole name beforehand because the cut drops everything
    // behind the decoration: euser{000a0000}.dll is cut at 5 and gets its .dll back.
    std::size_t cut = name.find('{');
    if (cut == std::string::npos) {
        cut = name.rfind('[');
        if (cut == std::string::npos) {
            return name;
        }
    }
    return name.substr(0, cut) + (extension.empty() ? std::string(".dll") : extension);
}

std::vector<std::uint64_t> e32_import_list(const loader::e32img &img, std::size_t block, std::uint32_t &slot) {
    const loader::e32img_import_block &imports = img.import_section.imports[block];
    std::vector<std::uint64_t> list;
    // A negative count in the image is taken as no imports; converted as it stands it would become
    // a huge unsigned number.
    const auto count = static_cast<std::uint32_t>(std::max(imports.number_of_imports, 0));
    list.reserve(count);
    const std::span<const std::uint8_t> code = img.code_section();
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint32_t entry = img.import_entry(imports, i);
        if (img.epoc_ver <= epoc81a) {
            // First-generation slots lie behind the text in block order. With a text size of
            // 0x1000 and slot at 3, this import gets offset 0x100C and slot moves on to 4. Just
            // the low 16 bits of the entry are the ordinal.
            list.push_back(kernel::make_import(img.header.text_size + 4 * slot++, entry & 0xFFFF));
            continue;
        }
        // The reader does not check slot offsets; a slot outside the code reads as 0 and is
        // skipped when the imports are linked.
        std::uint32_t word = 0;
        // The sum is made in 64 bits: an entry of 0xFFFFFFFE plus 4 would wrap to 2 in 32 bits and
        // pass the check.
        if (std::uint64_t(entry) + 4 <= code.size()) {
            std::memcpy(&word, code.data() + entry, 4);
        }
        list.push_back(kernel::make_import(entry, word));
    }
    return list;
}

kernel::codeseg_create_info e32_create_info(const loader::e32img &img, const common::guest_path &path,
    std::uint32_t fixed_code_addr) {
    const loader::e32img_header &h = img.header;
    kernel::codeseg_create_info info;
    info.full_path = path;
    info.uids[0] = h.uid1;
    info.uids[1] = h.uid2;
    info.uids[2] = h.uid3;
    info.code_base = h.code_base;
    info.data_base = h.data_base;
    info.code_size = h.code_size;
    info.data_size = h.data_size;
    info.text_size = h.text_size;
    info.bss_size = h.bss_size;
    info.entry_point = h.entry_point;
    info.export_table = img.export_directory;
    // Code and data pointers lead into the image's own buffer, so the image must stay alive until
    // the segment has been created from this record.
    info.code_pointer = img.data.data() + h.code_offset;
    info.data_pointer = img.data.data() + h.data_offset;
    if (img.epoc_ver <= epoc81a) {
        for (std::uint32_t &address : info.export_table) {
            // First-generation exports arrive as offsets: 0x120 with a code base of 0x10000000
            // becomes 0x10000120. Later images keep their table as read.
            address += h.code_base;
        }
    }
    if (img.has_extended_header) {
        const loader::e32img_security_info &sec = img.header_extended.security_info;
        info.security_info.secure_id = sec.secure_id;
        info.security_info.vendor_id = sec.vendor_id;
        info.security_info.caps[0] = sec.caps[0];
        info.security_info.caps[1] = sec.caps[1];
        const std::uint32_t descriptor = img.header_extended.exception_descriptor;
        // Bit 0 tells that a descriptor is present and is not part of its offset: 0x8001 gives
        // 0x8000, while a value with the bit clear gives 0, which stands for none.
        info.exception_descriptor = (descriptor & 1) ? descriptor - 1 : 0;
    }
    // The reader has seen each section hold at least the relocations it counts; padding
    // entries are no relocations and add nothing.
    const bool data_relocated = h.data_size != 0 || h.bss_size != 0;
    // Widened before the addition, so that two large counts cannot wrap around to a small
    // reservation.
    info.relocations.reserve(std::uint64_t(img.code_reloc_section.number_of_relocs) +
                             (data_relocated ? img.data_reloc_section.number_of_relocs : 0));
    const auto add_relocations = [&](const loader::e32img_reloc_section &section, bool data_section) {
        img.for_each_relocation(section, [&](std::uint32_t offset, std::uint16_t type) {
            info.relocations.push_back(kernel::make_relocation(offset, type, data_section));
        });
    };
    add_relocations(img.code_reloc_section, false);
    if (data_relocated) {
        add_relocations(img.data_reloc_section, true);
    }
    if (fixed_code_addr != 0) {
        info.code_load_addr = fixed_code_addr;
        // The entry point is an offset into the code, which now runs at a fixed address.
        info.entry_point += fixed_code_addr;
        // Zero means that there is no descriptor; moving it as well would turn it into the fixed
        // address and make one appear to exist.
        if (info.exception_descriptor != 0) {
            info.exception_descriptor += fixed_code_addr;
        }
    }
    return info;
}

// The kernel must already know its OS version here: the executive-call map and the search folders
// are both chosen from it, once, for the life of this object.
lib_manager::lib_manager(kernel_system *kern, io_system *io, mem::memory_system *mem)
    : io(io)
    , mem(mem)
    , kern(kern)
    , memory_view(std::make_unique<memory_system_view>(mem))
    , svcs(kern->get_epoc_version()) {
    if (is_eka1()) {
        // The folders carry no drive, so candidates_of tries each of them on every drive, in this
        // order.
        search_paths = {common::guest_path(u"\\System\\Libs\\"), common::guest_path(u"\\System\\Programs\\"),
            common::guest_path(u"\\System\\Fep\\")};
    } else {
        search_paths = {common::guest_path(u"\\Sys\\Bin\\")};
        extra_open_mode = prefer_host_mode;
    }
}

lib_manager::~lib_manager() = default;

bool lib_manager::is_eka1() const {
    return kern->get_epoc_version() <= epoc81a;
}

std::unique_ptr<file> lib_manager::open_file(const common::guest_path &path) {
    return io ? io->open_path(path, open_mode | extra_open_mode) : nullptr;
}

// The answer is remembered once a ROM drive is found. The search runs from Z down, so the highest
// such letter wins. When none is found the value stays rom_drive_unknown and the next call
// searches again.
std::uint32_t lib_manager::find_media_drive() {
    if (rom_drive != rom_drive_unknown || !io) {
        return rom_drive;
    }
    for (std::int32_t drv = drive_z; drv >= drive_a; drv--) {
        const std::optional<drive> info = io->drive_info(static_cast<drive_number>(drv));
        if (info && info->media == drive_media::rom) {
            rom_drive = static_cast<std::uint32_t>(drv);
            break;
        }
    }
    return rom_drive;
}

std::vector<common::guest_path> lib_manager::candidates_of(const common::guest_path &name) const {
    std::vector<common::guest_path> out;
    const std::u16string drive = name.root_name().text();
    const std::u16string file_name = name.filename().text();
    for (const common::guest_path &search : search_paths) {
        const bool search_has_drive = !search.root_name().empty();
        if (search_has_drive && !drive.empty()) {
            // A folder tied to a drive is passed over when the name brings a drive too, even if
            // both are the same one.
            continue;
        }
        if (!drive.empty()) {
            out.emplace_back(drive + search.text() + file_name);
        } else if (search_has_drive) {
            out.emplace_back(search.text() + file_name);
        } else {
            for (std::uint32_t d = 0; d < drive_count; d++) {
                out.push_back(drive_path(d, search.text() + file_name));
            }
        }
    }
    return out;
}

// Reads without making a segment. A file that does not exist or cannot be opened gives an empty
// result that does not count as corrupt.
lib_manager::image_lookup lib_manager::open_image(const common::guest_path &path) {
    image_lookup result;
    if (!io || !io->path_exists(path)) {
        return result;
    }
    std::unique_ptr<file> f = open_file(path);
    if (!f) {
        return result;
    }
    ro_file_stream stream(*f);
    result.e32 = loader::parse_e32img(&stream, true);
    if (!result.e32) {
        // The signature tells a damaged E32 image from a file of another kind. Either way the ROM
        // reader gets a try, and corrupt is set when it fails too and the signature was there.
        const bool signed_e32 = loader::is_e32img(stream);
        result.rom = loader::parse_romimg(stream, *memory_view, kern->get_epoc_version(), false);
        result.corrupt = signed_e32 && !result.rom;
    }
    f->close();
    return result;
}

lib_manager::image_lookup lib_manager::search_image(const std::u16string &name, common::guest_path *found_path) {
    const common::guest_path path(name);
    const auto found = [found_path](const common::guest_path &where) {
        if (found_path) {
            *found_path = where;
        }
    };
    if (is_rooted(path) && !path.root_name().empty()) {
        // For a full path the location is reported before the file is read, so found_path is set
        // even when nothing is found. In the searches below it is written on success alone.
        found(path);
        return open_image(path);
    }
    std::vector<common::guest_path> tries;
    if (is_rooted(path)) {
        for (std::uint32_t d = 0; d < drive_count; d++) {
            tries.push_back(drive_path(d, path.text()));
        }
    } else {
        tries = candidates_of(path);
    }
    bool corrupt = false;
    for (const common::guest_path &candidate : tries) {
        image_lookup result = open_image(candidate);
        if (result.found()) {
            found(candidate);
            return result;
        }
        // A refused file does not end the search: a readable image in a later place still wins,
        // and the flag reaches the caller just when no candidate could be read.
        corrupt = corrupt || result.corrupt;
    }
    image_lookup none;
    none.corrupt = corrupt;
    return none;
}

lib_manager::load_call::load_call(lib_manager &manager) : manager(manager) {
    // Loading an import enters load again while the importer's calls are still on the stack. Those
    // nested calls see a count above 0 and must reset nothing, or the load would forget which
    // files failed and that it had already passed the depth bound.
    if (manager.load_calls++ == 0) {
        manager.failure = epoc::error_not_found;
        manager.failed_paths.clear();
        manager.resolved_imports.clear();
    }
}

lib_manager::load_call::~load_call() {
    // A load ended by an exception leaves what it made pending: it goes, or every later load
    // would count as part of it.
    if (--manager.load_calls == 0 && !manager.pending_codesegs.empty()) {
        manager.discard_loads(0);
    }
}

lib_manager::image_level::image_level(lib_manager &manager, const common::guest_path &path) : manager(manager) {
    // With the bound reached by images still on the stack, one more is refused and held stays
    // false, so the destructor does not give back a level that was not taken.
    if (manager.image_depth >= kernel::max_dependency_depth) {
        if (manager.failure != epoc::error_no_memory) {
            LOG_ERROR(kernel, "Can't load {}: its imports chain more than {} libraries deep", path.string(),
                kernel::max_dependency_depth);
        }
        // This code also ends the rest of the load: load_from_path answers null for every further
        // file once it is set, which keeps the failure from being overwritten or logged again at
        // each level.
        manager.failure = epoc::error_no_memory;
        return;
    }
    manager.image_depth++;
    held = true;
}

lib_manager::image_level::~image_level() {
    if (held) {
        manager.image_depth--;
    }
}

// Here `earlier` is the number of segments pending before this image was made. At 0 this image is
// the root of the load and everything is settled; above 0 a successful segment is returned still
// pending, because an image further out may yet fail and take it along.
kernel::codeseg *lib_manager::finish_load(kernel::codeseg *seg, std::size_t earlier, bool ok) {
    // Depths wait for the root since images can import each other: an inner image may depend on
    // one whose own imports are not all known yet.
    if (ok && earlier == 0 && !assign_dependency_depths()) {
        LOG_ERROR(kernel, "Can't load {}: its imports chain more than {} libraries deep", seg->object_name(),
            kernel::max_dependency_depth);
        failure = epoc::error_no_memory;
        ok = false;
    }
    if (!ok) {
        // Takes away this image's segment and those its imports added behind it in the list.
        // Segments pending from before stay for the importer to decide on.
        discard_loads(earlier);
        return nullptr;
    }
    if (earlier == 0) {
        for (kernel::codeseg *done : pending_codesegs) {
            done->set_pending_load(false);
        }
        pending_codesegs.clear();
    }
    return seg;
}

void lib_manager::discard_loads(std::size_t earlier) {
    const std::vector<kernel::codeseg *> made(pending_codesegs.begin() + static_cast<std::ptrdiff_t>(earlier),
        pending_codesegs.end());
    // Segments that existed before this load only lose the references it took:
    // held as pending while they are released, none of them is destroyed.
    std::vector<kernel::codeseg *> kept;
    for (kernel::codeseg *undo : made) {
        for (const kernel::codeseg_dependency_info &dep : undo->get_dependencies()) {
            // The test keeps two kinds out of the list: a segment already held here for another
            // importer, and one made by this same load, whose pending mark must not be cleared
            // below.
            if (!dep.dependency->is_pending_load()) {
                dep.dependency->set_pending_load(true);
                kept.push_back(dep.dependency);
            }
        }
    }
    // References are released in all the segments before the first is destroyed, because these can
    // import one another in either direction.
    for (kernel::codeseg *undo : made) {
        undo->release_dependencies();
    }
    for (kernel::codeseg *seg : kept) {
        seg->set_pending_load(false);
    }
    const std::unordered_set<const kernel::codeseg *> gone(made.begin(), made.end());
    // Patches noted for the segments going away must leave with them, or applying the pending
    // patches later would use destroyed segments.
    std::erase_if(pending_patches, [&gone](const auto &entry) { return gone.count(entry.first) != 0; });
    for (kernel::codeseg *undo : made) {
        kern->destroy(undo);
    }
    pending_codesegs.resize(earlier);
    // Names may have resolved to what is gone.
    resolved_imports.clear();
}

bool lib_manager::assign_dependency_depths() {
    // Tarjan's strongly connected groups over the segments the load made, walked with a stack
    // of our own: a group is complete only once every group it imports from is, so its depth
    // is its size plus the deepest of those.
    const std::vector<kernel::codeseg *> &made = pending_codesegs;
    const std::size_t count = made.size();
    std::unordered_map<const kernel::codeseg *, std::size_t> position;
    position.reserve(count);
    for (std::size_t i = 0; i < count; i++) {
        position.emplace(made[i], i);
    }
    constexpr std::size_t unvisited = static_cast<std::size_t>(-1);
    std::vector<std::size_t> order(count, unvisited);
    std::vector<std::size_t> low(count, 0);
    std::vector<std::size_t> open_at(count, 0);
    // 0 while the segment's group is still open.
    std::vector<std::uint64_t> depth(count, 0);
    std::vector<std::size_t> open;
    std::vector<std::pair<std::size_t, std::size_t>> walk;
    std::size_t visited = 0;
    std::uint64_t deepest = 0;
    const auto enter = [&](std::size_t at) {
        order[at] = low[at] = visited++;
        // Where the segment sits in the open list. When it turns out to be the first of its group,
        // the group is everything from there to the end.
        open_at[at] = open.size();
        open.push_back(at);
        walk.emplace_back(at, 0);
    };
    for (std::size_t root = 0; root < count; root++) {
        if (order[root] != unvisited) {
            continue;
        }
        enter(root);
        while (!walk.empty()) {
            // Copied out of the walk because enter appends to it and may move its storage. The
            // index beside it remembers which dependency comes next when the walk returns to this
            // segment.
            const std::size_t at = walk.back().first;
            const std::vector<kernel::codeseg_dependency_info> &deps = made[at]->get_dependencies();
            if (walk.back().second < deps.size()) {
                const auto found = position.find(deps[walk.back().second++].dependency);
                if (found == position.end()) {
                    // Not made by this load, so its depth is already known and there is nothing to
                    // walk; it is taken into account when the group closes.
                    continue;
                }
                const std::size_t to = found->second;
                if (order[to] == unvisited) {
                    enter(to);
                } else if (depth[to] == 0) {
                    // Reached for a segment whose group is still open, which means a way back to
                    // it exists. A closed group must not lower the value, or separate groups would
                    // be joined into one.
                    low[at] = std::min(low[at], order[to]);
                }
                continue;
            }
            walk.pop_back();
            if (!walk.empty()) {
                low[walk.back().first] = std::min(low[walk.back().first], low[at]);
            }
            if (low[at] != order[at]) {
                // The segment can reach one entered earlier, so it stays in the open list until
                // that one closes the group.
                continue;
            }
            const std::size_t first = open_at[at];
            std::uint64_t below = 0;
            for (std::size_t i = first; i < open.size(); i++) {
                for (const kernel::codeseg_dependency_info &dep : made[open[i]]->get_dependencies()) {
                    const auto found = position.find(dep.dependency);
                    // Members of the group itself still have depth 0 and so add nothing to the
                    // maximum.
                    below = std::max(below, found == position.end() ? dep.dependency->get_dependency_depth()
                                                                    : depth[found->second]);
                }
            }
            // Say A imports B, and B imports A and C, where C was loaded before with depth 2. A
            // gets order 0 and B order 1; B's link back lowers its value to 0, so the group closes
            // at A with two members. Below is 2, and both A and B get 2 + 2 = 4. The result is at
            // least 1, which is why 0 can mark an open group.
            const std::uint64_t group_depth = (open.size() - first) + below;
            for (std::size_t i = first; i < open.size(); i++) {
                depth[open[i]] = group_depth;
            }
            deepest = std::max(deepest, group_depth);
            open.resize(first);
        }
    }
    if (deepest > kernel::max_dependency_depth) {
        return false;
    }
    for (std::size_t i = 0; i < count; i++) {
        made[i]->set_dependency_depth(static_cast<std::uint32_t>(depth[i]));
    }
    return true;
}

// Names fall into three cases: rooted without a drive, tried on each drive; rooted with a drive, a
// single file; and anything else, tried through the search folders. In the first and last, a file
// that exists but does not load does not stop the search.
kernel::codeseg *lib_manager::load(const common::guest_path &name) {
    const load_call call(*this);
    bool header_only = false;
    if (is_eka1()) {
        const std::u16string key = name.filename().key();
        for (const std::u16string &ldd : eka1_header_only_ldd_names) {
            header_only = header_only || common::guest_path(ldd).key() == key;
        }
    }
    const auto found = [](kernel::codeseg *seg, const common::guest_path &where) {
        if (seg) {
            // Applies to a segment that was already loaded as well, so its path becomes the place
            // where this load found it.
            seg->set_full_path(where);
        }
        return seg;
    };
    if (is_rooted(name) && name.root_name().empty()) {
        for (std::uint32_t d = 0; d < drive_count; d++) {
            const common::guest_path candidate = drive_path(d, name.text());
            if (io && io->path_exists(candidate)) {
                if (kernel::codeseg *seg = load_from_path(candidate, header_only)) {
                    return found(seg, candidate);
                }
            }
        }
        return nullptr;
    }
    if (is_rooted(name)) {
        if (!io || !io->path_exists(name)) {
            return nullptr;
        }
        // While the image and its imports load, bare import names are looked for in its own folder first.
        search_paths.insert(search_paths.begin(), name.file_directory());
        kernel::codeseg *seg = load_from_path(name, header_only);
        // The insertion and removal must stay paired around the load: rooted images loaded inside
        // it put in and take out their own folder in the same way, so the first entry here is
        // again the one added above.
        search_paths.erase(search_paths.begin());
        return found(seg, name);
    }
    for (const common::guest_path &candidate : candidates_of(name)) {
        if (io && io->path_exists(candidate)) {
            if (kernel::codeseg *seg = load_from_path(candidate, header_only)) {
                return found(seg, candidate);
            }
        }
    }
    // Segments without a file on the drives (patch DLLs, images loaded under another path).
    if (!name.filename().empty() && name.root_name().empty() && name.file_directory().empty()) {
        return kern->find_codeseg_by_name(codeseg_name_from_path(name));
    }
    return nullptr;
}

kernel::codeseg *lib_manager::load_from_path(const common::guest_path &path, bool header_only) {
    const load_call call(*this);
    // Once the chain has passed the bound the whole load fails: nothing more is read for it.
    if (failure == epoc::error_no_memory || failed_paths.count(path.key()) != 0) {
        // The path need not be entered as failed again: it is either in the set already or the
        // whole load is over.
        return nullptr;
    }
    std::unique_ptr<file> f = open_file(path);
    if (!f) {
        LOG_ERROR(kernel, "Can't open {}", path.string());
        failed_paths.insert(path.key());
        return nullptr;
    }
    kernel::codeseg *result = nullptr;
    ro_file_stream stream(*f);
    // An E32 image's name is looked for among the loaded segments before anything but its
    // signature is read: a segment of the name is the one the file stands for, as it would be
    // once the image was read, and neither its body nor its imports are read again.
    if (loader::is_e32img(stream)) {
        if (kernel::codeseg *loaded = kern->find_codeseg_by_name(codeseg_name_from_path(path))) {
            f->close();
            return loaded;
        }
    }
    // The replacement is loaded under the path asked for, so its segment gets the name of the
    // library it stands in for and later imports of that name find it.
    if (std::optional<loader::e32img> replacement = try_replace_with_patch(path, *f)) {
        result = load_e32img_from_stream(*replacement, path);
    } else if (loader::is_e32img(stream)) {
        if (std::optional<loader::e32img> img = loader::parse_e32img(&stream, true)) {
            result = load_e32img_from_stream(*img, path);
        }
    } else if (f->is_in_rom() || kern->get_epoc_version() == epoc91) {
        bool mapped = true;
        if (kern->get_epoc_version() == epoc91 && !f->is_in_rom()) {
            // The header's code address (at 0x14) says where the file must lie.
            std::uint32_t code_address = 0;
            stream.seek(0x14, common::seek_where::beg);
            // Mapping has to come before parsing, because the ROM reader follows addresses through
            // guest memory. A header too short to hold the address leaves the image unmapped and
            // unread.
            mapped = stream.read(&code_address, 4) == 4 && map_rom_image(stream, code_address);
        }
        // Reading the address moved the stream, and the image is parsed from its beginning.
        stream.seek(0, common::seek_where::beg);
        std::optional<loader::romimg> img;
        if (mapped) {
            img = loader::parse_romimg(stream, *memory_view, kern->get_epoc_version(), header_only);
        }
        if (img) {
            result = load_as_romimg(*img, path, header_only);
        }
    }
    f->close();
    if (!result) {
        // Covers every way of failing above, including an image whose imports failed, so another
        // importer in the same load gets its answer without reading the file again.
        failed_paths.insert(path.key());
    }
    return result;
}

kernel::codeseg *lib_manager::load_e32img_from_stream(loader::e32img &img, const common::guest_path &path) {
    const load_call call(*this);
    // load_from_path has looked for the name when the file itself carries the E32 signature; a
    // replacement for a file of another kind gets its look-up here.
    if (kernel::codeseg *loaded = kern->find_codeseg_by_name(codeseg_name_from_path(path))) {
        return loaded;
    }
    return load_as_e32img(img, path, 0);
}

kernel::codeseg *lib_manager::load_as_e32img(loader::e32img &img, const common::guest_path &path,
    std::uint32_t fixed_code_addr) {
    const load_call call(*this);
    // Taken before the segment is created, so a refusal at the bound leaves nothing to undo. It is
    // held until the function returns, which spans the loading of all the imports.
    const image_level level(*this, path);
    if (!level.taken()) {
        return nullptr;
    }
    auto *seg = kern->create<kernel::codeseg>(codeseg_name_from_path(path), e32_create_info(img, path, fixed_code_addr));
    if (!seg) {
        LOG_ERROR(kernel, "E32 image loading failed!");
        return nullptr;
    }
    // Counted before this segment joins the list, so that undoing from here removes the segment
    // itself and all that its imports add.
    const std::size_t earlier = pending_codesegs.size();
    seg->set_pending_load(true);
    // Listed before any import is loaded. An import that leads back to this image finds the
    // unfinished segment by its name, which ends the circle, and a failure on the way can already
    // undo it.
    pending_codesegs.push_back(seg);

    bool ok = true;
    // Runs on over all the blocks: if the first imports 3 functions, the second block's slots
    // start 12 bytes behind the end of the text.
    std::uint32_t slot = 0;
    const common::guest_path drive = seg->get_full_path().root_name();
    const bool eka2_image = img.epoc_ver > epoc81a;
    // What an import name resolves to depends on the name, the importer's drive (for a
    // second-generation image) and the search paths, which the load of a rooted image changes.
    std::u16string context = eka2_image ? drive.key() : std::u16string();
    // Two importers share a remembered answer just when these parts agree; the same bare name
    // under other search folders may be a different file.
    for (const common::guest_path &search : search_paths) {
        context += u'|';
        context += search.key();
    }
    context += u'|';
    for (std::size_t i = 0; ok && i < img.import_section.imports.size(); i++) {
        const loader::e32img_import_block &block = img.import_section.imports[i];
        const std::string dll = strip_import_decoration(std::string(img.import_name(block)));
        const common::guest_path dll_path(dll);
        const std::u16string key = context + dll_path.key();
        kernel::codeseg *dep = nullptr;
        if (const auto known = resolved_imports.find(key); known != resolved_imports.end()) {
            dep = known->second;
        } else if (eka2_image) {
            // The importer's own drive is preferred. The second try, without a drive, covers all
            // drives and in the end the loaded segments by name, which is how libraries without a
            // file are found.
            dep = load(common::guest_path(drive.text() + dll_path.text()));
            if (!dep) {
                dep = load(dll_path);
            }
            if (!dep) {
                // A chain past the bound has been said once, where it ended.
                if (failure != epoc::error_no_memory) {
                    LOG_ERROR(kernel, "Can't load {}: imported DLL {} not found", seg->object_name(), dll);
                }
                ok = false;
                break;
            }
        } else {
            dep = load(dll_path);
            if (!dep) {
                LOG_TRACE(kernel, "Can't find {}", dll);
                ok = false;
                break;
            }
        }
        // Reached with a segment in hand, so failures are not remembered here; failed_paths does
        // that per file. For a name already known this changes nothing.
        resolved_imports.emplace(key, dep);
        // The import list is built for each block even when the library was known, because
        // building it is what moves slot on for first-generation images; leaving a block out would
        // shift the slots of all that follow.
        if (!seg->add_dependency({dep, e32_import_list(img, i, slot)})) {
            LOG_ERROR(kernel, "Fail to add a codeseg as dependency!");
            ok = false;
        }
    }
    if (ok) {
        // Patches are offered once all imports are in place. If an image further out fails later,
        // discard_loads drops what was noted for this segment.
        try_patch_codeseg(seg);
    }
    return finish_load(seg, earlier, ok);
}

// Goes by the file and makes no segment. When nothing readable is found it returns false and
// leaves info as it was.
bool lib_manager::get_image_info(const std::u16string &name, image_info &info) {
    image_lookup found = search_image(name);
    LOG_TRACE(kernel, "Get Info of {}", common::guest_path(name).string());
    if (found.e32) {
        const loader::e32img_header &h = found.e32->header;
        const loader::e32img_security_info &sec = found.e32->header_extended.security_info;
        info = image_info{h.module_version, {h.uid1, h.uid2, h.uid3}, sec.secure_id, sec.vendor_id,
            {sec.caps[0], sec.caps[1]}};
        return true;
    }
    if (found.rom) {
        const loader::rom_image_header &h = found.rom->header;
        epoc::security_info sec;
        // The ROM header's field must hold at least as many bytes as the structure, since the copy
        // takes the structure's size.
        std::memcpy(&sec, h.security_info, sizeof(sec));
        // The low byte of the tools version stays in the low half and the next byte moves to the
        // high half: 0x0A01 gives 0x000A0001, the same layout as an E32 module version.
        info = image_info{(h.tools_version & 0xFF) | (((h.tools_version >> 8) & 0xFF) << 16), {h.uid1, h.uid2, h.uid3},
            sec.secure_id, sec.vendor_id, {sec.caps[0], sec.caps[1]}};
        return true;
    }
    return false;
}

// Works from the headers alone, without reading an image's body or imports. On an error info is
// left untouched and the status is passed on; the version and the uncompressed size that the
// parser also reports are dropped.
std::int32_t get_image_info_from_header(common::ro_stream &stream, lib_manager::image_info &info) {
    loader::e32img_header header{};
    loader::e32img_header_extended extended{};
    std::uint32_t uncompressed = 0;
    epocver version = epoc94;
    const std::int32_t result = loader::parse_e32img_header(&stream, header, extended, uncompressed, version);
    if (result != 0) {
        return result;
    }
    const loader::e32img_security_info &sec = extended.security_info;
    info = lib_manager::image_info{header.module_version, {header.uid1, header.uid2, header.uid3}, sec.secure_id,
        sec.vendor_id, {sec.caps[0], sec.caps[1]}};
    return 0;
}

}  // namespace ulmaro::hle
