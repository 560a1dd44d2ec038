/*
 * Serves the guest user library's calls about DLLs, working on the code segment behind the current
 * process or behind a library handle. A starting process fetches its entry points with
 * static_call_list, and a newly loaded library gets its own through library_attach; in both cases
 * the guest passes a count word that gives the room in its list and receives the number written.
 * The initialised state kept per segment and process links these calls to library_lookup, which
 * brings a segment into that state when it finds it lacking. Unloading runs through the current
 * thread's detach queue. The calls that name the module at a code address share one search, first
 * over code segments and then over the ROM's directories.
 */
#include "kernel/svc/library_calls.h"

#include <algorithm>
#include <vector>

#include "common/cvt.h"
#include "common/log.h"
#include "common/names.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/library.h"
#include "kernel/process.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread.h"
#include "loader/rom.h"
#include "mem/page_table.h"
#include "vfs/vfs.h"

namespace ulmaro::kernel {

// The sections are derived from two bases: constant data follows the text, and BSS follows the
// data. With code at 0x8000, a text size of 0x3000 and a code size of 0x3800, constant data starts
// at 0xB000 and is 0x800 long.
memory_info memory_info_of(codeseg *seg, process *pr) {
    // A load address other than zero marks code that runs in place. Only the two code sizes become
    // 0 for it; the bases, the data size and the BSS size are still filled in.
    const bool in_place = seg->get_code_load_addr() != 0;
    memory_info info{};
    info.code_base = seg->get_code_run_addr(pr);
    info.text_size = in_place ? 0 : seg->get_text_size();
    info.const_data_base = info.code_base + seg->get_text_size();
    info.const_data_size = in_place ? 0 : seg->get_code_size() - seg->get_text_size();
    info.data_base = seg->get_data_run_addr(pr);
    info.data_size = seg->get_data_size();
    info.bss_base = info.data_base + info.data_size;
    info.bss_size = seg->get_bss_size();
    return info;
}

}  // namespace ulmaro::kernel

namespace ulmaro::epoc {

namespace {

// Bounds the host buffer that a guest's count can ask for in library_detach: 0x10000 entries take
// 256 KiB, while a count of 0x7FFFFFFF would ask for about 8 GiB.
constexpr std::uint32_t detach_batch_limit = 0x10000;

// Writes at most as many entry points as the guest's count word allows
// (a negative count allows none) and the number written back into it;
// false, writing nothing, when the count or the list cannot be reached.
bool hand_out(kernel::process *pr, ptr<std::int32_t> count, ptr<std::uint32_t> list,
    const std::vector<std::uint32_t> &points) {
    const mem::guest_memory memory = pr->get_memory();
    std::int32_t room = 0;
    if (!memory.read_value(count.address, room)) {
        return false;
    }
    // With room for 3 and 5 points, the first 3 are written as 12 bytes and the count becomes 3. A
    // count of -1 is raised to 0 before the cast, which would otherwise turn it into a huge room.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(std::max(room, 0), points.size()));
    // With nothing to write the list address is not touched, so a caller without entry points may
    // pass any address.
    if (n > 0 && !memory.write(list.address, points.data(), n * 4)) {
        return false;
    }
    return memory.write_value(count.address, static_cast<std::int32_t>(n));
}

// The entry points of the segment's dependency tree not yet listed for the process, deepest first.
std::vector<std::uint32_t> collect_entry_points(kernel::codeseg *seg, kernel::process *pr) {
    std::vector<std::uint32_t> points;
    // Marks are cleared on both sides of the walk, so that those of an earlier walk cannot affect
    // this one and none stay behind for the next.
    seg->unmark();
    seg->get_entry_points(pr, points, true, true);
    seg->unmark();
    return points;
}

bool write_uids(kernel::process *pr, ptr<uid_type> uids, kernel::codeseg *seg) {
    const auto [uid1, uid2, uid3] = seg->get_uids();
    const uid_type record{{uid1, uid2, uid3}};
    return pr->get_memory().write_value(uids.address, record);
}

// The text of one library's path into a descriptor of the caller.
template <typename T>
void write_path(kernel::process *pr, std::uint32_t address, const std::basic_string<T> &text) {
    // An address that resolves to no descriptor leaves the guest's memory as it was. The callers
    // return nothing, so the guest is not told.
    if (des<T> *target = resolve_des<T>(pr, address)) {
        target->assign(pr, text);
    }
}

// The ROM file under the directory whose bytes hold the address.
std::optional<std::u16string> find_rom_file_by_address(const loader::rom_dir &dir, const std::u16string &prefix,
    std::uint32_t address) {
    for (const loader::rom_entry &entry : dir.entries) {
        // The start is compared first so that the unsigned subtraction cannot wrap, and no end
        // address is computed that could overflow. An entry at 0x80001000 of size 0x200 covers
        // addresses up to 0x800011FF; one of size 0 covers none.
        if (!entry.is_dir() && entry.address_lin <= address && address - entry.address_lin < entry.size) {
            return prefix + entry.name;
        }
    }
    for (const auto &sub : dir.subdirs) {
        // The prefix grows by one directory on each level and ends in a backslash, so the file
        // name can be appended directly. The first match ends the whole search.
        if (auto found = find_rom_file_by_address(*sub, prefix + sub->name + u"\\", address)) {
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace

std::int32_t library_load_prepare(kernel_system *) {
    return 0;
}

std::int32_t library_entry_call_start(kernel_system *, std::uint32_t) {
    return 0;
}

// Without a process or its image there is nothing to list, which is a general error; a count or
// list that cannot be reached is an argument error, and then the segment is not marked.
std::int32_t static_call_list(kernel_system *kern, ptr<std::int32_t> count, ptr<std::uint32_t> list) {
    kernel::process *pr = kern->current_process();
    kernel::codeseg *seg = pr ? pr->get_codeseg() : nullptr;
    if (!seg) {
        LOG_ERROR(kernel, "Static call list asked by a process without an image");
        return error_general;
    }
    if (!hand_out(pr, count, list, collect_entry_points(seg, pr))) {
        return error_argument;
    }
    // The older tables have no call that marks the static calls done.
    if (kern->get_epoc_version() < epoc95) {
        seg->mark_initialised(pr);
    }
    return 0;
}

// The counterpart of static_call_list for versions from epoc95 on, where the listing itself leaves
// the state alone. Without this mark a later library_lookup on the segment would attach it again.
void static_call_done(kernel_system *kern) {
    kernel::process *pr = kern->current_process();
    if (kernel::codeseg *seg = pr ? pr->get_codeseg() : nullptr) {
        seg->mark_initialised(pr);
    }
}

// Takes the lock of the whole process, which release_dll_lock gives back on behalf of the calling
// thread. Both answer 0 even when no process is current.
std::int32_t wait_dll_lock(kernel_system *kern) {
    if (kernel::process *pr = kern->current_process()) {
        pr->wait_dll_lock();
    }
    return 0;
}

std::int32_t release_dll_lock(kernel_system *kern) {
    if (kernel::process *pr = kern->current_process()) {
        pr->signal_dll_lock(kern->current_thread());
    }
    return 0;
}

// A bad handle and a library that is not attached get different errors, so the guest can tell them
// apart.
std::int32_t library_attached(kernel_system *kern, std::uint32_t handle) {
    kernel::library *lib = kern->get<kernel::library>(handle);
    if (!lib) {
        return error_bad_handle;
    }
    return lib->is_attached(kern->current_process()) ? 0 : error_general;
}

// The count word works both ways: on entry it holds the room in the list, on return the number of
// entry points written. Room of 0 or less still makes the call, with nothing copied to the list.
std::int32_t library_detach(kernel_system *kern, ptr<std::int32_t> count, ptr<std::uint32_t> list) {
    kernel::thread *thr = kern->current_thread();
    kernel::process *pr = kern->current_process();
    if (!thr || !pr) {
        return error_general;
    }
    const mem::guest_memory memory = pr->get_memory();
    std::int32_t room = 0;
    if (!memory.read_value(count.address, room)) {
        return error_argument;
    }
    // Takes only what the list can receive, so no address is handed out unseen;
    // no thread detaches more libraries at once than the bound.
    std::uint32_t n = std::min(static_cast<std::uint32_t>(std::max(room, 0)), detach_batch_limit);
    std::vector<std::uint32_t> points(n);
    // After this call n sets both the bytes copied and the count told to the guest, while the
    // thread's own result is what the call finally returns.
    const std::int32_t result = thr->take_detach_entry_points(n, points.data());
    if ((n > 0 && !memory.write(list.address, points.data(), n * 4)) ||
        !memory.write_value(count.address, static_cast<std::int32_t>(n))) {
        return error_argument;
    }
    return result;
}

std::int32_t library_detached(kernel_system *kern) {
    if (kernel::thread *thr = kern->current_thread()) {
        thr->flush_detach_queue();
    }
    return 0;
}

// The result is an address, so no error code can be returned: a bad handle gives 0.
std::uint32_t library_lookup(kernel_system *kern, std::uint32_t handle, std::uint32_t ordinal) {
    kernel::library *lib = kern->get<kernel::library>(handle);
    if (!lib) {
        return 0;
    }
    kernel::process *pr = kern->current_process();
    kernel::codeseg *seg = lib->get_codeseg();
    // A lookup before the static calls ran attaches and marks them done first.
    if (seg->attach_state(pr) != kernel::attach_state_initialised) {
        if (kern->is_eka2()) {
            LOG_WARN(kernel, "Weird behaviour: trying to lookup when codeseg is not attached on EKA2!");
        }
        // The state is marked only after attaching. The marks are cleared in between, so that the
        // next walk over the segments starts without them.
        seg->attach(pr, false);
        seg->unmark();
        seg->mark_initialised(pr);
    }
    return seg->lookup(pr, ordinal);
}

// The older call passes the ordinal first and the handle last; only that order differs.
std::uint32_t library_lookup_eka1(kernel_system *kern, std::uint32_t ordinal, std::uint32_t handle) {
    return library_lookup(kern, handle, ordinal);
}

std::int32_t library_entry_point(kernel_system *kern, std::uint32_t handle) {
    kernel::library *lib = kern->get<kernel::library>(handle);
    if (!lib) {
        return error_bad_handle;
    }
    // The address travels in the signed result with its bits unchanged, so one from 0x80000000 up
    // reads as a negative number.
    return static_cast<std::int32_t>(lib->get_codeseg()->get_entry_point(kern->current_process()));
}

void library_type_eka1(kernel_system *kern, ptr<uid_type> uids, std::uint32_t handle) {
    if (kernel::library *lib = kern->get<kernel::library>(handle)) {
        write_uids(kern->current_process(), uids, lib->get_codeseg());
    }
}

std::int32_t library_get_memory_info(kernel_system *kern, std::uint32_t handle, ptr<kernel::memory_info> info) {
    kernel::library *lib = kern->get<kernel::library>(handle);
    if (!lib) {
        return error_bad_handle;
    }
    kernel::process *pr = kern->current_process();
    const kernel::memory_info record = kernel::memory_info_of(lib->get_codeseg(), pr);
    return pr->get_memory().write_value(info.address, record) ? 0 : error_argument;
}

// Attaching comes before the guest's count and list are looked at, so an argument error here does
// not mean that the library stayed unattached.
std::int32_t library_attach(kernel_system *kern, std::uint32_t handle, ptr<std::uint32_t> count,
    ptr<std::uint32_t> list) {
    kernel::library *lib = kern->get<kernel::library>(handle);
    if (!lib) {
        return error_bad_handle;
    }
    kernel::process *pr = kern->current_process();
    const std::vector<std::uint32_t> points = lib->attach(pr);
    // A library that cannot be mapped into the process (its data and BSS, or those of one it
    // imports, past what the process can hold) fails its load, as the loader of a phone out of
    // memory fails it: nothing of it runs.
    if (lib->get_codeseg()->attach_state(pr) == kernel::attach_state_none) {
        LOG_ERROR(kernel, "Library {} cannot be mapped into {}", lib->get_codeseg()->object_name(), pr->process_name());
        return error_no_memory;
    }
    const mem::guest_memory memory = pr->get_memory();
    // The count is unsigned here, unlike in hand_out and library_detach: a word of 0xFFFFFFFF
    // means ample room, not none.
    std::uint32_t room = 0;
    if (!memory.read_value(count.address, room)) {
        LOG_ERROR(kernel, "Entry point count for libraries has invalid address = 0x{:X}", count.address);
        return error_argument;
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(room, points.size()));
    if (!memory.write_value(count.address, n)) {
        return error_argument;
    }
    // EKA1 passes the address of a word that holds the list's address.
    std::uint32_t place = list.address;
    // From here on place is the list itself on both kernels. The guest's pointer is followed once
    // for EKA1 and taken as it is for EKA2.
    if (kern->is_eka1() && !memory.read_value(list.address, place)) {
        LOG_ERROR(kernel, "Entry point list for libraries has invalid address = 0x{:X}", list.address);
        return error_argument;
    }
    // At least one word of the list must be readable even when there is nothing to write: n of 0
    // checks 4 bytes, n of 5 checks 20.
    const bool mapped = place != 0 && memory.accessible(place, std::max<std::uint32_t>(n * 4, 4), mem::permission_read);
    if (!mapped || (n > 0 && !memory.write(place, points.data(), n * 4))) {
        LOG_ERROR(kernel, "Entry point list for libraries has invalid address = 0x{:X}", list.address);
        return error_argument;
    }
    if (kern->is_eka1()) {
        // The answer is dropped: the call is made for its effect on the library. On the guest's
        // request library_attached makes the same one.
        lib->is_attached(pr);
    }
    return 0;
}

// There is no result to carry an error, so a failure shows only in the log.
void library_type(kernel_system *kern, std::uint32_t handle, ptr<uid_type> uids) {
    kernel::library *lib = kern->get<kernel::library>(handle);
    if (!lib || !write_uids(kern->current_process(), uids, lib->get_codeseg())) {
        LOG_ERROR(kernel, "Invalid library handle 0x{:x} or UID type buffer", handle);
    }
}

// The guest's descriptor is of 8-bit text, so the path is converted to UTF-8; the EKA1 call hands
// over the 16-bit text as it is.
void library_filename(kernel_system *kern, std::uint32_t handle, ptr<des8> name) {
    if (kernel::library *lib = kern->get<kernel::library>(handle)) {
        write_path(kern->current_process(), name.address, common::ucs2_to_utf8(lib->get_codeseg()->get_full_path().text()));
    }
}

void library_filename_eka1(kernel_system *kern, ptr<des16> name, std::uint32_t handle) {
    if (kernel::library *lib = kern->get<kernel::library>(handle)) {
        write_path(kern->current_process(), name.address, lib->get_codeseg()->get_full_path().text());
    }
}

std::optional<common::guest_path> module_path_from_address(kernel_system *kern, std::uint32_t address) {
    kernel::process *pr = kern->current_process();
    for (const auto &object : kern->objects_of(kernel::object_type::codeseg)) {
        auto *seg = static_cast<kernel::codeseg *>(object.get());
        const std::uint32_t entry = seg->get_entry_point(pr);
        const std::uint32_t base = seg->get_code_run_addr(pr);
        // A zero entry point or base means the segment has none in this process and must not
        // match, or address 0 would find such a segment. The entry point is tested by itself, so
        // it matches wherever it lies.
        if ((entry != 0 && address == entry) ||
            (base != 0 && address >= base && address - base <= seg->get_text_size())) {
            return seg->get_full_path();
        }
    }
    // Reached when no code segment covers the address; without a ROM the search ends here.
    const loader::rom *rom = kern->get_rom_info();
    if (!rom) {
        return std::nullopt;
    }
    // A device with a ROM has a ROM drive; Z: stands in while none is mounted.
    hle::lib_manager *lib = kern->get_lib_manager();
    std::uint32_t drive = lib ? lib->find_media_drive() : hle::lib_manager::rom_drive_unknown;
    if (drive == hle::lib_manager::rom_drive_unknown) {
        drive = drive_z;
    }
    const std::u16string prefix = std::u16string(1, drive_to_char16(static_cast<std::int32_t>(drive))) + u":\\";
    for (const loader::rom_root_dir &root : rom->root_dirs) {
        if (auto found = find_rom_file_by_address(*root.dir, prefix, address)) {
            return common::guest_path(*found);
        }
    }
    return std::nullopt;
}

// When no module is found the descriptor keeps its old content, as the call has no result to say
// so.
void dll_filename(kernel_system *kern, std::uint32_t address, ptr<des8> name) {
    const std::optional<common::guest_path> path = module_path_from_address(kern, address);
    if (!path) {
        LOG_WARN(kernel, "Unable to find DLL name for address: 0x{:x}", address);
        return;
    }
    const std::string text = common::ucs2_to_utf8(path->text());
    LOG_TRACE(kernel, "Find DLL for address 0x{:x} with name: {}", address, text);
    write_path(kern->current_process(), name.address, text);
}

std::int32_t get_module_name_from_address(kernel_system *kern, std::uint32_t address, ptr<des8> name) {
    const std::optional<common::guest_path> path = module_path_from_address(kern, address);
    if (!path) {
        LOG_TRACE(kernel, "No module contains address 0x{:X}", address);
        return error_not_found;
    }
    kernel::process *pr = kern->current_process();
    des8 *target = resolve_des<char>(pr, name.address);
    if (!target) {
        return error_argument;
    }
    // A name longer than the descriptor takes is not cut: the caller learns it did not fit.
    const std::string text = common::ucs2_to_utf8(path->text());
    // The length counts UTF-8 bytes, not characters: Z:\é.dll has 8 characters but 9 bytes, so a
    // descriptor with room for 8 is refused.
    if (text.size() > target->get_max_length(pr)) {
        return error_overflow;
    }
    return target->assign(pr, text) ? 0 : error_argument;
}

void user_svr_dll_filename(kernel_system *kern, std::uint32_t address, ptr<des16> name) {
    const std::optional<common::guest_path> path = module_path_from_address(kern, address);
    if (!path) {
        LOG_WARN(kernel, "Unable to find DLL name for address: 0x{:x}", address);
        return;
    }
    LOG_TRACE(kernel, "Find DLL for address 0x{:x} with name: {}", address, common::ucs2_to_utf8(path->text()));
    write_path(kern->current_process(), name.address, path->text());
}

// Binds the guest calls by function name. module_path_from_address is absent because it is the
// host-side search behind three of them.
void register_library_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, library_load_prepare);
    ULMARO_REGISTER_SVC(registry, library_entry_call_start);
    ULMARO_REGISTER_SVC(registry, static_call_list);
    ULMARO_REGISTER_SVC(registry, static_call_done);
    ULMARO_REGISTER_SVC(registry, wait_dll_lock);
    ULMARO_REGISTER_SVC(registry, release_dll_lock);
    ULMARO_REGISTER_SVC(registry, library_attached);
    ULMARO_REGISTER_SVC(registry, library_detach);
    ULMARO_REGISTER_SVC(registry, library_detached);
    ULMARO_REGISTER_SVC(registry, library_lookup);
    ULMARO_REGISTER_SVC(registry, library_lookup_eka1);
    ULMARO_REGISTER_SVC(registry, library_entry_point);
    ULMARO_REGISTER_SVC(registry, library_type_eka1);
    ULMARO_REGISTER_SVC(registry, library_get_memory_info);
    ULMARO_REGISTER_SVC(registry, library_attach);
    ULMARO_REGISTER_SVC(registry, library_type);
    ULMARO_REGISTER_SVC(registry, library_filename);
    ULMARO_REGISTER_SVC(registry, library_filename_eka1);
    ULMARO_REGISTER_SVC(registry, dll_filename);
    ULMARO_REGISTER_SVC(registry, get_module_name_from_address);
    ULMARO_REGISTER_SVC(registry, user_svr_dll_filename);
}

}  // namespace ulmaro::epoc
