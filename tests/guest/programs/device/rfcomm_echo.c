/* The connecting side of an RFCOMM connection between two instances with Bluetooth over the
 * network (tests/guest/rfcomm_pair.py runs both): asks the notifier server for a device, as a
 * game looking for its netplay peer does (the run's only friend, the listening instance),
 * connects to its RFCOMM channel 5 (again until the peer listens), receives the greeting, echoes
 * it and prints what crossed and both ends' names. */
#include "rfcomm_common.h"

#define SELECTION_UID 0x100069D1u
#define RECORD_SIZE 544u

typedef struct ptr8 {
    uint32_t header;
    uint32_t max_length;
    void *data;
} ptr8;

static uint8_t record[RECORD_SIZE];

int main(void) {
    const epoc_ptrc8 notifier = epoc_ptrc8_of("!Notifier");
    const int32_t chooser = epoc_session_create(&notifier, 4, 0);
    const epoc_ipc_args connecting = {{0x00000001, 0, 0, 0}, 0};
    epoc_session_request((uint32_t)chooser, EPOC_CONNECT, &connecting);
    uint32_t choice[2] = {0, 0};
    ptr8 in_record = {(2u << 28) | 8u, 8u, choice};
    ptr8 out_record = {(2u << 28), RECORD_SIZE, record};
    const epoc_ipc_args start = {{SELECTION_UID, (uint32_t)&in_record, (uint32_t)&out_record, 0},
        EPOC_IPC_FLAGS(0, epoc_arg_des8, epoc_arg_des8, 0)};
    epoc_print_int("select device", epoc_session_request((uint32_t)chooser, 2, &start));
    epoc_print_bytes("  device", record, 6);

    const uint32_t session = socket_session();
    /* The listening instance may not listen yet: a refused connect is tried again. */
    bt_address_buf peer;
    bt_address(&peer, RFCOMM_CHANNEL, record);
    int32_t opened = 0;
    int32_t connected = -1;
    uint32_t sock = 0;
    for (int attempt = 0; attempt < 200 && connected != 0; attempt++) {
        if (attempt > 0) {
            request(session, SO_CLOSE, 0, 0, 0, sock, 0);
            epoc_wait_ms(100);
        }
        sock = open_rfcomm_quietly(session, &opened);
        connected = request(session, SO_CONNECT, (uint32_t)&peer, 0, 0, sock, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0));
    }
    epoc_print_int("open rfcomm", opened);
    epoc_print_int("connect", connected);
    echo_once(session, sock, 11);
    return 0;
}
