/* A guest server of the echo protocol (ipc_echo.h): receives each message,
 * reads and writes the client's descriptors through message copies, and
 * completes; it ends on the stop function. It reports nothing itself. */
#include "epoc.h"
#include "ipc_echo.h"

static int32_t wait_for(epoc_request_status *status) {
    while (status->status == EPOC_REQUEST_PENDING) {
        epoc_wait_for_any_request();
    }
    return status->status;
}

/* The value returned becomes the completion code of the client's request: a negative error, or the
   text length plus argument 3. */
static int32_t shout(const epoc_message *msg) {
    char text[64];
    const int32_t length = epoc_message_get_des_length(msg->handle, 0);
    /* Checked before any copy: 64 is the size of both local arrays, and the client's 8-bit buffer
       must hold the whole text, because the upper-case answer is not cut. */
    if (length < 0 || length > 64 || epoc_message_get_des_max_length(msg->handle, 1) < length) {
        return -6;
    }
    const epoc_ipc_copy_info in = {text, 64, 0};
    const int32_t read = epoc_message_ipc_copy(msg->handle, 0, &in, 0);
    if (read != length) {
        return read < 0 ? read : -2;
    }
    uint16_t wide[64];
    for (int32_t i = 0; i < read; i++) {
        /* Widened before the case change below, so the 16-bit answer keeps the original letters.
           The cast stops bytes from 0x80 up being sign-extended where char is signed. */
        wide[i] = (uint8_t)text[i];
        if (text[i] >= 'a' && text[i] <= 'z') {
            text[i] = (char)(text[i] - 'a' + 'A');
        }
    }
    const epoc_ipc_copy_info out = {text, read, EPOC_IPC_COPY_WRITE};
    int32_t result = epoc_message_ipc_copy(msg->handle, 1, &out, 0);
    if (result < 0) {
        return result;
    }
    /* The 16-bit buffer keeps its first two characters. */
    const int32_t room = epoc_message_get_des_max_length(msg->handle, 2) - 2;
    /* Unlike the 8-bit answer, this one is cut to the space left: a maximum of 20 leaves room for
       18 characters, so a text of 13 goes in whole. */
    const epoc_ipc_copy_info out16 = {wide, read < room ? read : room, EPOC_IPC_COPY_WRITE | EPOC_IPC_COPY_16BIT};
    result = epoc_message_ipc_copy(msg->handle, 2, &out16, 2);
    if (result < 0) {
        return result;
    }
    return read + (int32_t)msg->args[3];
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of(ECHO_SERVER_NAME);
    const int32_t server = epoc_server_create(&name, 2);
    if (server < 0) {
        return 1;
    }
    for (;;) {
        epoc_message msg;
        epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
        /* Receiving only starts a request; msg may be read once the status has left pending. */
        epoc_server_receive((uint32_t)server, &status, &msg);
        if (wait_for(&status) != 0) {
            return 2;
        }
        switch (msg.function) {
        case ECHO_FUNCTION_SHOUT:
            epoc_message_complete(msg.handle, shout(&msg));
            break;
        case ECHO_FUNCTION_DOUBLE:
            epoc_message_complete(msg.handle, 2 * (int32_t)msg.args[0]);
            break;
        case ECHO_FUNCTION_STOP:
            /* Completed before returning, so the client gets its answer before the server ends. */
            epoc_message_complete(msg.handle, 0);
            return 0;
        default:
            /* Other functions, the client's connect among them, are answered with 0; a message
               left uncompleted would keep the client waiting. */
            epoc_message_complete(msg.handle, 0);
            break;
        }
    }
}
