/*
 * Runs a guest's SDP queries against a remote device's server over TCP. A query is checked and
 * held under the kernel lock, then its PDU goes through an outbox to the event loop, where the
 * libuv handle is used. Bytes read there are cut into PDUs and handed back to the database, which
 * fills the guest's buffer and completes the request. One query waits at a time, and a connect
 * query must succeed before PDUs can be sent. The query serial drops late connect answers, while
 * the transaction id ties a response to its PDU.
 */
#include "services/bluetooth/protocols/sdp/sdp_inet.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <netinet/in.h>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "looper/stream_write.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "services/bluetooth/protocols/asker_inet.h"
#include "services/bluetooth/protocols/bt_protocols.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/internet/protocols/inet_protocol.h"
#include "utils/des.h"

namespace ulmaro::epoc::bt {

namespace {

constexpr std::uint8_t pdu_error_response = 0x01;
constexpr std::uint8_t pdu_service_search_request = 0x02;
constexpr std::uint8_t pdu_service_search_response = 0x03;
constexpr std::uint8_t pdu_service_attribute_response = 0x05;
// One byte of PDU id, two of transaction id and two of parameter length, the last two fields
// big-endian. The length leaves the header itself out.
constexpr std::size_t pdu_header_size = 5;

constexpr std::uint8_t bluetooth_base_uuid_tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B,
    0x34, 0xFB};

// How many leading bytes of a query of the kind its handler reads or checks: a longer query
// answers as if it ended there. A search reads its continuation state at 28 at the most (up to
// 255 bytes); an encoded request one byte beyond the longest it takes, so that it is refused.
std::uint32_t used_query_bytes(std::uint32_t kind) {
    switch (kind) {
    case sdp_inet_net_database::query_connect:
        // The query word takes four bytes and the device address the six after it.
        return 10;
    case sdp_inet_net_database::query_service_search:
        return 28 + 255;
    case sdp_inet_net_database::query_encoded_request:
        return 8 + 0xFFFF + 1;
    default:
        return 4;
    }
}

std::uint16_t read_be16(const std::uint8_t *at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

}  // namespace

// Drops the PDU built before and starts a header whose length stays zero until finalize(). The id
// survives finalize(), since handle_pdu() compares responses with it, and wraps from 65535 to 0.
void sdp_pdu_builder::new_transaction() {
    bytes.assign(pdu_header_size, 0);
    transaction_id = static_cast<std::uint16_t>(transaction_id + 1);
    bytes[1] = static_cast<std::uint8_t>(transaction_id >> 8);
    bytes[2] = static_cast<std::uint8_t>(transaction_id);
}

// Comes after new_transaction(), which clears the whole header. On an empty builder it makes a
// header with transaction id 0.
void sdp_pdu_builder::set_pdu_id(std::uint8_t id) {
    if (bytes.empty()) {
        bytes.assign(pdu_header_size, 0);
    }
    bytes[0] = id;
}

void sdp_pdu_builder::add_byte(std::uint8_t value) {
    bytes.push_back(value);
}

void sdp_pdu_builder::add_u16_be(std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

void sdp_pdu_builder::add_bytes(const std::uint8_t *data, std::size_t count) {
    bytes.insert(bytes.end(), data, data + count);
}

// Fills in the parameter length and returns a copy, so the builder keeps its bytes. With 8
// parameter bytes the PDU has 13 and its length field reads 00 08. The field holds 16 bits:
// callers must keep the parameters within 65535 bytes.
std::vector<std::uint8_t> sdp_pdu_builder::finalize() {
    if (bytes.empty()) {
        return {};
    }
    const std::size_t parameters = bytes.size() - pdu_header_size;
    bytes[3] = static_cast<std::uint8_t>(parameters >> 8);
    bytes[4] = static_cast<std::uint8_t>(parameters);
    return bytes;
}

// Expects 16 readable bytes, most significant first. With the base tail, a UUID starting 00 00 11
// 01 shrinks to the two bytes 11 01 and one starting 12 34 56 78 to those four; with another tail
// all 16 are kept.
std::vector<std::uint8_t> uuid_shortest_form(const std::uint8_t *uuid) {
    if (std::memcmp(uuid + 4, bluetooth_base_uuid_tail, sizeof(bluetooth_base_uuid_tail)) != 0) {
        return std::vector<std::uint8_t>(uuid, uuid + 16);
    }
    if (uuid[0] == 0 && uuid[1] == 0) {
        return std::vector<std::uint8_t>(uuid + 2, uuid + 4);
    }
    return std::vector<std::uint8_t>(uuid, uuid + 4);
}

// The event loop's side of a net database: its TCP connection and the bytes read from it.
// The handle keeps this alive until it is closed, so callbacks never outlive it.
struct sdp_connection : std::enable_shared_from_this<sdp_connection> {
    sdp_connection(std::shared_ptr<libuv::looper> looper, kernel_system *kernel)
        : looper(std::move(looper))
        , kernel(kernel) {}

    // The kernel pointer is const, so one connection uses the same mutex throughout. It is not
    // recursive: code that already holds it must not call anything that locks it again.
    std::mutex &lock() { return kernel ? kernel->lock() : own_lock; }

    void open(std::uint64_t serial, const sockaddr_storage &destination);
    void start_reading();
    void stop_reading();
    void write_queued();
    void close();
    void on_read(ssize_t nread, const char *data);

    const std::shared_ptr<libuv::looper> looper;
    kernel_system *const kernel;
    std::mutex own_lock;
    // Guarded by lock(): cleared when the database is destroyed.
    sdp_inet_net_database *db = nullptr;

    // Held just for a push or a swap, and released by the loop before it takes lock(), so the two
    // locks cannot block each other.
    std::mutex outbox_lock;
    std::deque<std::vector<std::uint8_t>> outbox;

    // Event-loop thread only.
    uv_tcp_t *tcp = nullptr;
    // Set by a successful connect, cleared by close() and by the end of the stream. While it is
    // false, write_queued() fails PDUs with UV_ENOTCONN even if the handle still exists.
    bool connected = false;
    // Bytes received but not yet forming a whole PDU.
    std::vector<std::uint8_t> inbox;
    // A reference to itself, taken in open() and dropped by the task that the database's
    // destructor posts. The handle holds a bare pointer, which would dangle without it.
    std::shared_ptr<sdp_connection> keep;
    // One buffer is enough for all reads: on_read() copies the bytes into inbox before libuv asks
    // for a buffer again.
    char read_buffer[16384] = {};
};

namespace {

// The libuv request must stay the first member, because the connect callback casts its pointer
// back to this struct.
struct sdp_connect_request {
    uv_connect_t request{};
    std::uint64_t serial = 0;
};

// Works for handles and streams alike, as libuv's handle types begin with the same fields. The
// result can be null, and callers check for that.
sdp_connection *connection_of(const void *handle) {
    return static_cast<sdp_connection *>(static_cast<const uv_handle_t *>(handle)->data);
}

}  // namespace

// Runs on the event loop without lock() held, since a failure at once takes it below. The serial
// travels with the request so that the database can tell whether the query that asked is still the
// current one.
void sdp_connection::open(std::uint64_t serial, const sockaddr_storage &destination) {
    // A connection is made afresh for every connect: a libuv stream connects once.
    close();
    inbox.clear();
    tcp = reinterpret_cast<uv_tcp_t *>(libuv::allocate_handle(UV_TCP));
    uv_tcp_init(looper->get_loop(), tcp);
    tcp->data = this;
    keep = shared_from_this();
    // Port 0 lets the system choose the local port. Binding to the IPv6 any-address makes this an
    // IPv6 socket, so the destination must be IPv6 or mapped.
    sockaddr_in6 any{};
    uv_ip6_addr("::", 0, &any);
    int result = uv_tcp_bind(tcp, reinterpret_cast<const sockaddr *>(&any), 0);
    auto *connect = new sdp_connect_request;
    connect->serial = serial;
    if (result == 0) {
        result = uv_tcp_connect(&connect->request, tcp, reinterpret_cast<const sockaddr *>(&destination),
            [](uv_connect_t *request, int status) {
                auto *made = reinterpret_cast<sdp_connect_request *>(request);
                const std::uint64_t asked = made->serial;
                sdp_connection *self = connection_of(request->handle);
                delete made;
                if (!self) {
                    return;
                }
                self->connected = status == 0;
                const std::lock_guard guard(self->lock());
                if (self->db) {
                    self->db->handle_connect_done(asked, status);
                }
            });
    }
    // No callback follows a bind or connect that fails at once, so the request is freed and the
    // failure reported here. In the other case the callback does both.
    if (result < 0) {
        delete connect;
        const std::lock_guard guard(lock());
        if (db) {
            db->handle_connect_done(serial, result);
        }
    }
}

void sdp_connection::start_reading() {
    if (!tcp) {
        return;
    }
    uv_read_start(
        reinterpret_cast<uv_stream_t *>(tcp),
        [](uv_handle_t *handle, std::size_t, uv_buf_t *buf) {
            // Without a connection the buffer is empty, which libuv reports to the read callback
            // as UV_ENOBUFS; that callback then ignores it.
            sdp_connection *self = connection_of(handle);
            *buf = self ? uv_buf_init(self->read_buffer, sizeof(self->read_buffer)) : uv_buf_init(nullptr, 0);
        },
        [](uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf) {
            if (sdp_connection *self = connection_of(stream)) {
                self->on_read(nread, buf->base);
            }
        });
}

void sdp_connection::stop_reading() {
    if (tcp) {
        uv_read_stop(reinterpret_cast<uv_stream_t *>(tcp));
    }
}

// Takes what libuv read: data is added to the inbox and cut into PDUs, while an error or end of
// stream fails the waiting query.
void sdp_connection::on_read(ssize_t nread, const char *data) {
    // In libuv zero means that nothing is there to read just now, not that the stream has ended.
    if (nread == 0) {
        return;
    }
    if (nread < 0) {
        // The handle stays open until the next open() or the destructor's task, but with connected
        // cleared no more PDUs are written to it. A part of a PDU left in the inbox can no longer
        // be finished and is dropped.
        stop_reading();
        connected = false;
        inbox.clear();
        const std::lock_guard guard(lock());
        if (db) {
            db->handle_connection_end(nread);
        }
        return;
    }
    // Responses are cut out of the stream by their headers: one read may hold a part of one
    // or several of them.
    inbox.insert(inbox.end(), data, data + nread);
    std::size_t start = 0;
    const std::lock_guard guard(lock());
    while (inbox.size() - start >= pdu_header_size) {
        // The length is at offset 3 of the header. With 00 05 there the PDU takes 10 bytes: if 12
        // have come, one PDU is handled and 2 bytes wait for the next read.
        const std::size_t size = pdu_header_size + read_be16(inbox.data() + start + 3);
        if (inbox.size() - start < size) {
            break;
        }
        // With the database gone the PDU is still stepped over, so that the inbox empties.
        if (db) {
            db->handle_pdu(inbox.data() + start, size);
        }
        start += size;
    }
    // Erased once after the loop, since the handler is given pointers into the inbox.
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(start));
}

// Runs on the event loop as the posted task. One run takes the whole queue, so a later run may
// find it empty and do nothing.
void sdp_connection::write_queued() {
    std::deque<std::vector<std::uint8_t>> taken;
    {
        const std::lock_guard guard(outbox_lock);
        taken.swap(outbox);
    }
    for (std::vector<std::uint8_t> &bytes : taken) {
        int result = UV_ENOTCONN;
        if (tcp && connected) {
            // The write owns its copy: the next query may build a new PDU meanwhile.
            auto *stream = reinterpret_cast<uv_stream_t *>(tcp);
            result = libuv::write_bounded(stream, std::move(bytes), [](uv_stream_t *written, int status) {
                sdp_connection *self = connection_of(written);
                if (!self || status >= 0) {
                    return;
                }
                const std::lock_guard guard(self->lock());
                if (self->db) {
                    self->db->handle_send_done(status);
                }
            });
            if (result == UV_ENOBUFS) {
                // Queries cancelled and asked again of a server that reads nothing would
                // queue without end.
                LOG_ERROR(service_bluetooth, "The SDP server reads nothing: its connection is closed with {} bytes unsent",
                    libuv::unsent_bytes(stream));
                // This clears connected, so PDUs still left in taken fail with UV_ENOTCONN. It
                // comes after the log line, which still reads from the stream.
                close();
            }
        }
        // A failure known at once is reported here and a later one by the callback above; either
        // way handle_send_done() fails the query that waits.
        if (result < 0) {
            const std::lock_guard guard(lock());
            if (db) {
                db->handle_send_done(result);
            }
        }
    }
}

// Can be called with nothing open. It leaves keep alone: open() sets it again, and the
// destructor's task resets it after this call, when the handle no longer needs it.
void sdp_connection::close() {
    if (tcp) {
        uv_read_stop(reinterpret_cast<uv_stream_t *>(tcp));
        libuv::close_and_free(reinterpret_cast<uv_handle_t *>(tcp));
        tcp = nullptr;
    }
    connected = false;
}

sdp_inet_net_database::sdp_inet_net_database(sdp_inet_protocol *protocol,
    epoc::internet::inet_bridged_protocol *tcp_protocol)
    : tcp_protocol(tcp_protocol)
    , protocol(protocol)
    , mm(protocol ? dynamic_cast<midman_inet *>(protocol->mm) : nullptr)
    , kernel(tcp_protocol ? tcp_protocol->kernel : nullptr) {
    const std::shared_ptr<libuv::looper> looper = tcp_protocol ? tcp_protocol->looper : libuv::default_looper;
    // With no protocol, or a midman of another kind, there is no asker, and connect queries end
    // with error_could_not_connect.
    if (mm) {
        asker = std::make_unique<asker_inet>(*mm, looper);
    }
    connection = std::make_shared<sdp_connection>(looper, kernel);
    connection->db = this;
}

sdp_inet_net_database::~sdp_inet_net_database() {
    {
        // The kernel lock is the caller's; without a kernel the connection has a lock of its own.
        std::unique_lock<std::mutex> guard;
        if (!kernel) {
            guard = std::unique_lock(connection->own_lock);
        }
        // Callbacks on the loop look at this pointer under the same lock, so from here on they
        // find no database and leave it alone.
        connection->db = nullptr;
    }
    request.drop_held();
    // libuv handles may be closed only on their loop's thread. The captured pointer keeps the
    // connection alive until the task has run, and dropping keep afterwards lets it go.
    connection->looper->post([held = connection] {
        held->close();
        held->keep.reset();
    });
}

// The one way a held request ends with a code. It does nothing when no request is held, so late
// events and cancel() may call it freely.
void sdp_inet_net_database::complete(std::int32_t code) {
    if (request.empty()) {
        return;
    }
    // The buffer belongs to the query that ends here and must not be used for a later one.
    has_result_buffer = false;
    // During shutdown the request is dropped without telling the guest.
    if (kernel && kernel->is_shutting_down()) {
        request.drop_held();
        return;
    }
    request.complete_held(code);
}

// Refusals before the request is held go straight to new_request; after that they go through
// complete(). The kind's handler either completes at once or leaves the request waiting for the
// event loop.
void sdp_inet_net_database::query(const epoc::socket::guest_range &query, std::uint32_t size,
    const epoc::socket::guest_descriptor &result, epoc::notify_info new_request) {
    // The guest gives the size (up to 16 MiB): the whole range must be readable, but only the
    // bytes the query's kind can use are copied.
    std::uint32_t word = 0;
    if (size == 0 || size > query.size || query.empty() ||
        !query.process->get_memory().accessible(query.address, size, mem::permission_read) ||
        !query.read(0, &word, std::min<std::uint32_t>(4, size))) {
        new_request.complete(error_argument);
        return;
    }
    // There is one held request and one result buffer, so a second query is turned away and the
    // first goes on undisturbed.
    if (pending()) {
        new_request.complete(error_server_busy);
        return;
    }
    request = new_request;
    request.hold();
    result_buffer = result;
    has_result_buffer = result.process != nullptr;
    // Bit 7 of the first word asks for the result's length only, and the low seven bits are the
    // kind: 0x81 is kind 1 with just the length wanted. In a query shorter than four bytes the
    // missing ones count as zero.
    length_only = (word & 0x80) != 0;
    // Connect answers still on their way for an earlier query carry the old number and are
    // ignored.
    query_serial++;
    const std::uint32_t kind = word & 0x7F;
    // A connect query given as 16 MiB copies 10 bytes; one of 6 bytes copies 6 and is refused by
    // its handler.
    std::vector<std::uint8_t> bytes(std::min(size, used_query_bytes(kind)));
    if (!query.read(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        complete(error_argument);
        return;
    }
    switch (kind) {
    case query_connect:
        handle_connect_query(bytes);
        return;
    case query_service_search:
        handle_service_search_query(bytes);
        return;
    case query_encoded_request:
        handle_encoded_query(bytes);
        return;
    case query_retrieve_result:
        handle_retrieve_result_query();
        return;
    default:
        LOG_ERROR(service_bluetooth, "Unhandled SDP NetDatabase query 0x{:X}", kind);
        complete(error_not_supported);
        return;
    }
}

// Completes the new request itself: complete() would end a query that is still waiting.
void sdp_inet_net_database::add(const epoc::socket::guest_range &, std::uint32_t, epoc::notify_info new_request) {
    LOG_TRACE(service_bluetooth, "SDP's NetDatabase does not support adding!");
    new_request.complete(error_not_supported);
}

void sdp_inet_net_database::remove(const epoc::socket::guest_range &, std::uint32_t, epoc::notify_info new_request) {
    LOG_TRACE(service_bluetooth, "SDP's NetDatabase does not support remove!");
    new_request.complete(error_not_supported);
}

// Raising the serial makes an address, port or connect answer that arrives later count for
// nothing, even once a new query is waiting.
void sdp_inet_net_database::cancel() {
    query_serial++;
    complete(error_cancel);
}

void sdp_inet_net_database::handle_connect_query(const std::vector<std::uint8_t> &query) {
    if (query.size() < 10) {
        complete(error_argument);
        return;
    }
    if (!mm || !asker) {
        complete(error_could_not_connect);
        return;
    }
    device_address address{};
    std::memcpy(address.data(), query.data() + 4, address.size());
    // The friend may have to be asked for its address first: the answer then comes from the
    // loop, which takes the kernel lock for it. An answer at once comes with the lock held.
    const std::uint64_t serial = query_serial;
    const std::thread::id asking_thread = std::this_thread::get_id();
    mm->get_friend_address_async(address,
        [this, serial, asking_thread, held = connection](const epoc::socket::saddress *peer) {
            // The mutex cannot be locked twice by one thread, so an answer given inside the call
            // goes on without locking. Only then is this used, as the database is sure to exist; a
            // later answer goes through held->db, which may have been cleared.
            if (std::this_thread::get_id() == asking_thread) {
                connect_to_peer(serial, peer);
                return;
            }
            const std::lock_guard guard(held->lock());
            if (held->db) {
                held->db->connect_to_peer(serial, peer);
            }
        });
}

// Called with lock() held. A null peer means that the friend's address could not be found.
void sdp_inet_net_database::connect_to_peer(std::uint64_t serial, const epoc::socket::saddress *peer) {
    if (serial != query_serial || !pending()) {
        return;
    }
    if (!peer) {
        complete(error_could_not_connect);
        return;
    }
    // Copied because the port answer comes later, when the caller's pointer may no longer be
    // valid.
    const epoc::socket::saddress friend_address = *peer;
    // The answer takes lock(), which is held during this call, so it has to arrive after the call
    // has returned.
    asker->ask_for_routed_port_async(1, friend_address,
        [serial, friend_address, held = connection](std::int64_t port) {
            const std::lock_guard guard(held->lock());
            if (held->db) {
                held->db->handle_routed_port(serial, friend_address, port);
            }
        });
}

// A negative port is an error code and is passed on as the connect status; 0 or 70000 becomes
// UV_EINVAL.
void sdp_inet_net_database::handle_routed_port(std::uint64_t serial, const epoc::socket::saddress &peer,
    std::int64_t port) {
    if (serial != query_serial || !pending()) {
        return;
    }
    if (port < 1 || port > 65535) {
        // A peer answering port 0 routes nothing: a failure like a lost answer, never a connect.
        handle_connect_done(serial, port < 0 ? static_cast<int>(port) : static_cast<int>(UV_EINVAL));
        return;
    }
    epoc::socket::saddress target = peer;
    target.port = static_cast<std::uint32_t>(port);
    sockaddr_storage host{};
    if (!epoc::internet::saddress_to_host_peer(target, host)) {
        handle_connect_done(serial, UV_EAFNOSUPPORT);
        return;
    }
    if (host.ss_family == AF_INET) {
        // The connection is bound to the IPv6 any-address: an IPv4 peer is reached mapped.
        const sockaddr_in6 v6 = as_mapped_ipv6(reinterpret_cast<const sockaddr *>(&host));
        host = {};
        std::memcpy(&host, &v6, sizeof(v6));
    }
    // On the loop already (the asker answers there); the connection's handle is the loop's.
    std::shared_ptr<sdp_connection> held = connection;
    // Posted even when already on the loop: open() takes lock() if it fails at once, and the
    // caller of this method holds it.
    held->looper->post([held, serial, host] { held->open(serial, host); });
}

// Ends a connect query, for failures at any step as well as for success. The other callers pass
// failures only, so status 0 comes from the connect callback and start_reading() runs on the loop,
// as it must.
void sdp_inet_net_database::handle_connect_done(std::uint64_t serial, int status) {
    if (serial != query_serial || !pending()) {
        return;
    }
    if (status < 0) {
        LOG_ERROR(service_bluetooth, "Connect to SDP server failed with libuv error code {}", status);
        complete(error_could_not_connect);
        return;
    }
    connection->start_reading();
    complete(0);
}

// The query holds the record limit at 4 and the UUID at 8. The length of the continuation state is
// at 24 and the state at 28, or at 32 and 36 when the query has exactly 52 bytes, which leaves
// room for 16 bytes of state. The shortest query accepted has 28 bytes and no state.
void sdp_inet_net_database::handle_service_search_query(const std::vector<std::uint8_t> &query) {
    const std::size_t size = query.size();
    const std::size_t length_at = size == 52 ? 32 : 24;
    const std::size_t state_at = size == 52 ? 36 : 28;
    // The layout is checked against what the guest gave: nothing is read past its end.
    if (size <= length_at || state_at + query[length_at] > size) {
        complete(error_argument);
        return;
    }
    // The guest gives the limit low byte first, while the PDU carries it high byte first.
    const std::uint16_t max_records = static_cast<std::uint16_t>(query[4] | (query[5] << 8));
    const std::vector<std::uint8_t> uuid = uuid_shortest_form(query.data() + 8);
    pdu.new_transaction();
    pdu.set_pdu_id(pdu_service_search_request);
    // The search pattern is a data element sequence with a one-byte length, and that length counts
    // the UUID's descriptor byte too. UUID 11 01 with a limit of 10 and no state gives the
    // parameters 35 03 19 11 01 00 0A 00.
    pdu.add_byte(0x35);
    pdu.add_byte(static_cast<std::uint8_t>(uuid.size() + 1));
    const std::uint8_t descriptor = uuid.size() == 2 ? 0x19 : uuid.size() == 4 ? 0x1A : 0x1C;
    pdu.add_byte(descriptor);
    pdu.add_bytes(uuid.data(), uuid.size());
    pdu.add_u16_be(max_records);
    // The continuation state goes back to the server unchanged behind its length byte; a length of
    // 0 asks from the start.
    pdu.add_byte(query[length_at]);
    pdu.add_bytes(query.data() + state_at, query[length_at]);
    send_pdu_packet(pdu.finalize());
}

// The guest has encoded the parameters itself: the PDU id is taken from offset 4 and everything
// from offset 8 is sent as it stands, under a header and transaction id made here.
void sdp_inet_net_database::handle_encoded_query(const std::vector<std::uint8_t> &query) {
    // The PDU header gives the parameters' length in 16 bits: more could not be framed.
    if (query.size() < 8 || query.size() - 8 > 0xFFFF) {
        complete(error_argument);
        return;
    }
    pdu.new_transaction();
    pdu.set_pdu_id(query[4]);
    pdu.add_bytes(query.data() + 8, query.size() - 8);
    send_pdu_packet(pdu.finalize());
}

// Hands the PDU to the event loop. It is queued before the task is posted, so the run that follows
// finds it.
void sdp_inet_net_database::send_pdu_packet(std::vector<std::uint8_t> bytes) {
    {
        const std::lock_guard guard(connection->outbox_lock);
        connection->outbox.push_back(std::move(bytes));
    }
    // Made once and posted again for each PDU. It holds the connection weakly, so the task by
    // itself does not keep it alive.
    if (!send_task) {
        send_task = std::make_shared<libuv::task>([held = std::weak_ptr<sdp_connection>(connection)] {
            if (const std::shared_ptr<sdp_connection> live = held.lock()) {
                live->write_queued();
            }
        });
    }
    connection->looper->post_task(send_task);
}

// A PDU that was sent completes nothing: the query goes on waiting for the server's response.
void sdp_inet_net_database::handle_send_done(int status) {
    if (status >= 0) {
        return;
    }
    LOG_ERROR(service_bluetooth, "Sending PDU packet to SDP server failed with libuv error code {}", status);
    complete(error_server_busy);
}

void sdp_inet_net_database::handle_connection_end(ssize_t code) {
    // A server that closes or resets the connection is an ordinary end and is not logged; the
    // waiting query fails all the same.
    if (code != UV_EOF && code != UV_ECONNRESET) {
        LOG_ERROR(service_bluetooth, "Receive SDP data failed with libuv error code {}", code);
    }
    // Nothing more can answer a query that waits.
    complete(error_could_not_connect);
}

// Called with lock() held and one whole PDU, so the five header bytes are there. With no query
// waiting the PDU is dropped.
void sdp_inet_net_database::handle_pdu(const std::uint8_t *bytes, std::size_t size) {
    if (!pending()) {
        return;
    }
    const std::uint8_t id = bytes[0];
    const std::uint16_t transaction = read_be16(bytes + 1);
    const std::size_t parameters = size - pdu_header_size;
    // The builder still holds the id of the last PDU built. Any other id ends the waiting query
    // with sdp_error_bad_response.
    if (transaction != pdu.transaction_id) {
        LOG_TRACE(service_bluetooth, "PDU packet mismatch transmission ID (got {}, expected {})", transaction,
            pdu.transaction_id);
        complete(sdp_error_bad_response);
        return;
    }
    switch (id) {
    case pdu_service_search_response:
    case pdu_service_attribute_response:
        handle_result_data(bytes + pdu_header_size, parameters);
        return;
    case pdu_error_response:
        if (parameters < 2) {
            LOG_TRACE(service_bluetooth, "Error response has insufficent error data!");
            complete(sdp_error_short_error_response);
            return;
        }
        // The server's own code becomes the request's status: parameters starting 00 03 complete
        // it with 3.
        complete(read_be16(bytes + pdu_header_size));
        return;
    default:
        complete(sdp_error_bad_response);
        return;
    }
}

// Looks the descriptor up again from its process and address, because the answer may come long
// after the query. The first lookup tells a bad descriptor from a constant one, which gets its own
// error.
std::int32_t sdp_inet_net_database::copy_result(const std::uint8_t *data, std::size_t size) {
    if (!epoc::resolve_desc<char>(result_buffer.process, result_buffer.address)) {
        return error_argument;
    }
    // A constant descriptor is not the server's to change, as the kernel refuses writes into it.
    epoc::des8 *d = epoc::resolve_client_des<char>(result_buffer.process, result_buffer.address);
    if (!d) {
        LOG_WARN(service_bluetooth, "The result buffer of an SDP query is a constant descriptor");
        return error_bad_descriptor;
    }
    // The current length must cover the result as well as the maximum. For 20 bytes a buffer of
    // length 64 is accepted and cut to 20, while an empty one with a maximum of 64 is refused.
    if (d->get_length() < size || d->get_max_length(result_buffer.process) < size) {
        LOG_WARN(service_bluetooth, "Provided result buffer size is smaller then total query result length!");
        return error_argument;
    }
    // An empty result needs no data pointer and just sets the length to 0.
    if (size > 0) {
        std::uint8_t *out = reinterpret_cast<std::uint8_t *>(d->get_pointer(result_buffer.process));
        if (!out) {
            return error_argument;
        }
        std::memcpy(out, data, size);
    }
    d->set_length(result_buffer.process, static_cast<std::uint32_t>(size));
    return 0;
}

// Without the length-only bit the result goes straight into the guest's buffer. With it the result
// is kept here and the buffer receives its size, so the guest can make room and then ask for the
// data with a retrieve query.
void sdp_inet_net_database::handle_result_data(const std::uint8_t *data, std::size_t size) {
    if (!has_result_buffer) {
        LOG_ERROR(service_bluetooth, "No result buffer for SDP query!");
        complete(error_general);
        return;
    }
    if (!length_only) {
        complete(copy_result(data, size));
        return;
    }
    // Stored before the length buffer is checked, so the result can still be retrieved when that
    // buffer is refused.
    stored_result.assign(data, data + size);
    const epoc::desc8 *found = epoc::resolve_desc<char>(result_buffer.process, result_buffer.address);
    if (!found || found->get_length() != 4 || found->get_max_length(result_buffer.process) < 4) {
        LOG_WARN(service_bluetooth, "Query packet length buffer's size is incorrect");
        complete(error_argument);
        return;
    }
    epoc::des8 *d = epoc::resolve_client_des<char>(result_buffer.process, result_buffer.address);
    if (!d) {
        LOG_WARN(service_bluetooth, "The length buffer of an SDP query is a constant descriptor");
        complete(error_bad_descriptor);
        return;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    auto *out = reinterpret_cast<std::uint8_t *>(d->get_pointer(result_buffer.process));
    if (!out) {
        complete(error_argument);
        return;
    }
    // Written byte by byte, lowest first, whatever the buffer's alignment: 300 becomes 2C 01 00
    // 00.
    for (int i = 0; i < 4; i++) {
        out[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    complete(0);
}

// Answers from the stored result without asking the server. The result is not cleared, so it can
// be fetched again, for instance after a buffer that was too small; if nothing was stored yet, the
// guest gets length 0 and success.
void sdp_inet_net_database::handle_retrieve_result_query() {
    if (!has_result_buffer) {
        LOG_ERROR(service_bluetooth, "No result buffer for SDP query!");
        complete(error_general);
        return;
    }
    complete(copy_result(stored_result.data(), stored_result.size()));
}

}  // namespace ulmaro::epoc::bt
