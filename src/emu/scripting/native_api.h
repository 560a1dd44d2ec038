#pragma once

// The native API of hook functions: the small entry points through which they read and change
// the guest on the current system (CPU registers, memory of the current or of a chosen process,
// IPC messages, threads, processes, sessions and servers). Most accessors come in two forms: a
// member of the wrapper class, and a free function taking the wrapper first; a free form that
// gives a wrapper or text allocates it with new (new[] for text and bytes) for the caller to
// release. A wrapper does not keep its kernel object alive.

#include <cstdint>
#include <memory>
#include <string>

#include "common/epocver.h"
#include "common/path.h"

namespace ulmaro {

class system;
namespace kernel {
class process;
class thread;
struct ipc_msg;
}  // namespace kernel
namespace service {
class server;
class session;
}  // namespace service

namespace scripting {

class ipc_message;
class process;
class server;
class session;
class thread;

// The current system.
void set_current_instance(system *sys);
system *get_current_instance();
epocver get_current_symbian_version();

// Live registers of the current system's CPU core.
std::uint32_t cpu_get_reg(int index);
void cpu_set_reg(int index, std::uint32_t value);
std::uint32_t cpu_get_cpsr();
std::uint32_t cpu_get_pc();
std::uint32_t cpu_get_sp();
std::uint32_t cpu_get_lr();

// Memory of the kernel's current process: 0 when unmapped or without a process; writes give 1
// when they wrote.
std::uint8_t read_u8(std::uint32_t address);
std::uint16_t read_u16(std::uint32_t address);
std::uint32_t read_u32(std::uint32_t address);
std::uint32_t read_word(std::uint32_t address);
std::int32_t write_u8(std::uint32_t address, std::uint8_t value);
std::int32_t write_u16(std::uint32_t address, std::uint16_t value);
std::int32_t write_u32(std::uint32_t address, std::uint32_t value);
std::int32_t write_u64(std::uint32_t address, std::uint64_t value);

class ipc_message {
public:
    explicit ipc_message(kernel::ipc_msg *msg)
        : msg(msg) {}

    int function() const;
    // Argument 0 to 3; 0 for any other index.
    std::uint32_t arg(int index) const;
    int arg_flags() const;
    std::uint32_t request_status_address() const;
    std::unique_ptr<thread> sender() const;
    std::unique_ptr<scripting::session> session() const;

    kernel::ipc_msg *msg;
};

class thread {
public:
    explicit thread(kernel::thread *thr)
        : thr(thr) {}

    std::string name() const;
    std::uint32_t stack_base() const;
    std::uint32_t local_data_word() const;
    // Saved registers 0-15; only the low 8 bits of the index count, above 15 gives 0xFFFFFFFF.
    std::uint32_t get_register(std::uint32_t index) const;
    std::uint32_t pc() const;
    std::uint32_t lr() const;
    std::uint32_t sp() const;
    std::uint32_t cpsr() const;
    int exit_reason() const;
    int state() const;
    int priority() const;
    // The next thread of the same process, or null at the end of its thread list.
    thread *next_in_process() const;
    // The owning process, or null.
    process *owning_process() const;

    kernel::thread *thr;
};

class process {
public:
    explicit process(kernel::process *pr)
        : pr(pr) {}

    // Typed reads; throw std::runtime_error when the range is not mapped in the process.
    std::uint8_t read_u8(std::uint32_t address) const;
    std::uint16_t read_u16(std::uint32_t address) const;
    std::uint32_t read_u32(std::uint32_t address) const;
    std::uint64_t read_u64(std::uint32_t address) const;
    // Throws as the reads do when any part of the range is not mapped; nothing is written then.
    void write_memory(std::uint32_t address, const std::string &bytes) const;
    // The whole range or nothing: false when any part is not mapped.
    bool read_range(std::uint32_t address, void *out, std::uint32_t size) const;
    bool write_range(std::uint32_t address, const void *data, std::uint32_t size) const;
    std::string name() const;
    common::guest_path executable_path() const;
    std::unique_ptr<thread> primary_thread() const;
    void set_tick_mask(std::uint32_t mask) const;

    kernel::process *pr;
};

class session {
public:
    explicit session(service::session *ss)
        : ss(ss) {}

    std::unique_ptr<scripting::server> server() const;

    service::session *ss;
};

class server {
public:
    explicit server(service::server *svr)
        : svr(svr) {}

    std::string name() const;

    service::server *svr;
};

// Lookups; null when nothing is found.
ipc_message *get_ipc_message(int handle);
thread *current_thread();
process *current_process();
session *get_session(int handle);
// 0xFFFFFFFF with a null out pointer, 0 (out untouched) with no process, else the count with a
// new[] array of new wrappers in the kernel's list order.
std::uint32_t get_process_list(process ***out);

// Free forms.
void free_ipc_message(ipc_message *msg);
void free_thread(thread *thr);
void free_process(process *pr);
void free_session(session *ss);
void free_server(server *svr);

int ipc_message_function(ipc_message *msg);
std::uint32_t ipc_message_arg(ipc_message *msg, int index);
int ipc_message_arg_flags(ipc_message *msg);
std::uint32_t ipc_message_request_status_address(ipc_message *msg);
thread *ipc_message_sender(ipc_message *msg);
session *ipc_message_session(ipc_message *msg);

char *thread_name(thread *thr);
std::uint32_t thread_stack_base(thread *thr);
std::uint32_t thread_local_data_word(thread *thr);
std::uint32_t thread_get_register(thread *thr, std::uint32_t index);
std::uint32_t thread_pc(thread *thr);
std::uint32_t thread_lr(thread *thr);
std::uint32_t thread_sp(thread *thr);
std::uint32_t thread_cpsr(thread *thr);
int thread_exit_reason(thread *thr);
int thread_state(thread *thr);
int thread_priority(thread *thr);

std::uint8_t process_read_u8(process *pr, std::uint32_t address);
std::uint16_t process_read_u16(process *pr, std::uint32_t address);
std::uint32_t process_read_u32(process *pr, std::uint32_t address);
std::uint64_t process_read_u64(process *pr, std::uint32_t address);
// A new[] copy of the range, or null when any part of it is not mapped.
std::uint8_t *process_read_bytes(process *pr, std::uint32_t address, std::uint32_t size);
// 1 after copying, 0 (nothing written) when any part of the range is not mapped.
std::int32_t process_write_bytes(process *pr, std::uint32_t address, const std::uint8_t *data, std::uint32_t size);
char *process_name(process *pr);
char *process_executable_path(process *pr);
thread *process_primary_thread(process *pr);
void process_set_tick_mask(process *pr, std::uint32_t mask);

server *session_server(session *ss);
char *server_name(server *svr);

}  // namespace scripting
}  // namespace ulmaro
