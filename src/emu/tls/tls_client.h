#pragma once

// A client-side TLS engine for one guest secure connection. It never touches the network:
// the caller moves ciphertext between its own socket and the engine's two in-memory queues
// (feed_input / take_output) and exchanges plaintext through read and write. Every server is
// authenticated: once the handshake completes, the server's chain is checked against the
// trust store and the host name before any data flows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>

namespace ulmaro::tls {

// Result codes of the engine. Operations return a non-negative count or one of these.
constexpr int tls_want_read = -30000;
constexpr int tls_want_write = -30001;
constexpr int tls_closed = -30002;
constexpr int tls_verify_failed = -30003;
constexpr int tls_not_ready = -30004;
constexpr int tls_failure = -30005;

// Each queue holds at most this many pending bytes, so a guest that stops draining output or
// keeps feeding input is held back and memory stays bounded.
constexpr std::size_t queue_limit = 1048576;

// Where the trusted authorities come from: bundle files first, then directories; the first
// source that loads without a hard error and yields at least one certificate is used.
struct trust_store {
    std::vector<std::string> bundle_files;
    std::vector<std::string> directories;

    // The host system's store, in the order the usual platforms keep it.
    static trust_store system();
};

// A byte queue that appends at the back and consumes from the front without moving the rest
// on every read: the consumed prefix is dropped only when it outweighs what is left.
class byte_queue {
public:
    std::size_t size() const { return data.size() - head; }
    bool empty() const { return size() == 0; }
    void push(const std::uint8_t *bytes, std::size_t length);
    // Moves up to `length` bytes from the front into `out`; returns how many.
    std::size_t pop(std::uint8_t *out, std::size_t length);
    void clear();

private:
    std::vector<std::uint8_t> data;
    std::size_t head = 0;
};

class tls_client {
public:
    // An empty engine: every Mbed TLS part in its empty state, queues empty, flags clear.
    static std::unique_ptr<tls_client> allocate_context(trust_store store = trust_store::system());
    // Releases the engine and everything it holds.
    static void destroy_context(std::unique_ptr<tls_client> &engine);

    explicit tls_client(trust_store store);
    ~tls_client();
    tls_client(const tls_client &) = delete;
    tls_client &operator=(const tls_client &) = delete;

    // Prepares a handshake with the server `host` (name indication and the certificate's name
    // check) that the guest reaches at the numeric address `address`. False on bad arguments,
    // a second call, or an Mbed TLS failure (kept in last_error).
    bool initialise(const std::string &host, const std::string &address);

    // 0 once established; a result code, or a positive Mbed TLS value, otherwise.
    int handshake();
    int read(std::uint8_t *buffer, std::size_t length);
    int write(const std::uint8_t *buffer, std::size_t length);
    int close_notify();

    bool feed_input(const std::uint8_t *buffer, std::size_t length);
    std::size_t take_output(std::uint8_t *buffer, std::size_t capacity);
    std::size_t pending_output_size() const { return outgoing.size(); }
    void set_transport_eof() { transport_eof = true; }

    // Valid while established; empty or zero otherwise.
    std::string version_name() const;
    int cipher_suite() const;
    std::vector<std::uint8_t> peer_certificate() const;
    // Mbed TLS's text for last_error, at most 255 characters.
    std::string last_error_string() const;

    bool is_initialised() const { return initialised; }
    bool is_established() const { return established; }
    bool has_failed() const { return failed; }
    int get_last_error() const { return last_error; }

private:
    static int bio_send(void *context, const unsigned char *bytes, std::size_t length);
    static int bio_receive(void *context, unsigned char *bytes, std::size_t length);

    void init_engine();
    void free_engine();
    int map_result(int result);
    bool verify_chain_with_system_store(const std::vector<std::vector<std::uint8_t>> &chain) const;

    mbedtls_ssl_context ssl;
    mbedtls_ssl_config config;
    std::string host_name;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_context entropy;
    byte_queue incoming;
    byte_queue outgoing;
    bool initialised = false;
    bool established = false;
    bool transport_eof = false;
    bool failed = false;
    // Set by a close from either side; a closed engine takes no new handshake.
    bool closed = false;
    int last_error = 0;
    trust_store store;
};

} // namespace ulmaro::tls
