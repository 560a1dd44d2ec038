/*
 * Runs the client side of a TLS connection without touching a socket: the caller moves encrypted
 * bytes in with feed_input and out with take_output, and two bounded queues join these to the
 * library's I/O callbacks. A connection goes through initialise, then handshake repeated until it
 * returns 0, then read and write. Data flows only while the established flag is set, and that
 * happens only after the peer's certificates were checked against the host's trust store. A fatal
 * error or a close clears the flag, and later handshake calls then report not ready or closed.
 */
#include "tls/tls_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <mbedtls/error.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

#include "common/ip_address.h"

namespace ulmaro::tls {

namespace {

// Names the product and TLS; fixed, ten bytes.
constexpr unsigned char drbg_personalisation[] = {'U', 'l', 'm', 'a', 'r', 'o', '-', 'T', 'L', 'S'};
// The array is spelled out character by character, so no terminating zero is counted in the seed
// data.
static_assert(sizeof(drbg_personalisation) == 10);

// The crypto library's one-time set-up, shared by every engine of the process.
int global_init_once() {
    // The result is kept with the flag: a failed set-up is not tried again, and later callers get
    // the same error.
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] { result = static_cast<int>(psa_crypto_init()); });
    return result;
}

// A certificate list that frees itself.
struct crt_list {
    mbedtls_x509_crt crt;
    crt_list() { mbedtls_x509_crt_init(&crt); }
    ~crt_list() { mbedtls_x509_crt_free(&crt); }
    // The structure owns a chain of allocated certificates; a plain copy would free them twice.
    crt_list(const crt_list &) = delete;
    crt_list &operator=(const crt_list &) = delete;
    // A parsed list always has a version; an empty head has 0.
    bool has_any() const { return crt.version != 0; }
};

} // namespace

// Candidate places on common Linux and Android systems. Order matters, as the check stops at the
// first source that yields a certificate, and bundle files go before directories.
trust_store trust_store::system() {
    return trust_store{
        {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem",
            "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"},
        {"/system/etc/security/cacerts", "/apex/com.android.conscrypt/cacerts", "/etc/ssl/certs"},
    };
}

void byte_queue::push(const std::uint8_t *bytes, std::size_t length) {
    // Drops the consumed front once it is at least as long as what is left, so no more bytes are
    // moved than were already read. With 10 bytes stored and 6 consumed, 4 move; with 4 consumed,
    // nothing moves yet.
    if (head != 0 && head >= data.size() - head) {
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    data.insert(data.end(), bytes, bytes + length);
}

std::size_t byte_queue::pop(std::uint8_t *out, std::size_t length) {
    const std::size_t count = std::min(length, size());
    std::memcpy(out, data.data() + head, count);
    head += count;
    if (head == data.size()) {
        data.clear();
        head = 0;
    }
    return count;
}

void byte_queue::clear() {
    data.clear();
    head = 0;
}

std::unique_ptr<tls_client> tls_client::allocate_context(trust_store store) {
    return std::make_unique<tls_client>(std::move(store));
}

void tls_client::destroy_context(std::unique_ptr<tls_client> &engine) {
    engine.reset();
}

tls_client::tls_client(trust_store store)
    : store(std::move(store)) {
    init_engine();
}

tls_client::~tls_client() {
    free_engine();
}

void tls_client::init_engine() {
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&config);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_entropy_init(&entropy);
}

// Also empties both queues and the host name. The structures must go through init_engine again
// before further use.
void tls_client::free_engine() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&config);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    incoming.clear();
    outgoing.clear();
    host_name.clear();
}

// Prepares the engine for one host and succeeds only once per object; after a failure it may be
// called again. The address is only checked for its form, since no connection is opened here.
// Bytes fed in before this call are lost, because the queues are cleared.
bool tls_client::initialise(const std::string &host, const std::string &address) {
    if (initialised) {
        return false;
    }
    // A zero byte inside the name would cut it short when it is passed on as a C string, and a
    // different name would be checked.
    if (host.empty() || host.find('\0') != std::string::npos || !common::is_ip_address(address)) {
        return false;
    }
    // An earlier attempt may have stopped halfway, so its structures are released and set up
    // afresh.
    free_engine();
    init_engine();
    established = false;
    transport_eof = false;
    failed = false;
    closed = false;
    if (global_init_once() != 0) {
        return false;
    }
    host_name = host;

    int ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, drbg_personalisation,
        sizeof(drbg_personalisation));
    if (ret == 0) {
        ret = mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
            MBEDTLS_SSL_PRESET_DEFAULT);
    }
    if (ret == 0) {
        // The handshake goes on past certificate problems; handshake() checks the chain itself
        // before any data flows.
        mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_OPTIONAL);
        // Major 3, minor 3 is the protocol's number for TLS 1.2.
        mbedtls_ssl_conf_min_version(&config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
        mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg);
        ret = mbedtls_ssl_setup(&ssl, &config);
    }
    if (ret == 0) {
        ret = mbedtls_ssl_set_hostname(&ssl, host_name.c_str());
    }
    if (ret != 0) {
        last_error = ret;
        return false;
    }
    // The library keeps this pointer for its callbacks, so the object must not move in memory from
    // here on.
    mbedtls_ssl_set_bio(&ssl, this, bio_send, bio_receive, nullptr);
    initialised = true;
    return true;
}

// Turns a library error into a result code and updates the state. Wanting to read or write changes
// nothing, and the call can be repeated after moving bytes; a close alert ends the connection in
// order; anything else marks the engine failed for good.
int tls_client::map_result(int result) {
    switch (result) {
    case MBEDTLS_ERR_SSL_WANT_READ:
        return tls_want_read;
    case MBEDTLS_ERR_SSL_WANT_WRITE:
        return tls_want_write;
    case MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY:
        established = false;
        closed = true;
        return tls_closed;
    default:
        break;
    }
    last_error = result;
    failed = true;
    established = false;
    if (result == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED || result == MBEDTLS_ERR_SSL_BAD_HS_CERTIFICATE) {
        return tls_verify_failed;
    }
    return tls_failure;
}

int tls_client::handshake() {
    if (!initialised || failed) {
        return tls_not_ready;
    }
    // A closed connection stays closed: the library would report its finished handshake again.
    if (closed) {
        return tls_closed;
    }
    if (established) {
        return 0;
    }
    const int ret = mbedtls_ssl_handshake(&ssl);
    if (ret < 0) {
        return map_result(ret);
    }
    if (ret > 0) {
        return ret;
    }

    std::vector<std::vector<std::uint8_t>> chain;
    // Copies the raw encodings out of the library's own list, so that the check parses them anew.
    for (const mbedtls_x509_crt *crt = mbedtls_ssl_get_peer_cert(&ssl); crt && crt->raw.p; crt = crt->next) {
        chain.emplace_back(crt->raw.p, crt->raw.p + crt->raw.len);
    }
    if ((mbedtls_ssl_get_verify_result(&ssl) & MBEDTLS_X509_BADCERT_CN_MISMATCH) != 0
        || !verify_chain_with_system_store(chain)) {
        last_error = MBEDTLS_ERR_X509_CERT_VERIFY_FAILED;
        failed = true;
        established = false;
        return tls_verify_failed;
    }
    established = true;
    return 0;
}

// Needs every peer certificate to parse and one source of authorities to load. An empty chain is
// refused.
bool tls_client::verify_chain_with_system_store(const std::vector<std::vector<std::uint8_t>> &chain) const {
    if (chain.empty()) {
        return false;
    }
    crt_list peer;
    for (const auto &der : chain) {
        if (mbedtls_x509_crt_parse_der(&peer.crt, der.data(), der.size()) != 0) {
            return false;
        }
    }

    crt_list authorities;
    bool loaded = false;
    const auto try_source = [&](const std::string &source, bool directory) {
        // Starts each source with an empty list, so that nothing left from a failed one is mixed
        // into the next.
        mbedtls_x509_crt_free(&authorities.crt);
        mbedtls_x509_crt_init(&authorities.crt);
        const int ret = directory ? mbedtls_x509_crt_parse_path(&authorities.crt, source.c_str())
                                  : mbedtls_x509_crt_parse_file(&authorities.crt, source.c_str());
        // A positive result counts the certificates that could not be parsed. A source with 2 bad
        // entries among 100 is still used.
        return ret >= 0 && authorities.has_any();
    };
    for (const auto &file : store.bundle_files) {
        if ((loaded = try_source(file, false))) {
            break;
        }
    }
    for (std::size_t i = 0; !loaded && i < store.directories.size(); i++) {
        loaded = try_source(store.directories[i], true);
    }
    if (!loaded) {
        return false;
    }

    std::uint32_t flags = 0;
    return mbedtls_x509_crt_verify(&peer.crt, &authorities.crt, nullptr, host_name.empty() ? nullptr : host_name.c_str(),
               &flags, nullptr, nullptr)
        == 0;
}

int tls_client::read(std::uint8_t *buffer, std::size_t length) {
    if (!established || (!buffer && length != 0)) {
        return tls_not_ready;
    }
    // Must return before the library call, whose 0 is taken below as the end of the connection.
    if (length == 0) {
        return 0;
    }
    const int ret = mbedtls_ssl_read(&ssl, buffer, length);
    if (ret > 0) {
        return ret;
    }
    // The library reports the end of the transport as 0; the connection then counts as closed, not
    // failed.
    if (ret == 0) {
        established = false;
        closed = true;
        return tls_closed;
    }
    return map_result(ret);
}

// May take fewer bytes than offered, and the caller sends the rest. After a want-write result,
// drain the output and repeat the call with the same data.
int tls_client::write(const std::uint8_t *buffer, std::size_t length) {
    if (!established || (!buffer && length != 0)) {
        return tls_not_ready;
    }
    const int ret = mbedtls_ssl_write(&ssl, buffer, length);
    return ret >= 0 ? ret : map_result(ret);
}

int tls_client::close_notify() {
    if (!established) {
        return tls_not_ready;
    }
    const int ret = mbedtls_ssl_close_notify(&ssl);
    // This ends reading as well, since read needs the established flag. The alert itself still
    // waits in the output queue for take_output.
    if (ret == 0) {
        established = false;
        closed = true;
        return 0;
    }
    return map_result(ret);
}

bool tls_client::feed_input(const std::uint8_t *buffer, std::size_t length) {
    // Input is taken whole or not at all: with 10 bytes of room, 11 are refused. The queue never
    // exceeds its limit, so the subtraction can't wrap.
    if ((!buffer && length != 0) || transport_eof || queue_limit - incoming.size() < length) {
        return false;
    }
    if (length != 0) {
        incoming.push(buffer, length);
    }
    return true;
}

// Works in every state, so that an alert queued by a failure or a close can still be sent.
std::size_t tls_client::take_output(std::uint8_t *buffer, std::size_t capacity) {
    if (!buffer) {
        return 0;
    }
    return outgoing.pop(buffer, capacity);
}

int tls_client::bio_send(void *context, const unsigned char *bytes, std::size_t length) {
    auto *self = static_cast<tls_client *>(context);
    // Nothing is queued when the whole piece doesn't fit; the library keeps it and offers it
    // again.
    if (queue_limit - self->outgoing.size() < length) {
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    }
    self->outgoing.push(bytes, length);
    return static_cast<int>(length);
}

int tls_client::bio_receive(void *context, unsigned char *bytes, std::size_t length) {
    auto *self = static_cast<tls_client *>(context);
    // Queued bytes are handed over before the end of the transport is reported.
    if (self->incoming.empty()) {
        return self->transport_eof ? 0 : MBEDTLS_ERR_SSL_WANT_READ;
    }
    return static_cast<int>(self->incoming.pop(bytes, length));
}

std::string tls_client::version_name() const {
    if (!established) {
        return {};
    }
    const std::string name = mbedtls_ssl_get_version(&ssl);
    return name == "TLSv1.2" || name == "TLSv1.3" ? name : "unknown";
}

int tls_client::cipher_suite() const {
    if (!established) {
        return 0;
    }
    // The library gives the suite's name, from which the number is looked up; 0 stands for none.
    const char *name = mbedtls_ssl_get_ciphersuite(&ssl);
    return name ? mbedtls_ssl_get_ciphersuite_id(name) : 0;
}

std::vector<std::uint8_t> tls_client::peer_certificate() const {
    if (!established) {
        return {};
    }
    const mbedtls_x509_crt *crt = mbedtls_ssl_get_peer_cert(&ssl);
    if (!crt || !crt->raw.p) {
        return {};
    }
    return std::vector<std::uint8_t>(crt->raw.p, crt->raw.p + crt->raw.len);
}

// Want results and orderly closes don't set last_error, so the text can describe an earlier
// failure.
std::string tls_client::last_error_string() const {
    char text[256] = {};
    mbedtls_strerror(last_error, text, sizeof(text));
    return text;
}

} // namespace ulmaro::tls
