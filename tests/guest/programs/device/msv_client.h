/* What the messaging server's device programs share: a request of up to three arguments to a
 * session, and a little-endian word put into a buffer. */
#ifndef MSV_CLIENT_H
#define MSV_CLIENT_H

#include "session_client.h"

static inline void put_word(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        at[i] = (uint8_t)(value >> (8 * i));
    }
}

static inline int32_t request(uint32_t session, int32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
    uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, 0}, flags};
    return epoc_session_request(session, function, &args);
}

#endif
