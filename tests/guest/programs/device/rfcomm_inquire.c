/* The listening side of an RFCOMM connection that first finds its peer by a device inquiry
 * (tests/guest/rfcomm_pair.py runs both instances, the peer first): asks the link manager's host
 * resolver for the devices in range and prints the first one's name and address (the run's
 * only friend, the connecting instance), then listens on RFCOMM channel 5 as rfcomm_listen.c
 * does. */
#include "rfcomm_common.h"

#define SO_OPEN_HOST_RESOLVER 40
#define HR_GET_BY_ADDRESS 43
#define HR_CLOSE 47
#define PROTOCOL_LINK_MANAGER 0x99

/* The name record package: a buffer descriptor (type 3) of 564 bytes holding the device name
 * (a 16-bit buffer of 256 units), the address (a buffer of 32 bytes) and the flags. */
typedef struct name_record_package {
    uint32_t header;
    uint32_t max_length;
    uint32_t name_header;
    uint32_t name_max_length;
    uint16_t name[256];
    uint32_t address_header;
    uint32_t address_max_length;
    uint8_t address[32];
    uint32_t flags;
} name_record_package;

static name_record_package record;

int main(void) {
    const uint32_t session = socket_session();
    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int("open host resolver", request(session, SO_OPEN_HOST_RESOLVER, FAMILY_BLUETOOTH,
                                             PROTOCOL_LINK_MANAGER, 0, (uint32_t)&handle,
                                             EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    record.header = 3u << 28;
    record.max_length = 564;
    record.name_header = 3u << 28;
    record.name_max_length = 256;
    /* The inquiry address: family 0x101, the rest left 0. */
    static uint8_t inquiry[32] = {0x01, 0x01};
    const epoc_ptrc8 inquiry_address = {sizeof(inquiry) | (1u << 28), (const char *)inquiry};
    epoc_print_int("inquiry", request(session, HR_GET_BY_ADDRESS, (uint32_t)&inquiry_address, (uint32_t)&record, 0,
                                  handle.value, EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, 0, 0)));
    epoc_print_wide("  name", record.name, epoc_des_length(record.name_header));
    print_device("  device", record.address + 8);
    epoc_print_int("close host resolver", request(session, HR_CLOSE, 0, 0, 0, handle.value, 0));
    listen_and_greet(session);
    return 0;
}
