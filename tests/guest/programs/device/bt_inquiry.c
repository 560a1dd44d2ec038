/* A Bluetooth device inquiry over the network: opens the host resolver of the link manager
 * (family 0x101, protocol 0x99) through the socket server and asks for the devices in range.
 * The run's only friend is another instance, so the first answer names it: the program prints
 * its name, its device address and its device class; the next request ends the inquiry with
 * -25 (two emulated seconds later) and one more finds no inquiry running (-18). The request
 * numbers are those of the 9.4 layout. */
#include "epoc.h"

#define SO_OPEN_HOST_RESOLVER 40
#define HR_NEXT 42
#define HR_GET_BY_ADDRESS 43
#define HR_CLOSE 47

#define FAMILY_BLUETOOTH 0x101
#define PROTOCOL_LINK_MANAGER 0x99

/* A 4-byte package (type 3). */
typedef struct word_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t value;
} word_buf;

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

static void print_bytes(const char *label, const uint8_t *data, uint32_t length) {
    static const char digits[] = "0123456789abcdef";
    char line[96];
    uint32_t at = 0;
    for (const char *c = label; *c; c++) {
        line[at++] = *c;
    }
    line[at++] = ':';
    line[at++] = ' ';
    for (uint32_t i = 0; i < length && at + 3 < sizeof(line); i++) {
        line[at++] = digits[data[i] >> 4];
        line[at++] = digits[data[i] & 15];
    }
    line[at] = 0;
    epoc_print(line);
}

static void blank(name_record_package *record) {
    uint8_t *bytes = (uint8_t *)record;
    for (uint32_t i = 0; i < sizeof(*record); i++) {
        bytes[i] = 0;
    }
    record->header = 3u << 28;
    record->max_length = 564;
    record->name_header = 3u << 28;
    record->name_max_length = 256;
}

int main(void) {
    const epoc_ptrc8 server = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&server, 8, 0);
    epoc_print_int("session made", made > 0);
    const uint32_t session = (uint32_t)made;
    const epoc_ipc_args connect = {{0x00000001u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(session, EPOC_CONNECT, &connect));

    word_buf handle = {3u << 28, 4, 0};
    const epoc_ipc_args open = {{FAMILY_BLUETOOTH, PROTOCOL_LINK_MANAGER, 0, (uint32_t)&handle},
        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int("open host resolver", epoc_session_request(session, SO_OPEN_HOST_RESOLVER, &open));
    const uint32_t resolver = handle.value;

    /* The inquiry address: family 0x101, the rest (access code, action flags) left 0. */
    static uint8_t inquiry[32] = {0x01, 0x01};
    const epoc_ptrc8 inquiry_address = {sizeof(inquiry) | (1u << 28), (const char *)inquiry};

    static name_record_package record;
    blank(&record);
    const epoc_ipc_args first = {{(uint32_t)&inquiry_address, (uint32_t)&record, 0, resolver},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, 0, 0)};
    epoc_print_int("get by address", epoc_session_request(session, HR_GET_BY_ADDRESS, &first));
    epoc_print_wide("  name", record.name, epoc_des_length(record.name_header));
    epoc_print_hex("  family", record.address[0] | (record.address[1] << 8) | (record.address[2] << 16) |
        ((uint32_t)record.address[3] << 24));
    print_bytes("  address", record.address + 8, 6);
    print_bytes("  class", record.address + 18, 4);

    blank(&record);
    const epoc_ipc_args next = {{0, (uint32_t)&record, 0, resolver}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    const uint32_t before = epoc_ntick_count();
    epoc_print_int("next", epoc_session_request(session, HR_NEXT, &next));
    epoc_print_int("  two seconds passed", epoc_ntick_count() - before >= 2000);
    epoc_print_int("next", epoc_session_request(session, HR_NEXT, &next));

    const epoc_ipc_args close = {{0, 0, 0, resolver}, 0};
    epoc_print_int("close", epoc_session_request(session, HR_CLOSE, &close));
    return 0;
}
