/* A client of the file server: connects to "!FileServer", reads its session path (its private
 * folder on C:), parses a name against the default path, checks two names, waits on two
 * change notifications and cancels them, and sends request 123, which epoc91 numbers as the
 * acknowledged 130 and later versions do not know. */
#include "epoc.h"

/* Each notify request has its own cancel: 4 ends what 3 started, and 72 ends what 71 started. */
#define FS_NOTIFY_CHANGE 3
#define FS_NOTIFY_CHANGE_CANCEL 4
#define FS_SESSION_PATH 14
#define FS_PARSE 18
#define FS_IS_VALID_NAME 68
#define FS_NOTIFY_CHANGE_EX 71
#define FS_NOTIFY_CHANGE_CANCEL_EX 72

/* An 8-bit buffer of 544 bytes inline (type 3): the parse record. */
typedef struct parse_buf {
    /* The top four bits hold the descriptor type and the low 28 the current length, so (3u << 28)
       | 544 is a type 3 buffer with 544 bytes in use. */
    uint32_t header;
    uint32_t max_length;
    uint8_t data[544];
} parse_buf;

/* A 4-byte package (type 3). */
typedef struct word_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t value;
} word_buf;

/* Sends the name with two packages, one read by the server and one it can write to, then prints
   the request's result under the name itself. */
static int32_t check_name(uint32_t session, const char *name) {
    const epoc_bufc16 text = epoc_bufc16_of(name);
    word_buf ask = {(3u << 28) | 4, 4, 1};
    /* The value starts at 0, so a name for which the server writes nothing prints 0 as its bad
       character. */
    word_buf bad = {(3u << 28) | 2, 4, 0};
    const epoc_ipc_args args = {{(uint32_t)&text, (uint32_t)&ask, (uint32_t)&bad, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_desc8, epoc_arg_des8, epoc_arg_int)};
    const int32_t result = epoc_session_request(session, FS_IS_VALID_NAME, &args);
    epoc_print_int(name, result);
    /* Only the low 16 bits are kept, the width of one UTF-16 unit; an asterisk would show as 0x2a. */
    epoc_print_hex("bad character", bad.value & 0xFFFF);
    return result;
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!FileServer");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print_int("session made", session > 0);
    const epoc_ipc_args connect = {{0x00000002u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connect));

    epoc_buf16 path;
    epoc_buf16_init(&path, 32);
    const epoc_ipc_args path_args = {{(uint32_t)&path, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des16, 0, 0, 0)};
    epoc_print_int("session path", epoc_session_request((uint32_t)session, FS_SESSION_PATH, &path_args));
    epoc_print_wide("path", path.data, epoc_des_length(path.header));

    static parse_buf record = {(3u << 28) | 544, 544, {0}};
    /* The record's own name buffer: a modifiable buffer of 256 characters. */
    uint32_t *words = (uint32_t *)record.data;
    /* Word 6 lies at byte 24 and word 7 at byte 28, so the characters begin at byte 32. 256
       characters of two bytes take 512, and 32 + 512 fills the 544 bytes exactly. The length
       starts at 0. */
    words[6] = 3u << 28;
    words[7] = 256;
    const epoc_bufc16 file = epoc_bufc16_of("file.txt");
    const epoc_ipc_args parse_args = {{(uint32_t)&file, 0, (uint32_t)&record, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_des8, epoc_arg_int)};
    epoc_print_int("parse", epoc_session_request((uint32_t)session, FS_PARSE, &parse_args));
    epoc_print_hex("parse flags", words[0]);
    /* The length comes from word 6 as it stands after the request, so a parse that leaves it
       untouched prints an empty name. */
    epoc_print_wide("full name", (const uint16_t *)(record.data + 32), epoc_des_length(words[6]));

    check_name((uint32_t)session, "a*b.txt");
    check_name((uint32_t)session, "plain.txt");

    /* Both statuses start as pending and stay in scope until their waits below, since a completion
       is written into them. */
    epoc_request_status any = {EPOC_REQUEST_PENDING, 0};
    epoc_request_status text_files = {EPOC_REQUEST_PENDING, 0};
    const epoc_ipc_args any_args = {{0, 0, 0, 0}, 0};
    epoc_print_int("notify", epoc_session_send((uint32_t)session, FS_NOTIFY_CHANGE, &any_args, &any));
    const epoc_bufc16 pattern = epoc_bufc16_of("*.txt");
    const epoc_ipc_args ex_args = {{1, (uint32_t)&pattern, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_desc16, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("notify wildcard", epoc_session_send((uint32_t)session, FS_NOTIFY_CHANGE_EX, &ex_args,
        &text_files));
    epoc_print_int("still waiting", any.status == EPOC_REQUEST_PENDING && text_files.status == EPOC_REQUEST_PENDING);
    /* The address of the status picks out which notification to cancel, so the one waiting on the
       other status must stay pending. */
    const epoc_ipc_args cancel_ex = {{(uint32_t)&text_files, 0, 0, 0}, 0};
    epoc_print_int("cancel wildcard",
        epoc_session_request((uint32_t)session, FS_NOTIFY_CHANGE_CANCEL_EX, &cancel_ex));
    /* The wait follows the cancel because nothing in this program changes a file that could
       complete the notification. */
    epoc_print_int("wildcard notification", epoc_wait_for_request(&text_files));
    epoc_print_int("other still waiting", any.status == EPOC_REQUEST_PENDING);
    epoc_print_int("cancel all", epoc_session_request((uint32_t)session, FS_NOTIFY_CHANGE_CANCEL, 0));
    epoc_print_int("notification", epoc_wait_for_request(&any));

    epoc_print_int("request 123", epoc_session_request((uint32_t)session, 123, 0));
    epoc_print_int("close", epoc_handle_close((uint32_t)session));
    return 0;
}
