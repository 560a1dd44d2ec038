/* A Bluetooth device inquiry on a LAN flooded with announcements of devices that do not exist
 * (tests/services/bluetooth/mdns_discovery_test.cpp runs it beside the flood): every device
 * found is printed, and the inquiry ends with -25 well within 30 emulated seconds, however many
 * silent devices it was offered. The request numbers are those of the 9.4 layout. */
#include "bt_inquiry_common.h"

int main(void) {
    const uint32_t session = socket_session();
    const uint32_t resolver = open_resolver(session);
    static name_record_package record;
    const uint32_t before = epoc_ntick_count();
    int32_t code = inquire(session, resolver, &record);
    while (code == 0) {
        epoc_print_wide("  found", record.name, epoc_des_length(record.name_header));
        blank_record(&record);
        code = next_device(session, resolver, &record);
    }
    epoc_print_int("inquiry ended", code);
    epoc_print_int("  within 30 s", epoc_ntick_count() - before < 30000);
    epoc_print_int("close resolver", request(session, HR_CLOSE, 0, 0, 0, resolver, 0));
    return 0;
}
