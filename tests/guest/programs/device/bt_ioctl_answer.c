/* Answers of the Bluetooth socket's ioctls into descriptors at the end of a chunk: an L2CAP
 * socket of Bluetooth over the network sets its socket-level ioctl value (command 15), then
 * reads it back (14) and reads the device address (25) into a buffer that takes the answer,
 * into one whose data ends at the chunk's last bytes but is too short for it (KErrOverflow), and
 * into one whose data runs past the chunk's end (KErrBadDescriptor). A request whose answer was
 * not written never completes with 0, and a command the socket does not know completes at once
 * with KErrNotSupported. */
#include "chunk_end.h"
#include "inet_common.h"

#define FAMILY_BLUETOOTH 0x101
#define PROTOCOL_L2CAP 0x100
#define LEVEL_SOCKET 0x1010
#define IOCTL_GET 14
#define IOCTL_SET 15
#define IOCTL_DEVICE_ADDRESS 25

/* A modifiable pointer descriptor (type 2) over the data. */
typedef struct ptr8 {
    uint32_t header;
    uint32_t max_length;
    volatile uint8_t *data;
} ptr8;

static int32_t ioctl(uint32_t session, uint32_t socket, uint32_t command, ptr8 *buffer) {
    const epoc_ipc_args args = {{command, (uint32_t)buffer, LEVEL_SOCKET, socket},
        EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    return epoc_session_request(session, SO_IOCTL, &args);
}

int main(void) {
    volatile uint8_t *end = chunk_end_make();
    if (!end) {
        return 1;
    }
    const uint32_t session = inet_session();
    word_buf handle = {3u << 28, 4, 0};
    const epoc_ipc_args open = {{FAMILY_BLUETOOTH, 5, PROTOCOL_L2CAP, (uint32_t)&handle},
        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int("open l2cap", epoc_session_request(session, SO_OPEN_SOCKET, &open));
    const uint32_t socket = handle.value;

    static uint8_t room[8];
    const uint32_t value = 0x5A17;
    for (int i = 0; i < 4; i++) {
        room[i] = (uint8_t)(value >> (8 * i));
    }
    ptr8 whole = {(2u << 28) | 4, 8, room};
    epoc_print_int("set", ioctl(session, socket, IOCTL_SET, &whole));
    for (int i = 0; i < 4; i++) {
        room[i] = 0;
    }
    epoc_print_int("get", ioctl(session, socket, IOCTL_GET, &whole));
    epoc_print_hex("  value", (uint32_t)(room[0] | room[1] << 8 | room[2] << 16 | room[3] << 24));

    /* Two bytes at the chunk's end: the descriptor resolves, the word does not fit. */
    end[-2] = 0xEE;
    end[-1] = 0xEE;
    ptr8 short_end = {(2u << 28), 2, end - 2};
    epoc_print_int("get into 2 bytes at the end", ioctl(session, socket, IOCTL_GET, &short_end));
    epoc_print_hex("  bytes", (uint32_t)(end[-2] | end[-1] << 8));
    epoc_print_int("address into 2 bytes at the end", ioctl(session, socket, IOCTL_DEVICE_ADDRESS, &short_end));

    /* Eight bytes from two before the chunk's end: the data does not resolve. */
    ptr8 past_end = {(2u << 28), 8, end - 2};
    epoc_print_int("get past the end", ioctl(session, socket, IOCTL_GET, &past_end));
    epoc_print_int("address past the end", ioctl(session, socket, IOCTL_DEVICE_ADDRESS, &past_end));
    epoc_print_hex("  bytes", (uint32_t)(end[-2] | end[-1] << 8));

    /* A command the socket does not know is refused at once, not left pending. */
    const epoc_ipc_args unknown = {{99, (uint32_t)&whole, LEVEL_SOCKET, socket}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    epoc_request_status refused = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, SO_IOCTL, &unknown, &refused);
    for (int waited = 0; waited < 20 && refused.status == EPOC_REQUEST_PENDING; waited++) {
        epoc_wait_ms(50);
    }
    epoc_print_int("unknown command", refused.status);

    const epoc_ipc_args close = {{0, 0, 0, socket}, 0};
    epoc_print_int("close", epoc_session_request(session, SO_CLOSE, &close));
    return 0;
}
