// The stub's transport: the listening socket, the client connection, packet framing with its
// acknowledgements and checksums, replies and stop replies, and the dispatch of a packet to its
// command. Nothing here waits: the listener and the client are polled from the emulator slice.

#include "gdbstub/gdbstub.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/log.h"
#include "config/state.h"
#include "gdbstub/gdbstub_text.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"

namespace ulmaro {

namespace {

// Runs a debugger session as a state machine that handle_packet advances one poll at a time.
// start_server opens the listener and holds the guest, accept_client trades the listener for a
// client, and received bytes gather in inbox. take_packet cuts one checked payload out of them
// into command_buffer, and dispatch hands it to a command that answers through send_reply. The
// flags halted, step and step_in_flight tie these polls to the emulator slice. A lost client, a
// failed reply or a kill packet ends in stop(), which lets the guest run again; another session
// needs a new start through toggle_server or init.
constexpr std::uint32_t signal_trap = 5;
// How long a halted slice waits for the debugger; short enough that a pause of the system from
// another thread, which waits for the slice, is not noticed.
constexpr int halted_wait_ms = 1;

// Takes the descriptor by reference and leaves -1 in it, the value the other methods test for "no
// socket". A second call therefore does nothing and cannot close a number the system has given out
// again.
void close_socket(int &fd) {
    if (fd != -1) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

std::unique_ptr<gdb_stub_port> make_gdb_stub() {
    return std::make_unique<gdbstub>();
}

// The extra byte keeps a zero after a payload of the full command_buffer_size, because take_packet
// clears the whole buffer before it copies a payload in.
gdbstub::gdbstub()
    : command_buffer(command_buffer_size + 1, 0) {}

gdbstub::~gdbstub() {
    close_socket(client_socket);
    close_listener();
}

void gdbstub::init(kernel_system *kernel, io_system *io_sys) {
    kern = kernel;
    io = io_sys;
    // An address or port given through a setter wins over the configuration, also when init runs
    // again.
    if (kern && !port_set) {
        if (const config::state *conf = kern->get_config()) {
            // The range is checked before the value is narrowed to 16 bits: 70000 would otherwise
            // become port 4464. An invalid port is only remembered here; start_server reports it
            // and opens no listener.
            port_valid = conf->gdb_port >= 0 && conf->gdb_port <= 0xFFFF;
            port = static_cast<std::uint16_t>(port_valid ? conf->gdb_port : 0);
            address = conf->gdb_address;
        }
    }
    start_server();
    // toggle_server runs init again for each new start, so the callbacks are registered only the
    // first time; otherwise one code load would re-arm the breakpoints several times.
    if (kern && !hooks_registered) {
        hooks_registered = true;
        codeseg_hook = kern->register_codeseg_loaded_callback(
            [this](const std::string &, kernel::process *pr, kernel::codeseg *seg) {
                const std::uint32_t start = seg->get_code_run_addr(pr);
                rearm_breakpoints(pr, start, start + seg->get_code_size());
            });
        imb_hook = kern->register_imb_range_callback([this](kernel::process *pr, std::uint32_t start, std::uint64_t size) {
            rearm_breakpoints(pr, start, start + static_cast<std::uint32_t>(size));
        });
    }
}

void gdbstub::toggle_server(bool on) {
    if (on) {
        const bool was_enabled = enabled.exchange(true);
        // Switching on what is already on keeps a live client or a waiting listener. It starts
        // again when the earlier session has used up its listener, since accept_client closes that
        // and stop() leaves enabled set.
        if (!is_connected() && (!was_enabled || listen_socket == -1)) {
            init(kern, io);
        }
        return;
    }
    // enabled is cleared last because both is_connected and stop() look at it: cleared first, the
    // client would stay open and its breakpoints would stay in guest memory.
    if (is_connected()) {
        stop();
    }
    close_listener();
    enabled.exchange(false);
}

void gdbstub::start_server() {
    if (!enabled.load()) {
        halted = false;
        step = false;
        return;
    }
    // The guest is held from here on, before a debugger is there, so that it can be examined from
    // its first instruction. The failure paths below and in accept_client must release it again.
    halted = true;
    step = false;
    exec_breakpoints.clear();
    read_breakpoints.clear();
    write_breakpoints.clear();
    close_listener();
    LOG_INFO(gdbstub, "Starting GDB server on {} port {}...", address, port);

    // Only a numeric address: a name would need the host's resolver, which may block.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (!port_valid) {
        LOG_ERROR(gdbstub, "Failed to bind gdb socket: the port is not between 0 and 65535");
    } else if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        LOG_ERROR(gdbstub, "Failed to bind gdb socket: \"{}\" is not a numeric address", address);
    } else {
        // The listener does not block, so accept_client can ask for a client in every poll and get
        // EAGAIN when there is none.
        listen_socket = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        if (listen_socket == -1) {
            LOG_ERROR(gdbstub, "Failed to create gdb socket");
        } else if (::setsockopt(listen_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
            LOG_ERROR(gdbstub, "Failed to set gdb socket option");
        }
        if (listen_socket != -1 && ::bind(listen_socket, found->ai_addr, found->ai_addrlen) != 0) {
            LOG_ERROR(gdbstub, "Failed to bind gdb socket: {}", std::strerror(errno));
            close_listener();
        }
        if (listen_socket != -1 && ::listen(listen_socket, 1) != 0) {
            LOG_ERROR(gdbstub, "Failed to listen to gdb socket");
            close_listener();
        }
    }
    if (found) {
        ::freeaddrinfo(found);
    }
    // The bad port, the bad address and the failed socket calls all meet here with no listener.
    if (listen_socket == -1) {
        // Nobody can attach: the guest runs undisturbed.
        halted = false;
        step = false;
        LOG_ERROR(gdbstub, "Failed to accept gdb client");
        return;
    }
    sockaddr_storage bound{};
    socklen_t bound_size = sizeof(bound);
    // With port 0 the system picks the port, so the real number has to be read back from the
    // socket. The port field lies in a different structure for IPv6 and IPv4, hence the choice by
    // family.
    if (::getsockname(listen_socket, reinterpret_cast<sockaddr *>(&bound), &bound_size) == 0) {
        bound_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                        : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    }
    LOG_INFO(gdbstub, "Waiting for gdb to connect on port {}...", bound_port);
}

void gdbstub::close_listener() {
    close_socket(listen_socket);
    bound_port = 0;
}

// Returns false both when no client is there yet and when the listener failed; in the second case
// the listener is closed and the guest released, so later polls return early.
bool gdbstub::accept_client() {
    // On Linux the accepted socket does not inherit the listener's non-blocking mode, which is why
    // receive_available asks for MSG_DONTWAIT on each read.
    const int fd = ::accept4(listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd == -1) {
        // These errors only mean that no connection could be taken this time. The listener stays
        // open and the next poll tries again.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            LOG_ERROR(gdbstub, "Failed to accept gdb client: {}", std::strerror(errno));
            close_listener();
            halted = false;
            step = false;
        }
        return false;
    }
    // Replies are small and each waits for the debugger's next request: send them at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    client_socket = fd;
    inbox.clear();
    // The guest has been held for the debugger since the server started: that is its stop.
    latest_signal = signal_trap;
    LOG_INFO(gdbstub, "Client connected.");
    // This start serves one client.
    close_listener();
    return true;
}

// The order matters: a client is accepted first, then the step requested in the last poll is
// reported, and only then are new bytes read. A command is thus never run before the debugger has
// been told of the stop it waits for.
void gdbstub::handle_packet() {
    if (!enabled.load()) {
        return;
    }
    if (client_socket == -1) {
        if (listen_socket == -1) {
            return;
        }
        wait_while_halted(listen_socket);
        if (!accept_client()) {
            return;
        }
    }
    if (step_in_flight) {
        finish_step();
    }
    wait_while_halted(client_socket);
    if (!receive_available()) {
        return;
    }
    bool consumed = true;
    // Acknowledgements and stray bytes go at once; at most one command runs per slice.
    while (consumed && client_socket != -1) {
        if (take_packet(consumed)) {
            LOG_DEBUG(gdbstub, "Packet: {}", payload());
            dispatch();
            return;
        }
    }
}

void gdbstub::wait_while_halted(int fd) {
    // A halted guest has nothing to run: the slice waits a moment for the debugger instead of
    // spinning, and goes on as soon as it speaks. A running guest is never held up.
    if (!halted || step || inbox.find('#') != std::string::npos) {
        return;
    }
    pollfd request{fd, POLLIN, 0};
    ::poll(&request, 1, halted_wait_ms);
}

bool gdbstub::receive_available() {
    // The size is tested before each read, so inbox can pass 20000 bytes by less than one buffer,
    // up to 24095.
    char buffer[4096];
    // A client that sends faster than one command a slice waits in its socket, not in our memory.
    while (inbox.size() < 2 * command_buffer_size) {
        const ssize_t got = ::recv(client_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got > 0) {
            inbox.append(buffer, static_cast<std::size_t>(got));
            // A short read means the socket is drained for now, which saves the call that would
            // return EAGAIN.
            if (static_cast<std::size_t>(got) < sizeof(buffer)) {
                return true;
            }
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Reached by a real error and by a read of 0 bytes, with which TCP reports that the peer
        // has closed.
        LOG_ERROR(gdbstub, "recv failed : {}", got < 0 ? std::strerror(errno) : "connection closed");
        stop();
        return false;
    }
    return true;
}

// The result and consumed together tell the caller what to do: true means dispatch, false with
// consumed set means look at the next byte, and false without it means wait for more data. A
// packet is removed from inbox only once it is whole or refused.
bool gdbstub::take_packet(bool &consumed) {
    consumed = false;
    command_length = 0;
    if (inbox.empty()) {
        return false;
    }
    const char first = inbox[0];
    if (first == '+') {
        inbox.erase(0, 1);
        consumed = true;
        return false;
    }
    // The break request is a single raw byte outside the packet framing, so it has no checksum and
    // gets no '+'; its answer is the stop reply.
    if (first == 0x03) {
        inbox.erase(0, 1);
        consumed = true;
        LOG_INFO(gdbstub, "gdb: found break command");
        halted = true;
        send_signal(current_thread(), signal_trap);
        return false;
    }
    if (first != '$') {
        inbox.erase(0, 1);
        consumed = true;
        LOG_DEBUG(gdbstub, "gdb: read invalid byte {:02x}", static_cast<std::uint8_t>(first));
        return false;
    }
    // A payload that finds the buffer full is refused as soon as that is known; its remaining
    // bytes are read later as stray bytes.
    const std::size_t hash = inbox.find('#', 1);
    // Without a '#' everything after the '$' counts as payload so far, so an endless packet is
    // caught without waiting for its end.
    const std::size_t payload_size = (hash == std::string::npos ? inbox.size() : hash) - 1;
    if (payload_size > command_buffer_size) {
        LOG_ERROR(gdbstub, "gdb: command_buffer overflow");
        // Removes the '$' and 10001 payload bytes. They are surely there, as a payload_size above
        // 10000 means at least 10002 bytes in inbox.
        inbox.erase(0, command_buffer_size + 2);
        consumed = true;
        send_byte('-');
        return false;
    }
    // Both checksum digits must have arrived. "$g#6" has its '#' at 2 and needs 5 bytes but holds
    // 4, so it stays in inbox for a later poll.
    if (hash == std::string::npos || inbox.size() < hash + 3) {
        return false;
    }
    std::fill(command_buffer.begin(), command_buffer.end(), 0);
    std::memcpy(command_buffer.data(), inbox.data() + 1, payload_size);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < payload_size; i++) {
        // The checksum is the sum of the payload bytes modulo 256, without '$' and '#': "g" gives
        // 67, "OK" gives 4F + 4B = 9A.
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(command_buffer[i]));
    }
    const std::uint8_t received =
        static_cast<std::uint8_t>(gdb_text::hex_nibble(inbox[hash + 1]) << 4 | gdb_text::hex_nibble(inbox[hash + 2]));
    inbox.erase(0, hash + 3);
    consumed = true;
    if (sum != received) {
        LOG_ERROR(gdbstub, "gdb: invalid checksum: calculated {:02x} and read {:02x} for ${}# (length: {})", sum,
            received, std::string_view(command_buffer.data(), payload_size), payload_size);
        // Asks the debugger to send the packet again; the damaged copy has already left inbox.
        send_byte('-');
        return false;
    }
    // The acknowledgement goes out before the command runs, because the protocol puts '+' ahead of
    // the reply.
    send_byte('+');
    command_length = payload_size;
    // An empty packet is acknowledged but not dispatched, which is why dispatch may read text[0]
    // unchecked.
    return command_length != 0;
}

void gdbstub::send_byte(char byte) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would by
    // default end the whole emulator.
    if (::send(client_socket, &byte, 1, MSG_NOSIGNAL) != 1) {
        LOG_ERROR(gdbstub, "send failed");
    }
}

// The system may take only part of the data, so the rest is sent from where it stopped. On false,
// part of a frame may already be out and the stream cannot be continued.
bool gdbstub::send_all(const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(client_socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void gdbstub::send_reply(std::string_view text) {
    if (!is_connected()) {
        return;
    }
    if (text.size() > max_reply_length) {
        LOG_ERROR(gdbstub, "command_buffer overflow in send_reply");
        return;
    }
    std::string frame;
    frame.reserve(text.size() + 4);
    frame += '$';
    frame += text;
    std::uint8_t sum = 0;
    for (const char c : text) {
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    frame += '#';
    frame += gdb_text::hex_digits[sum >> 4];
    frame += gdb_text::hex_digits[sum & 0xF];
    // The connection ends here, so a caller must expect that the client, the breakpoints and the
    // halt are gone after send_reply returns.
    if (!send_all(frame.data(), frame.size())) {
        LOG_ERROR(gdbstub, "gdb: send failed");
        stop();
    }
}

void gdbstub::send_signal(kernel::thread *thr, std::uint32_t signal) {
    if (client_socket == -1) {
        return;
    }
    // Kept so that a later '?' packet can repeat the last stop.
    latest_signal = signal;
    std::string text = fmt::format("T{:02x}", signal);
    if (thr) {
        const arm::register_context &ctx = context_of(thr);
        // Each register goes as its number in two hex digits and its value, so the text reads
        // "T050f:...;0d:...;0e:...;thread:1;" for signal 5 and thread 1. The debugger can show the
        // stop without asking for all registers.
        text += fmt::format("{:02x}:{};{:02x}:{};{:02x}:{};", 15, gdb_text::reg32(ctx.gpr[15]), 13,
            gdb_text::reg32(ctx.gpr[13]), 14, gdb_text::reg32(ctx.gpr[14]));
        text += fmt::format("thread:{:x};", thr->unique_id());
    }
    LOG_DEBUG(gdbstub, "Response: {}", text);
    send_reply(text);
}

// Acts only after break_exec or a step has set trap_pending. In a running guest the trapping
// thread becomes the current one; in a halted guest only the current thread reports, and the trap
// of another one is dropped.
void gdbstub::send_trap(kernel::thread *thr, int signal) {
    if (!trap_pending) {
        return;
    }
    if (!halted || thr == current_thread()) {
        set_current_thread(thr);
        send_signal(thr, static_cast<std::uint32_t>(signal));
    }
    halted = true;
    trap_pending = false;
}

// The stub stays enabled but has neither client nor listener afterwards, so handle_packet returns
// at once until the server is started again.
void gdbstub::stop() {
    if (!enabled.load()) {
        return;
    }
    LOG_INFO(gdbstub, "Stopping GDB ...");
    close_socket(client_socket);
    drop_client();
    LOG_INFO(gdbstub, "GDB stopped.");
}

void gdbstub::drop_client() {
    // A debugger that goes away must not leave its breakpoint instructions in the guest's code
    // nor the guest held for ever.
    for (auto &[addr, bp] : exec_breakpoints) {
        // A pending breakpoint never reached guest memory and has no saved bytes; restoring it
        // would write zeros over code.
        if (!bp.pending) {
            restore_breakpoint(bp);
        }
    }
    exec_breakpoints.clear();
    read_breakpoints.clear();
    write_breakpoints.clear();
    inbox.clear();
    // Host files the debugger opened are closed with its connection.
    open_files.clear();
    thread_info_pending.clear();
    thread_info_sent = 0;
    halted = false;
    step = false;
    trap_pending = false;
    step_in_flight = false;
}

void gdbstub::dispatch() {
    const std::string_view text = payload();
    switch (text[0]) {
    case '?':
        halt_reason();
        break;
    case 'A':
        program_arguments();
        break;
    case 'c':
    case 'C':
        continue_exec();
        break;
    case 'g':
        read_registers();
        break;
    case 'G':
        write_registers();
        break;
    case 'p':
        read_register();
        break;
    case 'P':
        write_register();
        break;
    case 'm':
        read_memory();
        break;
    case 'M':
        write_memory();
        break;
    case 'H':
        select_thread();
        break;
    case 'T':
        thread_alive();
        break;
    case 's':
        single_step();
        break;
    case 'Z':
        insert_breakpoint();
        break;
    case 'z':
        remove_breakpoint_command();
        break;
    case 'q':
        query();
        break;
    case 'v':
        if (text.starts_with("vFile")) {
            host_file();
        } else if (text.starts_with("vCont?")) {
            // Names continue as the one supported action.
            send_reply("vCont;c");
        } else {
            send_reply("");
        }
        break;
    case 'k':
        stop();
        LOG_INFO(gdbstub, "killed by gdb");
        break;
    default:
        // In the protocol an empty reply means "not supported", and the debugger then falls back
        // to other packets.
        send_reply("");
        break;
    }
}

}  // namespace ulmaro
