/* Sends what its peer asks for, for the socket throughput benchmark (bench/system): listens on
 * 127.0.0.1, prints its port, accepts one connection, reads the request (the size of each send
 * and the bytes in all, two 32-bit words), sends that many bytes in sends of that size (byte i
 * of each is i * 13 modulo 256), and closes once the reader has ended the stream. */
#include "inet_common.h"

#define MAX_SEND (4u << 20)

static uint32_t session;

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

int main(void) {
    session = inet_session();
    word_buf handle = {3u << 28, 4, 0};
    request(SO_OPEN_SOCKET, FAMILY_INET, 1, 6, (uint32_t)&handle, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    const uint32_t listener = handle.value;
    address_buf at = {(3u << 28) | 32, 32, FAMILY_INET, 0, 0x7F000001u, {0}};
    request(SO_BIND, (uint32_t)&at, 0, 0, listener, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0));
    at.header = 3u << 28;
    request(SO_LOCAL_NAME, (uint32_t)&at, 0, 0, listener, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
    request(SO_LISTEN, 1, 0, 0, listener, 0);

    const epoc_chunk_create local = {0, 0, 0, MAX_SEND, MAX_SEND, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    uint8_t *bytes = (uint8_t *)epoc_chunk_base((uint32_t)epoc_chunk_new(epoc_owner_process, &none, &local));
    epoc_print_int("port", (int32_t)at.port);

    word_buf blank = {3u << 28, 4, 0};
    request(SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&blank, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    if (request(SO_ACCEPT, 0, blank.value, 0, listener, 0) != 0) {
        return 1;
    }
    const uint32_t conn = blank.value;
    struct {
        uint32_t header;
        uint32_t max_length;
        uint32_t words[2];
    } asked = {3u << 28, 8, {0, 0}};
    if (request(SO_RECEIVE, 0, 0, (uint32_t)&asked, conn, EPOC_IPC_FLAGS(0, 0, epoc_arg_des8, 0)) != 0) {
        return 2;
    }
    const uint32_t size = asked.words[0];
    const uint32_t total = asked.words[1];
    if (size == 0 || size > MAX_SEND || total % size != 0) {
        return 3;
    }
    for (uint32_t i = 0; i < size; i++) {
        bytes[i] = (uint8_t)(i * 13);
    }
    const epoc_ptrc8 data = {size | (1u << 28), (const char *)bytes};
    for (uint32_t sent = 0; sent < total; sent += size) {
        if (request(SO_SEND, 0, 0, (uint32_t)&data, conn, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)) != 0) {
            return 4;
        }
    }
    /* The reader ends the stream once it has every byte; only then does this end close, so
     * that a host which drops what a close leaves unsent is timed on the same bytes. */
    request(SO_RECEIVE, 0, 0, (uint32_t)&asked, conn, EPOC_IPC_FLAGS(0, 0, epoc_arg_des8, 0));
    request(SO_CLOSE, 0, 0, 0, conn, 0);
    request(SO_CLOSE, 0, 0, 0, listener, 0);
    return 0;
}
