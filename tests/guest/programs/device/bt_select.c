/* Asks the notifier server to choose a Bluetooth device, as a game looking for a netplay peer
 * does, and prints the status and the device response record: the chosen peer's virtual
 * address as 12 hex digits, the name and the device class. */
#include "epoc.h"

#define SELECTION_UID 0x100069D1u
#define RECORD_SIZE 544u

typedef struct ptr8 {
    uint32_t header;
    uint32_t max_length;
    void *data;
} ptr8;

static uint8_t record[RECORD_SIZE];

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!Notifier");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print_int("!Notifier", session > 0);
    const epoc_ipc_args connecting = {{0x00000001, 0, 0, 0}, 0};
    epoc_print_int("  connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connecting));

    uint32_t request[2] = {0, 0};
    ptr8 in = {(2u << 28) | 8u, 8u, request};
    ptr8 out = {(2u << 28), RECORD_SIZE, record};
    const epoc_ipc_args start = {{SELECTION_UID, (uint32_t)&in, (uint32_t)&out, 0},
        EPOC_IPC_FLAGS(0, epoc_arg_des8, epoc_arg_des8, 0)};
    const int32_t status = epoc_session_request((uint32_t)session, 2, &start);
    epoc_print_int("  select", status);
    if (status != 0) {
        return 0;
    }
    epoc_print_int("  length", (int32_t)(out.header & 0xFFFFFFu));
    static const char digits[] = "0123456789abcdef";
    char address[] = "  address 000000000000";
    for (int i = 0; i < 6; i++) {
        address[10 + 2 * i] = digits[record[i] >> 4];
        address[11 + 2 * i] = digits[record[i] & 15];
    }
    epoc_print(address);
    uint32_t name_header = 0;
    uint32_t device_class = 0;
    for (int i = 0; i < 4; i++) {
        name_header |= (uint32_t)record[8 + i] << (8 * i);
        device_class |= (uint32_t)record[512 + i] << (8 * i);
    }
    uint16_t units[11];
    for (int i = 0; i < 11; i++) {
        units[i] = (uint16_t)(record[16 + 2 * i] | (record[17 + 2 * i] << 8));
    }
    epoc_print_wide("  name", units, name_header & 0xFFFFFFu);
    epoc_print_hex("  class", device_class);
    return 0;
}
