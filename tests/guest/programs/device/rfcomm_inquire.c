/* The listening side of an RFCOMM connection that first finds its peer by a device inquiry
 * (tests/guest/rfcomm_pair.py runs both instances, the peer first): asks the link manager's host
 * resolver for the devices in range and prints the first one's name and address (the run's
 * only friend, the connecting instance), then listens on RFCOMM channel 5 as rfcomm_listen.c
 * does. */
#include "bt_inquiry_common.h"

static name_record_package record;

int main(void) {
    const uint32_t session = socket_session();
    const uint32_t resolver = open_resolver(session);
    epoc_print_int("inquiry", inquire(session, resolver, &record));
    epoc_print_wide("  name", record.name, epoc_des_length(record.name_header));
    epoc_print_bytes("  device", record.address + 8, 6);
    epoc_print_int("close host resolver", request(session, HR_CLOSE, 0, 0, 0, resolver, 0));
    listen_and_greet(session);
    return 0;
}
