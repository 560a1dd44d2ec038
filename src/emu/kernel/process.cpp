/*
 * Builds a guest process, gives it an image and a main thread, and takes it apart when it ends.
 * The constructor makes the address space, attach_image fills in what depends on the code segment,
 * run readies the primary thread, and kill unwinds the whole; destroy falls back on kill when the
 * process has not ended yet. Lifetime rests on reference counts: the process holds one on itself
 * until kill, and each adopted child holds one on its parent. Logon and rendezvous requests wait
 * in two lists until a rendezvous or the end completes them. Guest memory is reached through the
 * address space, so such calls fail once kill has dropped it.
 */
#include "kernel/process.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/chunkyseri.h"
#include "common/cvt.h"
#include "common/log.h"
#include "common/strings.h"
#include "config/app_settings.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/guest_utilities.h"
#include "kernel/kernel.h"
#include "kernel/mutex.h"
#include "kernel/thread.h"
#include "kernel/thread_scheduler.h"
#include "mem/mem_model_process.h"
#include "mem/memory_system.h"
#include "mem/model_factory.h"

namespace ulmaro::kernel {

process::process(kernel_system *kern, mem::memory_system *mem, const std::string &name,
    const common::guest_path &exe_path, const std::u16string &cmd_line)
    : kernel_obj(kern, name, nullptr, local_access)
    , proc_name(name)
    , mem(mem)
    , exe_path(exe_path)
    , cmd_line(cmd_line)
    , process_handles(kern, object_ix_owner::process)
    , exit_type(entity_exit_type::pending) {
    obj_type = kind;
    // One NUL counted as the name's last character is cut, so it does not turn up in logs and
    // saved state.
    if (!proc_name.empty() && proc_name.back() == '\0') {
        proc_name.pop_back();
    }
    // The process keeps itself alive until it is killed.
    add_ref();
    address_space = mem::make_memory_process(mem->control.get(), mem->control->model_type());
    generation = compute_generation();
}

process::~process() {
    // Both steps find nothing to do after a kill, which has already emptied the chunk map and the
    // address space; they matter for a process destroyed without one.
    release_rom_bss_chunks();
    address_space.reset();
}

// One above the highest generation among open processes with the same UID3 and the same name,
// ignoring case. With namesakes at 1 and 3 the result is 4, so gaps are not refilled; with none it
// is 1. The kernel's own process stays at 0.
std::uint32_t process::compute_generation() const {
    if (flags & process_flag_kernel) {
        return 0;
    }
    std::uint32_t largest = 0;
    for (const auto &object : kern->objects_of(object_type::process)) {
        const auto *other = static_cast<const process *>(object.get());
        if (std::get<2>(other->process_uids) == std::get<2>(process_uids) && other->get_access_count() > 0 &&
            common::compare_ignore_case(other->object_name().c_str(), object_name().c_str()) == 0) {
            largest = std::max(largest, other->generation);
        }
    }
    return largest + 1;
}

std::string process::name() const {
    if (flags & process_flag_kernel) {
        return fmt::format("{}[{:08x}]", object_name(), std::get<2>(process_uids));
    }
    // Just the low 16 bits of the generation are printed: "app" with UID3 0x10001234 and
    // generation 1 gives "app[10001234]0001", and generation 0x10001 ends in 0001 as well.
    return fmt::format("{}[{:08x}]{:04x}", object_name(), std::get<2>(process_uids), generation & 0xFFFF);
}

void process::rename(const std::string &new_name) {
    kernel_obj::rename(new_name);
    // The generation counts processes of the same name, so it is worked out after the base class
    // has taken the new one.
    generation = compute_generation();
}

// The image must be attached first: UIDs, priority, security information and path are set from it
// or after it, and the thread's entry point is asked for this process. If mapping fails, seg goes
// back to null. If the thread fails, seg stays set, so a second call returns error_already_exists
// and the process has to be destroyed.
std::int32_t process::attach_image(codeseg *image, std::uint32_t stack_size, std::uint32_t min_heap,
    std::uint32_t max_heap, std::int32_t image_priority) {
    if (seg) {
        return epoc::error_already_exists;
    }
    // The image is the process's while it attaches: what watches loads tells the process's own
    // executable by it.
    seg = image;
    seg->attach(this, false);
    seg->unmark();
    // The attach call's result is not looked at here; whether the image was mapped is read from
    // its state for this process.
    if (seg->attach_state(this) == attach_state_none) {
        LOG_ERROR(kernel, "Process {} is not created: its image {} cannot be mapped", proc_name, seg->object_name());
        seg = nullptr;
        return epoc::error_no_memory;
    }
    process_uids = seg->get_uids();
    priority = image_priority;
    sec_info = seg->get_security_info();
    // This block just builds a log line; sec_info is already stored. Without guest utilities a
    // capability appears as its number, so bits 0 and 2 give "0 2 ".
    if (kern->is_eka2()) {
        std::string caps;
        for (int cap = 0; cap < 20; cap++) {
            if (sec_info.has_capability(cap)) {
                guest_utilities *utilities = kern->get_guest_utilities();
                caps += utilities ? utilities->capability_to_string(cap) : std::to_string(cap);
                caps += ' ';
            }
        }
        LOG_INFO(kernel, "Process {} capabilities: {}", proc_name, caps.empty() ? "None" : caps);
    }
    exe_path = seg->get_full_path();
    // The thread is created here but handed to the scheduler by run, so the caller can still store
    // start-up arguments in between.
    primary = kern->create<thread>(mem, kern->get_ntimer(), this, local_access, "Main", seg->get_entry_point(this),
        stack_size, min_heap, max_heap, true, 0, 0, 0);
    // create hands back an object even when the stack could not be had, so completeness is checked
    // separately. Clearing primary afterwards makes run return false instead of readying a
    // destroyed thread.
    if (!primary->is_complete()) {
        LOG_ERROR(kernel, "Process {} is not created: its main thread's stack of 0x{:X} bytes cannot be had", proc_name,
            stack_size);
        kern->destroy(primary);
        primary = nullptr;
        return epoc::error_no_memory;
    }
    primary->set_flags(primary->get_flags() | thread_flag_process_critical);
    dll_lock = kern->create<mutex>(kern->get_ntimer(), this,
        "dllLockMutexProcess" + std::to_string(std::get<2>(process_uids)), false, local_access);
    // The settings are looked up by UID3, so this has to come after the UIDs were taken from the
    // image.
    refresh_app_settings();
    return 0;
}

void process::wait_dll_lock() {
    // Does nothing without a current thread, or while there is no lock: before attach_image has
    // made it and after kill has destroyed it.
    if (thread *current = kern->current_thread(); current && dll_lock) {
        dll_lock->wait(current);
    }
}

bool process::signal_dll_lock(thread *thr) {
    return dll_lock && dll_lock->signal(thr);
}

// The UIDs change first because both the generation and the settings depend on UID3. Callbacks and
// hooks run last and so see the finished state; the kernel's callbacks also get the previous UIDs
// to compare with.
void process::set_uids(const uid_triple &next) {
    const uid_triple previous = process_uids;
    process_uids = next;
    generation = compute_generation();
    refresh_app_settings();
    kern->run_uid_change_callbacks(this, previous);
    uid_change_hooks.for_each([](uid_change_hook &hook) { hook.callback(hook.window_group); });
}

void process::refresh_app_settings() {
    config::app_settings *settings = kern->get_app_settings();
    config::app_setting *setting = settings ? settings->get_setting(std::get<2>(process_uids)) : nullptr;
    if (setting) {
        time_delay = setting->time_delay;
        inherit_settings = setting->child_inherit_setting;
    } else {
        // Without an entry for this UID3 the delay returns to 0, while inherit_settings keeps the
        // value it had.
        time_delay = 0;
    }
}

// Climbs the tree for as long as the next parent lets its children inherit; the parent's flag
// decides, not the child's. If A started B and B started C, with the flag set on B and clear on A,
// C resolves to B. A process without a parent resolves to itself.
process *process::effective_parent() {
    process *current = this;
    while (current->parent && current->parent->inherit_settings) {
        current = current->parent;
    }
    return current;
}

std::uint32_t process::time_query_delay() {
    return effective_parent()->time_delay;
}

// On EKA1 every policy passes and missing is left untouched. On EKA2 the check fails when there
// are no guest utilities to carry it out.
bool process::check_policy(const std::uint8_t *policy, epoc::security_info *missing) {
    if (kern->is_eka1()) {
        return true;
    }
    guest_utilities *utilities = kern->get_guest_utilities();
    return utilities && utilities->check_policy(policy, sec_info, missing);
}

bool process::has_capabilities(const std::uint32_t caps[2]) const {
    if (kern->is_eka1()) {
        return true;
    }
    // What remains after masking out the held bits is what is lacking. Asking for 0b0110 while
    // holding 0b0010 leaves 0b0100, hence false; additional capabilities held do no harm.
    return (caps[0] & ~sec_info.caps[0]) == 0 && (caps[1] & ~sec_info.caps[1]) == 0;
}

std::uint32_t process::get_entry_point() {
    return seg ? seg->get_entry_point(this) : 0;
}

void process::set_priority(std::int32_t value) {
    priority = value;
    // update_priority is passed no value, so the new priority is stored before the threads are
    // told.
    threads.for_each([](thread *thr) { thr->update_priority(); });
}

// Null is returned just for a slot number of 16 or more; an empty slot comes back with used false.
// The result is a copy whose object pointer carries no reference of its own, so it must not
// outlive the slot's contents.
std::optional<pass_arg> process::startup_arg(std::uint8_t slot) const {
    if (slot >= process_startup_arg_count) {
        return std::nullopt;
    }
    return args[slot];
}

// A slot is filled once and refuses further data until it is emptied. When it carries a handle,
// the first four bytes of the data are that handle, so a length of 3 is refused. On failure used
// stays false and the slot can be tried again.
bool process::store_startup_arg(std::uint8_t slot, const std::uint8_t *data, std::uint32_t length,
    bool carries_handle) {
    if (slot >= process_startup_arg_count || args[slot].used) {
        return false;
    }
    pass_arg &arg = args[slot];
    arg.object = nullptr;
    if (carries_handle) {
        std::uint32_t handle = 0;
        if (length < sizeof(handle)) {
            return false;
        }
        std::memcpy(&handle, data, sizeof(handle));
        // The handle is resolved for the current thread, which is the one storing the argument,
        // and not against this process's table.
        kernel_obj *object = kern->resolve_handle(handle, kern->current_thread());
        if (!object) {
            return false;
        }
        arg.object = object;
        // The slot's own reference keeps the object alive after the storing side closes its
        // handle; get_handle_parameter or free_startup_arg gives it back.
        object->add_ref();
    }
    arg.data.assign(data, data + length);
    arg.used = true;
    return true;
}

void process::free_startup_arg(std::uint8_t slot) {
    if (slot >= process_startup_arg_count) {
        return;
    }
    kernel_obj *object = args[slot].object;
    // The slot is emptied before the reference goes, because the release may destroy the object
    // and the slot must not point to it then.
    args[slot] = pass_arg{};
    if (object) {
        object->release_ref();
    }
}

// Turns the object held in a slot into a new handle and uses the slot up. A wrong type leaves the
// slot as it was, so a later call with the right type still works. The parent must not have been
// killed, since kill clears the link in its children.
std::optional<std::uint32_t> process::get_handle_parameter(std::uint8_t slot, object_type type, owner_type owner) {
    if (!parent) {
        LOG_ERROR(kernel, "This process is a wild child, can't get handle from environment argument!");
        return std::nullopt;
    }
    if (slot >= process_startup_arg_count || !args[slot].used || !args[slot].object) {
        return std::nullopt;
    }
    kernel_obj *object = args[slot].object;
    if (object->get_object_type() != type) {
        LOG_ERROR(kernel, "Handle points to object with wrong requested type! (objtype={}, requested={})",
            static_cast<std::uint32_t>(object->get_object_type()), static_cast<std::uint32_t>(type));
        return std::nullopt;
    }
    // The new handle takes its open on the object before the slot's reference is released; the
    // other way round, the object could be destroyed in between.
    const std::uint32_t handle = kern->add_handle(object, owner);
    args[slot] = pass_arg{};
    object->release_ref();
    return handle;
}

void process::logon(std::uint32_t request_status, bool rendezvous) {
    thread *current = kern->current_thread();
    // With no threads counted there is no end left to wait for, so the request completes at once
    // with the stored reason. The status lies in the requester's memory, hence the write through
    // the current process.
    if (thread_count == 0) {
        epoc::write_request_status(kern->current_process(), request_status, exit_reason, kern->is_eka2());
        if (current) {
            current->signal_request(1);
        }
        return;
    }
    epoc::notify_info request(request_status, current);
    // Just rendezvous requests are offered to the subclass; a plain logon goes straight to its
    // list.
    if (rendezvous && complete_request_early(request, true)) {
        return;
    }
    // The requester is held until the request is completed or dropped: it may end first.
    std::vector<epoc::notify_info> &requests = rendezvous ? rendezvous_requests : logon_requests;
    requests.push_back(request);
    requests.back().hold();
}

// The flag must match the one given to logon, because it picks the list that is searched.
bool process::cancel_logon(std::uint32_t request_status, bool rendezvous) {
    return epoc::cancel_held_request(rendezvous ? rendezvous_requests : logon_requests, request_status,
        kern->current_thread(), -3);
}

// Ignored after the end, so that the reason given to kill is not overwritten. The exit type stays
// pending because the process lives on, and plain logons keep waiting.
void process::rendezvous(std::int32_t reason) {
    if (ended) {
        return;
    }
    exit_reason = reason;
    exit_type = entity_exit_type::pending;
    rendezvoused = true;
    for (const epoc::notify_info &request : rendezvous_requests) {
        LOG_TRACE(kernel, "Rendezvous to: {}", request.requester ? request.requester->name() : std::string());
    }
    epoc::complete_held_requests(rendezvous_requests, reason);
    kern->run_queued_spawns(this);
}

bool process::complete_request_early(epoc::notify_info &, bool) {
    return false;
}

bool process::run() {
    if (!primary) {
        return false;
    }
    kern->get_thread_scheduler()->make_ready(primary);
    return true;
}

// Rendezvous waiters are completed here too, with the exit reason: a process that ends before its
// rendezvous would otherwise leave them waiting. The exit callbacks come last and are handed the
// process while it still exists.
void process::finish_requests() {
    kern->run_queued_spawns(this);
    // A requester that has ended meanwhile is only let go.
    epoc::complete_held_requests(logon_requests, exit_reason);
    epoc::complete_held_requests(rendezvous_requests, exit_reason);
    exit_callbacks.for_each([this](exit_callback &callback) { callback(this); });
}

void process::kill(entity_exit_type type, const std::u16string &category, std::int32_t reason) {
    if (ended) {
        return;
    }
    // Set before the teardown, so that a kill reached again through a thread or a callback returns
    // at once.
    ended = true;
    exit_reason = reason;
    // As a thread's: a value that names no end is a termination.
    exit_type = type == entity_exit_type::kill || type == entity_exit_type::panic ? type : entity_exit_type::terminate;
    exit_category = category;
    // A thread's kill may destroy it, which unlinks it: take them off first.
    std::vector<thread *> remaining;
    while (thread *thr = threads.pop_front()) {
        remaining.push_back(thr);
    }
    for (thread *thr : remaining) {
        thr->kill(exit_type, u"Domino", reason);
    }
    // While the kernel shuts down, callbacks, waiting requests and the handle table are left alone
    // here; destroy later drops the requests without completing them.
    if (!kern->is_shutting_down()) {
        kern->run_process_kill_callbacks(this);
        finish_requests();
        process_handles.reset();
    }
    // Each child took a reference on this process in adopt_child, given back here along with the
    // link. The loop runs over a copy, so changes to the list do not disturb it. The process's
    // reference on itself is still held, so these releases cannot be the last.
    for (process *child : std::vector<process *>(children)) {
        if (child->parent == this) {
            child->parent = nullptr;
            release_ref();
        }
    }
    children.clear();
    detach_from_parent();
    if (dll_lock) {
        kern->destroy(dll_lock);
        dll_lock = nullptr;
    }
    if (dll_static_chunk) {
        kern->destroy(dll_static_chunk);
        dll_static_chunk = nullptr;
    }
    while (attached_info *entry = attached_codesegs.pop_front()) {
        entry->seg->detach(this, true);
    }
    // Dropped after the threads have been killed and the code segments detached, as those steps
    // are given this process while its memory still exists.
    address_space.reset();
    release_rom_bss_chunks();
    // Gives back the reference taken in the constructor. It may be the last one and delete the
    // process, so nothing may follow it.
    release_ref();
}

int process::destroy() {
    if (!ended) {
        // The kill completes the held requests, and may let the last reference go and this
        // process with it: nothing of it is touched after.
        kill(entity_exit_type::kill, u"Kill", 0);
        return 0;
    }
    if (!kern->is_shutting_down()) {
        process_handles.reset();
    }
    // Requests still held, as after a kill during shutdown, are let go without being completed.
    epoc::drop_held_requests(logon_requests);
    epoc::drop_held_requests(rendezvous_requests);
    return 0;
}

// A child has one parent at most, so a second adoption is ignored. The reference keeps the parent
// object in existence until the child detaches or the parent is killed.
void process::adopt_child(process *child) {
    if (child->parent || is_child(child)) {
        return;
    }
    child->parent = this;
    add_ref();
    children.push_back(child);
}

void process::detach_from_parent() {
    if (!parent) {
        return;
    }
    process *former = parent;
    parent = nullptr;
    if (auto it = std::find(former->children.begin(), former->children.end(), this); it != former->children.end()) {
        former->children.erase(it);
    }
    // Comes last because it may destroy the former parent; by now neither side points to the
    // other.
    former->release_ref();
}

bool process::is_child(process *pr) const {
    return std::find(children.begin(), children.end(), pr) != children.end();
}

mem::guest_memory process::get_memory() const {
    // Without an address space the id -1 is asked for; the callers here that access memory check
    // for one beforehand.
    return mem->memory(address_space ? address_space->address_space_id() : -1);
}

std::uint8_t *process::translate_address(std::uint32_t address, std::uint32_t size) {
    if (!address_space) {
        return nullptr;
    }
    return get_memory().resolve_contiguous(address, size, arm::permission_read);
}

std::uint8_t *process::resolve_range(std::uint32_t address, std::uint32_t size, bool writable) {
    if (!address_space || address == 0) {
        return nullptr;
    }
    const std::uint32_t perm = writable ? arm::permission_read | arm::permission_write : arm::permission_read;
    // An empty range is checked as one byte, so a size of 0 still yields null at an unmapped
    // address. Address 0 is refused, unlike in translate_address.
    return get_memory().resolve_contiguous(address, size ? size : 1, perm);
}

bool process::read_memory(std::uint32_t address, void *dest, std::uint32_t size) {
    // An empty read succeeds even at address 0 or after the address space is gone; write_memory
    // and memory_accessible treat size 0 the same way.
    if (size == 0) {
        return true;
    }
    return address_space && address != 0 && get_memory().read(address, dest, size);
}

bool process::write_memory(std::uint32_t address, const void *src, std::uint32_t size) {
    if (size == 0) {
        return true;
    }
    return address_space && address != 0 && get_memory().write(address, src, size);
}

bool process::memory_accessible(std::uint32_t address, std::uint32_t size, bool writable) {
    if (size == 0) {
        return true;
    }
    const std::uint32_t perm = writable ? arm::permission_read | arm::permission_write : arm::permission_read;
    return address_space && address != 0 && get_memory().accessible(address, size, perm);
}

int process::page_table_id(const process *pr) {
    // The kernel's own process has no page-table view of its own.
    return pr && pr->address_space && !(pr->flags & process_flag_kernel) ? pr->address_space->address_space_id() : 0;
}

std::optional<std::uint32_t> process::page_table_read(process *target, std::uint32_t address) {
    // The target may be null or already killed: page_table_id turns both into 0.
    return mem->control->read_page_table_window(page_table_id(target), page_table_id(this), address);
}

bool process::page_table_write(process *target, std::uint32_t address, std::uint32_t value) {
    return mem->control->write_page_table_window(page_table_id(target), page_table_id(this), address, value);
}

// Returns the chunk for the 1 MB section holding the address, making it on first use. With the
// bounds starting at 0x38000000, address 0x38123456 falls in section 0x38100000, and every address
// up to 0x381FFFFF gets the same chunk.
chunk *process::get_rom_bss_chunk(std::uint32_t address) {
    if (!rom_bss_chunks) {
        rom_bss_chunks = std::make_unique<std::map<std::uint32_t, chunk *>>();
    }
    const int model = mem->control->model_type();
    // A memory model matching neither branch keeps both bounds at 0, and the range check then
    // refuses every address.
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (model == mem::memory_model_multiple || model == 0) {
        low = kern->is_eka1() ? 0x80000000 : 0x38000000;
        high = kern->is_eka1() ? 0x88000000 : 0x40000000;
    } else if (model == mem::memory_model_flexible) {
        low = 0x78000000;
        high = 0x80000000;
    }
    if (address < low || address >= high) {
        LOG_ERROR(kernel, "ROM BSS chunk has invalid address! (value=0x{:X})", address);
        return nullptr;
    }
    const std::uint32_t section = address & 0xFFF00000;
    if (auto it = rom_bss_chunks->find(section); it != rom_bss_chunks->end()) {
        return it->second;
    }
    // The size of 0x100000 equals the span kept by the section mask, so chunks of neighbouring
    // sections do not overlap.
    chunk *made = kern->create<chunk>(mem, this, fmt::format("RomBssChunkSect{:X}For{}", section, unique_id()), 0, 0,
        0x100000, 3, chunk_type::disconnected, chunk_access::dll_static_data, chunk_named, 0, section, nullptr,
        chunk_ram::guest);
    rom_bss_chunks->emplace(section, made);
    return made;
}

void process::release_rom_bss_chunks() {
    if (!rom_bss_chunks) {
        return;
    }
    // The map is moved out first, so rom_bss_chunks is already null while the chunks are destroyed
    // and a repeated call returns at once.
    std::unique_ptr<std::map<std::uint32_t, chunk *>> held = std::move(rom_bss_chunks);
    for (auto &[section, made] : *held) {
        kern->destroy(made);
    }
}

// One chunk serves the static data of all DLLs in the process; it is made on the first call and
// each call commits its own range. With a base of 0x400000, address 0x401000 gives offset 0x1000.
// The chunk is returned even when the commit fails, which shows in the log.
chunk *process::get_dll_static_chunk(std::uint32_t address, std::uint32_t size, std::uint32_t *offset) {
    if (!dll_static_chunk) {
        dll_static_chunk = kern->create<chunk>(mem, this, "", 0, 0, kern->is_eka1() ? 0x2000000 : 0x8000000, 3,
            chunk_type::disconnected, chunk_access::dll_static_data, chunk_anonymous, 0, 0, nullptr, chunk_ram::guest);
    }
    const std::uint32_t base = dll_static_chunk->base(this);
    if (address < base) {
        LOG_ERROR(kernel, "Target address is invalid for DLL static");
        return nullptr;
    }
    if (!dll_static_chunk->commit_range(address - base, size)) {
        LOG_WARN(kernel, "Fail to commit DLL static data!");
    }
    if (offset) {
        *offset = address - base;
    }
    return dll_static_chunk;
}

void process::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    values.push_back(static_cast<std::uint64_t>(exit_type));
    // Just the presence of the address space is recorded, since a host pointer differs from run to
    // run.
    values.push_back(address_space ? 1 : 0);
}

// The order of these calls is the order of the values in the archive, so a member added in the
// middle shifts everything after it.
void process::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.value(process_uids);
    archive.value(proc_name);
    archive.raw(dll_static_chunk);
    archive.value(args);
    archive.value(exe_path);
    archive.value(cmd_line);
    archive.raw(flags);
    archive.raw(priority);
    archive.raw(exit_reason);
    archive.raw(exit_type);
    archive.raw(ended);
    archive.raw(rendezvoused);
    archive.value(exit_category);
    archive.value(logon_requests);
    archive.value(rendezvous_requests);
    archive.raw(thread_count);
    archive.raw(dll_lock);
    archive.raw(sec_info);
    archive.link(threads.head());
    archive.link(attached_codesegs.head());
    archive.value(children);
    archive.raw(parent);
    archive.raw(time_delay);
    archive.raw(tick_count_mask);
    archive.raw(inherit_settings);
    archive.raw(generation);
    archive.raw(primary);
    process_handles.do_state(archive);
}

// The same calls read or write depending on the mode, so their order is the stored layout and must
// be the same for both.
void process::serialize(common::chunkyseri &seri) {
    const common::chunkyseri_section section = seri.section("Process", 1, 1);
    if (section.version <= 0) {
        return;
    }
    auto &[uid1, uid2, uid3] = process_uids;
    seri.absorb(uid1);
    seri.absorb(uid2);
    seri.absorb(uid3);
    // The primary thread is stored by unique id, as a pointer means nothing in a later run. When
    // reading, the thread must already exist in the kernel for the lookup to find it.
    std::uint64_t primary_id = primary ? primary->unique_id() : 0;
    seri.absorb(primary_id);
    if (seri.mode == common::chunkyseri_mode::reading) {
        primary = kern->get_by_uid<thread>(primary_id);
    }
    seri.absorb(thread_count);
    seri.absorb(flags);
    seri.absorb(priority);
    seri.absorb(exit_reason);
    seri.absorb(exit_type);
    if (seri.mode == common::chunkyseri_mode::reading) {
        // Not stored but derived: kill sets a type other than pending, while a rendezvous leaves
        // it pending.
        ended = exit_type != entity_exit_type::pending;
    }
    seri.absorb_string(proc_name);
    std::u16string path = exe_path.text();
    seri.absorb_u16string(path);
    if (seri.mode == common::chunkyseri_mode::reading) {
        // A stored path that guest_path rejects by throwing becomes an empty path, so loading goes
        // on with the fields after it.
        try {
            exe_path = common::guest_path(path);
        } catch (const std::exception &) {
            exe_path = common::guest_path();
        }
    }
    seri.absorb_u16string(cmd_line);
    process_handles.serialize(seri);
}

}  // namespace ulmaro::kernel
