/*
 * Keeps the kernel's objects in one list per kind, sorted by unique id, with a set of live
 * pointers and an index of folded names beside them. add_object and destroy keep the three in
 * step, and lookups go by id, name, find handle or guest handle. The same class passes guest SVCs
 * to the library manager, offers launches and host calls to registered callbacks, and keeps the
 * clocks. reset tears everything down before it builds a new scheduler and trace sink. SVCs are
 * served only once set_epoc_version has made a library manager.
 */
#include "kernel/kernel.h"

#include <cctype>
#include <string_view>

#include <re2/re2.h>

#include "common/chunkyseri.h"
#include "common/strings.h"
#include "common/time.h"
#include "common/wildcard.h"
#include "config/state.h"
#include "cpu/arm_analyser.h"
#include "kernel/btrace.h"
#include "kernel/codeseg.h"
#include "kernel/codeseg_unload_queue.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "kernel/property_registry.h"
#include "kernel/snapshot.h"
#include "kernel/thread.h"
#include "kernel/thread_scheduler.h"
#include "loader/rom.h"
#include "mem/ntimer.h"

namespace ulmaro {

using kernel::kernel_obj;
using kernel::object_type;

namespace {

// A find handle holds the list position plus one in its low 28 bits and the object kind in the top
// 4.
constexpr std::uint32_t find_position_mask = 0x0FFFFFFF;
// 1/64 s: the EKA1 clock counts in these.
constexpr std::uint64_t eka1_tick_us = 15625;

// Kinds whose find handles name a list; the others (and kind 10) name nothing.
bool find_handle_serves(std::uint32_t code) {
    return code <= 8 || code == 12 || code == 14 || code == 15;
}

bool kind_has_list(object_type kind) {
    const auto value = static_cast<std::uint32_t>(kind);
    // The range test matters because the raw kind value indexes both the lists and name_index.
    return value < kernel::object_type_count && kind != object_type::unused;
}

}  // namespace

kernel_system::kernel_system(mem::ntimer *timing, io_system *io, config::state *conf, config::app_settings *settings,
    loader::rom *rom_info, arm::core *cpu, mem::cpu_port *core_port, disasm *disassembler)
    : timing(timing)
    , io(io)
    , conf(conf)
    , app_settings(settings)
    , disassembler(disassembler)
    , cpu(cpu)
    , core_port(core_port)
    , rom_info(rom_info)
    , kernel_handles(this, kernel::object_ix_owner::kernel) {
    unload_queue = std::make_unique<kernel::codeseg_unload_queue>();
    property_list = std::make_unique<service::property_registry>(*this);
    snapshots = kernel::make_snapshot_keeper();
    // The kernel's own table drew an id; objects are numbered from 1 all the same.
    uid_counter = 0;
    panic_blacklist.load();
    // Runs last, because it goes through destroy_all_objects, which clears the property registry
    // made above without a null test.
    reset();
}

kernel_system::~kernel_system() {
    destroy_all_objects();
    // The event types whose callbacks reach this kernel go with it.
    for (const char *name : {"SchedulerWakeUpThread", "ThreadWaitObjectTimeoutCallbackType", "TimerCallback"}) {
        const int id = timing->find_event_type(name);
        if (id >= 0) {
            timing->drop_event_type(id);
        }
    }
    scheduler.reset();
    lib_mngr.reset();
    if (btrace_sink) {
        btrace_sink->close();
        btrace_sink.reset();
    }
    for (std::uint32_t i = kernel::object_type_count; i-- > 0;) {
        lists[i].clear();
    }
    for (std::uint32_t i = kernel::message_pool_size; i-- > 0;) {
        message_pool[i].reset();
    }
}

// Gives the object's index in its list, or -1. The pointer is only compared, never followed, so
// destroy can ask about an object that may already be gone. The binary search relies on the list
// being sorted by unique id.
std::int64_t kernel_system::position_of(object_type kind, std::uint64_t uid, const kernel_obj *object) {
    auto &list = list_of(kind);
    auto it = std::lower_bound(list.begin(), list.end(), uid,
        [](const std::unique_ptr<kernel_obj> &o, std::uint64_t id) { return o->unique_id() < id; });
    if (it == list.end() || it->get() != object) {
        return -1;
    }
    return it - list.begin();
}

kernel_obj *kernel_system::find_by_uid(object_type kind, std::uint64_t uid) {
    if (!kind_has_list(kind)) {
        return nullptr;
    }
    auto &list = list_of(kind);
    auto it = std::lower_bound(list.begin(), list.end(), uid,
        [](const std::unique_ptr<kernel_obj> &o, std::uint64_t id) { return o->unique_id() < id; });
    // lower_bound stops at the first id that is not below uid, so equality still has to be tested:
    // with ids 3 and 7 in the list, a search for 5 lands on 7 and must give null.
    return it != list.end() && (*it)->unique_id() == uid ? it->get() : nullptr;
}

// Takes ownership and returns the plain pointer. An object of a kind without a list is freed on
// return, and the caller gets null.
kernel_obj *kernel_system::add_object(std::unique_ptr<kernel_obj> object) {
    if (!object || !kind_has_list(object->get_object_type())) {
        return nullptr;
    }
    auto &list = list_of(object->get_object_type());
    const std::uint64_t uid = object->unique_id();
    // Made just now, it usually goes last; an object made while it was built goes before it.
    auto it = std::lower_bound(list.begin(), list.end(), uid,
        [](const std::unique_ptr<kernel_obj> &o, std::uint64_t id) { return o->unique_id() < id; });
    kernel_obj *added = object.get();
    list.insert(it, std::move(object));
    // Must come before index_name, which passes over objects that are not in this set.
    live_objects.insert(added);
    index_name(added);
    return added;
}

kernel_obj *kernel_system::get_by_id(std::uint32_t find_handle) {
    const std::uint32_t code = find_handle >> 28;
    // Handle 0x30000002 means kind 3, index 1. A low part of zero wraps round to 0xFFFFFFFF, which
    // the size test below refuses.
    const std::uint32_t position = (find_handle & find_position_mask) - 1;
    if (!find_handle_serves(code)) {
        return nullptr;
    }
    auto &list = list_of(static_cast<object_type>(code));
    return position < list.size() ? list[position].get() : nullptr;
}

namespace {

std::string folded(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<signed char>(c)));
    }
    return out;
}

// A process's name carries its third UID and generation after its own name: "name[uid]gen".
std::string_view without_process_decoration(std::string_view name) {
    // The last bracket is the one that counts, so a name that contains one itself survives:
    // "a[b[1]2" gives "a[b".
    const std::size_t open = name.rfind('[');
    return open == std::string_view::npos ? name : name.substr(0, open);
}

}  // namespace

// Entries hold the unique id and not a pointer, so one left behind by an object that is gone
// resolves to null instead of dangling.
void kernel_system::index_name(const kernel_obj *object) {
    const object_type kind = object->get_object_type();
    // An object not listed yet (renamed while it is made) is indexed as it is listed.
    if (kind_has_list(kind) && live_objects.count(object)) {
        name_index[static_cast<std::uint32_t>(kind)].emplace(folded(object->object_name()), object->unique_id());
    }
}

// Finds the entry by the object's present name, so a rename has to call this before the name
// changes. Several objects can share a folded name, and the id picks the right entry.
void kernel_system::unindex_name(const kernel_obj *object) {
    const object_type kind = object->get_object_type();
    if (!kind_has_list(kind)) {
        return;
    }
    auto &index = name_index[static_cast<std::uint32_t>(kind)];
    auto [it, end] = index.equal_range(folded(object->object_name()));
    for (; it != end; ++it) {
        if (it->second == object->unique_id()) {
            index.erase(it);
            return;
        }
    }
}

// Works from the lists, but index_name admits only objects in live_objects, so that set must be
// filled before this runs.
void kernel_system::rebuild_name_index() {
    for (auto &index : name_index) {
        index.clear();
    }
    for (const auto &list : lists) {
        for (const auto &object : list) {
            index_name(object.get());
        }
    }
}

// Tries each possible own name in the index, then compares the whole qualified name of every
// candidate with the one asked for. If several match, the lowest unique id wins, whatever order
// the index yields them in.
kernel_obj *kernel_system::find_by_name(object_type kind, const std::string &name, bool ignore_case) {
    if (!kind_has_list(kind)) {
        return nullptr;
    }
    auto &index = name_index[static_cast<std::uint32_t>(kind)];
    kernel_obj *best = nullptr;
    std::string full;
    const auto try_own_name = [&](std::string_view own) {
        auto [it, end] = index.equal_range(folded(own));
        while (it != end) {
            kernel_obj *object = find_by_uid(kind, it->second);
            // Entries whose object is gone or has since been renamed are dropped here, as a lookup
            // meets them.
            if (!object || folded(object->object_name()) != it->first) {
                it = index.erase(it);
                continue;
            }
            full.clear();
            object->qualified_name(full);
            const bool equal =
                ignore_case ? common::compare_ignore_case(full.c_str(), name.c_str()) == 0 : full == name;
            if (equal && (!best || object->unique_id() < best->unique_id())) {
                best = object;
            }
            ++it;
        }
    };
    // The object's own name is what follows one of the "::" of a full name, or all of it.
    const std::string_view text(name);
    // For "a::b::c" the tries are "a::b::c", "b::c" and "c", because an own name may itself
    // contain "::".
    for (std::size_t at = 0;;) {
        const std::string_view own = text.substr(at);
        try_own_name(kind == object_type::process ? without_process_decoration(own) : own);
        const std::size_t next = text.find("::", at);
        if (next == std::string_view::npos) {
            break;
        }
        at = next + 2;
    }
    return best;
}

bool kernel_system::name_in_use(object_type kind, const std::string &name, bool ignore_case) {
    return find_by_name(kind, std::string(kernel::object_name_of(name)), ignore_case) != nullptr;
}

std::optional<kernel_system::find_result> kernel_system::get_object_by_name(const std::string &pattern,
    std::uint32_t start, object_type kind, bool use_full_name) {
    if (!kind_has_list(kind)) {
        return std::nullopt;
    }
    // The Quiet option keeps RE2 from logging a pattern it cannot compile; such a pattern simply
    // finds nothing.
    const RE2 expression(common::wildcard_to_regex_string(pattern, false), RE2::Quiet);
    if (!expression.ok()) {
        return std::nullopt;
    }
    auto &list = list_of(kind);
    // A handle from an earlier call can be passed back as start to go on after that object. The
    // object at index 4 has 5 in its low bits, so the next search begins at index 5. A start of 0
    // begins at the front.
    for (std::size_t i = start & find_position_mask; i < list.size(); i++) {
        kernel_obj *object = list[i].get();
        const std::string name = use_full_name ? object->full_name() : object->name();
        // FullMatch needs the whole name to fit, so part of a name matches only through wildcards
        // in the pattern.
        if (RE2::FullMatch(name, expression)) {
            const std::uint32_t handle = ((static_cast<std::uint32_t>(kind) & 0xF) << 28) |
                (static_cast<std::uint32_t>(i + 1) & find_position_mask);
            return find_result{handle, object->unique_id(), object};
        }
    }
    return std::nullopt;
}

// Returns true when the object is gone or there is nothing to do, which covers null and any call
// during shutdown, when destroy_all_objects does the removing itself. False means that the object
// is not listed.
bool kernel_system::destroy(kernel_obj *object) {
    if (!object || shutting_down) {
        return true;
    }
    // Tested by address before anything is read through the pointer, so a stale pointer is turned
    // away without being followed, unless a new live object has the same address.
    if (!live_objects.count(object)) {
        return false;
    }
    // Read before destroy runs: the object may be destroyed again from inside it.
    const object_type kind = object->get_object_type();
    const std::uint64_t uid = object->unique_id();
    if (!kind_has_list(kind) || position_of(kind, uid, object) < 0) {
        return false;
    }
    // The object's destroy may make or destroy other objects of the list.
    object->destroy();
    // Searched again because positions shift when other objects come and go inside destroy. A
    // negative result means that a nested call has already removed this object, so it must not be
    // read any more.
    const std::int64_t position = position_of(kind, uid, object);
    if (position < 0) {
        return true;
    }
    auto &list = list_of(kind);
    // Moved out before the erase so that the object outlives its place in the list: unindex_name
    // still reads its name and id, and retire_object takes it over after that.
    std::unique_ptr<kernel_obj> owned = std::move(list[position]);
    list.erase(list.begin() + position);
    live_objects.erase(object);
    unindex_name(owned.get());
    // A live snapshot may still need the object back.
    owned = kernel::retire_object(*this, std::move(owned));
    return true;
}

// Scans in order of unique id, so the lowest id wins if several segments report the same entry
// point.
kernel::codeseg *kernel_system::find_codeseg_by_entry_point(std::uint32_t address) {
    for (const auto &object : list_of(object_type::codeseg)) {
        auto *seg = static_cast<kernel::codeseg *>(object.get());
        if (seg->get_entry_point(nullptr) == address) {
            return seg;
        }
    }
    return nullptr;
}

kernel::codeseg *kernel_system::find_codeseg_by_name(const std::string &name) {
    // The first made of the segments spelled exactly so, found through the name index.
    auto &index = name_index[static_cast<std::uint32_t>(object_type::codeseg)];
    kernel::codeseg *seg = nullptr;
    auto [it, end] = index.equal_range(folded(name));
    while (it != end) {
        kernel_obj *object = find_by_uid(object_type::codeseg, it->second);
        if (!object || folded(object->object_name()) != it->first) {
            it = index.erase(it);
            continue;
        }
        // The index key is folded, so "Foo" and "foo" share one; the exact spelling is checked
        // here.
        if (object->object_name() == name && (!seg || object->unique_id() < seg->unique_id())) {
            seg = static_cast<kernel::codeseg *>(object);
        }
        ++it;
    }
    return seg;
}

kernel::codeseg *kernel_system::find_codeseg_by_uids(std::uint32_t uid1, std::uint32_t uid2, std::uint32_t uid3) {
    for (const auto &object : list_of(object_type::codeseg)) {
        auto *seg = static_cast<kernel::codeseg *>(object.get());
        if (seg->get_uids() == uid_triple{uid1, uid2, uid3}) {
            return seg;
        }
    }
    return nullptr;
}

// Null while there is no scheduler, as during the teardown that the constructor's first reset
// performs.
kernel::thread *kernel_system::current_thread() {
    return scheduler ? scheduler->current_thread() : nullptr;
}

kernel::process *kernel_system::current_process() {
    return scheduler ? scheduler->current_process() : nullptr;
}

// The bits of the handle choose the table: thread, kernel, or the current process when neither is
// marked. A no-close handle gives -1, as does a missing current thread or process whose table
// would be needed.
int kernel_system::close_handle(std::uint32_t handle) {
    const kernel::decoded_handle d = kernel::decode_handle(handle);
    if (d.no_close) {
        return -1;
    }
    kernel::thread *thr = current_thread();
    if (d.thread_table) {
        return thr ? thr->get_handles().remove(handle) : -1;
    }
    if (d.kernel_table) {
        return kernel_handles.remove(handle);
    }
    kernel::process *pr = current_process();
    return pr ? pr->get_handles().remove(handle) : -1;
}

// The two pseudo handles match with or without their no-close bit and mean the current process and
// thread, even when thr is another thread. For other handles thr supplies the thread and process
// tables, while kernel handles work without it.
kernel_obj *kernel_system::resolve_handle(std::uint32_t handle, kernel::thread *thr) {
    const std::uint32_t plain = handle & ~kernel::handle_no_close_bit;
    if (plain == (kernel::current_process_handle & ~kernel::handle_no_close_bit)) {
        kernel::process *pr = current_process();
        // Going through the id gives the object from the list, or null if the process is no longer
        // listed.
        return pr ? find_by_uid(object_type::process, pr->unique_id()) : nullptr;
    }
    if (plain == (kernel::current_thread_handle & ~kernel::handle_no_close_bit)) {
        kernel::thread *current = current_thread();
        return current ? find_by_uid(object_type::thread, current->unique_id()) : nullptr;
    }
    const kernel::decoded_handle d = kernel::decode_handle(handle);
    if (d.kernel_table) {
        return kernel_handles.get_object(handle);
    }
    if (!thr) {
        return nullptr;
    }
    if (d.thread_table) {
        return thr->get_handles().get_object(handle);
    }
    kernel::process *pr = thr->owning_process();
    return pr ? pr->get_handles().get_object(handle) : nullptr;
}

std::uint32_t kernel_system::add_handle(kernel_obj *object, kernel::owner_type owner) {
    return add_handle_for_thread(current_thread(), object, owner);
}

std::uint32_t kernel_system::add_handle_for_thread(kernel::thread *thr, kernel_obj *object, kernel::owner_type owner) {
    if (owner == kernel::owner_kernel) {
        return kernel_handles.add(object);
    }
    // Only the thread and process owners are left at this point, and both need a thread: its own
    // table serves the first, its process's table the second.
    if ((owner != kernel::owner_thread && owner != kernel::owner_process) || !thr) {
        return kernel::invalid_handle;
    }
    kernel::process *pr = thr->owning_process();
    std::uint32_t handle = kernel::invalid_handle;
    if (owner == kernel::owner_thread) {
        handle = thr->get_handles().add(object);
    } else if (pr) {
        handle = pr->get_handles().add(object);
    }
    // Attached only after a table has accepted the object. For a handle owned by a thread, pr is
    // still the thread's process and may be null.
    if (handle != kernel::invalid_handle) {
        object->attach_to_process(pr);
    }
    return handle;
}

std::uint32_t kernel_system::duplicate_handle(kernel::thread *thr, std::uint32_t handle, kernel::owner_type owner) {
    if (owner != kernel::owner_kernel && !thr) {
        return kernel::invalid_handle;
    }
    // The source handle is read in the current thread's tables, while the new one goes to thr.
    // This is how an object is passed to a thread of another process.
    kernel_obj *object = resolve_handle(handle, current_thread());
    if (!object) {
        return kernel::invalid_handle;
    }
    return add_handle_for_thread(thr, object, owner);
}

bool kernel_system::fill_handle_info(kernel_obj *object, std::array<std::uint32_t, 4> &info) {
    if (!object) {
        return false;
    }
    // Zeroed first, so the counts that depend on a current thread or process stay 0 when there is
    // none.
    info.fill(0);
    kernel::thread *current = current_thread();
    kernel::process *pr = current_process();
    if (current) {
        info[0] = current->get_handles().count_object(object);
    }
    if (pr) {
        info[1] = pr->get_handles().count_object(object);
    }
    for (const auto &t : list_of(object_type::thread)) {
        auto *thr = static_cast<kernel::thread *>(t.get());
        if (pr && thr->owning_process() == pr) {
            info[1]++;
        }
        // Asks whether the thread holds the object at all, so a thread with three handles to it
        // adds one here, not three.
        if (thr->get_handles().has_object(object)) {
            info[2]++;
        }
    }
    for (const auto &p : list_of(object_type::process)) {
        if (static_cast<kernel::process *>(p.get())->get_handles().has_object(object)) {
            info[3]++;
        }
    }
    return true;
}

// Deals with a pending CPU fault before the scheduler picks a thread, all under the kernel lock.
void kernel_system::reschedule() {
    std::lock_guard guard(kern_lock);
    if (faulted_thread) {
        const bool still_current = current_thread_faulted();
        // Tested, then cleared, then handled, in that order: one recorded fault reaches
        // handle_cpu_exception at most once, and is dropped if current_thread_faulted says no.
        faulted_thread = 0;
        if (still_current) {
            handle_cpu_exception(cpu);
        }
    }
    scheduler->reschedule();
}

void kernel_system::prepare_reschedule() {
    // Only stops the core; the thread switch itself is left to reschedule.
    cpu->stop();
}

void kernel_system::cancel_current_wakeup() {
    scheduler->cancel_current_wakeup();
}

bool kernel_system::idle_wait_enabled() const {
    return conf && conf->cpu_load_save;
}

void kernel_system::wake_idle_cores() {
    if (idle_wait_enabled() && scheduler) {
        scheduler->wake_from_idle();
    }
}

bool kernel_system::in_region(std::uint32_t address) const {
    const std::uint32_t base = rom_info->header.rom_base;
    // The lower bound is tested first so that the subtraction cannot wrap, and no end address is
    // formed that could overflow. With a base of 0x80000000 and a size of 0x1000, 0x80000FFF is
    // inside and 0x80001000 is not.
    return base <= address && address - base < rom_info->header.uncompressed_size;
}

void kernel_system::set_epoc_version(epocver version) {
    epoc_ver = version;
    // The next manager is built in full while the old one is still installed. Without a factory
    // the result is null, and svc_callback then returns without making a call.
    std::unique_ptr<hle::lib_manager> next = make_lib_manager ? make_lib_manager(*this) : nullptr;
    lib_mngr = std::move(next);
    cpu->svc_callback = [this](std::uint32_t number) { svc_callback(number); };
    cpu->exception_callback = [this](arm::exception_type type, arm::vaddress value) {
        return report_guest_exception(type, value);
    };
}

void kernel_system::svc_callback(std::uint32_t number) {
    // A thread that has ended or faulted may still reach an SVC before the
    // core stops (the recompiler runs on to its dispatcher after a fault):
    // the call is ignored.
    kernel::thread *thr = current_thread();
    if (!thr || thr->current_state() == kernel::thread_state::stopped || current_thread_faulted()) {
        cpu->stop();
        return;
    }
    if (!lib_mngr) {
        return;
    }
    // Bit 0 of the target chooses the instruction set: it is copied into the Thumb bit, 0x20, of
    // the CPSR and removed from the address. A target of 0x8001 gives PC 0x8000 in Thumb state,
    // 0x8000 the same PC in ARM state.
    const auto set_pc_keep_thumb = [this](std::uint32_t target) {
        const std::uint32_t cpsr = cpu->get_cpsr();
        cpu->set_pc(target & ~1u);
        cpu->set_cpsr((target & 1) ? (cpsr | 0x20) : (cpsr & ~0x20u));
    };
    if (epoc_ver == epoc91) {
        // For this version the PC is set from R12 before the call, so the call already sees the
        // new PC, and only when the SVC was issued from inside the ROM.
        if (number != 0xFF && rom_info && in_region(cpu->get_pc())) {
            set_pc_keep_thumb(cpu->get_reg(12));
        }
        lib_mngr->call_svc(number);
        return;
    }
    lib_mngr->call_svc(number);
    // On the other EKA1 versions the jump follows the call, and LR is read only then, so a value
    // the call leaves there is the one used.
    if (is_eka1() && number != 0xFF) {
        set_pc_keep_thumb(cpu->get_lr());
    }
}

std::uint64_t kernel_system::universal_time() const {
    std::uint64_t time = base_time + timing->now();
    if (is_eka1()) {
        // Rounds down to a whole tick: 40000 becomes 31250, which is two ticks.
        time -= time % eka1_tick_us;
    }
    return time;
}

std::uint32_t kernel_system::inactivity_time() {
    // Zero stands for a period not yet started, so the first query starts it. The result is in
    // whole seconds, rounded down: 1999999 microseconds count as 1.
    if (inactivity_start == 0) {
        inactivity_start = timing->now();
    }
    return static_cast<std::uint32_t>((timing->now() - inactivity_start) / 1000000);
}

std::uint64_t kernel_system::reset_inactivity_time() {
    inactivity_start = timing->now();
    return inactivity_start;
}

void kernel_system::define_realtime_ipc_event() {
    // The event carries the thread's id and not a pointer, so one that fires after the thread has
    // gone finds nothing and signals no one. The callback takes the kernel lock itself.
    realtime_ipc_event = timing->define_event_type("RealTimeIpc", [this](std::uint64_t thread_id, std::int32_t) {
        std::lock_guard guard(kern_lock);
        if (kernel::thread *thr = get_by_uid<kernel::thread>(thread_id)) {
            thr->signal_request(1);
        }
    }, true);
}

void kernel_system::reset() {
    // Comes before the teardown, while the objects of this run are still in their lists.
    kernel::invalidate_snapshots(*this);
    destroy_all_objects();
    auto next_scheduler = std::make_unique<kernel::thread_scheduler>(this, timing, cpu);
    scheduler = std::move(next_scheduler);
    auto next_btrace = std::make_unique<kernel::btrace>(this, io);
    if (btrace_sink) {
        btrace_sink->close();
    }
    btrace_sink = std::move(next_btrace);
    // destroy_all_objects dropped this event type, so it has to be defined again after each
    // teardown.
    define_realtime_ipc_event();
    base_time = common::get_current_utc_time_in_microseconds_since_0ad();
    cpu_clock_hz = 434000000;
    utc_offset_seconds = common::get_current_utc_offset().seconds_east;
    stub_io_faults.clear();
    faulted_thread = 0;
    unimplemented_svcs.clear();
    unimplemented_executor.clear();
    undispatched.clear();
    forget_kernel_data();
    cpu->clear_icache();
}

// Calls destroy on the whole list before freeing anything, so an object can still reach its
// neighbours. This relies on shutting_down being set: a nested kernel destroy then returns at once
// and cannot erase from the list during the loop.
void kernel_system::destroy_list(object_type kind) {
    auto &list = list_of(kind);
    for (const auto &object : list) {
        object->destroy();
    }
    for (const auto &object : list) {
        live_objects.erase(object.get());
    }
    list.clear();
}

void kernel_system::destroy_all_objects() {
    // While this is set, destroy does nothing and reports success, so the loops below do all the
    // removing. It is cleared only after the last list is empty.
    shutting_down.store(true, std::memory_order_release);
    spawn_queue.clear();
    pending_startup_uid = 0;
    deferred_starts.clear();
    if (realtime_ipc_event >= 0) {
        timing->drop_event_type(realtime_ipc_event);
        realtime_ipc_event = -1;
    }
    for (object_type kind : {object_type::session, object_type::server, object_type::timer, object_type::condvar,
             object_type::mutex, object_type::semaphore, object_type::change_notifier, object_type::undertaker,
             object_type::prop_ref, object_type::prop}) {
        destroy_list(kind);
    }
    property_list->clear();
    for (auto &slot : message_pool) {
        if (slot) {
            slot->sender = nullptr;
            slot->session = nullptr;
            // A zero count makes the message's destructor skip unref, which would otherwise
            // release the sender and unlink the message.
            slot->ref_count = 0;
            slot.reset();
        }
    }
    // Threads and processes are destroyed here but stay allocated until the chunks, code segments,
    // queues and channels have gone, since those may still refer to them. Their lists are cleared
    // further down.
    for (const auto &object : list_of(object_type::thread)) {
        object->destroy();
    }
    for (const auto &object : list_of(object_type::process)) {
        object->destroy();
    }
    for (object_type kind : {object_type::chunk, object_type::library, object_type::codeseg}) {
        destroy_list(kind);
    }
    if (unload_queue) {
        unload_queue->clear();
    }
    for (object_type kind : {object_type::msg_queue, object_type::logical_channel, object_type::logical_device}) {
        destroy_list(kind);
    }
    list_of(object_type::thread).clear();
    list_of(object_type::process).clear();
    live_objects.clear();
    // destroy_list leaves the name entries behind, so they are emptied here in one go.
    for (auto &index : name_index) {
        index.clear();
    }
    if (btrace_sink) {
        btrace_sink->close_file();
    }
    cpu->clear_icache();
    release_host_mapping();
    shutting_down.store(false, std::memory_order_release);
}

ldd::factory_instantiate_func kernel_system::run_ldd_factory_request_callbacks(const char *name) {
    ldd::factory_instantiate_func found = nullptr;
    ldd_factory_request_callbacks.for_each([&](std::function<ldd_factory_request_callback> &f) {
        // The first callback to return a factory decides. for_each still visits the rest, but they
        // are not called.
        if (!found) {
            found = f(name);
        }
    });
    return found;
}

bool kernel_system::run_host_call_callbacks(kernel::thread *thr, std::uint32_t svc_address) {
    bool taken = false;
    host_call_callbacks.for_each([&](std::function<host_call_callback> &f) {
        // Once one callback has taken the call, the others are not asked. A false result tells the
        // caller that none did.
        if (!taken) {
            std::function<host_call_callback> copy = f;
            taken = copy(thr, svc_address);
        }
    });
    return taken;
}

// With no callback registered the answer is false, and guomen_process::run then leaves its process
// unstarted.
bool kernel_system::run_guomen_launch_callbacks(kernel::process *pr) {
    bool launched = false;
    guomen_launch_callbacks.for_each([&](std::function<guomen_launch_callback> &f) {
        if (!launched) {
            // A copy runs: the callback may register or remove entries.
            std::function<guomen_launch_callback> copy = f;
            launched = copy(pr);
        }
    });
    return launched;
}

void kernel_system::serialize(common::chunkyseri &seri) {
    seri.section("Kernel", 1, 1);
}

}  // namespace ulmaro
