/* What the device programs share as clients of the system's servers: a modifiable 8-bit
 * descriptor over a buffer of theirs, little-endian words out of a reply, and a session to a
 * named server, connected with client version 1 the way each kernel passes it. */
#ifndef SESSION_CLIENT_H
#define SESSION_CLIENT_H

#include "epoc.h"

typedef struct ptr8 {
    uint32_t header;
    uint32_t max_length;
    void *data;
} ptr8;

static inline ptr8 ptr8_over(void *data, uint32_t length, uint32_t max_length) {
    ptr8 d = {(2u << 28) | length, max_length, data};
    return d;
}

static inline uint32_t read_word(const uint8_t *bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

/* A file of the file server opened (request 30) or made (31) by the 16-bit descriptor of its
 * path, and closed again (28): 0, or the error of the open. */
static inline int32_t fs_open_and_close(uint32_t fs, int32_t request, const void *path, uint32_t mode) {
    uint32_t handle = 0;
    ptr8 out = ptr8_over(&handle, 0, 4);
    const epoc_ipc_args args = {{(uint32_t)path, mode, 0, (uint32_t)&out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_des8)};
    const int32_t result = epoc_session_request(fs, request, &args);
    if (result == 0) {
        const epoc_ipc_args close_args = {{0, 0, 0, handle}, 0};
        epoc_session_request(fs, 28, &close_args);
    }
    return result;
}

/* Prints the server's name, whether the session was made and the connect's answer; 0 when
 * no session could be made. */
static inline uint32_t open_session(const char *server) {
#if EPOC_EKA1
    const int32_t session = epoc_session_create_eka1(server, 4);
#else
    const epoc_ptrc8 name = epoc_ptrc8_of(server);
    const int32_t session = epoc_session_create(&name, 4, 0);
#endif
    epoc_print(server);
    epoc_print_int("  session made", session > 0);
    if (session <= 0) {
        return 0;
    }
    /* The client version: argument 0 on EKA2, a 4-byte record in argument 1 on EKA1. */
    static const uint8_t version[4] = {1, 0, 0, 0};
    const struct {
        uint32_t header;
        const uint8_t *data;
    } version_des = {(1u << 28) | 4, version};
    const epoc_ipc_args connecting = {{EPOC_EKA1 ? 0 : 1, EPOC_EKA1 ? (uint32_t)&version_des : 0, 0, 0}, 0};
    epoc_print_int("  connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connecting));
    return (uint32_t)session;
}

#endif
