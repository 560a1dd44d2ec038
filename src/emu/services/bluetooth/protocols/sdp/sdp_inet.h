#pragma once

// The SDP net database when Bluetooth runs over the network. A guest looks up the services of
// another device through it: a connect query names the peer by its virtual device address,
// which the middle man maps to a friend's queries socket; that peer tells the host port of its
// Bluetooth port 1 (the SDP server), and one TCP connection to it carries SDP request PDUs
// built here. Responses are matched by transaction id and copied into the guest's result
// buffer, at once or, when the guest asks for the length first, in two steps.
//
// Guest requests arrive on the emulator thread under the kernel lock. The connection is the
// event loop's: its callbacks take the kernel lock before they touch the database, and find
// it gone once it was destroyed (under that lock).

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <uv.h>

#include "kernel/request_status.h"
#include "looper/looper.h"
#include "services/socket/socket.h"

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::epoc::internet {
class inet_bridged_protocol;
}

namespace ulmaro::epoc::bt {

class asker_inet;
class midman_inet;
class sdp_inet_protocol;

inline constexpr std::int32_t sdp_error_bad_response = -6410;
inline constexpr std::int32_t sdp_error_short_error_response = -6401;

// One SDP request PDU: the 5-byte header (PDU id, transaction id and parameter length, both
// big-endian), then the parameters.
class sdp_pdu_builder {
public:
    // Empties the PDU and numbers it with the next transaction id (the first is 1).
    void new_transaction();
    void set_pdu_id(std::uint8_t id);
    void add_byte(std::uint8_t value);
    void add_u16_be(std::uint16_t value);
    void add_bytes(const std::uint8_t *data, std::size_t count);
    // The whole PDU with its parameter length filled in; empty when nothing was built.
    std::vector<std::uint8_t> finalize();

    std::uint16_t transaction_id = 0;

private:
    std::vector<std::uint8_t> bytes;
};

// The shortest form of a 16-byte UUID (most significant byte first): 2 or 4 bytes inside the
// Bluetooth base UUID, else all 16.
std::vector<std::uint8_t> uuid_shortest_form(const std::uint8_t *uuid);

// What the event loop holds of a net database; loop thread only, except `db` and `outbox`.
struct sdp_connection;

class sdp_inet_net_database final : public epoc::socket::net_database {
public:
    enum query_kind : std::uint32_t {
        query_connect = 1,
        query_service_search = 2,
        query_encoded_request = 4,
        query_retrieve_result = 127,
    };

    sdp_inet_net_database(sdp_inet_protocol *protocol, epoc::internet::inet_bridged_protocol *tcp_protocol);
    // Under the kernel lock. A pending request is not completed.
    ~sdp_inet_net_database() override;

    void query(const epoc::socket::guest_range &query, std::uint32_t size, const epoc::socket::guest_descriptor &result,
        epoc::notify_info request) override;
    void add(const epoc::socket::guest_range &, std::uint32_t, epoc::notify_info request) override;
    void remove(const epoc::socket::guest_range &, std::uint32_t, epoc::notify_info request) override;
    void cancel() override;

    std::uint16_t transaction_id() const { return pdu.transaction_id; }

private:
    friend struct sdp_connection;

    void handle_connect_query(const std::vector<std::uint8_t> &query);
    void handle_service_search_query(const std::vector<std::uint8_t> &query);
    void handle_encoded_query(const std::vector<std::uint8_t> &query);
    void handle_retrieve_result_query();
    void send_pdu_packet(std::vector<std::uint8_t> pdu);

    // Under the kernel lock, from the loop.
    void connect_to_peer(std::uint64_t serial, const epoc::socket::saddress *peer);
    void handle_routed_port(std::uint64_t serial, const epoc::socket::saddress &peer, std::int64_t port);
    void handle_connect_done(std::uint64_t serial, int status);
    void handle_send_done(int status);
    void handle_connection_end(ssize_t code);
    void handle_pdu(const std::uint8_t *pdu, std::size_t size);
    void handle_result_data(const std::uint8_t *data, std::size_t size);
    // Copies the bytes into the result descriptor when its length allows; the code to complete with.
    std::int32_t copy_result(const std::uint8_t *data, std::size_t size);

    void complete(std::int32_t code);
    bool pending() const { return !request.empty(); }

    epoc::internet::inet_bridged_protocol *tcp_protocol;
    sdp_inet_protocol *protocol;
    midman_inet *mm;
    kernel_system *kernel;
    std::unique_ptr<asker_inet> asker;
    epoc::notify_info request;
    epoc::socket::guest_descriptor result_buffer;
    bool has_result_buffer = false;
    bool length_only = false;
    sdp_pdu_builder pdu;
    std::vector<std::uint8_t> stored_result;
    // Counts queries and cancels: a late continuation of an earlier connect finds it moved on.
    std::uint64_t query_serial = 0;
    std::shared_ptr<sdp_connection> connection;
    std::shared_ptr<libuv::task> send_task;
};

}  // namespace ulmaro::epoc::bt
