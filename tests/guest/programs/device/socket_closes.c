/* How guest connections close to a slow reader and at the program's end, by the 9.4 numbering,
 * against the loopback peer of tests/guest/inet_peer.py:
 * - 24 KiB in sends of 4 KiB, each completed, then a close, to a peer that reads 1 KiB a second
 *   through an 8 KiB receive buffer (its host shows that it reads only every 12 s or so): every
 *   byte arrives, then the end of the stream, as the peer tells on a second connection;
 * - 4 MiB in sends of 64 KiB, each completed, then a close and at once the program's end, to a
 *   peer that reads as fast as it can: every byte arrives, then the end of the stream, as the
 *   peer tells once the program has ended. */
#include "inet_common.h"

#define SLOW_TOTAL (24u << 10)
#define SLOW_PIECE (4u << 10)
#define EXIT_TOTAL (4u << 20)
#define EXIT_PIECE (64u << 10)

static uint32_t session;

/* Sends the first `total` bytes in sends of `piece`, each waited for: how many failed. */
static int32_t send_all(uint32_t conn, const uint8_t *bytes, uint32_t total, uint32_t piece) {
    int32_t failed = 0;
    for (uint32_t at = 0; at < total; at += piece) {
        const epoc_ptrc8 part = {piece | (1u << 28), (const char *)bytes + at};
        failed += inet_request(session, SO_SEND, 0, 0, (uint32_t)&part, conn,
                      EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)) != 0;
    }
    return failed;
}

int main(void) {
    session = inet_session();
    uint8_t *bytes = inet_pattern_chunk(EXIT_TOTAL);
    const uint32_t listener = inet_open_socket(session, 1, 6);
    const uint32_t port = inet_bound_port(session, listener);
    epoc_print_int("listen", inet_request(session, SO_LISTEN, 4, 0, 0, listener, 0));

    epoc_print_int("slow reader port", (int32_t)port);
    uint32_t conn = inet_accept(session, listener);
    epoc_print_int("sends that failed", send_all(conn, bytes, SLOW_TOTAL, SLOW_PIECE));
    epoc_print_int("close", inet_request(session, SO_CLOSE, 0, 0, 0, conn, 0));
    inet_print_report(session, listener);

    epoc_print_int("exit reader port", (int32_t)port);
    conn = inet_accept(session, listener);
    epoc_print_int("sends that failed", send_all(conn, bytes, EXIT_TOTAL, EXIT_PIECE));
    epoc_print_int("close", inet_request(session, SO_CLOSE, 0, 0, 0, conn, 0));
    return 0;
}
