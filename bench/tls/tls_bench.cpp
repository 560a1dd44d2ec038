// TLS bulk data through the engine and its queues, beside Mbed TLS's own cipher on the same
// bytes with the suite the handshake negotiated, and `openssl speed -evp` of that cipher as an
// independent figure, in one run. The peer is an Mbed TLS server in the same process over
// memory, with a certificate the openssl tool makes in a temporary folder; records are 16 KiB.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <mbedtls/cipher.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <mbedtls/x509_crt.h>

#include "support/tls_test_peer.h"
#include "tls/tls_client.h"

namespace {

using namespace ulmaro;

// Compares the TLS client engine's bulk speed with that of the bare cipher. The first benchmark to
// ask for the shared session builds it, which runs the handshake in memory; the later ones reuse
// that connection and its negotiated suite. The write benchmark discards the client's records, so
// the server cannot follow that direction afterwards. The read benchmark is unaffected because it
// uses the other direction, which has its own keys and record sequence. The two reference
// benchmarks take just the cipher's identity from the session.
constexpr std::size_t record_size = 16384;

// Byte i is i * 31 + 7 cut to eight bits, so the data starts 7, 38, 69 and index 9 gives 286 - 256
// = 30. The pattern repeats after 256 bytes.
std::vector<std::uint8_t> plaintext() {
    std::vector<std::uint8_t> bytes(record_size);
    for (std::size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}

// An Mbed TLS server whose transport is two byte vectors.
struct memory_server {
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config config;
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    // Bytes from the client. They are appended and never erased; in_at marks how far Mbed TLS has
    // read.
    std::vector<std::uint8_t> in;
    std::size_t in_at = 0;
    // Bytes for the client, held until move_to_client or the read benchmark takes them.
    std::vector<std::uint8_t> out;

    // The order matters: each context is initialised before use, the generator is seeded before
    // the handshake draws from it, and the configuration is complete before mbedtls_ssl_setup.
    // Mbed TLS keeps pointers to the configuration, certificate, key and generator, which is why
    // they are members living as long as ssl.
    memory_server(const test::test_pki &pki) {
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&config);
        mbedtls_x509_crt_init(&cert);
        mbedtls_pk_init(&key);
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
        mbedtls_x509_crt_parse_file(&cert, pki.server_cert.c_str());
        mbedtls_pk_parse_keyfile(&key, pki.server_key.c_str(), nullptr);
        mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
            MBEDTLS_SSL_PRESET_DEFAULT);
        mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg);
        mbedtls_ssl_conf_own_cert(&config, &cert, &key);
        mbedtls_ssl_setup(&ssl, &config);
        // The raw this pointer is stored as the transport's context, so the object must stay at
        // one address; session holds it through a unique_ptr.
        mbedtls_ssl_set_bio(&ssl, this, send, receive, nullptr);
    }
    // ssl goes first because it refers to the configuration, and the generator goes before the
    // entropy source it was seeded from.
    ~memory_server() {
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&config);
        mbedtls_x509_crt_free(&cert);
        mbedtls_pk_free(&key);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }

    // Takes the whole buffer each time, so Mbed TLS never sees a short write or has to retry one.
    static int send(void *context, const unsigned char *bytes, std::size_t length) {
        auto *self = static_cast<memory_server *>(context);
        self->out.insert(self->out.end(), bytes, bytes + length);
        return static_cast<int>(length);
    }
    static int receive(void *context, unsigned char *bytes, std::size_t length) {
        auto *self = static_cast<memory_server *>(context);
        // Hands over at most what is left: with 300 bytes queued and 295 consumed, a request for
        // 16 gets 5.
        const std::size_t n = std::min(length, self->in.size() - self->in_at);
        if (n == 0) {
            // Tells Mbed TLS to come back later. Returning 0 here would be taken as the end of the
            // connection.
            return MBEDTLS_ERR_SSL_WANT_READ;
        }
        std::copy_n(self->in.begin() + static_cast<std::ptrdiff_t>(self->in_at), n, bytes);
        self->in_at += n;
        return static_cast<int>(n);
    }
};

// A client engine connected to the memory server.
struct session {
    std::filesystem::path folder;
    test::test_pki pki;
    std::unique_ptr<memory_server> server;
    std::unique_ptr<tls::tls_client> client;
    // Set just when the client's handshake has returned 0. The benchmarks check it before touching
    // client or server, which may still be null.
    bool ready = false;

    session() {
        char name[] = "/tmp/ulmaro-tls-bench-XXXXXX";
        if (!::mkdtemp(name) || !test::test_pki::make(name, "bench-", "localhost", pki)) {
            return;
        }
        // Recorded once the certificates exist; the destructor uses a non-empty folder as its sign
        // that there is something to remove.
        folder = name;
        server = std::make_unique<memory_server>(pki);
        client = tls::tls_client::allocate_context(tls::trust_store{{pki.ca_cert.string()}, {}});
        if (!client->initialise("localhost", "127.0.0.1")) {
            return;
        }
        // Each step lets both sides go as far as their input allows. A server still waiting for
        // bytes returns want-read and is resumed by the next step. The limit ends a handshake that
        // makes no progress.
        for (int step = 0; step < 100; step++) {
            const int result = client->handshake();
            move_to_server();
            mbedtls_ssl_handshake(&server->ssl);
            move_to_client();
            // Tested after the exchange, not straight after the client's call, so that the
            // client's last handshake bytes still reach the server and the server's answer comes
            // back.
            if (result == 0) {
                ready = true;
                return;
            }
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~session() {
        std::error_code ignored;
        if (!folder.empty()) {
            std::filesystem::remove_all(folder, ignored);
        }
    }
    void move_to_server() {
        std::vector<std::uint8_t> bytes(client->pending_output_size());
        client->take_output(bytes.data(), bytes.size());
        server->in.insert(server->in.end(), bytes.begin(), bytes.end());
    }
    // Clearing after the feed makes the next call pass on new bytes only.
    void move_to_client() {
        client->feed_input(server->out.data(), server->out.size());
        server->out.clear();
    }
    // Gives null when Mbed TLS does not know the suite or its cipher; the reference benchmarks
    // then skip.
    const mbedtls_cipher_info_t *cipher() const {
        const mbedtls_ssl_ciphersuite_t *suite = mbedtls_ssl_ciphersuite_from_id(client->cipher_suite());
        return suite ? mbedtls_cipher_info_from_type(static_cast<mbedtls_cipher_type_t>(suite->cipher)) : nullptr;
    }
};

// The static is built on the first call, which the benchmarks make before their timed loops, so
// the handshake is not measured.
session &shared_session() {
    static session s;
    return s;
}

void BM_engine_write(benchmark::State &state) {
    session &s = shared_session();
    if (!s.ready) {
        state.SkipWithError("no TLS session");
        return;
    }
    const std::vector<std::uint8_t> data = plaintext();
    // The extra 1024 bytes leave room for what the record layer adds around the plaintext.
    std::vector<std::uint8_t> wire(record_size + 1024);
    for (auto _ : state) {
        if (s.client->write(data.data(), data.size()) != static_cast<int>(data.size())) {
            state.SkipWithError("write failed");
            break;
        }
        // Draining in every iteration keeps the engine's output queue from growing and makes the
        // copy out of it part of the measured cost.
        benchmark::DoNotOptimize(s.client->take_output(wire.data(), wire.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record_size));
    state.SetLabel(mbedtls_ssl_get_ciphersuite_name(s.client->cipher_suite()));
}
BENCHMARK(BM_engine_write)->Unit(benchmark::kMicrosecond);

// The server encrypts every record before the timing starts; each iteration feeds one record
// and reads it back.
void BM_engine_read(benchmark::State &state) {
    session &s = shared_session();
    if (!s.ready) {
        state.SkipWithError("no TLS session");
        return;
    }
    const std::vector<std::uint8_t> data = plaintext();
    // The count is needed up front because each record can be read just once. The fixed 4096
    // iterations below mean 64 MiB of plaintext, held encrypted in memory.
    const std::int64_t records = state.max_iterations;
    std::vector<std::vector<std::uint8_t>> wire;
    for (std::int64_t i = 0; i < records; i++) {
        mbedtls_ssl_write(&s.server->ssl, data.data(), data.size());
        wire.push_back(std::move(s.server->out));
        // A moved-from vector has an unspecified content, so it is emptied before the next record
        // is written to it.
        s.server->out.clear();
    }
    std::vector<std::uint8_t> received(record_size);
    std::size_t next = 0;
    for (auto _ : state) {
        // Records must be fed in the order they were written: the record sequence number enters
        // the authentication, so a skipped or repeated one would fail.
        const auto &record = wire[next++];
        s.client->feed_input(record.data(), record.size());
        std::size_t got = 0;
        // A read may return less than asked for, so the loop goes on until the whole record's
        // plaintext is out.
        while (got < record_size) {
            const int n = s.client->read(received.data() + got, record_size - got);
            if (n <= 0) {
                state.SkipWithError("read failed");
                return;
            }
            got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(received.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record_size));
}
BENCHMARK(BM_engine_read)->Iterations(4096)->Unit(benchmark::kMicrosecond);

// The reference: the negotiated suite's cipher alone through Mbed TLS, as a record layer uses an
// AEAD cipher (a fresh nonce and a 16-byte tag per record).
void cipher_reference(benchmark::State &state, mbedtls_operation_t operation) {
    session &s = shared_session();
    const mbedtls_cipher_info_t *info = s.ready ? s.cipher() : nullptr;
    if (!info) {
        state.SkipWithError("no AEAD cipher for the negotiated suite");
        return;
    }
    mbedtls_cipher_context_t cipher;
    mbedtls_cipher_init(&cipher);
    mbedtls_cipher_setup(&cipher, info);
    const std::vector<std::uint8_t> key(32, 0x42);
    // The length comes from the cipher: a 128-bit one uses the first 16 of the 32 key bytes, a
    // 256-bit one all of them.
    mbedtls_cipher_setkey(&cipher, key.data(), static_cast<int>(info->key_bitlen), MBEDTLS_ENCRYPT);
    const std::vector<std::uint8_t> data = plaintext();
    std::vector<std::uint8_t> sealed(record_size + 16);
    std::vector<std::uint8_t> opened(record_size + 16);
    std::uint8_t iv[12] = {};
    const std::uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 23, 3, 3, 0x40, 0};
    std::size_t length = 0;
    // Seals one record before the timing so that the decrypt loop has valid input. length becomes
    // 16384 + 16 = 16400, since the tag is appended to the ciphertext.
    mbedtls_cipher_auth_encrypt_ext(&cipher, iv, sizeof(iv), header, sizeof(header), data.data(), data.size(),
        sealed.data(), sealed.size(), &length, 16);
    // The context was keyed for encryption to seal the record above; opening it needs the key set
    // again for the other direction.
    if (operation == MBEDTLS_DECRYPT) {
        mbedtls_cipher_setkey(&cipher, key.data(), static_cast<int>(info->key_bitlen), MBEDTLS_DECRYPT);
    }
    for (auto _ : state) {
        if (operation == MBEDTLS_ENCRYPT) {
            iv[11]++;
            mbedtls_cipher_auth_encrypt_ext(&cipher, iv, sizeof(iv), header, sizeof(header), data.data(), data.size(),
                sealed.data(), sealed.size(), &length, 16);
        } else {
            // The nonce stays as it was for the sealing before the loop, because the tag verifies
            // only with the same nonce and header. The same record is therefore opened every time.
            std::size_t out = 0;
            if (mbedtls_cipher_auth_decrypt_ext(&cipher, iv, sizeof(iv), header, sizeof(header), sealed.data(),
                    length, opened.data(), opened.size(), &out, 16)
                != 0) {
                state.SkipWithError("decrypt failed");
                break;
            }
        }
        benchmark::DoNotOptimize(sealed.data());
        benchmark::DoNotOptimize(opened.data());
    }
    mbedtls_cipher_free(&cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record_size));
    state.SetLabel(info->name);
}

void BM_mbedtls_cipher_encrypt_reference(benchmark::State &state) {
    cipher_reference(state, MBEDTLS_ENCRYPT);
}
BENCHMARK(BM_mbedtls_cipher_encrypt_reference)->Unit(benchmark::kMicrosecond);

void BM_mbedtls_cipher_decrypt_reference(benchmark::State &state) {
    cipher_reference(state, MBEDTLS_DECRYPT);
}
BENCHMARK(BM_mbedtls_cipher_decrypt_reference)->Unit(benchmark::kMicrosecond);

// The independent figure: OpenSSL's own EVP speed for that cipher on 16 KiB blocks, reported as
// a counter (the loop itself only waits for the tool).
void BM_openssl_speed_evp(benchmark::State &state) {
    session &s = shared_session();
    const mbedtls_cipher_info_t *info = s.ready ? s.cipher() : nullptr;
    if (!info) {
        state.SkipWithError("no cipher for the negotiated suite");
        return;
    }
    std::string name = info->name;
    // The tool is given the lower-case form of Mbed TLS's name, such as aes-256-gcm for
    // AES-256-GCM.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    double bytes_per_second = 0;
    for (auto _ : state) {
        const std::string output = test::command_output(
            "openssl speed -evp " + test::shell_quoted(name) + " -bytes 16384 -seconds 2 -mr 2>/dev/null");
        const auto at = output.find("+F:");
        if (at == std::string::npos) {
            state.SkipWithError("openssl speed gave no figure");
            return;
        }
        // The figure is the third field after the marker. In "+F:22:aes-256-gcm:5.1e9" the inner
        // search finds the colon after 22, the outer one the colon after the name, and the number
        // starts one past it.
        const auto value = output.find(':', output.find(':', at + 3) + 1);
        bytes_per_second = std::strtod(output.c_str() + value + 1, nullptr);
    }
    state.counters["MB/s"] = bytes_per_second / 1e6;
    state.SetLabel(name);
}
// One iteration is enough, as the tool does its own repeated measuring for two seconds.
BENCHMARK(BM_openssl_speed_evp)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
