// Script breakpoints: records by absolute address, by address inside an image, by export
// ordinal and inside a ROM export guarded by its checksum; their resolution as images attach to
// processes; arming and disarming per process (by UID3); and the hit, after which the core's run
// steps the thread over the replaced instruction and the breakpoint is armed again, or, where the
// run cannot, the system's next slice does.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include "common/log.h"
#include "common/path.h"
#include "common/strings.h"
#include "cpu/arm_interface.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/memory_system.h"
#include "scripting/manager.h"
#include "system/system.h"

namespace ulmaro::manager {

namespace {

constexpr std::uint32_t thumb_bit = 1;
constexpr std::uint32_t cpsr_thumb = 1u << 5;

std::uint32_t uid3_of(const kernel::process *pr) {
    return std::get<2>(pr->uids());
}

std::uint32_t uid3_of(const kernel::codeseg *seg) {
    return std::get<2>(seg->get_uids());
}

bool admits(std::uint32_t filter, std::uint32_t value) {
    return filter == 0 || filter == value;
}

// The checksum is computed only when a filter asks for it.
bool admits_checksum(std::uint32_t filter, kernel::codeseg *seg) {
    return filter == 0 || filter == seg->get_code_hash();
}

bool is_rom_code(const kernel::codeseg *seg) {
    return seg->get_code_load_addr() != 0;
}

// The breakpoint instruction of the size of the code it replaces: 2 bytes for Thumb, 4 for ARM.
void write_breakpoint_instruction(std::uint8_t *host, std::uint8_t size) {
    if (size == 2) {
        std::memcpy(host, &thumb_breakpoint_instruction, sizeof(thumb_breakpoint_instruction));
    } else {
        std::memcpy(host, &arm_breakpoint_instruction, sizeof(arm_breakpoint_instruction));
    }
}

}  // namespace

// Registration.

kernel::codeseg *scripts::find_image(const std::string &name) {
    if (load_image) {
        return load_image(name);
    }
    hle::lib_manager *libs = sys ? sys->get_lib_manager() : nullptr;
    return libs ? libs->load(common::guest_path(std::string_view(name))) : nullptr;
}

void scripts::add_to_table(const breakpoint_info &record) {
    breakpoint_table[record.address & ~thumb_bit].records.push_back(record);
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    if (kernel::process *pr = kern ? kern->current_process() : nullptr) {
        arm_breakpoint(pr, record.address);
    }
}

std::int32_t scripts::register_breakpoint(const std::string &image_name, std::uint32_t address,
    std::uint32_t process_filter, std::uint32_t image_filter, std::uint32_t checksum_filter, breakpoint_entry entry) {
    std::uint32_t handle = 0;
    script_function *function = make_function(entry, category_address_breakpoint, handle);
    if (!function) {
        return -1;
    }
    breakpoint_info record{common::lowercase_string(image_name), address, breakpoint_flag_image, process_filter,
        image_filter, checksum_filter, function};
    if (record.image_name == "constantaddr") {
        record.flags = 0;
        record.image_filter = 0;
        add_to_table(record);
        return static_cast<std::int32_t>(handle);
    }
    kernel::codeseg *seg = find_image(image_name);
    if (seg && admits(image_filter, uid3_of(seg)) && admits_checksum(checksum_filter, seg)) {
        if (is_rom_code(seg)) {
            record.flags = breakpoint_flag_rom;
            add_to_table(record);
            return static_cast<std::int32_t>(handle);
        }
        for (kernel::process *pr : seg->get_attached_processes()) {
            if (!pr || (process_filter != 0 && uid3_of(pr) != process_filter)) {
                continue;
            }
            const std::uint32_t run = seg->get_code_run_addr(pr);
            if (run == 0) {
                LOG_ERROR(scripting, "Can't retrieve code run address of process base {} with UID", pr->name());
                continue;
            }
            record.address = address + run - seg->get_code_base();
            record.flags = 0;
            break;
        }
    }
    if (record.flags & breakpoint_flag_image) {
        pending_breakpoints.push_back(record);
        return static_cast<std::int32_t>(handle);
    }
    add_to_table(record);
    return static_cast<std::int32_t>(handle);
}

std::int32_t scripts::register_ordinal_breakpoint(const std::string &image_name, std::uint32_t ordinal,
    std::uint32_t process_filter, std::uint32_t image_filter, std::uint32_t checksum_filter, breakpoint_entry entry) {
    std::uint32_t handle = 0;
    script_function *function = make_function(entry, category_ordinal_breakpoint, handle);
    if (!function) {
        return -1;
    }
    breakpoint_info record{common::lowercase_string(image_name), ordinal, breakpoint_flag_ordinal, process_filter,
        image_filter, checksum_filter, function};
    kernel::codeseg *seg = find_image(image_name);
    if (seg && admits(image_filter, uid3_of(seg)) && admits_checksum(checksum_filter, seg)) {
        std::vector<kernel::process *> processes = seg->get_attached_processes();
        if (process_filter != 0) {
            const auto match = std::find_if(processes.begin(), processes.end(),
                [process_filter](kernel::process *pr) { return pr && uid3_of(pr) == process_filter; });
            processes = match == processes.end() ? std::vector<kernel::process *>{} : std::vector{*match};
        }
        for (kernel::process *pr : processes) {
            const std::uint32_t run = seg->lookup(pr, ordinal);
            if (run == 0) {
                LOG_ERROR(scripting, "Ordinal {} does not exist in library {}", ordinal, image_name);
                release_slot(handle);
                return -1;
            }
            function->category = category_address_breakpoint;
            record.address = run;
            record.flags = 0;
        }
    }
    if (record.flags & breakpoint_flag_ordinal) {
        pending_breakpoints.push_back(record);
    } else {
        add_to_table(record);
    }
    return static_cast<std::int32_t>(handle);
}

std::int32_t scripts::register_rom_export_breakpoint(const std::string &image_name, std::uint32_t ordinal,
    std::uint32_t expected_checksum, std::uint32_t offset, std::uint32_t process_filter, std::uint32_t image_filter,
    breakpoint_entry entry) {
    mem::memory_system *memory = sys ? sys->get_memory_system() : nullptr;
    kernel::codeseg *seg = find_image(image_name);
    if (!seg || !memory || !is_rom_code(seg) || !admits(image_filter, uid3_of(seg)) || ordinal < 1 ||
        ordinal > seg->get_export_count()) {
        return -1;
    }
    const std::uint32_t export_word = seg->get_export(ordinal);
    const std::uint32_t start = export_word & ~thumb_bit;
    const std::uint32_t run = seg->get_code_run_addr(nullptr);
    const std::uint64_t code_end = std::uint64_t(run) + seg->get_code_size();
    if (start < run || start >= code_end) {
        return -1;
    }
    // The function ends at the next export above it, or with the code.
    std::uint64_t end = code_end;
    for (const std::uint32_t other : seg->get_export_table()) {
        const std::uint32_t at = other & ~thumb_bit;
        if (at > start && at < end) {
            end = at;
        }
    }
    const auto length = static_cast<std::uint32_t>(end - start);
    if (offset >= length) {
        return -1;
    }
    // ROM code is read through the global view, checked as a whole.
    std::vector<std::uint8_t> code(length);
    if (!memory->memory(-1).read(start, code.data(), length)) {
        return -1;
    }
    // Breakpoints already armed in the function count as the code they replaced: a row armed
    // just before must not change the checksum the next row of the same function sees.
    for (const auto &[at, slot] : breakpoint_table) {
        if (at >= start && at - start < length && !slot.saved.empty()) {
            const saved_code &saved = slot.saved.begin()->second;
            std::memcpy(code.data() + (at - start), &saved.bytes, std::min<std::uint32_t>(saved.size, length - (at - start)));
        }
    }
    if (XXH32(code.data(), code.size(), code_checksum_seed) != expected_checksum) {
        return -1;
    }
    return register_breakpoint(image_name, (start + offset) | (export_word & thumb_bit), process_filter, image_filter,
        0, entry);
}

// Image loading.

void scripts::resolve_ordinal_breakpoints(kernel::codeseg *seg) {
    const std::lock_guard guard(lock);
    const std::string name = common::lowercase_string(seg->object_name());
    for (breakpoint_info &record : pending_breakpoints) {
        if (!(record.flags & breakpoint_flag_ordinal) || record.image_name != name ||
            !admits(record.image_filter, uid3_of(seg)) || !admits_checksum(record.checksum_filter, seg)) {
            continue;
        }
        const std::uint32_t address = seg->get_export(record.address);
        if (address == 0) {
            continue;
        }
        record.address = address;
        record.flags = static_cast<std::uint8_t>((record.flags & ~(breakpoint_flag_ordinal | breakpoint_flag_image)) |
                                                 breakpoint_flag_image);
    }
}

void scripts::move_pending_breakpoints(std::uint32_t process_uid3, kernel::codeseg *seg, std::uint32_t delta) {
    const std::lock_guard guard(lock);
    const std::string name = common::lowercase_string(seg->object_name());
    const bool rom = is_rom_code(seg);
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    kernel::process *current = kern ? kern->current_process() : nullptr;
    // Records are copied out first: arming reads the table the copies go into.
    for (std::size_t i = 0; i < pending_breakpoints.size(); i++) {
        const breakpoint_info &record = pending_breakpoints[i];
        if (!(record.flags & breakpoint_flag_image) || record.image_name != name ||
            !admits(record.process_filter, process_uid3) || !admits(record.image_filter, uid3_of(seg)) ||
            !admits_checksum(record.checksum_filter, seg)) {
            continue;
        }
        breakpoint_info copy = record;
        copy.address += delta;
        copy.flags = static_cast<std::uint8_t>(copy.flags & ~breakpoint_flag_image);
        copy.function->category = category_address_breakpoint;
        if (rom) {
            copy.flags = static_cast<std::uint8_t>((copy.flags & ~(breakpoint_flag_image | breakpoint_flag_rom)) |
                                                   breakpoint_flag_rom);
            const auto existing = breakpoint_table.find(copy.address & ~thumb_bit);
            if (existing != breakpoint_table.end() &&
                std::any_of(existing->second.records.begin(), existing->second.records.end(),
                    [&copy](const breakpoint_info &r) { return r.function == copy.function; })) {
                continue;
            }
        }
        breakpoint_table[copy.address & ~thumb_bit].records.push_back(copy);
        if (current) {
            arm_breakpoint(current, copy.address);
        }
    }
}

void scripts::handle_codeseg_loaded(kernel::process *pr, kernel::codeseg *seg) {
    if (!seg) {
        return;
    }
    resolve_ordinal_breakpoints(seg);
    const bool rom = is_rom_code(seg);
    const std::uint32_t run = rom ? 0 : seg->get_code_run_addr(pr);
    // RAM code that has no run address here gives nothing to rebase against.
    if (rom || run != 0) {
        move_pending_breakpoints(pr ? uid3_of(pr) : 0, seg, rom ? 0 : run - seg->get_code_base());
    }
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    if (pr && kern && kern->current_process() == pr) {
        arm_breakpoints(pr);
    }
}

// Arming and disarming.

bool scripts::arm_breakpoint(kernel::process *pr, std::uint32_t address, bool invalidate) {
    if (!pr) {
        return false;
    }
    const bool thumb = address & thumb_bit;
    const std::uint32_t at = address & ~thumb_bit;
    const std::uint8_t size = thumb ? 2 : 4;
    // Only the bytes the breakpoint replaces need to be there.
    std::uint8_t *host = pr->translate_address(at, size);
    if (!host) {
        return false;
    }
    const auto found = breakpoint_table.find(at);
    if (found == breakpoint_table.end()) {
        return false;
    }
    breakpoint_slot &slot = found->second;
    const std::uint32_t uid3 = uid3_of(pr);
    const auto record = std::find_if(slot.records.begin(), slot.records.end(),
        [uid3](const breakpoint_info &r) { return admits(r.process_filter, uid3); });
    if (record == slot.records.end()) {
        return false;
    }
    // Already there: armed for this process, or in ROM code by another one. One lifted for a step
    // is written again in place.
    auto existing = slot.saved.find(uid3);
    if (existing == slot.saved.end() && (record->flags & breakpoint_flag_rom) && !slot.saved.empty()) {
        existing = slot.saved.begin();
    }
    if (existing != slot.saved.end() && !existing->second.lifted) {
        return true;
    }
    saved_code &saved = existing != slot.saved.end() ? existing->second : slot.saved[uid3];
    saved = {0, size, false};
    std::memcpy(&saved.bytes, host, size);
    write_breakpoint_instruction(host, size);
    if (arm::core *cpu = sys ? sys->get_cpu() : nullptr; cpu && invalidate) {
        cpu->clear_icache_range(at, size);
    }
    return true;
}

namespace {

// The code a process's breakpoint in the slot replaced: its own, or for a breakpoint in ROM code
// the one any process saved; the end of the map when there is none.
std::map<std::uint32_t, saved_code>::iterator saved_code_of(breakpoint_slot &slot, std::uint32_t uid3) {
    const auto saved = slot.saved.find(uid3);
    if (saved == slot.saved.end() && !slot.records.empty() && (slot.records.front().flags & breakpoint_flag_rom) &&
        !slot.saved.empty()) {
        return slot.saved.begin();
    }
    return saved;
}

// A process's breakpoint at an address: its slot, the code it replaced and where that code lies
// in host memory (null when there is none, or its page is gone).
struct armed_site {
    breakpoint_slot *slot = nullptr;
    std::map<std::uint32_t, saved_code>::iterator saved;
    std::uint8_t *host = nullptr;
};

armed_site find_armed_site(std::unordered_map<std::uint32_t, breakpoint_slot> &table, kernel::process *pr,
    std::uint32_t at) {
    armed_site site;
    const auto found = table.find(at);
    if (found == table.end()) {
        return site;
    }
    site.slot = &found->second;
    site.saved = saved_code_of(found->second, uid3_of(pr));
    if (site.saved != found->second.saved.end()) {
        site.host = pr->translate_address(at, site.saved->second.size);
    }
    return site;
}

}  // namespace

bool scripts::disarm_breakpoint(kernel::process *pr, std::uint32_t address) {
    if (!pr) {
        return false;
    }
    if (pr->get_exit_type() != kernel::entity_exit_type::pending) {
        return true;
    }
    const armed_site site = find_armed_site(breakpoint_table, pr, address & ~thumb_bit);
    if (!site.host) {
        return false;
    }
    std::memcpy(site.host, &site.saved->second.bytes, site.saved->second.size);
    site.slot->saved.erase(site.saved);
    return true;
}

bool scripts::lift_breakpoint(kernel::process *pr, std::uint32_t address) {
    if (!pr || pr->get_exit_type() != kernel::entity_exit_type::pending) {
        return false;
    }
    const armed_site site = find_armed_site(breakpoint_table, pr, address & ~thumb_bit);
    if (!site.host || site.saved->second.lifted) {
        return false;
    }
    // The entry stays, so that the breakpoint comes back without an allocation.
    std::memcpy(site.host, &site.saved->second.bytes, site.saved->second.size);
    site.saved->second.lifted = true;
    return true;
}

bool scripts::restore_breakpoint(kernel::process *pr, std::uint32_t address, bool invalidate) {
    if (!pr) {
        return false;
    }
    const std::uint32_t at = address & ~thumb_bit;
    const armed_site site = find_armed_site(breakpoint_table, pr, at);
    if (!site.slot) {
        return false;
    }
    // Disarmed since the hit (the process switched away and back, say): armed as any other.
    if (site.saved == site.slot->saved.end() || !site.saved->second.lifted ||
        site.saved->second.size != ((address & thumb_bit) ? 2 : 4)) {
        return arm_breakpoint(pr, address, invalidate);
    }
    if (!site.host) {
        return false;
    }
    write_breakpoint_instruction(site.host, site.saved->second.size);
    site.saved->second.lifted = false;
    if (arm::core *cpu = sys ? sys->get_cpu() : nullptr; cpu && invalidate) {
        cpu->clear_icache_range(at, site.saved->second.size);
    }
    return true;
}

void scripts::arm_breakpoints_locked(kernel::process *pr) {
    for (auto &[address, slot] : breakpoint_table) {
        if (!slot.records.empty()) {
            arm_breakpoint(pr, slot.records.front().address);
        }
    }
}

void scripts::arm_breakpoints(kernel::process *pr) {
    const std::lock_guard guard(lock);
    arm_breakpoints_locked(pr);
}

void scripts::disarm_breakpoints(kernel::process *pr) {
    for (auto &[address, slot] : breakpoint_table) {
        if (!slot.records.empty() && !(slot.records.front().flags & breakpoint_flag_rom)) {
            disarm_breakpoint(pr, slot.records.front().address);
        }
    }
}

void scripts::handle_process_switch(arm::core *, kernel::process *old_process, kernel::process *new_process) {
    if (old_process) {
        disarm_breakpoints(old_process);
    }
    arm_breakpoints(new_process);
}

void scripts::handle_imb_range(kernel::process *pr) {
    arm_breakpoints(pr);
}

void scripts::handle_uid_change(kernel::process *pr, std::uint32_t old_uid3) {
    if (!pr) {
        return;
    }
    const std::uint32_t new_uid3 = uid3_of(pr);
    if (old_uid3 == new_uid3) {
        return;
    }
    for (auto &[address, slot] : breakpoint_table) {
        if (slot.records.empty()) {
            continue;
        }
        for (breakpoint_info &record : slot.records) {
            if (record.process_filter != 0 && record.process_filter == old_uid3) {
                record.process_filter = new_uid3;
            }
        }
        const auto saved = slot.saved.find(old_uid3);
        if (saved != slot.saved.end()) {
            const saved_code code = saved->second;
            slot.saved.erase(saved);
            slot.saved[new_uid3] = code;
        }
    }
}

// Hits.

thread_breakpoint_state &scripts::state_of(kernel::thread *thr) {
    return thread_states[thr->unique_id()];
}

void scripts::handle_breakpoint(arm::core *cpu, kernel::thread *thr, std::uint32_t address) {
    if (!cpu || !thr) {
        return;
    }
    const std::uint32_t at = address & ~thumb_bit;
    const std::lock_guard guard(lock);
    const auto found = breakpoint_table.find(at);
    // A BKPT no script placed is the guest's own: it is left to the kernel's usual path rather
    // than being retried for ever.
    if (found == breakpoint_table.end()) {
        return;
    }
    thread_breakpoint_state &state = state_of(thr);
    // In a run the core steps over the instruction put back once the functions have run, calls
    // stepped_over and runs on; otherwise, or when anything stops the core before that, the
    // thread keeps its hit flag and the system's next slice steps it.
    const bool in_run = !state.hit && cpu->request_step_over(&scripts::stepped_over, this);
    if (!in_run) {
        cpu->stop();
    }
    cpu->save_context(thr->get_context());
    if (state.hit) {
        return;
    }
    const std::vector<breakpoint_info> &records = found->second.records;
    const std::uint32_t thumb = !records.empty()                  ? records.front().address & thumb_bit
                                : (thr->get_context().cpsr & cpsr_thumb) ? thumb_bit
                                                                         : 0;
    thr->get_context().gpr[15] = at;
    cpu->set_pc(at);
    kernel::process *pr = thr->owning_process();
    call_breakpoints(found->second, pr ? uid3_of(pr) : 0);
    // A function that switched the current thread (which stops the core as well) leaves the
    // step to the slice that runs this thread again.
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    if (in_run && kern && kern->current_thread() != thr) {
        cpu->stop();
    }
    state = {true, at | thumb};
    stepping_thread = thr;
    lift_breakpoint(pr, at);
    // The step runs the instruction put back; a core whose steps have translations of their own
    // translates it afresh anyway, and keeps the run's translation with the breakpoint for
    // when it is armed again. A hit met by a step came from such a translation, which has to go.
    if (!cpu->steps_apart_from_runs() || !in_run) {
        cpu->clear_icache_range(at, thumb ? 2 : 4);
    }
}

void scripts::call_breakpoints(const breakpoint_slot &slot, std::uint32_t uid3) {
    // The functions are taken out first: one of them may register a breakpoint at this address,
    // or remove one. A few fit without an allocation.
    constexpr std::size_t inline_functions = 4;
    std::array<script_function *, inline_functions> few{};
    std::vector<script_function *> many;
    std::size_t count = 0;
    for (const breakpoint_info &record : slot.records) {
        if (!admits(record.process_filter, uid3) || !record.function) {
            continue;
        }
        if (count < inline_functions) {
            few[count] = record.function;
        } else {
            if (many.empty()) {
                many.assign(few.begin(), few.end());
            }
            many.push_back(record.function);
        }
        count++;
    }
    script_function *const *functions = many.empty() ? few.data() : many.data();
    for (std::size_t i = 0; i < count; i++) {
        current_module = functions[i]->module;
        reinterpret_cast<breakpoint_entry>(functions[i]->entry)();
        current_module.reset();
    }
}

void scripts::stepped_over(void *context) {
    auto *self = static_cast<scripts *>(context);
    self->rearm_after_step(self->sys ? self->sys->get_cpu() : nullptr, self->stepping_thread, true);
}

bool scripts::last_breakpoint_hit(kernel::thread *thr) {
    if (!thr) {
        return false;
    }
    // Asked every slice: a thread that never hit a breakpoint gets no entry. The states change
    // only on this thread, so the look-up needs no lock.
    const auto found = thread_states.find(thr->unique_id());
    if (found == thread_states.end() || !found->second.hit) {
        return false;
    }
    const std::lock_guard guard(lock);
    // The slice steps the thread next. A switch of process since the hit armed the breakpoint
    // again (the step would meet it and stay on it for ever): it is lifted once more, and what
    // was translated of it goes.
    const std::uint32_t address = found->second.address;
    if (lift_breakpoint(thr->owning_process(), address)) {
        if (arm::core *cpu = sys ? sys->get_cpu() : nullptr) {
            cpu->clear_icache_range(address & ~thumb_bit, (address & thumb_bit) ? 2 : 4);
        }
    }
    return true;
}

void scripts::reset_breakpoint_hit(arm::core *cpu, kernel::thread *thr) {
    rearm_after_step(cpu, thr, false);
}

void scripts::rearm_after_step(arm::core *cpu, kernel::thread *thr, bool within_run) {
    if (!thr) {
        return;
    }
    const std::lock_guard guard(lock);
    thread_breakpoint_state &state = state_of(thr);
    // Within the run that hit it, the breakpoint comes back as it was before the step: a core
    // whose steps have translations of their own still holds the run's translation with it. In a
    // slice of its own, other code (or a step that met the breakpoint) may have been translated
    // while the instruction was back: that goes. One that does not come back (no longer for this
    // process, or its page gone) leaves the run's translation stale.
    const bool kept = within_run && cpu && cpu->steps_apart_from_runs();
    if (!restore_breakpoint(thr->owning_process(), state.address, !kept) && kept) {
        cpu->clear_icache_range(state.address & ~thumb_bit, (state.address & thumb_bit) ? 2 : 4);
    }
    // Only threads between a hit and its step keep an entry: threads come and go for as long as
    // the guest runs.
    thread_states.erase(thr->unique_id());
}

}  // namespace ulmaro::manager
