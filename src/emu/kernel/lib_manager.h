#pragma once

// The library manager: turns guest image names into code segments. It finds
// images on the emulated drives through the search paths of the OS version,
// reads them as E32 images or as images executing in place from the ROM,
// loads their imports, offers every new segment to the patch maps, owns the
// executive-call map and generates the EKA1 thread start-up code. The kernel
// owns one, rebuilt at every change of OS version.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/path.h"
#include "kernel/call_counter.h"
#include "kernel/codeseg.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_map.h"
#include "loader/e32img.h"
#include "loader/rom.h"

namespace ulmaro {
class io_system;
class kernel_system;
class file;
namespace common {
class ro_stream;
class ini_section;
}  // namespace common
namespace loader {
class guest_memory;
}
namespace mem {
class memory_system;
}
namespace kernel {
class chunk;
class thread;
}
}  // namespace ulmaro

namespace ulmaro::hle {

// The name of the code segment made for a path: its file name in UTF-8,
// ASCII letters lower-cased, one trailing NUL dropped.
std::string codeseg_name_from_path(const common::guest_path &path);

// An import block's DLL name without its version or UID decoration:
// euser{000a0000}.dll gives euser.dll, plugin[101f8a5c].dll plugin.dll,
// abc{00010000} abc.dll; an undecorated name stays as it is.
std::string strip_import_decoration(std::string name);

// The imports of one block of an E32 image, as a code segment's import
// list. Second generation: per entry, the slot's code offset and the word
// the slot holds (ordinal and addend). First generation: the ordinal, with
// the slots one after another behind the text, counted by `slot` across blocks.
std::vector<std::uint64_t> e32_import_list(const loader::e32img &img, std::size_t block, std::uint32_t &slot);

// The creation record of an E32 image's code segment: layout, exports made
// absolute for the first generation, security information, and every code
// relocation (data relocations only when the image has data or BSS). A
// fixed code address (patch libraries) moves the entry point and the
// exception descriptor with it.
kernel::codeseg_create_info e32_create_info(const loader::e32img &img, const common::guest_path &path,
    std::uint32_t fixed_code_addr);

// The two EKA1 drivers accepted when their file holds only a ROM image header.
extern const std::u16string eka1_header_only_ldd_names[2];

// Qt plugin verification data found in an image's bytes.
struct qt_plugin_info {
    std::uint32_t version = 0;   // major << 16 | minor << 8 | patch
    bool debug = false;
    std::string build_key;
};
std::optional<qt_plugin_info> read_qt_plugin_info(const std::uint8_t *bytes, std::size_t size);

// One export redirection: the replacing ordinal in the patch DLL (bits 0-31)
// and the replaced ordinal in the patched library (bits 32-63).
using patch_entry = std::uint64_t;

// An export-patch map: which library it patches, under which requirements,
// with which patch DLL.
struct patch_info {
    std::string name;
    std::uint32_t uid2 = 0;
    std::uint32_t uid3 = 0;
    bool inrom = false;
    kernel::codeseg *patch = nullptr;
    std::vector<patch_entry> entries;
};

// A replacement map: the patch library is loaded whenever the library's file is opened.
struct patch_replacement {
    std::string name;
    std::string patch_path;
    std::uint32_t uid2 = 0;
    std::uint32_t uid3 = 0;
    bool inrom = false;
    bool qt_plugin = false;
};

// Appends one entry per pair of the section: the key is the patch ordinal
// (hexadecimal after "0x"), the first value the replaced ordinal.
void read_patch_entries(const common::ini_section &section, std::vector<patch_entry> &entries);

class lib_manager {
public:
    struct image_lookup {
        std::optional<loader::e32img> e32;
        std::optional<loader::romimg> rom;
        // Nothing found, but a file of the name carried the E32 signature and the reader
        // refused it.
        bool corrupt = false;
        bool found() const { return e32.has_value() || rom.has_value(); }
    };

    // What the loader server hands out about an image.
    struct image_info {
        std::uint32_t module_version = 0;
        std::uint32_t uid[3] = {};
        std::uint32_t secure_id = 0;
        std::uint32_t vendor_id = 0;
        std::uint32_t caps[2] = {};
    };
    static_assert(sizeof(image_info) == 32);

    static constexpr std::uint32_t rom_drive_unknown = 27;

    lib_manager(kernel_system *kern, io_system *io, mem::memory_system *mem);
    virtual ~lib_manager();
    lib_manager(const lib_manager &) = delete;
    lib_manager &operator=(const lib_manager &) = delete;

    // The executive-call entry: under the kernel lock, 255 resumes patched
    // code, every other number goes to its handler; false when none has one.
    // Virtual, as are the start-up code calls, so tests can answer raw calls themselves.
    virtual bool call_svc(std::uint32_t number);
    // Guest address of the EKA1 thread entry stub; 0 until it is built.
    virtual std::uint32_t get_thread_entry_stub();
    virtual bool build_eka1_thread_bootstrap();
    std::uint32_t get_entry_point_caller();

    // Finding and loading.
    image_lookup search_image(const std::u16string &name, common::guest_path *found_path = nullptr);
    image_lookup open_image(const common::guest_path &path);
    std::uint32_t find_media_drive();
    // A load makes the image's segment and those of every import it does not find loaded, or
    // none of them. An image whose imports chain deeper than kernel::max_dependency_depth is
    // refused as a phone out of memory refuses it; each file is tried at most once per load.
    // Invariant: a library is found by its name before it is read (an E32 file whose name a
    // loaded segment has is read no further than its signature), read and inflated at most once
    // per load, and found among the loaded segments through the kernel's index of names.
    kernel::codeseg *load(const common::guest_path &name);
    kernel::codeseg *load_from_path(const common::guest_path &path, bool header_only);
    kernel::codeseg *load_e32img_from_stream(loader::e32img &img, const common::guest_path &path);
    kernel::codeseg *load_as_e32img(loader::e32img &img, const common::guest_path &path,
        std::uint32_t fixed_code_addr);
    // What the last load that answered null stands for: KErrNoMemory when its imports chained
    // past the bound, KErrNotFound otherwise.
    std::int32_t load_failure() const { return failure; }
    bool get_image_info(const std::u16string &name, image_info &info);
    bool try_patch_codeseg(kernel::codeseg *seg);

    // Directories searched for names without a root, in order. The process
    // spawner and the loader server put directories in front for one load.
    std::vector<common::guest_path> &get_search_paths() { return search_paths; }

    // Images executing in place.
    kernel::codeseg *load_as_romimg(const loader::romimg &img, const common::guest_path &path, bool header_only);
    // False when a dependency could not be loaded because the chain passed the bound; other
    // dependencies that cannot be had are left out, as the ROM's own loader leaves them.
    bool resolve_rom_dependency(std::uint32_t table_address, kernel::codeseg *owner);
    bool map_rom_image(common::ro_stream &stream, std::uint32_t code_address);

    // Executive-call variants told from the guest's user library.
    bool is_newer_epoc91_euser();
    void detect_fp2_svc_numbering();
    svc_map &get_svc_map() { return svcs; }

    // Patch maps and patch libraries.
    void load_patch_maps(const common::host_path &folder);
    void apply_pending_patches();
    void load_patch_libraries();
    void apply_patch(kernel::codeseg *patched, kernel::codeseg *patch, const std::vector<patch_entry> &entries);
    void patch_exports(kernel::codeseg *patch, kernel::codeseg *patched, std::uint32_t patch_ordinal,
        std::uint32_t replaced_ordinal);
    void jump_to_patched_address();
    // Ends an executive call whose handler threw: logged, and KErrGeneral for the caller.
    void end_failed_call(std::uint32_t number, kernel::thread *caller, const char *what);
    std::optional<loader::e32img> try_replace_with_patch(const common::guest_path &path, file &opened);

    std::vector<patch_info> patches;
    std::vector<std::pair<kernel::codeseg *, std::size_t>> pending_patches;
    std::vector<patch_replacement> replacements;
    std::map<std::uint32_t, std::uint32_t> patch_jumps;

private:
    // One call of a loading entry point; the outermost starts a load afresh.
    class load_call {
    public:
        explicit load_call(lib_manager &manager);
        ~load_call();
        load_call(const load_call &) = delete;
        load_call &operator=(const load_call &) = delete;

    private:
        lib_manager &manager;
    };

    // One more image whose imports are being loaded, while it lives; not taken, the load
    // failing for lack of memory, when the chain would pass the bound.
    class image_level {
    public:
        image_level(lib_manager &manager, const common::guest_path &path);
        ~image_level();
        image_level(const image_level &) = delete;
        image_level &operator=(const image_level &) = delete;
        bool taken() const { return held; }

    private:
        lib_manager &manager;
        bool held = false;
    };

    // Ends the load of one image: what a failed one made is undone; the outermost sets the
    // dependency depths of everything the load made and undoes all of it past the bound.
    kernel::codeseg *finish_load(kernel::codeseg *seg, std::size_t earlier, bool ok);
    // Destroys the segments the load made from `earlier` on; those made before lose only the
    // references these took.
    void discard_loads(std::size_t earlier);
    // The dependency depth of each segment the load made, over groups that import each other;
    // false, nothing set, when one passes kernel::max_dependency_depth.
    bool assign_dependency_depths();
    // The files a name not rooted can be, in search order.
    std::vector<common::guest_path> candidates_of(const common::guest_path &name) const;
    bool is_eka1() const;
    std::unique_ptr<file> open_file(const common::guest_path &path);

    io_system *io;
    mem::memory_system *mem;
    kernel_system *kern;
    std::unique_ptr<loader::guest_memory> memory_view;
    std::uint32_t rom_drive = rom_drive_unknown;
    kernel::chunk *bootstrap_chunk = nullptr;
    std::vector<kernel::codeseg *> pending_codesegs;
    std::uint32_t load_calls = 0;
    std::uint32_t image_depth = 0;
    std::int32_t failure = epoc::error_not_found;
    // Files that failed to load during the current load: a failure repeats while the load runs,
    // and trying a file again for every image that imports it would cost time exponential in
    // the chain's depth.
    std::unordered_set<std::u16string> failed_paths;
    // The segment each import name resolved to during the current load, by the name and what its
    // resolution depends on (the importer's drive, the search paths). Invariant: within one load
    // an import name is looked up on the drives and its file read at most once, however many
    // blocks of however many images name it; an entry goes when a failed part of the load
    // destroys what it made.
    std::unordered_map<std::u16string, kernel::codeseg *> resolved_imports;
    std::uint8_t *entry_point_caller = nullptr;
    std::uint8_t *thread_entry_stub = nullptr;
    std::uint32_t extra_open_mode = 0;
    bool newer_euser = false;
    bool newer_euser_known = false;
    bool fp2_checked = false;
    svc_map svcs;
    // Executive calls whose handler threw, by number: the first few of each are logged.
    kernel::call_counter failed_calls;
    std::vector<common::guest_path> search_paths;
};

// The image information of an E32 header read from the stream; the header
// reader's status (0, or its error code).
std::int32_t get_image_info_from_header(common::ro_stream &stream, lib_manager::image_info &info);

}  // namespace ulmaro::hle
