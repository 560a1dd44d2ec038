#pragma once

// Guest TLS sessions (0xc0-0xc2). The guest does its own socket input and output; the host only
// runs the protocol: a session is opened for a host name and the peer's address, and one
// exchange call moves bytes both ways (ciphertext the socket received goes in, ciphertext to
// send comes out, plaintext is read and written, the handshake is driven step by step). Each
// session owns a TLS client engine and belongs to the guest process that opened it.
//
// The calls take the guest addresses of their 8-bit descriptors: the record is resolved here,
// then the whole extent of its data (the length of an input, the capacity of an output) is
// resolved through the process's memory before any byte moves, so that inline data running
// into an unmapped page is refused rather than read past.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "kernel/ptr.h"
#include "tls/tls_client.h"
#include "utils/des.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

inline constexpr int tls_error_no_memory = -4;
inline constexpr int tls_error_not_supported = -5;
inline constexpr int tls_error_argument = -6;
inline constexpr int tls_error_bad_handle = -8;
inline constexpr int tls_error_overflow = -9;
inline constexpr int tls_error_not_ready = -18;

// Bytes one exchange moves at most through a descriptor, either way.
inline constexpr std::uint32_t tls_max_transfer = 0x10000;
// Host names of 1 to 253 bytes; peer addresses of 1 to 64.
inline constexpr std::uint32_t tls_max_host_name = 253;
inline constexpr std::uint32_t tls_max_address = 64;

// The second argument of 0xc2.
enum class tls_op : std::uint32_t {
    handshake = 0,
    feed_input = 1,
    take_output = 2,
    read = 3,
    write = 4,
    version = 5,
    cipher_suite = 6,
    peer_certificate = 7,
    close_notify = 8,
    transport_eof = 9,
};

// The open sessions of one dispatcher. Runs on the emulator thread under the kernel lock, so it
// takes no lock of its own.
class tls_session_table {
public:
    static constexpr std::size_t max_sessions = 256;
    static constexpr std::size_t max_sessions_per_process = 64;

    tls_session_table() = default;
    ~tls_session_table();
    tls_session_table(const tls_session_table &) = delete;
    tls_session_table &operator=(const tls_session_table &) = delete;

    // A new session's id (1 or more; ids are never reused), or -4 when the table, the process's
    // share of it or the id space is spent, or -18 (logged) when the engine refuses the name or
    // the address.
    int open(std::uint64_t owner, const std::string &host, const std::string &address);
    // The engine of the session when `owner` opened it; null otherwise.
    tls::tls_client *find(std::uint64_t owner, std::uint32_t id) const;
    // Removes the session and frees its engine; false when `owner` holds no session of that id.
    bool close(std::uint64_t owner, std::uint32_t id);
    // Every session of the process goes.
    void close_all_of_process(std::uint64_t owner);

    std::size_t size() const { return sessions.size(); }
    std::uint32_t get_next_id() const { return next_id; }
    // The authorities that sessions opened from now on trust; the host system's by default.
    void set_trust_store(tls::trust_store store) { trust = std::move(store); }

private:
    struct session {
        std::uint64_t owner = 0;
        std::unique_ptr<tls::tls_client> engine;
    };

    std::uint32_t next_id = 1;
    std::unordered_map<std::uint32_t, session> sessions;
    tls::trust_store trust = tls::trust_store::system();
};

// 0xc0: a session for the host name (after the configuration's hosts table) at the peer address.
int tls_open(system *sys, std::uint32_t number, ptr<epoc::desc<char>> host, ptr<epoc::desc<char>> address);
// 0xc1: 0, or -8 for an id the calling process does not hold.
int tls_close(system *sys, std::uint32_t number, std::uint32_t id);
// 0xc2: one exchange operation on the session; descriptor addresses may be 0 (none).
int tls_exchange(system *sys, std::uint32_t number, std::uint32_t id, std::uint32_t op,
    ptr<epoc::desc<char>> input, ptr<epoc::des<char>> output);

}  // namespace ulmaro::dispatch
