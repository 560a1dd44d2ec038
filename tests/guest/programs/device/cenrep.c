/* Two clients of the central repository server on one repository, read from the text file that
 * ulmaro-exe-run places in the ROM (--file ...=Z:\private\10202be9\2000c0de.txt): each connects
 * a session and opens a subsession; they get and set integers and see each other's changes,
 * read a string into a buffer too short for it, wait for a group notification fired by the
 * other, lock each other out with a transaction that is then committed, and find keys, the
 * matches that do not fit the reply coming from the find result. A repository placed both on C:
 * and in the ROM is read from C:. */
#include "session_client.h"

#define FN_INIT 0
#define FN_GET_INT 5
#define FN_SET_INT 6
#define FN_GET_STRING 9
#define FN_SET_STRING 10
#define FN_FIND 11
#define FN_FIND_EQ_INT 12
#define FN_GET_FIND_RESULT 18
#define FN_GROUP_NOTIFY 23
#define FN_TRANSACTION_START 27
#define FN_TRANSACTION_COMMIT 28
#define FN_CLOSE 35

#define REPOSITORY 0x2000C0DEu
#define ON_TWO_DRIVES 0x2000C0DFu

static uint32_t length_of(const ptr8 *d) {
    return epoc_des_length(d->header);
}

typedef struct client {
    uint32_t session;
    uint32_t subsession;
} client;

static int32_t request(const client *c, int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, c->subsession}, flags};
    return epoc_session_request(c->session, function, &args);
}

static uint32_t open_subsession(uint32_t session, uint32_t repository) {
    uint32_t id = 0;
    ptr8 id_des = ptr8_over(&id, 0, 4);
    const epoc_ipc_args open = {{repository, 0, 0, (uint32_t)&id_des}, EPOC_IPC_FLAGS(epoc_arg_int, 0, 0, epoc_arg_des8)};
    epoc_print_int("open", epoc_session_request(session, FN_INIT, &open));
    epoc_print_int("subsession", (int32_t)id);
    return id;
}

static client connect(const char *label) {
    client c = {0, 0};
    const epoc_ptrc8 name = epoc_ptrc8_of("!CentralRepository");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print(label);
    epoc_print_int("session made", session > 0);
    c.session = (uint32_t)session;
    const epoc_ipc_args connecting = {{0, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(c.session, EPOC_CONNECT, &connecting));
    c.subsession = open_subsession(c.session, REPOSITORY);
    return c;
}

static int32_t get_int(const client *c, uint32_t key, int32_t *value) {
    ptr8 out = ptr8_over(value, 0, 4);
    return request(c, FN_GET_INT, key, (uint32_t)&out, 0, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0));
}

static void print_get(const char *label, const client *c, uint32_t key) {
    int32_t value = -12345;
    const int32_t status = get_int(c, key, &value);
    epoc_print_int(label, status);
    epoc_print_int("  value", value);
}

static int32_t set_int(const client *c, uint32_t key, int32_t value) {
    return request(c, FN_SET_INT, key, (uint32_t)value, 0, 0);
}

static void print_bytes(const char *label, const uint8_t *bytes, uint32_t length) {
    char text[33];
    for (uint32_t i = 0; i < length && i < 32; i++) {
        text[i] = (char)bytes[i];
    }
    text[length < 32 ? length : 32] = 0;
    epoc_print(label);
    epoc_print(text);
}

static void print_words(const char *label, const uint8_t *bytes, uint32_t length) {
    epoc_print(label);
    for (uint32_t at = 0; at + 4 <= length; at += 4) {
        epoc_print_hex("  word", read_word(bytes + at));
    }
}

int main(void) {
    const client a = connect("client a");
    const client b = connect("client b");

    print_get("a gets 0x100", &a, 0x100);
    epoc_print_int("a sets 0x100 to 42", set_int(&a, 0x100, 42));
    print_get("b gets 0x100", &b, 0x100);
    int32_t ignored = 0;
    epoc_print_int("a gets the string 0x102 as an integer", get_int(&a, 0x102, &ignored));
    epoc_print_int("b gets a key that is not there", get_int(&b, 0x999, &ignored));

    /* A string longer than the buffer: what fits, the whole length, and an overflow. */
    uint8_t text[4];
    ptr8 text_des = ptr8_over(text, 0, sizeof(text));
    uint32_t string_length = 0;
    ptr8 length_des = ptr8_over(&string_length, 0, 4);
    length_des.header |= 4;
    epoc_print_int("a gets 0x102 into 4 bytes", request(&a, FN_GET_STRING, 0x102, (uint32_t)&text_des,
        (uint32_t)&length_des, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, epoc_arg_des8, 0)));
    print_bytes("  text", text, length_of(&text_des));
    epoc_print_int("  length", (int32_t)string_length);
    const epoc_ptrc8 new_text = epoc_ptrc8_of("xyz");
    epoc_print_int("b sets 0x102 to xyz", request(&b, FN_SET_STRING, 0x102, (uint32_t)&new_text, 0,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_desc8, 0, 0)));
    text_des = ptr8_over(text, 0, sizeof(text));
    epoc_print_int("a gets 0x102 again", request(&a, FN_GET_STRING, 0x102, (uint32_t)&text_des, 0,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0)));
    print_bytes("  text", text, length_of(&text_des));

    /* b waits for any change of 0x100 to 0x1FF; a changes 0x200 first, then 0x1FF. */
    epoc_request_status watch = {EPOC_REQUEST_PENDING, 0};
    const epoc_ipc_args group = {{0x100, 0xFFFFFF00u, 0, b.subsession}, 0};
    epoc_print_int("b asks for group 0x100/0xffffff00", epoc_session_send(b.session, FN_GROUP_NOTIFY, &group, &watch));
    epoc_print_int("a sets 0x200", set_int(&a, 0x200, 5));
    epoc_print_int("  b still waits", watch.status == EPOC_REQUEST_PENDING);
    epoc_print_int("a sets 0x1ff", set_int(&a, 0x1FF, 7));
    epoc_print_hex("  b's request completes with", (uint32_t)epoc_wait_for_request(&watch));

    /* An exclusive transaction: its changes are a's alone until the commit, and b is locked out. */
    epoc_print_int("a starts an exclusive transaction", request(&a, FN_TRANSACTION_START, 3, 0, 0, 0));
    epoc_print_int("a sets 0x100 to 50", set_int(&a, 0x100, 50));
    epoc_print_int("a sets 0x101 to 60", set_int(&a, 0x101, 60));
    print_get("a gets 0x100", &a, 0x100);
    print_get("b gets 0x100", &b, 0x100);
    epoc_print_int("b sets 0x101", set_int(&b, 0x101, 1));
    uint32_t changed = 0xFFFFFFFFu;
    ptr8 changed_des = ptr8_over(&changed, 0, 4);
    epoc_print_int("a commits", request(&a, FN_TRANSACTION_COMMIT, (uint32_t)&changed_des, 0, 0,
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)));
    epoc_print_int("  keys changed", (int32_t)changed);
    print_get("b gets 0x100", &b, 0x100);
    print_get("b gets 0x101", &b, 0x101);
    epoc_print_int("b sets 0x101 to 61", set_int(&b, 0x101, 61));

    /* Every key from 0x100 to 0x1FF: the count and two keys fit, the rest wait in the find result. */
    const uint32_t selection[2] = {0x100, 0xFFFFFF00u};
    const epoc_ptrc8 selection_des = {(1u << 28) | 8, (const char *)selection};
    uint8_t reply[12];
    ptr8 reply_des = ptr8_over(reply, 0, sizeof(reply));
    epoc_print_int("a finds 0x100/0xffffff00", request(&a, FN_FIND, (uint32_t)&selection_des, 0,
        (uint32_t)&reply_des, EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_des8, 0)));
    print_words("  reply", reply, length_of(&reply_des));
    uint8_t rest[32];
    ptr8 rest_des = ptr8_over(rest, 0, sizeof(rest));
    epoc_print_int("a gets the find result", request(&a, FN_GET_FIND_RESULT, (uint32_t)&rest_des, 0, 0,
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)));
    print_words("  keys", rest, length_of(&rest_des));
    reply_des = ptr8_over(reply, 0, sizeof(reply));
    epoc_print_int("b finds integers equal to 50", request(&b, FN_FIND_EQ_INT, (uint32_t)&selection_des, 50,
        (uint32_t)&reply_des, EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_des8, 0)));
    print_words("  reply", reply, length_of(&reply_des));
    reply_des = ptr8_over(reply, 0, sizeof(reply));
    epoc_print_int("b finds integers equal to 99", request(&b, FN_FIND_EQ_INT, (uint32_t)&selection_des, 99,
        (uint32_t)&reply_des, EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_des8, 0)));
    print_words("  reply", reply, length_of(&reply_des));

    /* A repository on C: and in the ROM: the writable drive's file wins. */
    epoc_print("a opens a repository of C: and Z:");
    const client c = {a.session, open_subsession(a.session, ON_TWO_DRIVES)};
    print_get("  0x1", &c, 0x1);
    epoc_print_int("  closes it", request(&c, FN_CLOSE, 0, 0, 0, 0));
    epoc_print("a opens a repository of no drive");
    open_subsession(a.session, 0x2000C0E0u);

    epoc_print_int("a closes its subsession", request(&a, FN_CLOSE, 0, 0, 0, 0));
    epoc_print_int("a closes it again", request(&a, FN_CLOSE, 0, 0, 0, 0));
    epoc_print_int("a gets from the closed subsession", get_int(&a, 0x100, &ignored));
    epoc_print_int("function 4", request(&b, 4, 0, 0, 0, 0));
    epoc_print_int("b closes its subsession", request(&b, FN_CLOSE, 0, 0, 0, 0));
    epoc_print_int("close a", epoc_handle_close(a.session));
    epoc_print_int("close b", epoc_handle_close(b.session));
    return 0;
}
