/* The device that bt_inquiry.c finds (tests/services/bluetooth/inquiry_pair.py runs both):
 * names itself "Phone B" through the host resolver of the link manager (the name the middle
 * man gives to peers that ask), then inquires in its turn until it finds its friend, the
 * inquiring instance, connects to that device's RFCOMM channel 5 once it listens, receives the
 * greeting, echoes it and prints what crossed and both ends' names. Attempts that come too
 * early (the friend not up, or not listening yet) are repeated without being printed. */
#include "bt_inquiry_common.h"

int main(void) {
    /* The connect attempts open their sockets without printing. */
    (void)open_rfcomm;
    const uint32_t session = socket_session();
    const uint32_t resolver = open_resolver(session);
    const epoc_bufc16 name = epoc_bufc16_of("Phone B");
    epoc_print_int("set host name", request(session, HR_SET_HOST_NAME, (uint32_t)&name, 0, 0, resolver,
                                        EPOC_IPC_FLAGS(epoc_arg_desc16, 0, 0, 0)));
    epoc_buf16 got;
    epoc_buf16_init(&got, 32);
    epoc_print_int("get host name", request(session, HR_GET_HOST_NAME, (uint32_t)&got, 0, 0, resolver,
                                        EPOC_IPC_FLAGS(epoc_arg_des16, 0, 0, 0)));
    epoc_print_wide("  name", got.data, epoc_des_length(got.header));
    epoc_print("waiting");

    static name_record_package record;
    int32_t found = -1;
    for (int attempt = 0; attempt < 20 && found != 0; attempt++) {
        found = inquire(session, resolver, &record);
    }
    epoc_print_int("get by address", found);
    print_record(&record);
    epoc_print_int("close resolver", request(session, HR_CLOSE, 0, 0, 0, resolver, 0));

    uint8_t device[6];
    for (int i = 0; i < 6; i++) {
        device[i] = record.address[8 + i];
    }
    bt_address_buf peer;
    bt_address(&peer, RFCOMM_CHANNEL, device);
    uint32_t sock = 0;
    int32_t connected = -1;
    for (int attempt = 0; attempt < 200 && connected != 0; attempt++) {
        if (attempt > 0) {
            request(session, SO_CLOSE, 0, 0, 0, sock, 0);
            epoc_wait_ms(100);
        }
        word_buf handle = {3u << 28, 4, 0};
        request(session, SO_OPEN_SOCKET, FAMILY_BLUETOOTH, 1, PROTOCOL_RFCOMM, (uint32_t)&handle,
            EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
        sock = handle.value;
        connected = request(session, SO_CONNECT, (uint32_t)&peer, 0, 0, sock, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0));
    }
    epoc_print_int("connect", connected);
    echo_once(session, sock, 11);
    return 0;
}
