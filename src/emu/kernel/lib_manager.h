#pragma once

// What the kernel asks of the library manager, which the code loader
// implements: the executive-call entry and the EKA1 thread bootstrap code.

#include <cstdint>
#include <string>
#include <vector>

#include "common/path.h"
#include "kernel/codeseg.h"

namespace ulmaro::loader {
struct e32img;
}

namespace ulmaro::hle {

// The name of the code segment made for a path: its file name in UTF-8,
// ASCII letters lower-cased, one trailing NUL dropped.
std::string codeseg_name_from_path(const common::guest_path &path);

// The creation record of an E32 image's code segment: layout, exports made
// absolute for the first generation, security information, and every code
// relocation (data relocations only when the image has data or BSS). A
// fixed code address (patch libraries) moves the entry point and the
// exception descriptor with it.
// An import block's DLL name without its version or UID decoration:
// euser{000a0000}.dll gives euser.dll, plugin[101f8a5c].dll plugin.dll,
// abc{00010000} abc.dll; an undecorated name stays as it is.
std::string strip_import_decoration(std::string name);

// The imports of one block of an E32 image, as a code segment's import
// list. Second generation: per entry, the slot's code offset and the word
// the slot holds (ordinal and addend). First generation: the ordinal, with
// the slots one after another behind the text, counted by `slot` across blocks.
std::vector<std::uint64_t> e32_import_list(const loader::e32img &img, std::size_t block, std::uint32_t &slot);

kernel::codeseg_create_info e32_create_info(const loader::e32img &img, const common::guest_path &path,
    std::uint32_t fixed_code_addr);

class lib_manager {
public:
    virtual ~lib_manager() = default;

    // Takes the kernel lock and runs the host handler of the executive call
    // for the current process and core; 0xFF jumps into patched guest code.
    virtual void call_svc(std::uint32_t number) = 0;
    // Guest address of the EKA1 thread bootstrap code; 0 until it is built.
    virtual std::uint32_t get_thread_entry_stub() = 0;
    virtual void build_eka1_thread_bootstrap() = 0;
};

}  // namespace ulmaro::hle
