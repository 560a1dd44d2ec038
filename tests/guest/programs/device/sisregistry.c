/* A client of the package registry server: registers a package record it writes itself, lists
 * the installed UIDs and packages, finds its package by a secure id, reads its version, name
 * and files through a subsession, closes that and removes the package again. */
#include "sisregistry_client.h"

#define PACKAGE_UID 0x2000A001u
#define PACKAGE_SID 0x2000A002u

/* A constant 16-bit descriptor (type 1). */
typedef struct ptrc16 {
    uint32_t header;
    const uint16_t *data;
} ptrc16;

/* The record as the registry stores it: little-endian words, texts as a count byte (four
 * times the length, for fewer than 64 characters) followed by the text, which for printable
 * ASCII is its own compressed form. */
static uint8_t record[512];
static uint32_t used;

static void put(const void *data, uint32_t size) {
    const uint8_t *bytes = (const uint8_t *)data;
    for (uint32_t i = 0; i < size; i++) {
        record[used++] = bytes[i];
    }
}
static void word(uint32_t value) { put(&value, 4); }
static void half(uint16_t value) { put(&value, 2); }
static void zeros(uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        record[used++] = 0;
    }
}
static void text(const char *ascii) {
    uint32_t length = 0;
    while (ascii[length]) {
        length++;
    }
    const uint8_t count = (uint8_t)(length * 4);
    put(&count, 1);
    put(ascii, length);
}
static void file(const char *target, uint32_t length, uint32_t index) {
    text(target);
    text("");        /* MIME type */
    word(1);         /* installed from the package */
    word(0);         /* operation options */
    word(1);         /* hash algorithm */
    put("\x02", 1);  /* empty digest: an 8-bit string of length 0 */
    word(length);
    word(0);         /* length, high half */
    word(index);
    word(0);         /* secure id */
}

static void write_record(void) {
    word(PACKAGE_UID);
    text("KitGame");
    text("Ulmaro");
    word(0);            /* index */
    word(1u << 2);      /* drives: C: */
    word(0);            /* drive state */
    word(1);            /* secure ids */
    word(PACKAGE_SID);
    word(0);            /* controllers */
    word(1);            /* version 1.2.3 */
    word(2);
    word(3);
    zeros(16);          /* token flag, install drive mask, reserved words */
    half(5);            /* format 5.3 */
    half(3);
    text("");           /* vendor text */
    zeros(4 * 6 + 8);   /* install type, in ROM, status flags and words, install time */
    zeros(12);          /* no dependencies, embedded packages or properties */
    word(2);
    file("c:\\sys\\bin\\kitgame.exe", 1234, 0);
    file("c:\\data\\kitgame.dat", 56, 1);
    zeros(36);          /* status block */
    word(0);            /* index list */
    word(1);            /* removable */
    word(0);            /* status flag 2 */
}

/* A text of a reply at its count byte, printed when it is printable ASCII. */
static void print_text(const char *label, const uint8_t *at) {
    char line[64];
    const uint32_t length = at[0] / 4;
    for (uint32_t i = 0; i < length && i < 63; i++) {
        line[i] = (char)at[1 + i];
    }
    line[length < 63 ? length : 63] = 0;
    epoc_print(label);
    epoc_print(line);
}

int main(void) {
    const int32_t session = registry_connect();

    write_record();
    const epoc_ptrc8 record_des = {(1u << 28) | used, (const char *)record};
    const epoc_ptrc8 no_controller = {1u << 28, (const char *)record};
    const epoc_ipc_args registering = {{(uint32_t)&record_des, 0, (uint32_t)&no_controller, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_desc8, epoc_arg_int)};
    epoc_print_int("register", epoc_session_request((uint32_t)session, FN_REGISTER, &registering));

    uint8_t reply[256];
    ptr8 reply_des = ptr8_over(reply, sizeof(reply));
    const epoc_ipc_args list = {{(uint32_t)&reply_des, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("uids", epoc_session_request((uint32_t)session, FN_UIDS, &list));
    epoc_print_int("uid count", (int32_t)read_word(reply));
    epoc_print_hex("first uid", read_word(reply + 4));
    epoc_print_int("packages", epoc_session_request((uint32_t)session, FN_PACKAGES, &list));
    epoc_print_int("package count", (int32_t)read_word(reply));
    print_text("first package", reply + 8);

    const uint32_t sid = PACKAGE_SID;
    const epoc_ptrc8 sid_des = packed(&sid);
    reply_des = ptr8_over(reply, sizeof(reply));
    const epoc_ipc_args by_sid = {{(uint32_t)&sid_des, (uint32_t)&reply_des, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, 0, 0)};
    epoc_print_int("sid to package", epoc_session_request((uint32_t)session, FN_SID_TO_PACKAGE, &by_sid));
    epoc_print_hex("package of the sid", read_word(reply));

    const uint32_t uid = PACKAGE_UID;
    const epoc_ptrc8 uid_des = packed(&uid);
    uint32_t handle = 0;
    ptr8 handle_des = ptr8_over((uint8_t *)&handle, 4);
    const epoc_ipc_args open = {{(uint32_t)&uid_des, 0, 0, (uint32_t)&handle_des},
        EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, epoc_arg_des8)};
    epoc_print_int("open", epoc_session_request((uint32_t)session, FN_OPEN_BY_UID, &open));
    epoc_print_int("handle", (int32_t)handle);

    uint8_t version[4] = {0};
    ptr8 version_des = ptr8_over(version, 4);
    const epoc_ipc_args get_version = {{(uint32_t)&version_des, 0, 0, handle}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("version", epoc_session_request((uint32_t)session, SUB_VERSION, &get_version));
    epoc_print_int("major", version[0]);
    epoc_print_int("minor", version[1]);
    epoc_print_int("build", version[2] | version[3] << 8);

    print_package_name(session, handle);

    reply_des = ptr8_over(reply, sizeof(reply));
    const epoc_ipc_args get_files = {{(uint32_t)&reply_des, 0, 0, handle}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("files", epoc_session_request((uint32_t)session, SUB_FILES, &get_files));
    epoc_print_int("file count", (int32_t)read_word(reply));
    print_text("first file", reply + 4);
    /* Its length: after the target, an empty MIME type, three words and an empty digest. */
    const uint8_t *after_target = reply + 4 + 1 + reply[4] / 4;
    epoc_print_int("first file length", (int32_t)read_word(after_target + 1 + 12 + 1));

    const epoc_ipc_args close = {{0, 0, 0, handle}, 0};
    epoc_print_int("close", epoc_session_request((uint32_t)session, SUB_CLOSE, &close));
    epoc_print_int("closed handle", epoc_session_request((uint32_t)session, SUB_VERSION, &get_version));

    static const uint16_t package_text[] = {'K', 'i', 't', 'G', 'a', 'm', 'e'};
    static const uint16_t vendor_text[] = {'U', 'l', 'm', 'a', 'r', 'o'};
    const ptrc16 package_des = {(1u << 28) | 7, package_text};
    const ptrc16 vendor_des = {(1u << 28) | 6, vendor_text};
    const epoc_ipc_args removing = {{(uint32_t)&uid_des, (uint32_t)&package_des, (uint32_t)&vendor_des, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_desc16, epoc_arg_desc16, 0)};
    epoc_print_int("remove", epoc_session_request((uint32_t)session, FN_REMOVE, &removing));
    epoc_print_int("remove again", epoc_session_request((uint32_t)session, FN_REMOVE, &removing));

    uint32_t installed = 7;
    ptr8 installed_des = ptr8_over((uint8_t *)&installed, 4);
    const epoc_ipc_args is_installed = {{(uint32_t)&uid_des, (uint32_t)&installed_des, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, 0, 0)};
    epoc_print_int("is installed", epoc_session_request((uint32_t)session, FN_IS_INSTALLED, &is_installed));
    epoc_print_int("installed", (int32_t)installed);
    epoc_print_int("close session", epoc_handle_close((uint32_t)session));
    return 0;
}
