// The script manager's modules, function slots and handles, its IPC hook table and the kernel
// hooks it installs. Breakpoints are in breakpoints.cpp.

#include "scripting/manager.h"

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/server.h"
#include "kernel/session.h"
#include "kernel/thread.h"
#include "scripting/builtin_patches.h"
#include "scripting/native_api.h"
#include "system/system.h"

namespace ulmaro::manager {

namespace {

// The lookups in this file use just these two points. A hook registered with another value is
// stored under a key that neither call_ipc_send nor call_ipc_complete asks for.
constexpr int invocation_send = 0;
constexpr int invocation_complete = 2;

// Registration and lookup must build the key the same way, so both come here. A non-negative
// opcode fills the low 32 bits and the invocation point the high 32: opcode 5 at point 2 gives
// 0x0000000200000005.
std::uint64_t ipc_key(int opcode, int invocation_point) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(opcode)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(invocation_point)) << 32);
}

// Makes the manager's system the native API's current one for the hook calls, and gives the
// previous one back afterwards.
class current_system_scope {
public:
    // The previous system is read in the initialiser, before the body replaces it; the other order
    // would save the new one.
    explicit current_system_scope(system *sys)
        : previous(scripting::get_current_instance()) {
        scripting::set_current_instance(sys);
    }
    ~current_system_scope() { scripting::set_current_instance(previous); }
    // A copy would put the previous system back a second time, at the end of its own life.
    current_system_scope(const current_system_scope &) = delete;
    current_system_scope &operator=(const current_system_scope &) = delete;

private:
    system *previous;
};

}  // namespace

std::unique_ptr<scripts_port> make_scripts(system *sys) {
    return std::make_unique<scripts>(sys);
}

// Makes the system current at once, but installs no kernel hook and loads no patches;
// register_kernel_hooks and load_builtin_module are separate steps.
scripts::scripts(system *sys)
    : sys(sys) {
    scripting::set_current_instance(sys);
}

// The kernel callbacks capture this, so they are taken out of the kernel's lists before any table
// they use is torn down.
scripts::~scripts() {
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    if (kern) {
        // An id of 0 means the hook was not registered, as after a register_kernel_hooks that
        // found no kernel.
        if (hook_ids[hook_ipc_send]) {
            kern->unregister_ipc_send_callback(hook_ids[hook_ipc_send]);
        }
        if (hook_ids[hook_ipc_complete]) {
            kern->unregister_ipc_complete_callback(hook_ids[hook_ipc_complete]);
        }
        if (hook_ids[hook_breakpoint]) {
            kern->unregister_breakpoint_hit_callback(hook_ids[hook_breakpoint]);
        }
        if (hook_ids[hook_process_switch]) {
            kern->unregister_process_switch_callback(hook_ids[hook_process_switch]);
        }
        if (hook_ids[hook_codeseg_loaded]) {
            kern->unregister_codeseg_loaded_callback(hook_ids[hook_codeseg_loaded]);
        }
        if (hook_ids[hook_uid_change]) {
            kern->unregister_uid_process_change_callback(hook_ids[hook_uid_change]);
        }
        if (hook_ids[hook_imb_range]) {
            kern->unregister_imb_range_callback(hook_ids[hook_imb_range]);
        }
    }
    // Breaks the references between modules and their functions.
    for (const auto &module : made_modules) {
        // A function holds its module by shared_ptr and the module owns the function, so neither
        // would be freed by itself. The list being walked has its own reference, which keeps the
        // module alive while its slots are cleared.
        module->functions.clear();
    }
    for (auto &[name, module] : module_table) {
        module->functions.clear();
    }
    // Cleared only while it still names this manager's system, so that a system made current later
    // by someone else stays current.
    if (scripting::get_current_instance() == sys) {
        scripting::set_current_instance(nullptr);
    }
}

void scripts::load_builtin_module() {
    register_builtin_patches(*this);
}

// May be called again: the id of the send hook stands for all seven. Without a kernel nothing is
// recorded, so a later call can still install them.
void scripts::register_kernel_hooks() {
    if (hook_ids[hook_ipc_send]) {
        return;
    }
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    if (!kern) {
        return;
    }
    hook_ids[hook_ipc_send] = kern->register_ipc_send_callback(
        [this](const std::string &server, int function, const kernel::ipc_arg &args, std::uint32_t status,
            kernel::thread *sender) { call_ipc_send(server, function, args, status, sender); });
    hook_ids[hook_ipc_complete] =
        kern->register_ipc_complete_callback([this](kernel::ipc_msg *msg, int) { call_ipc_complete(msg); });
    hook_ids[hook_breakpoint] = kern->register_breakpoint_hit_callback(
        [this](arm::core *cpu, kernel::thread *thr, std::uint32_t address) { handle_breakpoint(cpu, thr, address); });
    hook_ids[hook_process_switch] = kern->register_process_switch_callback(
        [this](arm::core *cpu, kernel::process *old_process, kernel::process *new_process) {
            handle_process_switch(cpu, old_process, new_process);
        });
    hook_ids[hook_codeseg_loaded] = kern->register_codeseg_loaded_callback(
        [this](const std::string &, kernel::process *pr, kernel::codeseg *seg) { handle_codeseg_loaded(pr, seg); });
    // Of the previous UID triple just the third, UID3, is passed on, because a slot's saved code
    // is kept under the UID3 of the process.
    hook_ids[hook_uid_change] = kern->register_uid_process_change_callback(
        [this](kernel::process *pr, const kernel_system::uid_triple &previous) {
            handle_uid_change(pr, std::get<2>(previous));
        });
    hook_ids[hook_imb_range] = kern->register_imb_range_callback(
        [this](kernel::process *pr, std::uint32_t, std::uint64_t) { handle_imb_range(pr); });
}

// Functions and handles.

script_function *scripts::make_function(native_entry entry, int category, std::uint32_t &handle) {
    if (!current_module) {
        LOG_ERROR(scripting, "No module is active to make a function!");
        return nullptr;
    }
    auto function = std::make_unique<script_function>();
    // The function keeps its module alive, and call_ipc_send uses this link to make the module
    // current again for the call.
    function->module = current_module;
    function->entry = entry;
    function->category = category;
    // Taken before the unique_ptr is moved into a slot. The object stays where it is when the
    // vector grows, so the hook tables can hold this plain pointer.
    script_function *made = function.get();
    auto &slots = current_module->functions;
    // The first slot that the module calls free is used again, otherwise the function goes at the
    // end. Slot 0 gives handle 1, which leaves 0 as no handle. Since slots are reused, a handle
    // kept after its removal can come to name another function.
    for (std::size_t i = 0; i < slots.size(); i++) {
        if (current_module->is_free && current_module->is_free(slots[i])) {
            slots[i] = std::move(function);
            handle = static_cast<std::uint32_t>(i + 1);
            return made;
        }
    }
    slots.push_back(std::move(function));
    handle = static_cast<std::uint32_t>(slots.size());
    return made;
}

// The slot is emptied by the module's own release and is not erased from the vector, since erasing
// it would shift the handles of the functions behind it.
void scripts::release_slot(std::uint32_t handle) {
    if (!current_module || handle == 0 || handle > current_module->functions.size()) {
        return;
    }
    function_slot &slot = current_module->functions[handle - 1];
    if (current_module->release) {
        current_module->release(slot);
    }
}

// The handle counts within the current module, so the module that made the function has to be
// active here.
void scripts::remove_function(std::uint32_t handle) {
    if (!current_module) {
        LOG_ERROR(scripting, "No module is active to remove a function!");
        return;
    }
    if (handle == 0 || handle > current_module->functions.size()) {
        LOG_ERROR(scripting, "No function found with handle {}", handle);
        return;
    }
    script_function *function = current_module->functions[handle - 1].get();
    // Unhooking comes first: the tables hold plain pointers, which would dangle once the slot is
    // released. When the category is not recognised the slot is left as it is.
    if (function && unhook_function(function)) {
        release_slot(handle);
    }
}

bool scripts::unhook_function(script_function *function) {
    switch (function->category) {
    case category_ipc:
        // The function does not record its server or key, so every list is searched. Lists that
        // become empty stay in the table, and the callers test for that.
        for (auto &[server, keys] : ipc_hooks) {
            for (auto &[key, functions] : keys) {
                std::erase(functions, function);
            }
        }
        return true;
    case category_ordinal_breakpoint:
        std::erase_if(pending_breakpoints, [function](const breakpoint_info &r) { return r.function == function; });
        return true;
    case category_address_breakpoint: {
        kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
        for (auto &[address, slot] : breakpoint_table) {
            for (auto it = slot.records.begin(); it != slot.records.end();) {
                if (it->function != function) {
                    ++it;
                    continue;
                }
                // The code is put back before the record is erased, while its address and process
                // filter can still be read.
                if (kern) {
                    for (const auto &object : kern->objects_of(kernel::object_type::process)) {
                        // With no saved code left, no process has this breakpoint armed and the
                        // remaining ones need no visit.
                        if (slot.saved.empty()) {
                            break;
                        }
                        auto *pr = static_cast<kernel::process *>(object.get());
                        if (it->process_filter == 0 || it->process_filter == std::get<2>(pr->uids())) {
                            disarm_breakpoint(pr, it->address);
                        }
                    }
                }
                // erase returns the record after the removed one, so the loop steps forward itself
                // only past records it keeps.
                it = slot.records.erase(it);
            }
        }
        // A pending record of the function would bring it back at the next attach.
        std::erase_if(pending_breakpoints, [function](const breakpoint_info &r) { return r.function == function; });
        return true;
    }
    default:
        LOG_WARN(scripting, "Script function is not in a recognisable category, no removal!");
        return false;
    }
}

// IPC hooks.

std::int32_t scripts::register_ipc(const std::string &server_name, int opcode, int invocation_point,
    native_entry entry) {
    std::uint32_t handle = 0;
    script_function *function = make_function(entry, category_ipc, handle);
    if (!function) {
        return -1;
    }
    // Missing entries are created here. Functions under one key are called in the order they were
    // registered, and an entry registered twice is called twice.
    ipc_hooks[server_name][ipc_key(opcode, invocation_point)].push_back(function);
    return static_cast<std::int32_t>(handle);
}

void scripts::call_ipc_send(const std::string &server_name, int opcode, const kernel::ipc_arg &args,
    std::uint32_t status_address, kernel::thread *sender) {
    // Held while the hooks run. The mutex is not recursive, so register_ipc, which a hook may
    // call, does not take it.
    const std::lock_guard guard(lock);
    // Every guest send passes here: without a hook for it nothing else is done.
    if (ipc_hooks.empty()) {
        return;
    }
    // find is used because operator[] would add an empty entry for each server name that passes.
    const auto server = ipc_hooks.find(server_name);
    if (server == ipc_hooks.end()) {
        return;
    }
    const auto hooks = server->second.find(ipc_key(opcode, invocation_send));
    if (hooks == server->second.end() || hooks->second.empty()) {
        return;
    }
    const current_system_scope scope(sys);
    // A hook may register or remove functions: the list is walked as it stood.
    const std::vector<script_function *> functions = hooks->second;
    for (script_function *function : functions) {
        // The hook owns its wrapper and may free it, so each function gets a new one.
        auto *wrapper = new scripting::thread(sender);
        // Lets a hook register or remove functions of its own module; once it returns no module is
        // active.
        current_module = function->module;
        // The entry is stored without its signature and has to be cast back to the type it was
        // registered with, here the one for sends.
        reinterpret_cast<ipc_send_entry>(function->entry)(static_cast<int>(args.args[0]),
            static_cast<int>(args.args[1]), static_cast<int>(args.args[2]), static_cast<int>(args.args[3]),
            args.flags, status_address, wrapper);
        current_module.reset();
    }
}

void scripts::call_ipc_complete(kernel::ipc_msg *msg) {
    // The hooks are found by server name, so a message without a session or a server has none to
    // look up.
    if (!msg || !msg->session || !msg->session->get_server()) {
        return;
    }
    const std::lock_guard guard(lock);
    if (ipc_hooks.empty()) {
        return;
    }
    const auto server = ipc_hooks.find(msg->session->get_server()->name());
    if (server == ipc_hooks.end()) {
        return;
    }
    const auto hooks = server->second.find(ipc_key(msg->function, invocation_complete));
    if (hooks == server->second.end() || hooks->second.empty()) {
        return;
    }
    const current_system_scope scope(sys);
    const std::vector<script_function *> functions = hooks->second;
    for (script_function *function : functions) {
        reinterpret_cast<ipc_complete_entry>(function->entry)(new scripting::ipc_message(msg));
    }
}

}  // namespace ulmaro::manager
