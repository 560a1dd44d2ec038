// The native API of hook functions over the current system. Memory of the current process is
// read and written through the process's checked accessor, so an access whose range reaches an
// unmapped page does nothing, whatever its first byte.

#include "scripting/native_api.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/cvt.h"
#include "cpu/arm_interface.h"
#include "kernel/chunk.h"
#include "kernel/ipc.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/server.h"
#include "kernel/session.h"
#include "kernel/thread.h"
#include "system/system.h"

namespace ulmaro::scripting {

namespace {

// Null while no system is current. The functions below test for that and then return zero, null or
// a default value, or do nothing.
system *current_system = nullptr;
std::mutex current_system_lock;

constexpr const char *unmapped_message = "The memory at specified address hasn't been mapped yet!";

arm::core *core() {
    return current_system ? current_system->get_cpu() : nullptr;
}

// Null without a system, without a kernel, or when the kernel has no current process; the read and
// write helpers take that as a failed access.
kernel::process *kernel_current_process() {
    kernel_system *kern = current_system ? current_system->get_kernel_system() : nullptr;
    return kern ? kern->current_process() : nullptr;
}

// The whole range through the process's accessor; read permission is enough, since hooks
// patch code that the guest may not write.
bool read_process(kernel::process *pr, std::uint32_t address, void *out, std::uint32_t size) {
    // On failure the output is left untouched, here as well as when the range does not resolve.
    if (!pr || !pr->has_address_space()) {
        return false;
    }
    // A guest range need not be contiguous in host memory, so it comes back as pieces that are
    // copied in turn. If 4 bytes resolve to pieces of 2 and 2, the first copy moves the output
    // pointer on by 2 and the second fills the rest.
    std::vector<mem::host_span> spans;
    if (!pr->get_memory().resolve(address, size, arm::permission_read, spans)) {
        return false;
    }
    auto *to = static_cast<std::uint8_t *>(out);
    for (const mem::host_span &span : spans) {
        std::memcpy(to, span.data, span.size);
        to += span.size;
    }
    return true;
}

bool write_process(kernel::process *pr, std::uint32_t address, const void *data, std::uint32_t size) {
    if (!pr || !pr->has_address_space()) {
        return false;
    }
    std::vector<mem::host_span> spans;
    // The whole range is resolved before the first byte is copied, so a failing write changes
    // nothing.
    if (!pr->get_memory().resolve(address, size, arm::permission_read, spans)) {
        return false;
    }
    const auto *from = static_cast<const std::uint8_t *>(data);
    for (const mem::host_span &span : spans) {
        std::memcpy(span.data, from, span.size);
        from += span.size;
    }
    return true;
}

// A failed read gives 0, which a caller cannot tell from a stored 0. Where the difference matters,
// the reads of the process class throw instead.
template <typename T>
T read_current(std::uint32_t address) {
    T value{};
    if (!read_process(kernel_current_process(), address, &value, sizeof(T))) {
        return 0;
    }
    return value;
}

// The width follows from the type of the value: a std::uint8_t writes 1 byte and a std::uint64_t
// writes 8. The result is 1 when written and 0 when not.
template <typename T>
std::int32_t write_current(std::uint32_t address, T value) {
    return write_process(kernel_current_process(), address, &value, sizeof(T)) ? 1 : 0;
}

// The throwing counterpart of read_current, for a process the caller names and not the current
// one.
template <typename T>
T read_or_throw(kernel::process *pr, std::uint32_t address) {
    T value{};
    if (!read_process(pr, address, &value, sizeof(T))) {
        throw std::runtime_error(unmapped_message);
    }
    return value;
}

// The copy includes the terminator, so "abc" takes 4 bytes. The caller owns the array and has to
// release it with delete[].
char *copy_text(const std::string &text) {
    char *out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Turns the owning result of a wrapper method into the plain pointer that the free functions
// return. From here on the caller must delete it; an empty unique_ptr becomes null.
template <typename Wrapper>
Wrapper *release(std::unique_ptr<Wrapper> wrapper) {
    return wrapper.release();
}

}  // namespace

// Just the pointer is kept, without ownership, so whoever sets a system must replace or clear it
// before that system goes, as the script manager does in its destructor.
void set_current_instance(system *sys) {
    const std::lock_guard guard(current_system_lock);
    current_system = sys;
}

system *get_current_instance() { return current_system; }

epocver get_current_symbian_version() {
    return current_system ? current_system->get_symbian_version_use() : epocver{};
}

// Without a core the register reads give 0, the same as a register that holds 0, and cpu_set_reg
// does nothing. The index goes to the core unchecked.
std::uint32_t cpu_get_reg(int index) { return core() ? core()->get_reg(index) : 0; }
void cpu_set_reg(int index, std::uint32_t value) {
    if (core()) {
        core()->set_reg(index, value);
    }
}
std::uint32_t cpu_get_cpsr() { return core() ? core()->get_cpsr() : 0; }
// Taken from the core itself, whereas the pc, sp and lr of the thread class come from the context
// stored with that thread.
std::uint32_t cpu_get_pc() { return core() ? core()->get_pc() : 0; }
std::uint32_t cpu_get_sp() { return core() ? core()->get_sp() : 0; }
std::uint32_t cpu_get_lr() { return core() ? core()->get_lr() : 0; }

std::uint8_t read_u8(std::uint32_t address) { return read_current<std::uint8_t>(address); }
std::uint16_t read_u16(std::uint32_t address) { return read_current<std::uint16_t>(address); }
std::uint32_t read_u32(std::uint32_t address) { return read_current<std::uint32_t>(address); }
// Gives the same result as read_u32.
std::uint32_t read_word(std::uint32_t address) { return read_current<std::uint32_t>(address); }
std::int32_t write_u8(std::uint32_t address, std::uint8_t value) { return write_current(address, value); }
std::int32_t write_u16(std::uint32_t address, std::uint16_t value) { return write_current(address, value); }
std::int32_t write_u32(std::uint32_t address, std::uint32_t value) { return write_current(address, value); }
std::int32_t write_u64(std::uint32_t address, std::uint64_t value) { return write_current(address, value); }

// IPC messages.

int ipc_message::function() const { return msg->function; }
// An index outside 0 to 3 gives 0, so -1 and 4 look like an argument that is zero; the test keeps
// the access within the four argument words.
std::uint32_t ipc_message::arg(int index) const {
    return index >= 0 && index < 4 ? msg->args.args[index] : 0;
}
int ipc_message::arg_flags() const { return msg->args.flags; }
std::uint32_t ipc_message::request_status_address() const { return msg->request_status_addr; }
std::unique_ptr<thread> ipc_message::sender() const { return std::make_unique<thread>(msg->sender); }
// The type is written with its namespace because inside this class the plain name session means
// the method.
std::unique_ptr<scripting::session> ipc_message::session() const {
    return std::make_unique<scripting::session>(msg->session);
}

// Threads.

std::string thread::name() const { return thr->name(); }
// The base is asked for in the owning process, since the address of a chunk depends on the process
// that looks at it. A thread without a stack chunk gives 0.
std::uint32_t thread::stack_base() const {
    kernel::chunk *stack = thr->stack_chunk();
    return stack ? stack->base(thr->owning_process()) : 0;
}
// Reads the first 4 bytes of the thread's local data, or gives 0 when there is none. memcpy is
// used because a byte pointer promises no alignment for a 32-bit load.
std::uint32_t thread::local_data_word() const {
    std::uint32_t word = 0;
    if (const std::uint8_t *data = thr->get_local_data()) {
        std::memcpy(&word, data, sizeof(word));
    }
    return word;
}
// Just the low byte of the index counts: 0x10D becomes 13, the stack pointer. What is then 16 or
// more gives 0xFFFFFFFF, which a register may also hold.
std::uint32_t thread::get_register(std::uint32_t index) const {
    index &= 0xFF;
    return index < 16 ? thr->get_context().gpr[index] : 0xFFFFFFFF;
}
std::uint32_t thread::pc() const { return thr->get_context().gpr[15]; }
std::uint32_t thread::lr() const { return thr->get_context().gpr[14]; }
std::uint32_t thread::sp() const { return thr->get_context().gpr[13]; }
std::uint32_t thread::cpsr() const { return thr->get_context().cpsr; }
int thread::exit_reason() const { return thr->get_exit_reason(); }
int thread::state() const { return static_cast<int>(thr->current_state()); }
int thread::priority() const { return static_cast<int>(thr->get_priority()); }
// Gives a new wrapper that the caller frees with free_thread, or null after the last thread, so a
// walk over the threads frees one wrapper for each step.
thread *thread::next_in_process() const {
    kernel::thread *next = thr->next_in_process();
    return next ? new thread(next) : nullptr;
}
// The caller owns the wrapper and frees it with free_process.
process *thread::owning_process() const {
    kernel::process *pr = thr->owning_process();
    return pr ? new process(pr) : nullptr;
}

// Processes.

std::uint8_t process::read_u8(std::uint32_t address) const { return read_or_throw<std::uint8_t>(pr, address); }
// Like the other fixed-size reads of this class, it throws std::runtime_error when any byte of the
// range cannot be read.
std::uint16_t process::read_u16(std::uint32_t address) const { return read_or_throw<std::uint16_t>(pr, address); }
std::uint32_t process::read_u32(std::uint32_t address) const { return read_or_throw<std::uint32_t>(pr, address); }
std::uint64_t process::read_u64(std::uint32_t address) const { return read_or_throw<std::uint64_t>(pr, address); }
// Writes as many bytes as the string holds, zero bytes included and without a terminator. It
// throws when the range does not resolve, and then nothing has been written.
void process::write_memory(std::uint32_t address, const std::string &bytes) const {
    if (!write_process(pr, address, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        throw std::runtime_error(unmapped_message);
    }
}
// Reports failure by its result and does not throw, as write_range does too, so process_read_bytes
// and process_write_bytes can be built on them.
bool process::read_range(std::uint32_t address, void *out, std::uint32_t size) const {
    return read_process(pr, address, out, size);
}
bool process::write_range(std::uint32_t address, const void *data, std::uint32_t size) const {
    return write_process(pr, address, data, size);
}
std::string process::name() const { return pr->name(); }
common::guest_path process::executable_path() const { return pr->get_exe_path(); }
std::unique_ptr<thread> process::primary_thread() const { return std::make_unique<thread>(pr->primary_thread()); }
void process::set_tick_mask(std::uint32_t mask) const { pr->set_tick_count_mask(mask); }

// A missing session and a session without a server both give null. The return type needs its
// namespace because the method hides the class name server.
std::unique_ptr<scripting::server> session::server() const {
    service::server *svr = ss ? ss->get_server() : nullptr;
    return svr ? std::make_unique<scripting::server>(svr) : nullptr;
}

std::string server::name() const { return svr->name(); }

// Lookups.

ipc_message *get_ipc_message(int handle) {
    kernel_system *kern = current_system ? current_system->get_kernel_system() : nullptr;
    kernel::ipc_msg *msg = kern ? kern->get_msg(handle) : nullptr;
    return msg ? new ipc_message(msg) : nullptr;
}

// Each call makes a new wrapper for the caller to free, even when the same thread is still
// current.
thread *current_thread() {
    kernel_system *kern = current_system ? current_system->get_kernel_system() : nullptr;
    kernel::thread *thr = kern ? kern->current_thread() : nullptr;
    return thr ? new thread(thr) : nullptr;
}

process *current_process() {
    kernel::process *pr = kernel_current_process();
    return pr ? new process(pr) : nullptr;
}

session *get_session(int handle) {
    kernel_system *kern = current_system ? current_system->get_kernel_system() : nullptr;
    if (!kern) {
        return nullptr;
    }
    // The handle is resolved for the current thread, so the same number can mean another object
    // when a different thread runs.
    kernel::kernel_obj *object = kern->resolve_handle(static_cast<std::uint32_t>(handle), kern->current_thread());
    // A handle can name any kind of kernel object, so the type is tested before the static_cast,
    // which checks nothing itself.
    if (!object || object->get_object_type() != kernel::object_type::session) {
        return nullptr;
    }
    return new session(static_cast<service::session *>(object));
}

// 0xFFFFFFFF means that no output pointer was given. 0 means no kernel or no process, and then the
// output is not written, so the caller must look at the count before using the list.
std::uint32_t get_process_list(process ***out) {
    if (!out) {
        return 0xFFFFFFFF;
    }
    kernel_system *kern = current_system ? current_system->get_kernel_system() : nullptr;
    if (!kern) {
        return 0;
    }
    const auto &processes = kern->objects_of(kernel::object_type::process);
    if (processes.empty()) {
        return 0;
    }
    // The caller owns both levels: each wrapper goes to free_process and the array itself to
    // delete[].
    auto **list = new process *[processes.size()];
    for (std::size_t i = 0; i < processes.size(); i++) {
        list[i] = new process(static_cast<kernel::process *>(processes[i].get()));
    }
    *out = list;
    return static_cast<std::uint32_t>(processes.size());
}

// Free forms.

void free_ipc_message(ipc_message *msg) { delete msg; }
// Like the other free forms, this deletes a wrapper made with new, among them those handed to the
// hooks; null is allowed, as delete ignores it.
void free_thread(thread *thr) { delete thr; }
void free_process(process *pr) { delete pr; }
void free_session(session *ss) { delete ss; }
void free_server(server *svr) { delete svr; }

// The free forms from here on mirror the methods for callers that hold plain pointers. Most use
// the wrapper without a test, so it must not be null.
int ipc_message_function(ipc_message *msg) { return msg->function(); }
std::uint32_t ipc_message_arg(ipc_message *msg, int index) { return msg->arg(index); }
int ipc_message_arg_flags(ipc_message *msg) { return msg->arg_flags(); }
std::uint32_t ipc_message_request_status_address(ipc_message *msg) { return msg->request_status_address(); }
// The new wrapper belongs to the caller and is freed apart from the message.
thread *ipc_message_sender(ipc_message *msg) { return release(msg->sender()); }
session *ipc_message_session(ipc_message *msg) { return release(msg->session()); }

// The name is a copy, so it stays valid after the thread wrapper is freed.
char *thread_name(thread *thr) { return copy_text(thr->name()); }
std::uint32_t thread_stack_base(thread *thr) { return thr->stack_base(); }
std::uint32_t thread_local_data_word(thread *thr) { return thr->local_data_word(); }
std::uint32_t thread_get_register(thread *thr, std::uint32_t index) { return thr->get_register(index); }
std::uint32_t thread_pc(thread *thr) { return thr->pc(); }
std::uint32_t thread_lr(thread *thr) { return thr->lr(); }
std::uint32_t thread_sp(thread *thr) { return thr->sp(); }
std::uint32_t thread_cpsr(thread *thr) { return thr->cpsr(); }
int thread_exit_reason(thread *thr) { return thr->exit_reason(); }
int thread_state(thread *thr) { return thr->state(); }
int thread_priority(thread *thr) { return thr->priority(); }

// The exception of the method passes through this form and the three after it, so a caller has to
// expect it for an unmapped address.
std::uint8_t process_read_u8(process *pr, std::uint32_t address) { return pr->read_u8(address); }
std::uint16_t process_read_u16(process *pr, std::uint32_t address) { return pr->read_u16(address); }
std::uint32_t process_read_u32(process *pr, std::uint32_t address) { return pr->read_u32(address); }
std::uint64_t process_read_u64(process *pr, std::uint32_t address) { return pr->read_u64(address); }
// Gives an array of the asked size, to be released with delete[], or null on failure. Unlike the
// fixed-size reads it does not throw for an unmapped range, and it accepts a null process.
std::uint8_t *process_read_bytes(process *pr, std::uint32_t address, std::uint32_t size) {
    // The range is checked before anything is allocated for it.
    if (!pr || !pr->pr || !pr->pr->has_address_space() ||
        !pr->pr->get_memory().accessible(address, size, arm::permission_read)) {
        return nullptr;
    }
    // Held by a unique_ptr until the read has succeeded, so the early return below frees it.
    auto bytes = std::make_unique<std::uint8_t[]>(size);
    if (!pr->read_range(address, bytes.get(), size)) {
        return nullptr;
    }
    return bytes.release();
}
std::int32_t process_write_bytes(process *pr, std::uint32_t address, const std::uint8_t *data, std::uint32_t size) {
    return pr->write_range(address, data, size) ? 1 : 0;
}
char *process_name(process *pr) { return copy_text(pr->name()); }
// The path is kept as UCS-2 text and converted to UTF-8, so a character outside ASCII takes more
// than one byte in the result.
char *process_executable_path(process *pr) {
    return copy_text(common::ucs2_to_utf8(pr->executable_path().text()));
}
thread *process_primary_thread(process *pr) { return release(pr->primary_thread()); }
void process_set_tick_mask(process *pr, std::uint32_t mask) { pr->set_tick_mask(mask); }

// Null when the session has no server, so the result needs a test before it goes to server_name,
// which uses it directly.
server *session_server(session *ss) { return release(ss->server()); }
char *server_name(server *svr) { return copy_text(svr->name()); }

}  // namespace scripting
