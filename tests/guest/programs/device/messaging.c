/* A client of the messaging server sending an SMS: it listens for changes (the session's opening
 * event comes first), reads the children of the root, creates an SMS message in the outbox
 * through an operation, writes the message's store (an SMS header with one recipient and no
 * destination) through the file handle the server opens and the file server, commits it, sends
 * the message with the SMS command "schedule copy" and prints the events, the progress, the
 * message's new parent (the sent folder) and the header read back: marked sent, its
 * destination taken from the recipient. */
#include "msv_client.h"

#define MSV_GET_ENTRY 0
#define MSV_GET_CHILDREN 1
#define MSV_CREATE_ENTRY 7
#define MSV_NOTIFY_CHANGE 11
#define MSV_SET_OPERATION_DATA 18
#define MSV_SET_COMMAND_DATA 19
#define MSV_FINAL_PROGRESS 22
#define MSV_TRANSFER_COMMAND 24
#define MSV_STORE_FILE_READ 57
#define MSV_STORE_FILE_WRITE 58
#define MSV_COMMIT_STORE_FILE 59
#define MSV_STORE_FILE_EXISTS 61
#define MSV_SYSTEM_PROGRESS 71

#define FS_CLOSE_FILE 28
#define FS_READ 34
#define FS_WRITE 35

#define ROOT 0x1000u
#define OUTBOX 0x1003u
#define MESSAGE_ENTRY 0x10000F6Au
#define SMS_MTM 0x1000102Cu
#define SCHEDULE_COPY 10002u

typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

static uint8_t big[1024];
static uint8_t bytes[256];
static uint32_t change_words[19];
static uint32_t sequence;
static ptr8 change_des;
static ptr8 sequence_des;
static epoc_request_status listening;

static void listen(uint32_t session) {
    change_des = ptr8_over(change_words, 0, sizeof(change_words));
    sequence_des = ptr8_over(&sequence, 0, 4);
    listening.status = EPOC_REQUEST_PENDING;
    const epoc_ipc_args args = {{(uint32_t)&change_des, (uint32_t)&sequence_des, 0, 0}, 0};
    epoc_session_send(session, MSV_NOTIFY_CHANGE, &args, &listening);
}

static void print_event(void) {
    epoc_print_int("event", epoc_wait_for_request(&listening));
    const uint32_t count = epoc_des_length(change_des.header) / 4;
    for (uint32_t i = 0; i < count; i++) {
        epoc_print_hex("  word", change_words[i]);
    }
    epoc_print_int("  sequence", (int32_t)sequence);
}

static void print_words(const char *label, const uint8_t *at, uint32_t length) {
    epoc_print(label);
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        epoc_print_hex("  word", read_word(at + i));
    }
}

/* A descriptor string of ASCII text in stream form: the count of twice the length, doubled,
 * then the text, which compresses to its own bytes. */
static uint32_t put_text(uint8_t *at, const char *text) {
    uint32_t length = 0;
    while (text[length]) {
        length++;
    }
    at[0] = (uint8_t)(length * 4);
    for (uint32_t i = 0; i < length; i++) {
        at[1 + i] = (uint8_t)text[i];
    }
    return 1 + length;
}

/* The store: one stream, the SMS header of a message to one recipient with no destination. */
static uint32_t make_store(uint8_t *at) {
    static const uint8_t head[16] = {0x68, 0x3C, 0, 0x10, 0x68, 0x3C, 0, 0x10, 0, 0, 0, 0, 0x4B, 0x8E, 0x8D, 0};
    uint8_t header[160];
    uint32_t n = 0;
    header[n++] = 0; /* version */
    header[n++] = 0;
    put_word(header + n, 1); /* one recipient */
    n += 4;
    header[n++] = 1; /* its version */
    header[n++] = 0;
    for (int i = 0; i < 20; i++) { /* three words and a 64-bit word */
        header[n++] = 0;
    }
    n += put_text(header + n, "+358401234567");
    n += put_text(header + n, "Kit");
    put_word(header + n, 0);
    n += 4;
    put_word(header + n, 0); /* header word and byte */
    n += 4;
    header[n++] = 0;
    for (int i = 0; i < 20; i++) { /* the message's words: status 0 */
        header[n++] = 0;
    }
    header[n++] = 2; /* SUBMIT */
    header[n++] = 0x91;
    n += put_text(header + n, "+79037011111");
    header[n++] = 0x11;
    header[n++] = 0;
    header[n++] = 0x91;
    n += put_text(header + n, ""); /* no destination */
    header[n++] = 0;
    header[n++] = 0;
    header[n++] = 0x10;
    put_word(header + n, 0xA7);
    n += 4;
    header[n++] = 'h'; /* the user data, kept as it is */
    header[n++] = 'i';

    uint32_t size = 0;
    for (int i = 0; i < 16; i++) {
        at[size++] = head[i];
    }
    at[size++] = 2; /* one stream */
    put_word(at + size, 0x10001834);
    size += 4;
    const uint32_t count = n * 2 + 1; /* two bytes: count x 4 + 1 */
    at[size++] = (uint8_t)(count * 4 + 1);
    at[size++] = (uint8_t)((count * 4 + 1) >> 8);
    for (uint32_t i = 0; i < n; i++) {
        at[size++] = header[i];
    }
    return size;
}

static uint32_t skip_text(const uint8_t *at) {
    return 1 + at[0] / 4;
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!MsvServer");
    const int32_t made = epoc_session_create(&name, 4, 0);
    epoc_print_int("session made", made > 0);
    const uint32_t msv = (uint32_t)made;
    epoc_print_int("connect", request(msv, EPOC_CONNECT, 0, 0, 0, 0));
    listen(msv);
    print_event();

    /* The root's children, the last first. */
    uint32_t record[4] = {ROOT, 0, 0, 0};
    ptr8 record_des = ptr8_over(record, 16, 16);
    ptr8 children = ptr8_over(big, 0, sizeof(big));
    epoc_print_int("children", request(msv, MSV_GET_CHILDREN, (uint32_t)&record_des, 0, (uint32_t)&children,
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_des8, 0)));
    epoc_print_int("  count", (int32_t)record[1]);
    epoc_print_int("  returned", (int32_t)record[2]);
    for (uint32_t at = 0, i = 0; i < record[2] && at + 88 <= epoc_des_length(children.header); i++) {
        epoc_print_hex("  child", read_word(big + at));
        const uint32_t description = (read_word(big + at + 72) & 0xFFFFFF) * 2;
        const uint32_t details = (read_word(big + at + 80) & 0xFFFFFF) * 2;
        at += 88 + ((description + 3) & ~3u) + ((details + 3) & ~3u);
    }

    /* A new SMS message in the outbox: a packed entry with no texts, then the create request. */
    listen(msv);
    uint8_t entry[88] = {0};
    put_word(entry + 4, OUTBOX);
    put_word(entry + 28, MESSAGE_ENTRY);
    put_word(entry + 32, SMS_MTM);
    const ptrc8 entry_des = {(1u << 28) | sizeof(entry), entry};
    epoc_print_int("operation data", request(msv, MSV_SET_OPERATION_DATA, 1, (uint32_t)&entry_des, 0,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_desc8, 0, 0)));
    epoc_print_int("create", request(msv, MSV_CREATE_ENTRY, 1, 0, 0, 0));
    print_event();
    ptr8 progress = ptr8_over(bytes, 0, sizeof(bytes));
    epoc_print_int("create progress", request(msv, MSV_FINAL_PROGRESS, 1, (uint32_t)&progress, 0,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0)));
    print_words("  progress", bytes, epoc_des_length(progress.header));
    const uint32_t message = read_word(bytes + 24);

    /* Its store, through the file the server opens for writing, committed over the store. */
    epoc_print_int("store exists", request(msv, MSV_STORE_FILE_EXISTS, message, 0, 0, 0));
    uint32_t file = 0;
    ptr8 file_des = ptr8_over(&file, 0, 4);
    const int32_t fs = request(msv, MSV_STORE_FILE_WRITE, message, (uint32_t)&file_des, 0,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0));
    epoc_print_int("store file for writing", fs > 0 ? 0 : fs);
    const uint32_t size = make_store(big);
    const ptrc8 data = {(1u << 28) | size, big};
    const epoc_ipc_args write = {{(uint32_t)&data, size, 0, file},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("write", epoc_session_request((uint32_t)fs, FS_WRITE, &write));
    const epoc_ipc_args close = {{0, 0, 0, file}, 0};
    epoc_print_int("close", epoc_session_request((uint32_t)fs, FS_CLOSE_FILE, &close));
    epoc_handle_close((uint32_t)fs);
    epoc_print_int("commit", request(msv, MSV_COMMIT_STORE_FILE, message, 0, 0, 0));
    epoc_print_int("store exists", request(msv, MSV_STORE_FILE_EXISTS, message, 0, 0, 0));

    /* Sending: the selection of one message and the command, then the progress. */
    listen(msv);
    uint8_t command[16];
    put_word(command, 1);
    put_word(command + 4, message);
    put_word(command + 8, SCHEDULE_COPY);
    put_word(command + 12, 0);
    const ptrc8 command_des = {(1u << 28) | sizeof(command), command};
    epoc_print_int("command data", request(msv, MSV_SET_COMMAND_DATA, 2, (uint32_t)&command_des, 0,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_desc8, 0, 0)));
    epoc_print_int("send", request(msv, MSV_TRANSFER_COMMAND, 2, 0, 0, 0));
    print_event();
    uint32_t system[3] = {0, 0, 0};
    ptr8 system_des = ptr8_over(system, 0, 12);
    epoc_print_int("system progress", request(msv, MSV_SYSTEM_PROGRESS, 2, (uint32_t)&system_des, 0,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0)));
    epoc_print_int("  error", (int32_t)system[1]);
    epoc_print_int("  entry is the message", system[2] == message);
    progress = ptr8_over(bytes, 0, sizeof(bytes));
    epoc_print_int("send progress", request(msv, MSV_FINAL_PROGRESS, 2, (uint32_t)&progress, 0,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0)));
    print_words("  progress", bytes, 28);

    /* The message now lies in the sent folder, still under the local service. */
    ptr8 entry_out = ptr8_over(big, 0, sizeof(big));
    uint32_t service = 0;
    ptr8 service_des = ptr8_over(&service, 0, 4);
    epoc_print_int("entry", request(msv, MSV_GET_ENTRY, message, (uint32_t)&entry_out, (uint32_t)&service_des,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, epoc_arg_des8, 0)));
    epoc_print_hex("  parent", read_word(big + 4));
    epoc_print_hex("  service", service);

    /* The header read back through the file opened for reading. */
    file_des = ptr8_over(&file, 0, 4);
    const int32_t reader = request(msv, MSV_STORE_FILE_READ, message, (uint32_t)&file_des, 0,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0));
    epoc_print_int("store file for reading", reader > 0 ? 0 : reader);
    ptr8 into = ptr8_over(big, 0, sizeof(big));
    const epoc_ipc_args read = {{(uint32_t)&into, sizeof(big), 0, file},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("read", epoc_session_request((uint32_t)reader, FS_READ, &read));
    epoc_print_hex("  stream", read_word(big + 17));
    const uint8_t *h = big + 21 + ((big[21] & 3) == 1 ? 2 : 1);
    h += 2 + 4 + 2 + 20;
    h += skip_text(h);
    h += skip_text(h) + 4 + 4 + 1;
    epoc_print_int("  status", (int32_t)read_word(h + 4));
    h += 20 + 1 + 1;
    h += skip_text(h) + 3;
    const uint32_t length = h[0] / 4;
    char destination[32];
    for (uint32_t i = 0; i < length && i < 31; i++) {
        destination[i] = (char)h[1 + i];
    }
    destination[length < 31 ? length : 31] = 0;
    epoc_print("  destination");
    epoc_print(destination);
    epoc_print_hex("  user data", (uint32_t)h[1 + length + 7] << 8 | h[1 + length + 8]);
    epoc_session_request((uint32_t)reader, FS_CLOSE_FILE, &close);
    epoc_handle_close((uint32_t)reader);
    return 0;
}
