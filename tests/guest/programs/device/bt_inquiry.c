/* A Bluetooth device inquiry over the network, then RFCOMM with the device found (the instance
 * tests/services/bluetooth/inquiry_pair.py runs beside this one, the run's only friend): opens
 * the host resolver of the link manager (family 0x101, protocol 0x99) through the socket server
 * and asks for the devices in range. The first answer names the friend: its name, device
 * address and device class are printed; the next request ends the inquiry with -25 (two
 * emulated seconds later) and one more finds no inquiry running (-18). Then it listens on
 * RFCOMM channel 5, accepts the friend's connection, sends a greeting, receives it back and
 * prints what crossed and both ends' names. The request numbers are those of the 9.4 layout. */
#include "bt_inquiry_common.h"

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

    listen_and_greet(session);
    return 0;
}
