/* A client of the application list server: lists the registered applications (an
 * attribute-filtered list, then each in turn), reads one application's information and
 * capability, and counts them. The registrations are fixture files placed on C: and Z:. */
#include "epoc.h"

#define FN_GET_NEXT_APP 3
#define FN_GET_APP_COUNT 5
#define FN_GET_APP_INFO 6
#define FN_GET_CAPABILITY 7
#define FN_INIT_ATTR_FILTERED_LIST 43

#define GAME_UID 0xE0001234u

/* An 8-bit descriptor over a buffer of the program (type 2). */
typedef struct ptr8 {
    uint32_t header;
    uint32_t max_length;
    uint8_t *data;
} ptr8;

/* The application information record: UID, then three 16-bit buffer descriptors of 256. */
static uint8_t info[1564];
static uint8_t capability[64];

static uint32_t word_at(const uint8_t *bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

/* The text of the buffer descriptor at an offset of the record. */
static void print_des(const char *label, const uint8_t *record, uint32_t offset) {
    const uint32_t length = word_at(record + offset) & 0xFFFFFF;
    epoc_print_wide(label, (const uint16_t *)(record + offset + 8), length);
}

static void print_info(void) {
    epoc_print_hex("uid", word_at(info));
    print_des("path", info, 4);
    print_des("short caption", info, 524);
    print_des("caption", info, 1044);
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!AppListServer");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print_int("session made", session > 0);
    const epoc_ipc_args connect = {{0x00000001u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connect));

    ptr8 reply = {2u << 28, sizeof(info), info};
    const epoc_ipc_args next = {{0, (uint32_t)&reply, 0, 0}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    epoc_print_int("next before the list", epoc_session_request((uint32_t)session, FN_GET_NEXT_APP, &next));

    /* Any screen mode, no attribute filter. */
    const epoc_ipc_args init = {{0xFFFFFFFFu, 0, 0, 0}, 0};
    epoc_print_int("init list", epoc_session_request((uint32_t)session, FN_INIT_ATTR_FILTERED_LIST, &init));
    for (int i = 0; i < 8; i++) {
        const int32_t status = epoc_session_request((uint32_t)session, FN_GET_NEXT_APP, &next);
        epoc_print_int("next", status);
        if (status != 0) {
            break;
        }
        print_info();
    }

    const epoc_ipc_args get_info = {{GAME_UID, (uint32_t)&reply, 0, 0}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    epoc_print_int("info", epoc_session_request((uint32_t)session, FN_GET_APP_INFO, &get_info));
    print_info();
    const epoc_ipc_args unknown = {{0x12345678u, (uint32_t)&reply, 0, 0}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    epoc_print_int("info of an unknown uid", epoc_session_request((uint32_t)session, FN_GET_APP_INFO, &unknown));

    ptr8 caps = {2u << 28, sizeof(capability), capability};
    const epoc_ipc_args get_caps = {{(uint32_t)&caps, GAME_UID, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("capability", epoc_session_request((uint32_t)session, FN_GET_CAPABILITY, &get_caps));
    epoc_print_int("capability length", (int32_t)(caps.header & 0xFFFFFF));
    epoc_print_int("embeddability", (int32_t)word_at(capability));
    print_des("group", capability, 16);
    epoc_print_hex("attributes", word_at(capability + 56));

    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_int("count", epoc_session_request((uint32_t)session, FN_GET_APP_COUNT, &none));
    return 0;
}
