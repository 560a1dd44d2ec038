/* A client of the SDP net database with Bluetooth over the network: opens the net database of
 * the SDP protocol through the socket server, connects it to the peer with the virtual address
 * 0a:0b:0c:0d:0e:0f (the only friend of the run), searches for the service class 0x0100 asking
 * for the result's length first, retrieves the result into a buffer of that length and prints
 * the peer's bytes, then retrieves it again into a descriptor the message types as modifiable,
 * and into a constant pointer, which is refused. The request numbers are those of the 9.4
 * layout. */
#include "epoc.h"

#define SO_OPEN_NET_DATABASE 55
#define ND_QUERY 56
#define ND_CLOSE 60

#define FAMILY_BLUETOOTH 0x101
#define PROTOCOL_SDP 1

/* A 4-byte package (type 3). */
typedef struct word_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t value;
} word_buf;

/* The result descriptor's address goes in argument 2, typed as a descriptor when result_type
 * is not epoc_arg_int. */
static int32_t query_typed(uint32_t session, uint32_t database, const uint8_t *bytes, uint32_t size, void *result,
    uint32_t result_type) {
    const epoc_ptrc8 record = {size | (1u << 28), (const char *)bytes};
    const epoc_ipc_args args = {{(uint32_t)&record, 0, (uint32_t)result, database},
        EPOC_IPC_FLAGS(epoc_arg_desc8, 0, result_type, 0)};
    return epoc_session_request(session, ND_QUERY, &args);
}

static int32_t query(uint32_t session, uint32_t database, const uint8_t *bytes, uint32_t size, void *result) {
    return query_typed(session, database, bytes, size, result, epoc_arg_int);
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&name, 8, 0);
    epoc_print_int("session made", made > 0);
    const uint32_t session = (uint32_t)made;
    const epoc_ipc_args connect = {{0x00000001u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(session, EPOC_CONNECT, &connect));

    word_buf handle = {3u << 28, 4, 0};
    const epoc_ipc_args open = {{FAMILY_BLUETOOTH, PROTOCOL_SDP, 0, (uint32_t)&handle},
        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int("open net database", epoc_session_request(session, SO_OPEN_NET_DATABASE, &open));
    const uint32_t database = handle.value;

    epoc_buf8 result;
    epoc_buf8_init(&result);

    uint8_t connect_query[12] = {1, 0, 0, 0, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0, 0};
    epoc_print_int("connect query", query(session, database, connect_query, sizeof(connect_query), &result));

    /* Service search, length only: the UUID 0x0100 in the Bluetooth base, at most 5 records,
     * no continuation state. */
    static const uint8_t uuid[16] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80,
        0x5f, 0x9b, 0x34, 0xfb};
    uint8_t search[44] = {0x82, 0, 0, 0, 5, 0};
    for (int i = 0; i < 16; i++) {
        search[8 + i] = uuid[i];
    }
    word_buf length = {4u | (3u << 28), 4, 0};
    epoc_print_int("search for the length", query(session, database, search, sizeof(search), &length));
    epoc_print_int("  length", (int32_t)length.value);

    const uint8_t retrieve[4] = {127, 0, 0, 0};
    result.header = (length.value & 0xFFFFFF) | (3u << 28);
    epoc_print_int("retrieve", query(session, database, retrieve, sizeof(retrieve), &result));
    epoc_print_bytes("  result", result.data, epoc_des_length(result.header));

    /* The same result again into a modifiable descriptor typed as one, and into a constant
     * pointer over writable bytes, which is refused and keeps its bytes. */
    epoc_buf8 typed;
    epoc_buf8_init(&typed);
    typed.header = (length.value & 0xFFFFFF) | (3u << 28);
    epoc_print_int("retrieve into a typed descriptor", query_typed(session, database, retrieve, sizeof(retrieve),
                                                             &typed, epoc_arg_des8));
    epoc_print_bytes("  result", typed.data, epoc_des_length(typed.header));
    char kept[16] = "unchanged bytes";
    epoc_ptrc8 constant = {(length.value & 0xFFFFFF) | (1u << 28), kept};
    epoc_print_int("retrieve into a constant pointer", query_typed(session, database, retrieve, sizeof(retrieve),
                                                             &constant, epoc_arg_desc8));
    epoc_print(kept);

    const epoc_ipc_args close = {{0, 0, 0, database}, 0};
    epoc_print_int("close", epoc_session_request(session, ND_CLOSE, &close));
    return 0;
}
