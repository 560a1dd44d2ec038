// The library manager's patch maps: patch DLLs whose exports take the place of
// exports of the phone's libraries, per OS version, and replacement maps that
// load a patch library whenever a library's file is opened.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "common/checked_join.h"
#include "common/dir_iterator.h"
#include "common/host_fs.h"
#include "common/ini.h"
#include "common/log.h"
#include "common/names.h"
#include "common/stream.h"
#include "common/strings.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "mem/memory_system.h"
#include "vfs/file_stream.h"
#include "vfs/physical_file.h"

namespace ulmaro::hle {

namespace {

// Reads the .map files of a folder, finds a patch DLL for the running OS version for them, and
// redirects guest library code into those DLLs. load_patch_maps sorts the maps into patches, which
// redirect single exports, and replacements, which swap a whole image when try_replace_with_patch
// sees its file opened. try_patch_codeseg matches a code segment against patches and either
// applies the match or queues it by index until the DLLs are loaded. apply_patch overwrites the
// start of the old functions and then the export table. Where there is no room for a full jump,
// patch_exports leaves an SVC 255 and a patch_jumps entry, which jump_to_patched_address looks up
// when the trap arrives.
constexpr std::uint16_t thumb_svc_255 = 0xDFFF;
constexpr std::uint32_t arm_svc_255 = 0xEF0000FF;
// This is ldr pc, [pc, #-4]. In ARM state the PC reads 8 bytes ahead, so the load takes the word
// right after the instruction, where patch_exports puts the target.
constexpr std::uint32_t arm_load_pc_from_next_word = 0xE51FF004;
// push {r6, lr}; ldr r6, [pc, #4]; blx r6; pop {r6, pc}
constexpr std::uint16_t thumb_trampoline[4] = {0xB540, 0x4E01, 0x47B0, 0xBD40};
constexpr char qt_marker[] = "pattern=QT_PLUGIN_VERIFICATION_DATA\n";

// The version suffix of patch DLL names; null for versions whose names have none.
const char *version_suffix(std::int32_t version) {
    switch (version) {
    case epoc6:
    case epoc70:
        return "v6";
    case epoc80:
        return "v80";
    case epoc81a:
        return "v81a";
    case epoc81b:
        return "v81b";
    case epoc91:
        return "v91";
    case epoc93fp1:
        return "v93fp1";
    case epoc93fp2:
        return "v93fp2";
    case epoc94:
        return "v94";
    case epoc95:
        return "v95";
    case epoc100:
        return "v100";
    default:
        // A version without a case gives an empty suffix, so the DLL name tried for it ends in
        // "_.dll".
        return "";
    }
}

// The key's number: hexadecimal after "0x" when more follows, else decimal as strtol reads it.
std::uint32_t parse_patch_ordinal(const std::string &text) {
    // "0x1F" gives 31. A bare "0x" is too short for this branch and reads as decimal 0, and "010"
    // is 10 because the base is fixed.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return static_cast<std::uint32_t>(std::strtoull(text.c_str() + 2, nullptr, 16));
    }
    return static_cast<std::uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

std::uint32_t first_number(const common::ini_pair &pair) {
    std::uint32_t value = 0;
    pair.get_numbers(&value, 1, 0);
    return value;
}

}  // namespace

// Appends to the entries without clearing them, so that load_patch_maps can gather the shared
// section and then the version's own section in one list.
void read_patch_entries(const common::ini_section &section, std::vector<patch_entry> &entries) {
    for (const common::ini_node_ptr &node : section.nodes) {
        // The static_cast below is valid only for pairs, so other kinds of node are passed over.
        if (node->get_kind() != common::ini_node_kind::pair) {
            continue;
        }
        const auto &pair = static_cast<const common::ini_pair &>(*node);
        const std::uint32_t patch_ordinal = parse_patch_ordinal(pair.text());
        // The low half holds the patch DLL's ordinal and the high half the ordinal it replaces:
        // key 3 with value 5 becomes 0x0000000500000003. apply_patch splits it the same way.
        entries.push_back(patch_ordinal | (std::uint64_t(first_number(pair)) << 32));
    }
}

// Finds the marker in the raw image bytes and reads the key=value lines after it. A missing marker
// gives nullopt; a missing key just leaves its field as qt_plugin_info initialises it.
std::optional<qt_plugin_info> read_qt_plugin_info(const std::uint8_t *bytes, std::size_t size) {
    const std::size_t marker_size = sizeof(qt_marker) - 1;
    const auto *begin = reinterpret_cast<const char *>(bytes);
    const std::string_view all(begin, size);
    const std::size_t at = all.find(std::string_view(qt_marker, marker_size));
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = all.substr(at + marker_size);
    // The text ends at the first NUL. Without one, find returns npos and the rest of the buffer is
    // taken.
    rest = rest.substr(0, rest.find('\0'));
    qt_plugin_info info;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline empties the rest, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string value(line.substr(equals + 1));
        if (key == "version") {
            unsigned major = 0, minor = 0, patch = 0;
            std::sscanf(value.c_str(), "%u.%u.%u", &major, &minor, &patch);
            // One byte is meant for minor and patch, so "4.6.3" becomes 0x040603. Parts that
            // sscanf doesn't reach stay 0.
            info.version = (major << 16) | (minor << 8) | patch;
        } else if (key == "debug") {
            info.debug = value == "true";
        } else if (key == "buildkey") {
            info.build_key = value;
        }
    }
    return info;
}

// The first matching map wins. True means that a map matched, not that the patch is in place: it
// may still be waiting in pending_patches.
bool lib_manager::try_patch_codeseg(kernel::codeseg *seg) {
    const auto [uid1, uid2, uid3] = seg->get_uids();
    (void)uid1;
    for (std::size_t i = 0; i < patches.size(); i++) {
        const patch_info &p = patches[i];
        // Names compare without regard to case, a UID of 0 in the map accepts any UID, and an
        // inrom map needs a segment with a non-zero code load address.
        if (common::compare_ignore_case(p.name.c_str(), seg->object_name().c_str()) != 0 ||
            (p.inrom && seg->get_code_load_addr() == 0) || (p.uid2 != 0 && p.uid2 != uid2) ||
            (p.uid3 != 0 && p.uid3 != uid3)) {
            continue;
        }
        if (p.patch) {
            apply_patch(seg, p.patch, p.entries);
        } else {
            // The patch DLL isn't loaded yet. The index is kept rather than the record, because
            // load_patch_maps fills in the record's patch pointer later.
            pending_patches.emplace_back(seg, i);
        }
        return true;
    }
    return false;
}

// Works in a fixed order: rebuild both lists from the maps, load the patch DLLs, apply the queued
// patches, then load the patched libraries by name. The queued patches need the patch pointers
// that the DLL loop sets.
void lib_manager::load_patch_maps(const common::host_path &folder_name) {
    const common::host_path folder = common::absolute_path_from_base(folder_name);
    std::unique_ptr<common::dir_iterator> listing = common::make_directory_iterator(folder, "*.map");
    patches.clear();
    replacements.clear();
    std::vector<std::string> patch_paths;
    const std::int32_t version = kern->get_epoc_version();
    common::dir_entry entry;
    while (listing && listing->next_entry(entry) == 0) {
        const std::string file_name = entry.name.filename().string();
        // Only the last extension goes, so "euser.dll.map" names the library "euser.dll".
        const std::string base_name = file_name.substr(0, file_name.rfind('.'));
        const std::optional<common::host_path> map_path = common::checked_join(folder, file_name);
        if (!map_path) {
            continue;
        }
        common::ini_file map;
        map.load(map_path->string(), true);
        const auto requirements = std::dynamic_pointer_cast<common::ini_section>(map.find("requirements"));
        // Maps marked host-tls are left out on epoc91 and below.
        if (requirements && requirements->exists("host-tls") && version <= epoc91) {
            continue;
        }
        patch_info record;
        record.name = base_name;
        bool replace = false;
        if (!requirements) {
            LOG_TRACE(kernel, "Patch {} has no hard requirements", file_name);
        } else {
            requirements->get_numbers("uid2", &record.uid2, 1, 0);
            requirements->get_numbers("uid3", &record.uid3, 1, 0);
            record.inrom = requirements->exists("inrom");
            replace = requirements->exists("replace");
        }
        if (!replace) {
            if (const auto shared = std::dynamic_pointer_cast<common::ini_section>(map.find("shared"))) {
                read_patch_entries(*shared, record.entries);
            } else {
                LOG_TRACE(kernel, "Shared section not found for patch DLL {}", file_name);
            }
            if (const char *section_name = common::epocver_to_string(static_cast<epocver>(version));
                section_name && *section_name) {
                if (const auto own = std::dynamic_pointer_cast<common::ini_section>(map.find(section_name))) {
                    read_patch_entries(*own, record.entries);
                } else {
                    LOG_TRACE(kernel, "Seperate section not found for epoc version {} of patch DLL {}", version,
                        file_name);
                }
            }
            // A patch map without entries would redirect nothing, so it is dropped before a DLL is
            // searched for. Replacement maps need no entries and skip this test.
            if (record.entries.empty()) {
                continue;
            }
        }

        // "euser.dll" gives the prefix "euser_". A non-empty source value in the map takes the
        // place of the name, which lets several maps share one DLL.
        std::string prefix = base_name.substr(0, base_name.rfind('.')) + "_";
        std::vector<std::string> sources(1);
        if (map.get_strings("source", sources) > 0 && !sources[0].empty()) {
            prefix = sources[0] + "_";
        }
        std::optional<common::host_path> dll;
        // Looks upwards from the running version and takes the first DLL that exists. A version up
        // to epoc81a stops at epoc81a, so it can't pick up a DLL for a later system; later
        // versions search up to epoc100.
        for (std::int32_t i = version; i <= epoc100 && (version > epoc81a || i <= epoc81a); i++) {
            const std::optional<common::host_path> candidate =
                common::checked_join(folder, prefix + version_suffix(i) + ".dll");
            if (candidate && common::exists(*candidate)) {
                LOG_TRACE(kernel, "Using dll {} as patch dll for map file {}", candidate->filename().string(),
                    base_name);
                dll = candidate;
                break;
            }
        }
        if (!dll) {
            // The general DLL is a fallback for versions above epoc81a only; older ones go without
            // the patch.
            if (version <= epoc81a) {
                LOG_TRACE(kernel, "No EKA1 patch DLL for {}", base_name);
                continue;
            }
            const std::optional<common::host_path> general = common::checked_join(folder, prefix + "general.dll");
            if (!general || !common::exists(*general)) {
                LOG_ERROR(kernel, "Can't find suitable patch DLL for map {}", base_name);
                continue;
            }
            LOG_TRACE(kernel, "Using general DLL {} as patch DLL for map file {}", general->filename().string(),
                base_name);
            dll = general;
        }
        if (replace) {
            // The path is stored and the DLL is read when the library is opened. Using
            // requirements here is valid because replace can be true only when that section was
            // found.
            replacements.push_back({record.name, dll->string(), record.uid2, record.uid3, record.inrom,
                requirements->exists("qt-plugin")});
        } else {
            patches.push_back(std::move(record));
            // Both lists grow together, so patch_paths[j] belongs to patches[j] in the loop below.
            patch_paths.push_back(dll->string());
        }
    }

    // The patch DLLs, each read once however many maps name it.
    const std::uint32_t saved_open_mode = extra_open_mode;
    // Held at 0 while the patch DLLs load, and put back before the pending patches and the patched
    // libraries are handled.
    extra_open_mode = 0;
    std::unordered_map<std::string, kernel::codeseg *> loaded;
    for (std::size_t j = 0; j < patches.size(); j++) {
        const std::string &path = patch_paths[j];
        // A null result from load_as_e32img is remembered too and isn't tried again. A file that
        // couldn't be parsed or given memory has no entry here, so the next map naming it makes a
        // new attempt.
        if (auto it = loaded.find(path); it != loaded.end()) {
            patches[j].patch = it->second;
            continue;
        }
        std::unique_ptr<file> f = create_physical_file(path, read_mode | bin_mode);
        std::optional<loader::e32img> img;
        if (f && f->valid()) {
            ro_file_stream stream(*f);
            img = loader::parse_e32img(&stream, true);
            f->close();
        }
        if (!img) {
            continue;
        }
        const std::uint32_t code_size = img->header.code_size;
        auto *code = kern->create<kernel::chunk>(mem, nullptr, "", 0, code_size, code_size, 7,
            kernel::chunk_type::normal, kernel::chunk_access::code, kernel::chunk_named);
        if (!code->has_memory()) {
            LOG_ERROR(kernel, "No memory for the code of patch DLL {}", path);
            kern->destroy(code);
            continue;
        }
        const std::uint32_t base = code->base(nullptr);
        // Moves the exports from the linked base to the chunk. With a code base of 0x8000 and a
        // chunk at 0x70001000, the delta is 0x6FFF9000 and export 0x8124 becomes 0x70001124. A
        // chunk below the linked base works as well, since unsigned arithmetic wraps.
        const std::uint32_t delta = base - img->header.code_base;
        for (std::uint32_t &address : img->export_directory) {
            address += delta;
        }
        std::memcpy(code->host_base(), img->data.data() + img->header.code_offset, code_size);
        const common::guest_path dll_name(common::host_path(path).filename().string());
        kernel::codeseg *seg = load_as_e32img(*img, dll_name, base);
        loaded[path] = seg;
        if (seg) {
            // Attached with a null process, the same null that apply_patch and patch_exports pass
            // to lookup when they ask for the DLL's addresses.
            seg->attach(nullptr, true);
            seg->unmark();
            patches[j].patch = seg;
        }
    }
    extra_open_mode = saved_open_mode;
    apply_pending_patches();
    load_patch_libraries();
}

void lib_manager::apply_pending_patches() {
    for (const auto &[seg, index] : pending_patches) {
        // An index beyond the current list is ignored. A record whose DLL failed to load has a
        // null patch, which apply_patch turns into no change.
        if (index < patches.size()) {
            apply_patch(seg, patches[index].patch, patches[index].entries);
        }
    }
}

void lib_manager::load_patch_libraries() {
    // Runs over a copy, so the iteration stays valid even if a load changes patches.
    for (const patch_info &p : std::vector<patch_info>(patches)) {
        load(common::guest_path(p.name));
    }
}

// Redirects in two passes whose order matters. patch_exports finds the old function through the
// export table, so the table must still hold the original addresses while code is overwritten;
// only then are the exports pointed at the patch. A null patch leaves the library untouched.
void lib_manager::apply_patch(kernel::codeseg *patched, kernel::codeseg *patch, const std::vector<patch_entry> &entries) {
    if (!patch) {
        return;
    }
    // Code is overwritten only for a segment with a code load address; for others the export table
    // alone carries the patch.
    if (patched->get_code_load_addr() != 0) {
        for (const patch_entry e : entries) {
            patch_exports(patch, patched, static_cast<std::uint32_t>(e), static_cast<std::uint32_t>(e >> 32));
        }
    }
    for (const patch_entry e : entries) {
        patched->set_export(static_cast<std::uint32_t>(e >> 32), patch->lookup(nullptr, static_cast<std::uint32_t>(e)));
    }
    patched->set_patched();
    patched->set_entry_point_disabled();
}

// Overwrites the start of the replaced function with a jump to the patch's export, so that callers
// holding the old address arrive there too. Ordinal 0 is refused, and unmapped code is left alone.
void lib_manager::patch_exports(kernel::codeseg *patch, kernel::codeseg *patched, std::uint32_t patch_ordinal,
    std::uint32_t replaced_ordinal) {
    if (replaced_ordinal == 0) {
        LOG_ERROR(kernel, "Export should not have the value of 0!");
        return;
    }
    const std::uint32_t target = patch->lookup(nullptr, patch_ordinal);
    const std::uint32_t address = patched->lookup(nullptr, replaced_ordinal);
    const bool thumb = address & 1;
    const std::uint32_t code = address & ~1u;
    // ARM needs an instruction and an address, 8 bytes. Thumb needs four halfwords and an address,
    // 12 bytes, plus 2 of padding when the function isn't word-aligned.
    const std::uint32_t size = !thumb ? 8 : ((code & 2) ? 14 : 12);
    // The whole sequence goes through the checked accessor, never past the mapping.
    const mem::guest_memory memory = mem->memory(-1);
    std::uint8_t *host = memory.resolve_contiguous(code, size, mem::permission_read);
    if (!host) {
        LOG_WARN(kernel, "Unable to patch export {} of {} due to export not exist", patch_ordinal, patch->object_name());
        return;
    }
    const std::vector<std::uint32_t> &exports = patched->get_export_table();
    bool collides = false;
    for (std::size_t i = 0; i < exports.size(); i++) {
        const std::uint32_t other = exports[i] & ~1u;
        // Ordinals count from 1 and the table from 0, hence i + 1. For code at 0x1000 and size 8,
        // another export at 0x1004 would be overwritten, while one at 0x1008 is clear. An export
        // at the same address is no collision, as it leads to the same function.
        if (i + 1 != replaced_ordinal && other > code && other - code < size) {
            collides = true;
            break;
        }
    }
    if (collides) {
        // The key keeps the Thumb bit, as jump_to_patched_address rebuilds it. The trap takes just
        // 2 or 4 bytes, which spares the neighbouring export.
        patch_jumps.emplace(address, target);
        if (thumb) {
            std::memcpy(host, &thumb_svc_255, 2);
        } else {
            std::memcpy(host, &arm_svc_255, 4);
        }
    } else if (!thumb) {
        std::memcpy(host, &arm_load_pc_from_next_word, 4);
        std::memcpy(host + 4, &target, 4);
    } else {
        std::memcpy(host, thumb_trampoline, sizeof(thumb_trampoline));
        std::uint32_t literal_at = 8;
        // The trampoline's ldr uses the PC rounded down to a word. For code at 0x1000 it reads
        // 0x1008, offset 8; for code at 0x1002 it reads 0x100C, offset 10, so the address has to
        // move with it.
        if (code & 2) {
            const std::uint16_t pad = 0;
            std::memcpy(host + 8, &pad, 2);
            literal_at = 10;
        }
        std::memcpy(host + literal_at, &target, 4);
    }
    // The CPU may still hold the old instructions of this range, and would go on running them.
    kern->get_cpu()->clear_icache_range(code, size);
}

// Serves the SVC 255 traps that patch_exports plants; call_svc comes here for that number. LR
// isn't changed, so the patch function returns straight to the original caller.
void lib_manager::jump_to_patched_address() {
    arm::core *cpu = kern->get_cpu();
    const std::uint32_t cpsr = cpu->get_cpsr();
    const bool thumb = cpsr & 0x20;
    // The PC is already past the trap. A Thumb export at 0x1001 traps at 0x1000 with the PC at
    // 0x1002, and (0x1002 - 2) | 1 gives back the key 0x1001.
    const std::uint32_t key = thumb ? ((cpu->get_pc() - 2) | 1) : cpu->get_pc() - 4;
    std::uint32_t destination = 0;
    if (auto it = patch_jumps.find(key); it != patch_jumps.end()) {
        destination = it->second;
    } else {
        LOG_ERROR(kernel, "Unable to find jump for patched address 0x{:X} (impossible)", key);
        // With no target known, execution goes on at the caller, as if the function had returned.
        destination = cpu->get_lr();
    }
    // Bit 0 of the target chooses Thumb or ARM state through the T flag, 0x20, and is then removed
    // from the PC.
    cpu->set_cpsr((destination & 1) ? (cpsr | 0x20) : (cpsr & ~0x20u));
    cpu->set_pc(destination & ~1u);
}

// Returns the patch image to use for the opened library, or nullopt to keep the original. The
// original's header is parsed first, because the map's UID and Qt conditions are tested against
// it.
std::optional<loader::e32img> lib_manager::try_replace_with_patch(const common::guest_path &path, file &opened) {
    const std::string name = path.filename().string();
    const patch_replacement *record = nullptr;
    for (const patch_replacement &r : replacements) {
        if (common::compare_ignore_case(r.name.c_str(), name.c_str()) == 0) {
            record = &r;
            break;
        }
    }
    if (!record) {
        return std::nullopt;
    }
    if (record->inrom) {
        const std::u16string &text = path.text();
        // An inrom record applies only to a path whose drive letter is the media drive; a path
        // without text doesn't qualify.
        if (text.empty() || static_cast<std::uint32_t>(char16_to_drive(text[0])) != find_media_drive()) {
            return std::nullopt;
        }
    }
    ro_file_stream stream(opened);
    stream.seek(0, common::seek_where::beg);
    std::uint32_t uid2 = 0;
    std::uint32_t uid3 = 0;
    std::optional<qt_plugin_info> original;
    if (loader::is_e32img(stream)) {
        std::optional<loader::e32img> img = loader::parse_e32img(&stream, false);
        if (!img) {
            return std::nullopt;
        }
        uid2 = img->header.uid2;
        uid3 = img->header.uid3;
        if (record->qt_plugin) {
            original = read_qt_plugin_info(img->data.data(), img->data.size());
        }
    } else {
        std::optional<loader::romimg> img =
            loader::parse_romimg(stream, *memory_view, kern->get_epoc_version(), false);
        if (!img) {
            return std::nullopt;
        }
        uid2 = img->header.uid2;
        uid3 = img->header.uid3;
        if (record->qt_plugin) {
            std::vector<std::uint8_t> code(img->header.code_size);
            // A ROM image's code is read from guest memory at its linked address. If that fails,
            // original stays empty and the test below keeps the original plugin.
            if (mem->memory(-1).read(img->header.code_address, code.data(), img->header.code_size)) {
                original = read_qt_plugin_info(code.data(), code.size());
            }
        }
    }
    // Parsing moved the file's position, so it goes back to the start for a caller that keeps the
    // original.
    stream.seek(0, common::seek_where::beg);
    if ((record->uid2 != 0 && record->uid2 != uid2) || (record->uid3 != 0 && record->uid3 != uid3) ||
        (record->qt_plugin && !original)) {
        return std::nullopt;
    }
    std::unique_ptr<file> patch_file = create_physical_file(record->patch_path, read_mode | bin_mode);
    if (!patch_file || !patch_file->valid()) {
        return std::nullopt;
    }
    ro_file_stream patch_stream(*patch_file);
    std::optional<loader::e32img> replacement = loader::parse_e32img(&patch_stream, true);
    patch_file->close();
    if (!replacement) {
        return std::nullopt;
    }
    if (record->qt_plugin) {
        const std::optional<qt_plugin_info> own =
            read_qt_plugin_info(replacement->data.data(), replacement->data.size());
        // The major versions must be equal and the replacement's minor no higher than the
        // original's: 4.6 may stand in for 4.7, but not 4.7 for 4.6. The patch number is ignored,
        // while debug and build key must match exactly.
        const bool accepted = own && ((own->version >> 16) & 0xFF) == ((original->version >> 16) & 0xFF) &&
            ((own->version >> 8) & 0xFF) <= ((original->version >> 8) & 0xFF) && own->debug == original->debug &&
            own->build_key == original->build_key;
        if (!accepted) {
            LOG_INFO(kernel, "Qt of {} would reject its replacement plugin, keeping the original", name);
            return std::nullopt;
        }
    }
    LOG_TRACE(kernel, "Loading {} in place of {}", record->patch_path, path.string());
    return replacement;
}

}  // namespace ulmaro::hle
