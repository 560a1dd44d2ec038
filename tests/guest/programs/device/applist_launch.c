/* Started through the application list from its registration: prints what its start-up slot 1
 * holds (the launch record on epoc91 only), then asks the application list about data types:
 * the type of a RIFF/WAVE buffer, the supported types, the application for audio/wav, and the
 * executable names of the browser, which the host launches; last a request the server does not
 * know. */
#include "epoc.h"

#define FN_RECOGNIZE_DATA 10
#define FN_APP_FOR_DATA_TYPE 14
#define FN_EXECUTABLE_NAMES 22
#define FN_DATA_TYPES_SIZE 31
#define FN_DATA_TYPES 32

#define BROWSER_UID 0x10008D39u

/* An 8-bit descriptor over a buffer of the program (type 2), and a constant one (type 1). */
typedef struct ptr8 {
    uint32_t header;
    uint32_t max_length;
    uint8_t *data;
} ptr8;

static uint8_t result[272];
static uint8_t types[256];
static uint8_t data_type[268];
static uint8_t slot[512];

static uint32_t word_at(const uint8_t *bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

/* The MIME type text of a data type record at an offset. */
static void print_type(const char *label, const uint8_t *record) {
    char text[64];
    uint32_t length = word_at(record) & 0xFFFFFF;
    if (length > sizeof(text) - 1) {
        length = sizeof(text) - 1;
    }
    for (uint32_t i = 0; i < length; i++) {
        text[i] = (char)record[8 + i];
    }
    text[length] = 0;
    epoc_print(label);
    epoc_print(text);
}

static void set_type(const char *type) {
    uint32_t length = 0;
    while (type[length]) {
        data_type[8 + length] = (uint8_t)type[length];
        length++;
    }
    const uint32_t header = length | (3u << 28);
    const uint32_t max = 256;
    for (int i = 0; i < 4; i++) {
        data_type[i] = (uint8_t)(header >> (8 * i));
        data_type[4 + i] = (uint8_t)(max >> (8 * i));
    }
}

int main(void) {
    const int32_t slot_length = epoc_process_data_parameter_length(1);
    epoc_print_int("start-up slot 1 holds", slot_length > 0);
    if (slot_length > 0 && slot_length <= (int32_t)sizeof(slot)) {
        epoc_print_int("start-up slot 1 read", epoc_process_get_data_parameter(1, slot, sizeof(slot)) == slot_length);
    }

    const epoc_ptrc8 name = epoc_ptrc8_of("!AppListServer");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print_int("session made", session > 0);
    const epoc_ipc_args connect = {{0x00000001u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connect));

    static const char wave[] = "RIFF\x24\0\0\0WAVEfmt ";
    const epoc_ptrc8 data = {16u | (1u << 28), wave};
    ptr8 out = {2u << 28, sizeof(result), result};
    const epoc_ipc_args recognize = {{(uint32_t)&out, 0, (uint32_t)&data, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_desc8, 0)};
    epoc_print_int("recognise", epoc_session_request((uint32_t)session, FN_RECOGNIZE_DATA, &recognize));
    print_type("type:", result);
    epoc_print_hex("confidence", word_at(result + 268));

    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    const int32_t size = epoc_session_request((uint32_t)session, FN_DATA_TYPES_SIZE, &none);
    epoc_print_int("data types size", size);
    ptr8 list = {2u << 28, sizeof(types), types};
    const epoc_ipc_args get_types = {{(uint32_t)&list, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("data types", epoc_session_request((uint32_t)session, FN_DATA_TYPES, &get_types));
    /* A compact count of 13, then each type as its doubled length plus one and its bytes. */
    epoc_print_int("types listed", types[0] >> 1);
    uint32_t at = 1;
    for (int i = 0; i < (types[0] >> 1) && at < (list.header & 0xFFFFFF); i++) {
        /* The count is 2 x length + 1, held as count << 1 in one byte. */
        const uint32_t length = (uint32_t)(types[at] >> 1) >> 1;
        char text[64];
        for (uint32_t c = 0; c < length && c < sizeof(text) - 1; c++) {
            text[c] = (char)types[at + 1 + c];
        }
        text[length < sizeof(text) - 1 ? length : sizeof(text) - 1] = 0;
        epoc_print(text);
        at += 1 + length;
    }

    set_type("audio/wav");
    const epoc_ptrc8 type_des = {sizeof(data_type) | (1u << 28), (const char *)data_type};
    uint8_t uid[4] = {0};
    ptr8 uid_out = {2u << 28, sizeof(uid), uid};
    const epoc_ipc_args app_for_type = {{(uint32_t)&type_des, (uint32_t)&uid_out, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, 0, 0)};
    epoc_print_int("app for audio/wav", epoc_session_request((uint32_t)session, FN_APP_FOR_DATA_TYPE, &app_for_type));
    epoc_print_hex("uid", word_at(uid));

    epoc_buf16 exe;
    epoc_buf16 mapped;
    epoc_buf16_init(&exe, 32);
    epoc_buf16_init(&mapped, 32);
    const epoc_ipc_args names = {{(uint32_t)&exe, (uint32_t)&mapped, BROWSER_UID, 0},
        EPOC_IPC_FLAGS(epoc_arg_des16, epoc_arg_des16, epoc_arg_int, 0)};
    epoc_print_int("browser names", epoc_session_request((uint32_t)session, FN_EXECUTABLE_NAMES, &names));
    epoc_print_wide("executable", exe.data, epoc_des_length(exe.header));
    epoc_print_wide("mapped", mapped.data, epoc_des_length(mapped.header));

    /* A request the server does not know: it says so in its log. */
    epoc_print_int("unknown request", epoc_session_request((uint32_t)session, 2, &none));
    return 0;
}
