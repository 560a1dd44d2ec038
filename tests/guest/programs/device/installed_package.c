/* Runs with a package installed before it starts that holds a copy of this program's image and
 * a data file: finds the package through the registry by the program's secure id, opens it in a
 * subsession and prints its name and the target, length and secure id of each of its files. */
#include "sisregistry_client.h"

/* The secure id the build gives this program's image. */
#define PROGRAM_SID 0x2000C001u

/* A compact count: one, two or four bytes, told apart by the low bits of the first. */
static uint32_t read_count(const uint8_t **at) {
    const uint8_t *p = *at;
    if ((p[0] & 1) == 0) {
        *at += 1;
        return p[0] >> 1;
    }
    if ((p[0] & 3) == 1) {
        *at += 2;
        return (uint32_t)(p[0] | p[1] << 8) >> 2;
    }
    *at += 4;
    return read_word(p) >> 3;
}

/* The length of a text of the reply, printable ASCII being its own compressed form. */
static uint32_t text_length(const uint8_t **at) {
    return read_count(at) >> 1;
}

/* Prints a text of the reply; the cursor moves past it. */
static void print_text(const uint8_t **at) {
    char line[96];
    const uint32_t length = text_length(at);
    uint32_t i = 0;
    for (; i < length && i < sizeof(line) - 1; i++) {
        line[i] = (char)(*at)[i];
    }
    line[i] = 0;
    *at += length;
    epoc_print(line);
}

int main(void) {
    const int32_t session = registry_connect();

    static uint8_t reply[512];
    const uint32_t sid = PROGRAM_SID;
    const epoc_ptrc8 sid_des = packed(&sid);
    ptr8 reply_des = ptr8_over(reply, sizeof(reply));
    const epoc_ipc_args by_sid = {{(uint32_t)&sid_des, (uint32_t)&reply_des, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, 0, 0)};
    epoc_print_int("sid to package", epoc_session_request((uint32_t)session, FN_SID_TO_PACKAGE, &by_sid));
    const uint32_t uid = read_word(reply);
    epoc_print_hex("package of the sid", uid);

    const epoc_ptrc8 uid_des = packed(&uid);
    uint32_t handle = 0;
    ptr8 handle_des = ptr8_over((uint8_t *)&handle, 4);
    const epoc_ipc_args open = {{(uint32_t)&uid_des, 0, 0, (uint32_t)&handle_des},
        EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, epoc_arg_des8)};
    epoc_print_int("open", epoc_session_request((uint32_t)session, FN_OPEN_BY_UID, &open));

    print_package_name(session, handle);

    reply_des = ptr8_over(reply, sizeof(reply));
    const epoc_ipc_args get_files = {{(uint32_t)&reply_des, 0, 0, handle}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("files", epoc_session_request((uint32_t)session, SUB_FILES, &get_files));
    const uint32_t count = read_word(reply);
    epoc_print_int("file count", (int32_t)count);
    const uint8_t *at = reply + 4;
    for (uint32_t i = 0; i < count && at < reply + sizeof(reply); i++) {
        /* Target, MIME type, operation, its options, the hash's algorithm and digest, the length
         * (64 bits), the index and the secure id. */
        print_text(&at);
        at += text_length(&at);
        at += 12;
        at += read_count(&at) >> 1;
        /* An executable's length depends on the compiler; the data file's does not. */
        const uint32_t file_sid = read_word(at + 12);
        if (file_sid == 0) {
            epoc_print_int("length", (int32_t)read_word(at));
        }
        epoc_print_hex("sid", file_sid);
        at += 16;
    }

    const epoc_ipc_args close = {{0, 0, 0, handle}, 0};
    epoc_print_int("close", epoc_session_request((uint32_t)session, SUB_CLOSE, &close));
    epoc_print_int("close session", epoc_handle_close((uint32_t)session));
    return 0;
}
