#pragma once

// The script manager: native hook functions, grouped in modules, that observe and patch the
// guest while it runs. A hook runs when a guest request to a named server is sent or completed,
// or when guest code reaches an instruction over which the manager wrote a breakpoint. The
// kernel calls in through seven of its callback lists; the system's slice asks whether the
// current thread has to step over a breakpoint it hit.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/directory_watcher.h"
#include "kernel/ipc.h"
#include "system/components.h"

namespace ulmaro {

class system;
namespace arm {
class core;
}
namespace kernel {
class codeseg;
class process;
class thread;
}  // namespace kernel
namespace scripting {
class ipc_message;
class thread;
}  // namespace scripting

namespace manager {

struct script_module;

// Native entry points. A function's entry is kept as a plain function address and called with
// the signature its category and hook say.
using native_entry = void (*)();
using breakpoint_entry = void (*)();
// Arguments 0-3, the argument flags, the request status address and the sending thread, which
// the hook owns.
using ipc_send_entry = void (*)(int, int, int, int, int, std::uint32_t, scripting::thread *);
// The completed message, which the hook owns.
using ipc_complete_entry = void (*)(scripting::ipc_message *);

enum function_category : int {
    category_ipc = 0,
    category_ordinal_breakpoint = 1,
    category_address_breakpoint = 2,
};

struct script_function {
    std::shared_ptr<script_module> module;
    native_entry entry = nullptr;
    int category = category_ipc;
};

using function_slot = std::unique_ptr<script_function>;

struct script_module {
    std::vector<function_slot> functions;
    std::function<bool(function_slot &)> is_free;
    std::function<void(function_slot &)> release;
};

// Flags of a breakpoint record.
inline constexpr std::uint8_t breakpoint_flag_ordinal = 1;   // address holds an export ordinal
inline constexpr std::uint8_t breakpoint_flag_image = 2;     // address is a link-time address
inline constexpr std::uint8_t breakpoint_flag_rom = 4;       // code in ROM, shared by every process

// One breakpoint request.
struct breakpoint_info {
    std::string image_name;
    std::uint32_t address = 0;
    std::uint8_t flags = 0;
    std::uint32_t process_filter = 0;
    std::uint32_t image_filter = 0;
    std::uint32_t checksum_filter = 0;
    script_function *function = nullptr;
};

// The code a breakpoint instruction replaced in one process: 2 bytes for Thumb, 4 for ARM.
struct saved_code {
    std::uint32_t bytes = 0;
    std::uint8_t size = 0;
    // The code is back in place while a thread steps over it; the breakpoint counts as not
    // armed until it is written again.
    bool lifted = false;
};

struct breakpoint_slot {
    std::vector<breakpoint_info> records;
    // By the UID3 of the process the breakpoint is armed in.
    std::map<std::uint32_t, saved_code> saved;
};

struct thread_breakpoint_state {
    bool hit = false;
    std::uint32_t address = 0;   // with the Thumb bit
};

// XXH32 seed of the code checksums that bind a patch to one build of an image.
inline constexpr std::uint32_t code_checksum_seed = 0x5B001101;

inline constexpr std::uint32_t arm_breakpoint_instruction = 0xE1200070;
inline constexpr std::uint16_t thumb_breakpoint_instruction = 0xBE00;

class scripts final : public scripts_port {
public:
    explicit scripts(system *sys);
    ~scripts() override;
    scripts(const scripts &) = delete;
    scripts &operator=(const scripts &) = delete;

    // scripts_port
    void load_builtin_module() override;
    bool last_breakpoint_hit(kernel::thread *thr) override;
    void reset_breakpoint_hit(arm::core *cpu, kernel::thread *thr) override;

    void register_kernel_hooks();

    // Functions of the current module; a handle is a slot index plus 1.
    script_function *make_function(native_entry entry, int category, std::uint32_t &handle);
    void remove_function(std::uint32_t handle);

    // Handles, or -1.
    std::int32_t register_ipc(const std::string &server_name, int opcode, int invocation_point, native_entry entry);
    std::int32_t register_breakpoint(const std::string &image_name, std::uint32_t address,
        std::uint32_t process_filter, std::uint32_t image_filter, std::uint32_t checksum_filter,
        breakpoint_entry entry);
    std::int32_t register_ordinal_breakpoint(const std::string &image_name, std::uint32_t ordinal,
        std::uint32_t process_filter, std::uint32_t image_filter, std::uint32_t checksum_filter,
        breakpoint_entry entry);
    std::int32_t register_rom_export_breakpoint(const std::string &image_name, std::uint32_t ordinal,
        std::uint32_t expected_checksum, std::uint32_t offset, std::uint32_t process_filter,
        std::uint32_t image_filter, breakpoint_entry entry);

    // Module table; the module a registration fills.
    std::unordered_map<std::string, std::shared_ptr<script_module>> &modules() { return module_table; }
    void set_current_module(std::shared_ptr<script_module> module) { current_module = std::move(module); }
    const std::shared_ptr<script_module> &get_current_module() const { return current_module; }
    system *get_system() const { return sys; }
    // How images are found by name: the library manager's load, unless replaced (the tests
    // stand in for loaded images with it).
    using image_loader = std::function<kernel::codeseg *(const std::string &name)>;
    void set_image_loader(image_loader loader) { load_image = std::move(loader); }
    // Keeps the module until the manager goes (see made_modules).
    void track_module(std::shared_ptr<script_module> module) { made_modules.push_back(std::move(module)); }

    // Hook handlers, entered from the kernel's callback lists.
    void call_ipc_send(const std::string &server_name, int opcode, const kernel::ipc_arg &args,
        std::uint32_t status_address, kernel::thread *sender);
    void call_ipc_complete(kernel::ipc_msg *msg);
    void handle_breakpoint(arm::core *cpu, kernel::thread *thr, std::uint32_t address);
    void handle_process_switch(arm::core *cpu, kernel::process *old_process, kernel::process *new_process);
    void handle_codeseg_loaded(kernel::process *pr, kernel::codeseg *seg);
    void handle_uid_change(kernel::process *pr, std::uint32_t old_uid3);
    void handle_imb_range(kernel::process *pr);

    // Arming and disarming; public for the tests that look at guest memory in between.
    // Puts the breakpoint into the process's code unless it is there already, then clears the
    // core's translations of it when asked to; true when the code holds it afterwards.
    bool arm_breakpoint(kernel::process *pr, std::uint32_t address, bool invalidate = true);
    bool disarm_breakpoint(kernel::process *pr, std::uint32_t address);
    void arm_breakpoints(kernel::process *pr);
    void disarm_breakpoints(kernel::process *pr);

    const std::unordered_map<std::uint32_t, breakpoint_slot> &breakpoints() const { return breakpoint_table; }
    const std::vector<breakpoint_info> &pending() const { return pending_breakpoints; }

private:
    bool unhook_function(script_function *function);
    void call_breakpoints(const breakpoint_slot &slot, std::uint32_t uid3);
    // The code the breakpoint replaced, put back for a step over it (true when it was written,
    // false when it was there already or cannot be); and the breakpoint again after the step,
    // with the translations of it cleared when asked to (true when the code holds it).
    bool lift_breakpoint(kernel::process *pr, std::uint32_t address);
    bool restore_breakpoint(kernel::process *pr, std::uint32_t address, bool invalidate);
    // The core's call once it has stepped over the breakpoint of stepping_thread in its run.
    static void stepped_over(void *context);
    // The breakpoint armed again once the thread has stepped over it: within the run that hit
    // it, or in a slice of its own.
    void rearm_after_step(arm::core *cpu, kernel::thread *thr, bool within_run);
    void resolve_ordinal_breakpoints(kernel::codeseg *seg);
    void move_pending_breakpoints(std::uint32_t process_uid3, kernel::codeseg *seg, std::uint32_t delta);
    // Adds the record to the slot of its address and arms it in the current process.
    void add_to_table(const breakpoint_info &record);
    void release_slot(std::uint32_t handle);
    thread_breakpoint_state &state_of(kernel::thread *thr);
    kernel::codeseg *find_image(const std::string &name);
    void arm_breakpoints_locked(kernel::process *pr);

    std::unordered_map<std::string, std::shared_ptr<script_module>> module_table;
    std::unordered_map<std::uint32_t, breakpoint_slot> breakpoint_table;
    std::unordered_map<std::string, std::map<std::uint64_t, std::vector<script_function *>>> ipc_hooks;
    std::map<std::uint64_t, thread_breakpoint_state> thread_states;
    std::shared_ptr<script_module> current_module;
    std::vector<breakpoint_info> pending_breakpoints;
    kernel::thread *stepping_thread = nullptr;

    enum hook_index { hook_ipc_send, hook_ipc_complete, hook_breakpoint, hook_process_switch, hook_codeseg_loaded,
        hook_uid_change, hook_imb_range, hook_count };
    std::uint32_t hook_ids[hook_count] = {};

    system *sys;
    std::mutex lock;
    common::directory_watcher watcher;
    // Every module this manager made: a module and its functions refer to each other, so the
    // manager empties their slots when it goes.
    std::vector<std::shared_ptr<script_module>> made_modules;
    image_loader load_image;
};

// The factory the frontend and the test runner put into the system's components.
std::unique_ptr<scripts_port> make_scripts(system *sys);

}  // namespace manager
}  // namespace ulmaro
