#pragma once

// A guest process: an address space of the memory model, a handle table, the
// code segment it runs, its UIDs and security information, its threads, its
// place in the parent/child tree and the requests waiting for its end.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/intrusive_list.h"
#include "common/path.h"
#include "kernel/callback_list.h"
#include "kernel/codeseg.h"
#include "kernel/kernel_obj.h"
#include "kernel/object_ix.h"
#include "kernel/request_status.h"
#include "mem/guest_memory.h"
#include "utils/process_memory.h"
#include "utils/security.h"

namespace ulmaro::mem {
class memory_system;
class mem_model_process;
}  // namespace ulmaro::mem

namespace ulmaro::kernel {

class chunk;
class mutex;
class thread;
enum class entity_exit_type : std::uint32_t;

// A start-up argument slot: data bytes, and an object when it carries a handle.
struct pass_arg {
    bool used = false;
    kernel_obj *object = nullptr;
    std::vector<std::uint8_t> data;
};

inline constexpr std::uint32_t process_startup_arg_count = 16;
// Process flag bit 0: the kernel's own process, without generation suffix.
inline constexpr std::uint32_t process_flag_kernel = 1;

class process : public kernel_obj, public epoc::process_memory {
public:
    static constexpr object_type kind = object_type::process;
    using uid_triple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    using exit_callback = std::function<void(process *)>;
    // (window group, callback): free when the window group is null.
    struct uid_change_hook {
        void *window_group = nullptr;
        std::function<void(void *)> callback;
    };

    process(kernel_system *kern, mem::memory_system *mem, const std::string &name, const common::guest_path &exe_path,
        const std::u16string &cmd_line);
    ~process() override;

    int destroy() override;
    // The decorated name: name, "[" UID3 "]" and the generation.
    std::string name() const override;
    void rename(const std::string &new_name) override;
    void serialize(common::chunkyseri &seri) override;
    void do_state(state_archive &archive) override;
    void collect_snapshot_values(std::vector<std::uint64_t> &values) override;
    // Asked before a rendezvous request is queued; true when the subclass completed it.
    virtual bool complete_request_early(epoc::notify_info &request, bool rendezvous);
    // Starts the primary thread; false when there is none to start.
    virtual bool run();
    virtual void kill(entity_exit_type type, const std::u16string &category, std::int32_t reason);

    // Once: stores the code segment, attaches it and makes the primary thread. KErrNoMemory
    // when the image (or one it imports) cannot be mapped or the thread's stack cannot be had:
    // then nothing of the process can run, and its maker destroys it.
    std::int32_t attach_image(codeseg *seg, std::uint32_t stack_size, std::uint32_t min_heap, std::uint32_t max_heap,
        std::int32_t priority);

    uid_triple uids() const { return process_uids; }
    void set_uids(const uid_triple &next);
    const epoc::security_info &security_info() const { return sec_info; }
    bool check_policy(const std::uint8_t *policy, epoc::security_info *missing = nullptr);
    bool has_capabilities(const std::uint32_t caps[2]) const;
    std::uint32_t get_entry_point();
    void set_priority(std::int32_t value);
    std::int32_t get_priority() const { return priority; }
    const std::string &process_name() const { return proc_name; }
    std::uint32_t get_generation() const { return generation; }
    std::uint32_t get_flags() const { return flags; }
    void set_flags(std::uint32_t value) { flags = value; }
    codeseg *get_codeseg() const { return seg; }
    thread *primary_thread() const { return primary; }
    const common::guest_path &get_exe_path() const { return exe_path; }
    const std::u16string &get_cmd_line() const { return cmd_line; }
    void set_cmd_line(const std::u16string &text) { cmd_line = text; }
    entity_exit_type get_exit_type() const { return exit_type; }
    // Whether the process was killed; its exit type says how.
    bool has_ended() const { return ended; }
    std::int32_t get_exit_reason() const { return exit_reason; }
    const std::u16string &get_exit_category() const { return exit_category; }
    std::uint32_t get_thread_count() const { return thread_count; }
    std::uint32_t get_tick_count_mask() const { return tick_count_mask; }
    void set_tick_count_mask(std::uint32_t mask) { tick_count_mask = mask; }
    mutex *get_dll_lock() const { return dll_lock; }
    // The current thread waits on the DLL lock; the thread releases one hold.
    void wait_dll_lock();
    bool signal_dll_lock(thread *thr);

    // Start-up arguments.
    std::optional<pass_arg> startup_arg(std::uint8_t slot) const;
    bool store_startup_arg(std::uint8_t slot, const std::uint8_t *data, std::uint32_t length, bool carries_handle);
    std::optional<std::uint32_t> get_handle_parameter(std::uint8_t slot, object_type type, owner_type owner);
    // Empties a slot once its receiver has read it, letting go of the object it held.
    void free_startup_arg(std::uint8_t slot);

    object_ix &get_handles() { return process_handles; }
    kernel_obj *object_by_handle(std::uint32_t handle) { return process_handles.get_object(handle); }
    int close_handle(std::uint32_t handle) { return process_handles.remove(handle); }

    // Requests on the process's end or rendezvous.
    void logon(std::uint32_t request_status, bool rendezvous);
    bool cancel_logon(std::uint32_t request_status, bool rendezvous);
    void rendezvous(std::int32_t reason);
    // Whether the process has signalled rendezvous since it was created.
    bool has_rendezvoused() const { return rendezvoused; }

    // Family and per-application settings.
    void adopt_child(process *child);
    void detach_from_parent();
    bool is_child(process *pr) const;
    process *get_parent() const { return parent; }
    const std::vector<process *> &get_children() const { return children; }
    process *effective_parent();
    std::uint32_t time_query_delay();
    void set_time_query_delay(std::uint32_t us) { time_delay = us; }
    void refresh_app_settings();

    std::uint32_t add_exit_callback(exit_callback callback) { return exit_callbacks.add(std::move(callback)); }
    bool remove_exit_callback(std::uint32_t id) { return exit_callbacks.remove(id); }
    std::uint32_t add_uid_change_hook(void *window_group, std::function<void(void *)> callback) {
        return uid_change_hooks.add(uid_change_hook{window_group, std::move(callback)});
    }
    bool remove_uid_change_hook(std::uint32_t id) { return uid_change_hooks.remove(id); }

    // Memory: a host pointer to `size` bytes at the guest address when the
    // whole range is mapped and contiguous on the host, else null.
    std::uint8_t *translate_address(std::uint32_t address, std::uint32_t size = 1);
    // The same with write permission on request: how the guest data utilities reach the process.
    std::uint8_t *resolve_range(std::uint32_t address, std::uint32_t size, bool writable) override;
    // Whole ranges through the checked range accessor, at any alignment (process_memory).
    bool read_memory(std::uint32_t address, void *dest, std::uint32_t size) override;
    bool write_memory(std::uint32_t address, const void *src, std::uint32_t size) override;
    bool memory_accessible(std::uint32_t address, std::uint32_t size, bool writable) override;
    // The checked range accessor of this address space.
    mem::guest_memory get_memory() const;
    bool has_address_space() const { return address_space != nullptr; }
    mem::mem_model_process *get_address_space() const { return address_space.get(); }
    std::optional<std::uint32_t> page_table_read(process *target, std::uint32_t address);
    bool page_table_write(process *target, std::uint32_t address, std::uint32_t value);
    chunk *get_rom_bss_chunk(std::uint32_t address);
    chunk *get_dll_static_chunk(std::uint32_t address, std::uint32_t size, std::uint32_t *offset = nullptr);

    // Threads of the process (newest first) and the code segments attached to it.
    common::intrusive_list<thread> &get_thread_list() { return threads; }
    common::intrusive_list<attached_info> &get_attached_codesegs() { return attached_codesegs; }

protected:
    // For processes that make their primary thread themselves.
    void set_primary_thread(thread *thr) { primary = thr; }

private:
    friend class thread;

    // The address-space id page-table reads and writes use for the process.
    static int page_table_id(const process *pr);
    std::uint32_t compute_generation() const;
    void finish_requests();
    void release_rom_bss_chunks();

    std::unique_ptr<mem::mem_model_process> address_space;
    uid_triple process_uids{0, 0, 0};
    std::string proc_name;
    codeseg *seg = nullptr;
    chunk *dll_static_chunk = nullptr;
    mem::memory_system *mem;
    std::array<pass_arg, process_startup_arg_count> args;
    common::guest_path exe_path;
    std::u16string cmd_line;
    object_ix process_handles;
    std::uint32_t flags = 0;
    std::int32_t priority = 350;
    std::int32_t exit_reason = 0;
    entity_exit_type exit_type;
    bool ended = false;
    bool rendezvoused = false;
    std::u16string exit_category = u"None";
    std::vector<epoc::notify_info> logon_requests;
    std::vector<epoc::notify_info> rendezvous_requests;
    std::uint32_t thread_count = 0;
    mutex *dll_lock = nullptr;
    epoc::security_info sec_info;
    common::intrusive_list<thread> threads;
    common::intrusive_list<attached_info> attached_codesegs;
    std::vector<process *> children;
    std::unique_ptr<std::map<std::uint32_t, chunk *>> rom_bss_chunks;
    process *parent = nullptr;
    std::uint32_t time_delay = 0;
    std::uint32_t tick_count_mask = 0xFFFFFFFF;
    bool inherit_settings = true;
    std::uint32_t generation = 0;
    callback_list<uid_change_hook> uid_change_hooks{
        [](const uid_change_hook &h) { return h.window_group == nullptr; },
        [](uid_change_hook &h) { h.window_group = nullptr; }};
    callback_list<exit_callback> exit_callbacks{
        [](const exit_callback &f) { return !f; }, [](exit_callback &f) { f = nullptr; }};
    thread *primary = nullptr;
};

}  // namespace ulmaro::kernel
