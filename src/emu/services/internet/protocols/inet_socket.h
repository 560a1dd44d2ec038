#pragma once

// A guest TCP or UDP socket carried by one libuv handle on the family's looper. Operations run
// on the emulator thread under the kernel lock: they check their arguments, record the request
// and post a task; tasks and host callbacks run on the looper thread and take the kernel lock
// before they touch the request state or complete a request. Guest memory is reached only at
// that moment, through the requester's checked ranges, and only while the requester lives.
//
// Everything the looper side holds names the socket through a shared anchor that the socket
// clears when it is destroyed, so a queued task or a late host callback finds no socket.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <ifaddrs.h>
#include <sys/socket.h>

#include "common/event.h"
#include "looper/looper.h"
#include "looper/stream_write.h"
#include "services/socket/kernel_anchor.h"
#include "services/socket/socket.h"

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::epoc::internet {

class inet_bridged_protocol;
class inet_socket;

// What the looper side holds of a socket: cleared under the kernel lock when it is destroyed.
struct socket_anchor : epoc::socket::kernel_anchor<inet_socket> {
    // What libuv reads into; touched on the looper thread only.
    std::vector<char> read_buffer;
    // Set when the socket closes, before its handle's close is posted: what the looper side
    // does for the socket after that close (a closing connection's writes end long after,
    // perhaps after the kernel) never takes the kernel lock.
    std::atomic<bool> closed{false};
};

struct inet_connect_request {
    uv_connect_t host_request{};
    sockaddr_storage target{};
    std::shared_ptr<socket_anchor> anchor;
    // The socket that waits for the result; null once nobody waits. Kernel lock.
    inet_socket *socket = nullptr;
    std::weak_ptr<inet_connect_request> self;
};

struct inet_select_request {
    uv_timer_t *timer = nullptr;
    std::mutex lock;
    bool timer_started = false;
    kernel_system *kernel = nullptr;
    inet_socket *socket = nullptr;
    epoc::notify_info status;
    kernel::process *requester_process = nullptr;
    epoc::socket::guest_range condition_word;
    std::uint32_t wanted = 0;
};

// Condition bits of the select word and the select-poll option.
inline constexpr std::uint32_t condition_readable = 1;
inline constexpr std::uint32_t condition_writable = 2;
inline constexpr std::uint32_t condition_exceptional = 4;

// The size of the interface record the next-interface option fills.
inline constexpr std::uint32_t interface_record_size = 824;

// The address-reuse and TCP no-delay options, which other families' sockets set on the
// internet sockets that carry them.
inline constexpr std::uint32_t option_family_ip = 0x100;
inline constexpr std::uint32_t option_reuse_address = 0x406;
inline constexpr std::uint32_t option_family_tcp = 0x106;
inline constexpr std::uint32_t option_no_delay = 0x304;

class inet_socket final : public epoc::socket::socket {
public:
    explicit inet_socket(inet_bridged_protocol *protocol);
    ~inet_socket() override;

    bool open(std::uint32_t family, std::uint32_t protocol_number, epoc::socket::socket_type type);
    // Whether the last open failed because guest sockets hold their share of host descriptors.
    bool refused_for_descriptors() const { return descriptor_refused; }
    // The open guest sockets of the process that hold a host descriptor, counted in that share.
    static std::size_t sockets_holding_descriptors();

    bool get_info(epoc::socket::protocol_description &info) override;
    std::uint64_t get_option(std::uint32_t option_id, std::uint32_t option_family,
        const epoc::socket::guest_range &buffer, std::uint32_t size) override;
    bool set_option(std::uint32_t option_id, std::uint32_t option_family, const epoc::socket::guest_range &buffer,
        std::uint32_t size) override;
    void ioctl(std::uint32_t command, epoc::notify_info request, const epoc::socket::guest_range &buffer,
        std::uint32_t length, std::uint32_t capacity, std::uint32_t level) override;
    void bind(const epoc::socket::saddress &address, epoc::notify_info request) override;
    void bind_with_callback(const epoc::socket::saddress &address, std::function<void(std::int32_t)> callback) override;
    void connect(const epoc::socket::saddress &address, epoc::notify_info request) override;
    std::int32_t local_name(epoc::socket::saddress &address, std::uint32_t &length) override;
    std::int32_t remote_name(epoc::socket::saddress &address, std::uint32_t &length) override;
    void send(const epoc::socket::guest_range &data, std::optional<epoc::socket::guest_range> sent_count,
        std::optional<epoc::socket::saddress> destination, std::uint32_t flags, epoc::notify_info request) override;
    void receive(const epoc::socket::guest_range &buffer, std::optional<epoc::socket::guest_range> received_count,
        std::optional<epoc::socket::guest_range> source, std::uint32_t flags, epoc::notify_info request,
        std::function<void(std::int64_t)> done) override;
    std::int32_t listen(std::uint32_t backlog) override;
    void accept(std::unique_ptr<epoc::socket::socket> &slot, epoc::notify_info request) override;
    void shutdown(epoc::notify_info request, std::uint32_t type) override;
    void cancel_receive() override;
    void cancel_send() override;
    void cancel_connect() override;
    void cancel_accept() override;
    void cancel_ioctl() override;

    // Condition bits the host and the socket's state report now (emulator or looper thread,
    // kernel lock held).
    std::uint32_t poll_conditions();
    // Sets the address-reuse or TCP no-delay option from host code, with the value itself;
    // false for any other option.
    bool set_option_value(std::uint32_t option_id, std::uint32_t option_family, std::uint32_t value);
    // Installs the hook that sees each accepted connection's new handle.
    void set_accept_hook(std::function<void(void *)> hook);
    // Drops the finished select request (its tick, kernel lock held).
    void forget_select();

    bool is_non_blocking() const { return non_blocking; }
    bool is_connected() const { return connected; }
    std::int32_t connect_error() const { return last_connect_error; }
    std::size_t buffered() const { return stream_buffer.size() - stream_head; }
    uv_handle_t *host_handle() const { return handle; }

private:
    friend struct inet_socket_callbacks;

    void close_down();
    void create_frequent_common_tasks();
    void create_frequent_tcp_tasks();
    void create_frequent_udp_tasks();
    std::shared_ptr<libuv::task> make_task(void (*body)(inet_socket &));

    bool requester_alive(const epoc::notify_info &request) const;
    void complete(epoc::notify_info &request, std::int32_t code);
    std::int32_t do_bind();
    void finish_connect(int status);
    void finish_send(int status);
    // Hands the host as much of the pending TCP send as it takes now (loop thread, kernel lock
    // held); what is left goes once a queued part is written or the budget has room again.
    void pump_send();
    // Writes what the socket takes at once of the pending TCP send, from the guest's memory:
    // the bytes taken (0 when none), UV_EFAULT when the range no longer reads, or another
    // negative libuv code.
    int write_in_place(uv_stream_t *stream);
    // The last queued part of the send with the serial is written, or a part failed.
    void part_written(std::uint64_t serial, int status);
    // Reads the `count` bytes of the pending TCP send that follow what the host took into the
    // piece (made large enough); false when the range no longer reads.
    bool read_send_piece(std::vector<std::uint8_t> &piece, std::size_t count) const;
    // Ends the pending send with the code, nothing sent.
    void fail_send(std::int32_t code);
    void finish_shutdown(int status);
    void accept_attempt();
    // Delivers n bytes to the pending receive and completes it (kernel lock held).
    void deliver(const std::uint8_t *data, std::size_t n, bool on_looper = true);
    // Stops the host's reading and ends the pending receive with the code (loop thread).
    void fail_receive(std::int32_t code);
    // Ends the pending receive with the code, nothing placed, the host's reading left alone.
    void end_receive(std::int32_t code);
    void take_from_ring(std::size_t n);
    void translate_remote(epoc::socket::saddress &address) const;
    bool lookup_broadcast(epoc::socket::saddress &address);
    std::uint64_t next_interface(const epoc::socket::guest_range &buffer, std::uint32_t size);

    inet_bridged_protocol *protocol;
    inet_socket *pending_accept = nullptr;
    inet_socket *listener = nullptr;
    uv_handle_t *handle = nullptr;
    // Whether the handle counts among the process's guest sockets holding host descriptors.
    bool holds_descriptor = false;
    bool descriptor_refused = false;
    std::shared_ptr<inet_connect_request> connect_request;
    std::shared_ptr<inet_select_request> select_request;
    std::uint32_t protocol_id = 0;
    std::uint32_t family = epoc::socket::family_inet;

    epoc::notify_info connect_status;
    epoc::notify_info send_status;
    epoc::notify_info receive_status;
    epoc::notify_info accept_status;
    epoc::notify_info shutdown_status;
    epoc::notify_info bind_status;

    std::optional<epoc::socket::guest_range> sent_length;
    std::optional<epoc::socket::guest_range> received_length;
    epoc::socket::guest_range receive_buffer;
    std::uint32_t receive_size = 0;
    bool receive_any = false;
    std::optional<epoc::socket::guest_range> receive_address;
    std::function<void(std::int64_t)> receive_callback;

    bool reuse_address = false;
    bool reuse_address_changed = false;
    bool non_blocking = false;
    bool listening = false;
    bool connection_waiting = false;
    bool connected = false;
    bool udp_connected = false;
    std::int32_t last_connect_error = 0;

    ifaddrs *interfaces = nullptr;
    ifaddrs *interface_cursor = nullptr;
    epoc::socket::saddress broadcast_address;
    bool broadcast_address_known = false;
    std::optional<epoc::socket::saddress> guest_peer_address;
    std::optional<epoc::socket::saddress> real_peer_address;

    // Stream bytes that arrived beyond what a receive took: they wait for the next receive.
    // Reading goes on only while a receive waits for more than is buffered, so the buffer
    // holds at most one receive's size plus one host read, and nothing is ever dropped.
    std::vector<std::uint8_t> stream_buffer;
    std::size_t stream_head = 0;
    // Whether the peer ended the stream: what is buffered is still delivered, then -25.
    bool stream_ended = false;

    common::event open_done;
    common::event listen_done;
    int open_result = 0;
    int listen_result = 0;

    std::function<void(void *)> accept_hook;
    std::mutex accept_hook_lock;

    std::shared_ptr<libuv::looper> looper;
    std::shared_ptr<socket_anchor> anchor;

    std::shared_ptr<libuv::task> bind_task;
    std::shared_ptr<libuv::task> bind_callback_task;
    std::shared_ptr<libuv::task> listen_task;
    std::shared_ptr<libuv::task> accept_task;
    std::shared_ptr<libuv::task> udp_connect_task;
    std::shared_ptr<libuv::task> send_task;
    std::shared_ptr<libuv::task> receive_task;
    std::shared_ptr<libuv::task> cancel_receive_task;
    std::shared_ptr<libuv::task> shutdown_task;

    sockaddr_storage udp_peer{};
    int backlog = 0;
    epoc::socket::saddress bind_address;
    std::function<void(std::int32_t)> bind_callback;
    // The pending TCP send's bytes stay in the guest's memory, read a piece at a time as the
    // host takes them; a datagram is copied whole when it is asked for.
    epoc::socket::guest_range send_range;
    std::vector<std::uint8_t> send_data;
    std::size_t send_size = 0;
    // Of the pending TCP send: the bytes the host took, and its parts still queued (counted on
    // the loop thread only, by the parts too, so that a part's end needs no lock to count).
    struct queued_parts {
        std::size_t queued = 0;
    };
    std::size_t send_taken = 0;
    std::shared_ptr<queued_parts> send_parts = std::make_shared<queued_parts>();
    // Counts the sends asked for; a queued part's completion carries the count of its send.
    std::uint64_t send_serial = 0;
    // Whether dropped datagrams were logged (once per socket).
    bool backlog_logged = false;
    std::optional<sockaddr_storage> send_destination;
};

}  // namespace ulmaro::epoc::internet
