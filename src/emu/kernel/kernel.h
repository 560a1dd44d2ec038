#pragma once

// The emulated kernel as one object: it owns every kernel object (one list
// per kind, sorted by id), the IPC message pool, the kernel's handle table,
// the scheduler, the library manager and the callback lists, and it keeps
// the guest clock and the emulated OS version.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/epocver.h"
#include "common/path.h"
#include "config/panic_blacklist.h"
#include "cpu/arm_interface.h"
#include "kernel/call_counter.h"
#include "kernel/callback_list.h"
#include "kernel/ipc.h"
#include "kernel/kernel_obj.h"
#include "kernel/object_ix.h"

namespace ulmaro {
class disasm;
class io_system;
class system;
namespace config {
class state;
class app_settings;
}  // namespace config
namespace loader {
struct rom;
}
namespace mem {
class memory_system;
class ntimer;
class cpu_port;
}  // namespace mem
namespace ldd {
class factory;
class system_port;
using factory_instantiate_func = std::unique_ptr<factory> (*)(system_port *);
}  // namespace ldd
namespace hle {
class lib_manager;
}
namespace service {
class ipc_dispatch;
class property_registry;
}
namespace arm {
class arm_analyser;
}
namespace kernel {
class btrace;
class chunk;
class thread;
class process;
class thread_scheduler;
class codeseg;
class codeseg_unload_queue;
class guest_utilities;
guest_utilities &default_guest_utilities();
struct snapshot_keeper;
struct snapshot_ops;
}  // namespace kernel
}  // namespace ulmaro

namespace ulmaro {

class kernel_system {
public:
    // Makes the library manager of an OS version for this kernel.
    using lib_manager_factory = std::function<std::unique_ptr<hle::lib_manager>(kernel_system &)>;
    // The three UIDs of a process, in the order the process keeps them.
    using uid_triple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

    using ipc_send_callback = void(const std::string &server_name, int function, const kernel::ipc_arg &args,
        std::uint32_t request_status, kernel::thread *sender);
    using ipc_complete_callback = void(kernel::ipc_msg *msg, int code);
    using thread_kill_callback = void(kernel::thread *thr, const std::string &category, int reason);
    using breakpoint_hit_callback = void(arm::core *cpu, kernel::thread *thr, std::uint32_t value);
    using process_switch_callback = void(arm::core *cpu, kernel::process *old_process, kernel::process *new_process);
    using codeseg_loaded_callback = void(const std::string &name, kernel::process *pr, kernel::codeseg *seg);
    using imb_range_callback = void(kernel::process *pr, std::uint32_t address, std::uint64_t size);
    using ldd_factory_request_callback = ldd::factory_instantiate_func(const char *name);
    using uid_process_change_callback = void(kernel::process *pr, const uid_triple &previous);
    using guomen_launch_callback = bool(kernel::process *pr);
    using process_kill_callback = void(kernel::process *pr);
    using raw_event_callback = void(kernel::process *pr, std::uint32_t event_address);
    // An ARM SVC 255 that host code answers for the thread at that instruction's address; true
    // when it did, so that the call is not a patched-export jump.
    using host_call_callback = bool(kernel::thread *thr, std::uint32_t svc_address);

    // The memory system comes later (set_memory_system); `core_port` is the
    // port through which the memory system serves the core.
    kernel_system(mem::ntimer *timing, io_system *io, config::state *conf, config::app_settings *settings,
        loader::rom *rom_info, arm::core *cpu, mem::cpu_port *core_port, disasm *disassembler);
    ~kernel_system();
    kernel_system(const kernel_system &) = delete;
    kernel_system &operator=(const kernel_system &) = delete;

    void set_memory_system(mem::memory_system *memory) { mem = memory; }
    void set_lib_manager_factory(lib_manager_factory factory) { make_lib_manager = std::move(factory); }
    // Capability names, panic texts, policy checks and the scheduler dump; the guest data
    // utilities unless set otherwise.
    void set_guest_utilities(kernel::guest_utilities *utilities) { guest_utils = utilities; }
    kernel::guest_utilities *get_guest_utilities() { return guest_utils; }
    // How host servers run their messages; null until the service framework registers it.
    void set_ipc_dispatch(service::ipc_dispatch *dispatch) { ipc_dispatcher = dispatch; }
    service::ipc_dispatch *get_ipc_dispatch() { return ipc_dispatcher; }

    // Ids and the object store.
    std::uint64_t next_uid() { return ++uid_counter; }

    template <typename T, typename... Args>
    T *create(Args &&...args) {
        auto object = std::make_unique<T>(this, std::forward<Args>(args)...);
        T *result = object.get();
        list_of(T::kind).push_back(std::move(object));
        live_objects.insert(result);
        index_name(result);
        return result;
    }

    // Takes an object made elsewhere (a driver's factory or channel) into the list of its kind.
    kernel::kernel_obj *add_object(std::unique_ptr<kernel::kernel_obj> object);

    template <typename T>
    T *get_by_uid(std::uint64_t uid) {
        return static_cast<T *>(find_by_uid(T::kind, uid));
    }
    kernel::kernel_obj *find_by_uid(kernel::object_type kind, std::uint64_t uid);

    // The object a find handle names: (kind & 0xF) << 28 | (position + 1).
    kernel::kernel_obj *get_by_id(std::uint32_t find_handle);

    template <typename T>
    T *get_by_name(const std::string &name, bool ignore_case = false) {
        return static_cast<T *>(find_by_name(T::kind, name, ignore_case));
    }
    kernel::kernel_obj *find_by_name(kernel::object_type kind, const std::string &name, bool ignore_case);
    // Whether an object of the kind already has that full name, as a new global object would
    // have it (one terminator dropped): a second global object of a name is refused with -11,
    // so that a create that fails that way can open the first instead.
    bool name_in_use(kernel::object_type kind, const std::string &name, bool ignore_case);
    // The name index follows an object's own name: made, renamed, destroyed, and after a restore.
    void index_name(const kernel::kernel_obj *object);
    void unindex_name(const kernel::kernel_obj *object);
    void rebuild_name_index();

    struct find_result {
        std::uint32_t find_handle;
        std::uint64_t uid;
        kernel::kernel_obj *object;
    };
    // The next object from `start` on whose (full) name matches the wildcard pattern.
    std::optional<find_result> get_object_by_name(const std::string &pattern, std::uint32_t start,
        kernel::object_type kind, bool use_full_name);

    // Runs the object's destroy, takes it out of its list and deletes it; false
    // when it is not in its list (an object destroyed already is not read).
    bool destroy(kernel::kernel_obj *object);

    // Every object of a kind, in id order.
    const std::vector<std::unique_ptr<kernel::kernel_obj>> &objects_of(kernel::object_type kind) {
        return list_of(kind);
    }

    // The listed properties (property_registry.h).
    service::property_registry &properties() { return *property_list; }
    // Tells every undertaker that the thread died.
    void notify_undertakers(kernel::thread *dead);

    kernel::codeseg *find_codeseg_by_entry_point(std::uint32_t address);
    // The code segment of the name (an image's file name, lower-cased), the first made of those
    // that share it; found through an index of the names, whatever the number of segments.
    kernel::codeseg *find_codeseg_by_name(const std::string &name);
    kernel::codeseg *find_codeseg_by_uids(std::uint32_t uid1, std::uint32_t uid2, std::uint32_t uid3);

    // The current context, from the scheduler.
    kernel::thread *current_thread();
    kernel::process *current_process();
    arm::core *get_cpu() { return cpu; }
    mem::memory_system *get_memory_system() { return mem; }
    mem::ntimer *get_ntimer() { return timing; }
    io_system *get_io_system() { return io; }
    config::state *get_config() { return conf; }
    // The ROM image the device runs; null without one.
    loader::rom *get_rom_info() const { return rom_info; }
    config::app_settings *get_app_settings() { return app_settings; }
    hle::lib_manager *get_lib_manager() { return lib_mngr.get(); }
    kernel::thread_scheduler *get_thread_scheduler() { return scheduler.get(); }
    mem::cpu_port *get_core_port() { return core_port; }
    kernel::codeseg_unload_queue *get_codeseg_unload_queue() { return unload_queue.get(); }
    kernel::object_ix &get_kernel_handles() { return kernel_handles; }
    // The BTrace sink; a new one with every reset.
    kernel::btrace *get_btrace() { return btrace_sink.get(); }

    // Handles, with the format of object_ix.h; the owner kind is kernel::owner_type.
    int close_handle(std::uint32_t handle);
    kernel::kernel_obj *resolve_handle(std::uint32_t handle, kernel::thread *thr);
    template <typename T>
    T *get(std::uint32_t handle) {
        kernel::kernel_obj *object = resolve_handle(handle, current_thread());
        return object && object->get_object_type() == T::kind ? static_cast<T *>(object) : nullptr;
    }
    std::uint32_t add_handle(kernel::kernel_obj *object, kernel::owner_type owner);
    std::uint32_t add_handle_for_thread(kernel::thread *thr, kernel::kernel_obj *object, kernel::owner_type owner);
    std::uint32_t add_handle_current_thread(kernel::kernel_obj *object, kernel::owner_type owner) {
        return add_handle_for_thread(current_thread(), object, owner);
    }
    std::uint32_t duplicate_handle(kernel::thread *thr, std::uint32_t handle, kernel::owner_type owner);
    // Where an object is open: in the current thread's table, for the current
    // process (its table plus one per thread of it), in thread tables, in process tables.
    bool fill_handle_info(kernel::kernel_obj *object, std::array<std::uint32_t, 4> &info);

    // The IPC message pool; a message's handle is its slot plus one.
    kernel::ipc_msg *get_free_msg();
    kernel::ipc_msg *get_msg(std::int32_t handle);
    void free_msg(kernel::ipc_msg *msg);
    void delete_msg(kernel::ipc_msg *msg);

    // Scheduling.
    void reschedule();
    void prepare_reschedule();
    void cancel_current_wakeup();
    bool idle_wait_enabled() const;
    void wake_idle_cores();
    bool should_terminate() const { return false; }
    void process_created_hook(kernel::process *) {}
    // Whether the address lies in the loaded ROM image; only asked while one is loaded.
    bool in_region(std::uint32_t address) const;
    void set_system_language(std::int32_t language) { system_language = language; }
    std::int32_t get_system_language() const { return system_language; }

    // The kernel lock: held around every executive call, reschedule and kernel event.
    std::mutex &lock() { return kern_lock; }
    bool is_shutting_down() const { return shutting_down.load(std::memory_order_acquire); }

    // OS version, executive-call and exception entries.
    void set_epoc_version(epocver version);
    epocver get_epoc_version() const { return epoc_ver; }
    bool is_eka1() const { return epoc_ver <= epoc81a; }
    bool is_eka2() const { return epoc_ver > epoc81a; }
    void svc_callback(std::uint32_t number);

    // The guest clock, microseconds since 1 January of year 0.
    std::uint64_t universal_time() const;
    std::uint64_t home_time() const { return universal_time() + static_cast<std::int64_t>(utc_offset_seconds) * 1000000; }
    std::int32_t utc_offset() const { return utc_offset_seconds; }
    void set_utc_offset(std::int32_t seconds) { utc_offset_seconds = seconds; }
    void set_base_time(std::uint64_t time) { base_time = time; }
    void advance_base_time(std::uint64_t delta) { base_time += delta; }
    std::uint32_t inactivity_time();
    std::uint64_t reset_inactivity_time();
    std::uint32_t get_cpu_clock_hz() const { return cpu_clock_hz; }
    void set_cpu_clock_hz(std::uint32_t hz) { cpu_clock_hz = hz; }

    // Empties the kernel and sets the clock defaults; the version, language,
    // id counter, callbacks and library manager stay.
    void reset();

    // Callback lists.
    std::uint32_t register_ipc_send_callback(std::function<ipc_send_callback> f) { return ipc_send_callbacks.add(std::move(f)); }
    bool unregister_ipc_send_callback(std::uint32_t id) { return ipc_send_callbacks.remove(id); }
    void run_ipc_send_callbacks(const std::string &server, int function, const kernel::ipc_arg &args,
        std::uint32_t status, kernel::thread *sender) {
        ipc_send_callbacks.run(server, function, args, status, sender);
    }
    std::uint32_t register_ipc_complete_callback(std::function<ipc_complete_callback> f) { return ipc_complete_callbacks.add(std::move(f)); }
    bool unregister_ipc_complete_callback(std::uint32_t id) { return ipc_complete_callbacks.remove(id); }
    void run_ipc_complete_callbacks(kernel::ipc_msg *msg, int code) { ipc_complete_callbacks.run(msg, code); }
    std::uint32_t register_thread_kill_callback(std::function<thread_kill_callback> f) { return thread_kill_callbacks.add(std::move(f)); }
    bool unregister_thread_kill_callback(std::uint32_t id) { return thread_kill_callbacks.remove(id); }
    void run_thread_kill_callbacks(kernel::thread *thr, const std::string &category, int reason) {
        thread_kill_callbacks.run(thr, category, reason);
    }
    std::uint32_t register_breakpoint_hit_callback(std::function<breakpoint_hit_callback> f) { return breakpoint_hit_callbacks.add(std::move(f)); }
    bool unregister_breakpoint_hit_callback(std::uint32_t id) { return breakpoint_hit_callbacks.remove(id); }
    std::uint32_t register_process_switch_callback(std::function<process_switch_callback> f) { return process_switch_callbacks.add(std::move(f)); }
    bool unregister_process_switch_callback(std::uint32_t id) { return process_switch_callbacks.remove(id); }
    void run_process_switch_callbacks(arm::core *core, kernel::process *old_process, kernel::process *new_process) {
        process_switch_callbacks.run(core, old_process, new_process);
    }
    std::uint32_t register_codeseg_loaded_callback(std::function<codeseg_loaded_callback> f) { return codeseg_loaded_callbacks.add(std::move(f)); }
    bool unregister_codeseg_loaded_callback(std::uint32_t id) { return codeseg_loaded_callbacks.remove(id); }
    void run_codeseg_loaded_callbacks(const std::string &name, kernel::process *pr, kernel::codeseg *seg) {
        codeseg_loaded_callbacks.run(name, pr, seg);
    }
    std::uint32_t register_imb_range_callback(std::function<imb_range_callback> f) { return imb_range_callbacks.add(std::move(f)); }
    bool unregister_imb_range_callback(std::uint32_t id) { return imb_range_callbacks.remove(id); }
    void run_imb_range_callbacks(kernel::process *pr, std::uint32_t address, std::uint64_t size) {
        imb_range_callbacks.run(pr, address, size);
    }
    // Code dumps the instruction barrier call wrote since the kernel was made.
    std::uint32_t &imb_dump_count() { return imb_dumps; }
    // The room the live message queues take, slots times message size (msg_queue.h).
    std::uint64_t &message_queue_room() { return queue_room; }
    std::uint32_t register_ldd_factory_request_callback(std::function<ldd_factory_request_callback> f) { return ldd_factory_request_callbacks.add(std::move(f)); }
    bool unregister_ldd_factory_request_callback(std::uint32_t id) { return ldd_factory_request_callbacks.remove(id); }
    // The first creator a registrant gives for the driver, or null.
    ldd::factory_instantiate_func run_ldd_factory_request_callbacks(const char *name);
    // What the logical device drivers are created with; set by the system's bring-up.
    void set_ldd_system_port(ldd::system_port *port) { ldd_port = port; }
    ldd::system_port *get_ldd_system_port() const { return ldd_port; }
    std::uint32_t register_uid_process_change_callback(std::function<uid_process_change_callback> f) { return uid_process_change_callbacks.add(std::move(f)); }
    bool unregister_uid_process_change_callback(std::uint32_t id) { return uid_process_change_callbacks.remove(id); }
    void run_uid_change_callbacks(kernel::process *pr, const uid_triple &previous) {
        uid_process_change_callbacks.run(pr, previous);
    }
    std::uint32_t register_guomen_launch_callback(std::function<guomen_launch_callback> f) { return guomen_launch_callbacks.add(std::move(f)); }
    bool unregister_guomen_launch_callback(std::uint32_t id) { return guomen_launch_callbacks.remove(id); }
    // True as soon as one registrant started the process.
    bool run_guomen_launch_callbacks(kernel::process *pr);
    std::uint32_t register_process_kill_callback(std::function<process_kill_callback> f) { return process_kill_callbacks.add(std::move(f)); }
    bool unregister_process_kill_callback(std::uint32_t id) { return process_kill_callbacks.remove(id); }
    void run_process_kill_callbacks(kernel::process *pr) { process_kill_callbacks.run(pr); }
    // Raw input events a guest adds, at a guest address in its process; the
    // guest call dispatcher takes them.
    std::uint32_t register_raw_event_callback(std::function<raw_event_callback> f) { return raw_event_callbacks.add(std::move(f)); }
    bool unregister_raw_event_callback(std::uint32_t id) { return raw_event_callbacks.remove(id); }
    void run_raw_event_callbacks(kernel::process *pr, std::uint32_t event_address) {
        raw_event_callbacks.run(pr, event_address);
    }
    std::uint32_t register_host_call_callback(std::function<host_call_callback> f) { return host_call_callbacks.add(std::move(f)); }
    bool unregister_host_call_callback(std::uint32_t id) { return host_call_callbacks.remove(id); }
    // True as soon as one registrant took the call.
    bool run_host_call_callbacks(kernel::thread *thr, std::uint32_t svc_address);
    // The guest call dispatcher, which the executive calls 0xC10000 and
    // 0xC10001 hand a dispatch number; empty until the dispatcher sets it.
    void set_hle_dispatch_callback(std::function<void(std::uint32_t)> f) { hle_dispatch = std::move(f); }
    const std::function<void(std::uint32_t)> &get_hle_dispatch_callback() const { return hle_dispatch; }
    // Executive calls the guest made that no handler serves, EKA1 object executor functions
    // that none serves, and dispatch numbers that found no dispatcher; emptied by every reset.
    kernel::call_counter &unimplemented_calls() { return unimplemented_svcs; }
    kernel::call_counter &unimplemented_executor_functions() { return unimplemented_executor; }
    kernel::call_counter &undispatched_calls() { return undispatched; }

    // Guest CPU exceptions: the report the core's exception callback forwards
    // (true when the guest may go on), and what it repairs or ends. A fault
    // nothing repairs stops the core; the thread ends when the core has
    // returned, at the next reschedule, where its registers are exact.
    bool report_guest_exception(arm::exception_type type, std::uint32_t value);
    // Logs the faulting and calling instructions and ends the current thread
    // with KERN-EXEC 3.
    void handle_cpu_exception(arm::core *core);
    // The current thread faulted and waits for the core to return to end.
    bool current_thread_faulted();
    // Emulates the unpredictable MOV and POP forms; bit 0 of the address marks Thumb.
    bool cpu_exception_handle_unpredictable(arm::core *core, std::uint32_t address);
    // EKA1: maps I/O stub memory over a fault in the I/O window.
    bool map_stub_io(std::uint32_t address);

    // The thread panic blacklist, read from the compatibility folder at construction.
    bool is_panic_blacklisted(kernel::thread *thr, const std::string &category, std::int32_t reason);
    config::panic_blacklist &get_panic_blacklist() { return panic_blacklist; }

    // The "Kernel" section of the state serializer (it has no fields).
    void serialize(common::chunkyseri &seri);

    // Guest memory the kernel sets up itself (kernel_data.cpp): the ROM chunk over the ROM
    // image, the EKA1 kernel process, and small kernel-owned chunks made on first use.
    bool map_rom(std::uint32_t base, const std::string &path);
    void release_host_mapping();
    void create_kernel_process();
    kernel::process *get_kernel_process() const { return kernel_process; }
    std::uint32_t get_locale_charset_data();
    // Guest address where the bytes now lie; 0 when the chunk has no room left.
    std::uint32_t put_global_kernel_data(const void *data, std::uint64_t size);
    std::uint32_t put_global_kernel_words(const std::uint32_t *words, std::uint64_t count);
    std::uint32_t put_global_kernel_string(const std::string &text);
    bool allocate_dll_global_data(std::int32_t id, std::uint32_t size, std::uint32_t &address,
        std::uint8_t **host = nullptr);
    // Guest address of the DLL's block, or 0 when it has none.
    std::uint32_t dll_global_data(std::int32_t id, std::uint8_t **host = nullptr, std::uint32_t *size = nullptr);
    // Where an EKA1 thread enters its exception handler and returns from it.
    std::uint32_t custom_advance_code_address();

    // Process spawning (spawn.cpp). A spawned process is created, registered and attached to
    // its image, which makes its primary thread, but not started; null when no image is found,
    // the third UID is not the required one (0: any) or the image cannot be loaded. The error,
    // when asked for, is -1, or -11 when an image that runs once already runs. The start-up
    // sequencer holds later spawns and starts back while a process it waits for has not
    // rendezvoused or ended.
    kernel::process *spawn_new_process(const common::guest_path &path, const std::u16string &cmd_line,
        std::uint32_t required_uid3 = 0, std::uint32_t min_stack_size = 0, std::int32_t *error = nullptr);
    bool queue_spawn_request(const common::guest_path &path, bool wait_for_rendezvous);
    void run_queued_spawns(kernel::process *pr);
    bool resume_or_queue_process(kernel::process *pr);
    // The id of the process the sequencer waits for; 0 when it waits for none.
    std::uint64_t get_pending_startup_uid() const { return pending_startup_uid; }

    // The live snapshots, their generation and the objects they keep alive (snapshot.h).
    kernel::snapshot_keeper &get_snapshot_keeper() { return *snapshots; }

    // What an instruction fix-up did: the PC must move past the instruction,
    // the fix-up set it, or it could not go on.
    enum fixup_result { fixup_move_pc, fixup_pc_set, fixup_failed };

private:
    // Snapshots save and restore the lists, the message pool and the kernel's tables.
    friend struct kernel::snapshot_ops;

    std::vector<std::unique_ptr<kernel::kernel_obj>> &list_of(kernel::object_type kind) {
        return lists[static_cast<std::uint32_t>(kind) % kernel::object_type_count];
    }
    // Position of the object in the list of its kind, by binary search on its
    // id; -1 when absent. The object itself is only compared, never read.
    std::int64_t position_of(kernel::object_type kind, std::uint64_t uid, const kernel::kernel_obj *object);
    // Calls destroy on every object of the list, deletes them and empties it.
    void destroy_list(kernel::object_type kind);
    void destroy_all_objects();
    void define_realtime_ipc_event();

    std::array<std::unique_ptr<kernel::ipc_msg>, kernel::message_pool_size> message_pool;
    std::mutex kern_lock;
    std::array<std::vector<std::unique_ptr<kernel::kernel_obj>>, kernel::object_type_count> lists;
    // Every object in a list, so that a stale pointer handed to destroy is
    // recognised without reading it.
    std::unordered_set<const kernel::kernel_obj *> live_objects;
    // Per kind, the ids of the objects by their own name, lower-cased: a look-up by name reads
    // the few objects whose own name ends the name asked for, not every object's name. An id
    // whose object is gone or was renamed is dropped when a look-up meets it.
    std::array<std::unordered_multimap<std::string, std::uint64_t>, kernel::object_type_count> name_index;
    // Made with the kernel, before its first reset.
    std::unique_ptr<service::property_registry> property_list;
    std::unique_ptr<kernel::btrace> btrace_sink;
    std::unique_ptr<hle::lib_manager> lib_mngr;
    std::unique_ptr<kernel::thread_scheduler> scheduler;
    mem::ntimer *timing;
    mem::memory_system *mem = nullptr;
    io_system *io;
    config::state *conf;
    config::app_settings *app_settings;
    disasm *disassembler;
    arm::core *cpu;
    mem::cpu_port *core_port;
    loader::rom *rom_info;
    // Before the kernel's table, which draws an id while the kernel is built.
    std::atomic<std::uint64_t> uid_counter{0};
    kernel::object_ix kernel_handles;
    int realtime_ipc_event = -1;
    std::uint64_t base_time = 0;
    std::uint32_t cpu_clock_hz = 434000000;
    std::int32_t utc_offset_seconds = 0;
    epocver epoc_ver = epoc94;
    std::int32_t system_language = 1;
    std::uint32_t imb_dumps = 0;
    std::uint64_t queue_room = 0;

    kernel::function_callback_list<ipc_send_callback> ipc_send_callbacks;
    kernel::function_callback_list<ipc_complete_callback> ipc_complete_callbacks;
    kernel::function_callback_list<thread_kill_callback> thread_kill_callbacks;
    kernel::function_callback_list<breakpoint_hit_callback> breakpoint_hit_callbacks;
    kernel::function_callback_list<process_switch_callback> process_switch_callbacks;
    kernel::function_callback_list<codeseg_loaded_callback> codeseg_loaded_callbacks;
    kernel::function_callback_list<imb_range_callback> imb_range_callbacks;
    kernel::function_callback_list<ldd_factory_request_callback> ldd_factory_request_callbacks;
    kernel::function_callback_list<raw_event_callback> raw_event_callbacks;
    kernel::function_callback_list<uid_process_change_callback> uid_process_change_callbacks;
    kernel::function_callback_list<guomen_launch_callback> guomen_launch_callbacks;
    kernel::function_callback_list<process_kill_callback> process_kill_callbacks;
    kernel::function_callback_list<host_call_callback> host_call_callbacks;
    std::function<void(std::uint32_t)> hle_dispatch;
    kernel::call_counter unimplemented_svcs;
    kernel::call_counter unimplemented_executor;
    kernel::call_counter undispatched;
    ldd::system_port *ldd_port = nullptr;

    std::uint64_t inactivity_start = 0;
    // Where detached code waits; made with the kernel.
    std::unique_ptr<kernel::codeseg_unload_queue> unload_queue;
    kernel::guest_utilities *guest_utils = &kernel::default_guest_utilities();
    service::ipc_dispatch *ipc_dispatcher = nullptr;
    std::unique_ptr<arm::arm_analyser> analyser;
    // Cached emulations of unpredictable instructions by instruction key.
    std::map<std::uint64_t, std::function<fixup_result(arm::core *)>> fixups;
    // Id of the thread whose fault ends it at the next reschedule; 0 when none.
    std::uint64_t faulted_thread = 0;
    // I/O window addresses that already got a stub mapping.
    std::vector<std::uint32_t> stub_io_faults;
    config::panic_blacklist panic_blacklist;
    // Read without the kernel lock by server workers that outlive a teardown.
    std::atomic<bool> shutting_down{false};

    // Kernel-made guest memory (kernel_data.cpp); forgotten by every reset.
    struct dll_data_block {
        std::uint32_t offset;
        std::uint32_t size;
    };
    void forget_kernel_data();
    // The ROM chunk's host memory: a private mapping of the ROM file (size 0), or reserved
    // memory of that size holding a copy.
    std::uint8_t *rom_map = nullptr;
    std::uint64_t rom_map_size = 0;
    kernel::process *kernel_process = nullptr;
    kernel::chunk *charset_chunk = nullptr;
    kernel::chunk *global_data_chunk = nullptr;
    std::uint64_t global_data_offset = 0;
    kernel::chunk *custom_advance_chunk = nullptr;
    std::uint32_t custom_advance_offset = 0;
    kernel::chunk *dll_data_chunk = nullptr;
    std::map<std::int32_t, dll_data_block> dll_data_blocks;
    std::uint32_t dll_data_offset = 0;

    struct spawn_request {
        common::guest_path path;
        bool wait_for_rendezvous;
    };
    std::vector<spawn_request> spawn_queue;
    std::uint64_t pending_startup_uid = 0;
    std::vector<std::uint64_t> deferred_starts;
    std::unique_ptr<kernel::snapshot_keeper> snapshots;
    lib_manager_factory make_lib_manager;
};

}  // namespace ulmaro
