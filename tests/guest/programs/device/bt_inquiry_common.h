/* What the inquiring kit programs share (bt_inquiry.c, bt_named_peer.c, rfcomm_inquire.c): the host
 * resolver's request numbers of the 9.4 layout, the name record and its printing, over the
 * RFCOMM programs' socket helpers. */
#ifndef BT_INQUIRY_COMMON_H
#define BT_INQUIRY_COMMON_H

#include "rfcomm_common.h"

#define SO_OPEN_HOST_RESOLVER 40
#define HR_NEXT 42
#define HR_GET_BY_ADDRESS 43
#define HR_GET_HOST_NAME 44
#define HR_SET_HOST_NAME 45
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

static inline void blank_record(name_record_package *record) {
    uint8_t *bytes = (uint8_t *)record;
    for (uint32_t i = 0; i < sizeof(*record); i++) {
        bytes[i] = 0;
    }
    record->header = 3u << 28;
    record->max_length = 564;
    record->name_header = 3u << 28;
    record->name_max_length = 256;
}

static inline uint32_t open_resolver(uint32_t session) {
    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int("open host resolver", request(session, SO_OPEN_HOST_RESOLVER, FAMILY_BLUETOOTH,
                                             PROTOCOL_LINK_MANAGER, 0, (uint32_t)&handle,
                                             EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    return handle.value;
}

/* Starts an inquiry: the code of its first answer, the device in the record. */
static inline int32_t inquire(uint32_t session, uint32_t resolver, name_record_package *record) {
    /* The inquiry address: family 0x101, the rest (access code, action flags) left 0. */
    static uint8_t inquiry[32] = {0x01, 0x01};
    const epoc_ptrc8 inquiry_address = {sizeof(inquiry) | (1u << 28), (const char *)inquiry};
    blank_record(record);
    return request(session, HR_GET_BY_ADDRESS, (uint32_t)&inquiry_address, (uint32_t)record, 0, resolver,
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, 0, 0));
}

static inline int32_t next_device(uint32_t session, uint32_t resolver, name_record_package *record) {
    return request(session, HR_NEXT, 0, (uint32_t)record, 0, resolver, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0));
}

static inline void print_record(const name_record_package *record) {
    epoc_print_wide("  name", record->name, epoc_des_length(record->name_header));
    epoc_print_hex("  family", record->address[0] | (record->address[1] << 8) | (record->address[2] << 16) |
        ((uint32_t)record->address[3] << 24));
    epoc_print_bytes("  address", record->address + 8, 6);
    epoc_print_bytes("  class", record->address + 18, 4);
}

#endif
