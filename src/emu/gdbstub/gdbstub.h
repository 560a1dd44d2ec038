#pragma once

// The GDB remote stub: a debugger speaking the GDB remote serial protocol attaches over TCP,
// reads and changes the registers and memory of guest threads, sets breakpoints, and stops,
// continues and single-steps the guest. One client at a time. The stub has no thread of its
// own: it listens without blocking when it is started and does its work when the emulator
// slice polls it or when the kernel calls one of its callbacks.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "system/components.h"

namespace ulmaro {

namespace kernel {
class codeseg;
class process;
class thread;
}

class gdbstub final : public gdb_stub_port {
public:
    // Payload room of one packet; a reply's text plus its four framing characters must fit.
    static constexpr std::size_t command_buffer_size = 10000;
    static constexpr std::size_t max_reply_length = command_buffer_size - 4;

    enum class breakpoint_type : std::uint32_t {
        execute = 1,
        read = 2,
        write = 3,
        access = 4,
    };

    struct breakpoint {
        bool active = true;
        // The breakpoint instruction is not in guest memory yet.
        bool pending = true;
        std::uint32_t address = 0;
        std::uint32_t length = 0;
        std::uint8_t saved[4] = {};
        // The process whose memory holds the written instruction (its kernel id).
        std::uint64_t process_id = 0;
    };

    gdbstub();
    ~gdbstub() override;
    gdbstub(const gdbstub &) = delete;
    gdbstub &operator=(const gdbstub &) = delete;

    // The port the system drives.
    bool is_server_enabled() override { return enabled.load(); }
    void handle_packet() override;
    bool get_cpu_halted() override { return halted; }
    bool get_cpu_step() override { return step; }
    void init(kernel_system *kern, io_system *io) override;
    void toggle_server(bool on) override;
    bool is_connected() override { return enabled.load() && client_socket != -1; }
    void break_exec() override { trap_pending = true; }
    void send_trap(kernel::thread *thr, int signal) override;

    // Where the next start listens. Without a call, init takes "gdb-port" and "gdb-address" of
    // the kernel's configuration.
    void set_server_port(std::uint16_t value) {
        port = value;
        port_set = true;
    }
    void set_server_address(std::string value) {
        address = std::move(value);
        port_set = true;
    }
    void set_cpu_step_flag(bool value) { step = value; }
    // The port the server listens on (the one the system picked for port 0); 0 when it does not.
    std::uint16_t listening_port() const { return bound_port; }

    // Frames and sends one reply; refused (logged) when it does not fit the command buffer.
    void send_reply(std::string_view text);
    // A stop reply: the signal and, with a thread, its PC, SP and LR and its id.
    void send_signal(kernel::thread *thr, std::uint32_t signal);
    // Closes the client connection; what the debugger held is undone (see drop_client).
    void stop();

    const std::map<std::uint32_t, breakpoint> &execution_breakpoints() const { return exec_breakpoints; }
    const std::map<std::uint32_t, breakpoint> &read_watchpoints() const { return read_breakpoints; }
    const std::map<std::uint32_t, breakpoint> &write_watchpoints() const { return write_breakpoints; }
    kernel::thread *current_thread() const;

private:
    // Transport.
    void start_server();
    void close_listener();
    bool accept_client();
    // While the guest is halted, waits briefly for the socket to become readable.
    void wait_while_halted(int fd);
    // Reads what the client sent without waiting; false when the connection ended.
    bool receive_available();
    // Takes one packet or control byte from the received bytes; true when a command is ready
    // in the command buffer, false when the received bytes hold no complete packet (yet).
    bool take_packet(bool &consumed);
    void send_byte(char byte);
    bool send_all(const char *data, std::size_t size);
    void drop_client();
    void dispatch();

    // Commands.
    void halt_reason();
    void continue_exec();
    void single_step();
    void finish_step();
    void read_registers();
    void write_registers();
    void read_register();
    void write_register();
    void read_memory();
    void write_memory();
    void select_thread();
    void thread_alive();
    void insert_breakpoint();
    void remove_breakpoint_command();
    void commit_breakpoint(breakpoint_type type, std::uint32_t address, std::uint32_t length);
    bool write_breakpoint_instruction(breakpoint &bp);
    void remove_breakpoint(breakpoint_type type, std::uint32_t address);
    void restore_breakpoint(const breakpoint &bp);
    void rearm_breakpoints(kernel::process *pr, std::uint32_t start, std::uint32_t end);
    std::map<std::uint32_t, breakpoint> &breakpoint_map(breakpoint_type type);

    // Queries, documents, host files, program arguments.
    void query();
    void host_file();
    void file_open(const std::vector<std::string> &args);
    void file_pread(const std::vector<std::string> &args);
    void file_close(const std::vector<std::string> &args);
    void program_arguments();
    std::string threads_document(kernel::process *pr);
    std::string libraries_document(kernel::process *pr);
    void reply_slice(const std::string &document, std::string_view range_text);

    // Guest state.
    kernel::process *current_process() const;
    // The thread's registers; the core's when the thread is the one on the core.
    arm::register_context &context_of(kernel::thread *thr);
    // Puts a changed context on the core when the thread is the one on the core.
    void load_context_of(kernel::thread *thr);
    void set_current_thread(kernel::thread *thr);
    std::uint32_t apply_low_address_rule(std::uint32_t address) const;
    std::string_view payload() const { return std::string_view(command_buffer.data(), command_length); }

    int client_socket = -1;
    int listen_socket = -1;
    std::vector<char> command_buffer;
    std::size_t command_length = 0;
    // Bytes received from the client and not yet taken.
    std::string inbox;
    std::uint32_t latest_signal = 0;
    // The thread register, memory and stop commands apply to, by kernel id: a thread that
    // goes away is never reached through a stale reference.
    std::uint64_t current_thread_id = 0;
    common::guest_path program_path;
    // The debugger's open host files by descriptor - 1, closed ones empty and reused; at most
    // this many at once, an open past it answers EMFILE.
    static constexpr std::size_t max_open_files = 64;
    std::vector<std::unique_ptr<file>> open_files;
    // The thread ids of the last thread list request, and how many of them were sent.
    std::vector<std::uint64_t> thread_info_pending;
    std::size_t thread_info_sent = 0;
    std::uint16_t port = 24689;
    std::string address = "127.0.0.1";
    bool port_set = false;
    bool port_valid = true;
    std::uint16_t bound_port = 0;
    bool halted = true;
    bool step = false;
    bool trap_pending = false;
    // A step was requested in the last poll; the slice since then has executed it.
    bool step_in_flight = false;
    std::uint64_t stepped_thread_id = 0;
    std::atomic<bool> enabled{false};
    std::map<std::uint32_t, breakpoint> exec_breakpoints;
    std::map<std::uint32_t, breakpoint> read_breakpoints;
    std::map<std::uint32_t, breakpoint> write_breakpoints;
    kernel_system *kern = nullptr;
    io_system *io = nullptr;
    std::uint32_t codeseg_hook = 0;
    std::uint32_t imb_hook = 0;
    bool hooks_registered = false;
};

// The factory the system's components take: a stub that is off until the device bring-up
// starts it.
std::unique_ptr<gdb_stub_port> make_gdb_stub();

}  // namespace ulmaro
