/* A Bluetooth device inquiry over the network, then RFCOMM with the device found (the instance
 * tests/services/bluetooth/inquiry_pair.py runs beside this one, the run's only friend): opens
 * the host resolver of the link manager (family 0x101, protocol 0x99) through the socket server
 * and asks for the devices in range. The first answer names the friend: its name, device
 * address and device class are printed; the next request ends the inquiry with -25 (two
 * emulated seconds later) and one more finds no inquiry running (-18). Then it listens on
 * RFCOMM channel 5, accepts the friend's connection, sends a greeting, receives it back and
 * prints what crossed and both ends' names. The request numbers are those of the 9.4 layout. */
#include "bt_inquiry_common.h"

static const char greeting[] = "ping from A";

int main(void) {
    const uint32_t session = socket_session();
    const uint32_t resolver = open_resolver(session);
    static name_record_package record;
    epoc_print_int("get by address", inquire(session, resolver, &record));
    print_record(&record);

    blank_record(&record);
    const uint32_t before = epoc_ntick_count();
    epoc_print_int("next", next_device(session, resolver, &record));
    epoc_print_int("  two seconds passed", epoc_ntick_count() - before >= 2000);
    epoc_print_int("next", next_device(session, resolver, &record));
    epoc_print_int("close resolver", request(session, HR_CLOSE, 0, 0, 0, resolver, 0));

    const uint32_t listener = open_rfcomm(session);
    bt_address_buf at;
    bt_address(&at, RFCOMM_CHANNEL, 0);
    epoc_print_int("bind", request(session, SO_BIND, (uint32_t)&at, 0, 0, listener,
                               EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)));
    epoc_print_int("listen", request(session, SO_LISTEN, 1, 0, 0, listener, 0));
    word_buf blank = {3u << 28, 4, 0};
    epoc_print_int("open blank", request(session, SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&blank,
                                     EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    epoc_print_int("accept", request(session, SO_ACCEPT, 0, blank.value, 0, listener, 0));
    const uint32_t conn = blank.value;
    print_name(session, conn, 0);
    print_name(session, conn, 1);

    data_buf out = {(3u << 28) | (sizeof(greeting) - 1), 64, {0}};
    for (uint32_t i = 0; i < sizeof(greeting) - 1; i++) {
        out.data[i] = greeting[i];
    }
    epoc_print_int("send", send_text(session, conn, &out));
    print_text("  sent", &out);
    data_buf in;
    epoc_print_int("receive", receive_text(session, conn, &in, sizeof(greeting) - 1));
    print_text("  received", &in);
    epoc_print_int("close connection", request(session, SO_CLOSE, 0, 0, 0, conn, 0));
    epoc_print_int("close listener", request(session, SO_CLOSE, 0, 0, 0, listener, 0));
    return 0;
}
