/* A client of the telephony server, by the numbers of the kernel it runs on: it counts the
 * phones, reads the phone record, opens the phone and its line "voice1", reads their status,
 * the phone's identity and first line, waits on a line notification and cancels it, loads and
 * unloads a phone module; on EKA2 it also reads a state the server publishes and initialises
 * the phone. Then the SA server, when the configuration makes it, answers request 1001 alone. */
#include "session_client.h"

#if EPOC_EKA1
#define ETEL_SERVER "EtelServer"
#define PHONE_NAME "Calypso"
#define OP_LOAD 7
#define OP_UNLOAD 8
#define OP_ENUMERATE_PHONES 9
#define OP_PHONE_INFO 10
#define OP_TSY_NAME 13
#define OP_PHONE_STATUS 23
#define OP_ENUMERATE_LINES 24
#define OP_LINE_INFO 25
#define OP_IDENTITY 1000
/* Four 108-byte text buffers, 4 * 108 = 432; the other branch's 436 puts 4 more bytes ahead of
   them. */
#define IDENTITY_SIZE 432
#define OP_SUBSCRIBER 2167
#define OP_LINE_STATUS 38
#define OP_LINE_NOTIFY 31
#define OP_LINE_NOTIFY_CANCEL 32
#else
#define ETEL_SERVER "!EtelServer"
#define PHONE_NAME "DefaultPhone"
#define OP_LOAD 57
#define OP_UNLOAD 53
#define OP_ENUMERATE_PHONES 54
#define OP_PHONE_INFO 59
#define OP_TSY_NAME 55
#define OP_PHONE_STATUS 50
#define OP_ENUMERATE_LINES 46
#define OP_LINE_INFO 49
#define OP_IDENTITY 22012
#define IDENTITY_SIZE 436
#define OP_SUBSCRIBER 22017
#define OP_LINE_STATUS 39
#define OP_LINE_NOTIFY 44
#define OP_LINE_NOTIFY_CANCEL 45
#define OP_INITIALISE 75
#endif
#define OP_OPEN_PHONE 0
#define OP_OPEN_LINE 1
#define OP_CLOSE 4

/* For requests that carry no arguments and address no subsession; the ones on a phone or line
   build their own, with the handle in slot 3. */
static const epoc_ipc_args none = {{0, 0, 0, 0}, 0};

/* A request whose argument 0 is a modifiable 8-bit descriptor over the bytes, on a subsession. */
static int32_t into(uint32_t session, int32_t function, void *bytes, uint32_t length, uint32_t max_length,
    uint32_t a1, uint32_t handle) {
    /* The descriptor is local, so the length the server sets is lost: callers get the status and
       whatever landed in the bytes. A length of 0 means pure output; a full length also hands the
       bytes to the server as input. */
    ptr8 out = ptr8_over(bytes, length, max_length);
    /* Slot 3 names the subsession; 0 there addresses the session itself, as when counting phones. */
    const epoc_ipc_args args = {{(uint32_t)&out, a1, 0, handle}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    return epoc_session_request(session, function, &args);
}

/* Opens a phone (parent 0) or a line of the phone subsession `parent`; the handle or the error. */
static int32_t open_subsession(uint32_t session, const char *name, uint32_t parent) {
    const epoc_bufc16 text = epoc_bufc16_of(name);
    uint8_t handle[4] = {0};
    ptr8 handle_des = ptr8_over(handle, 0, 4);
    /* The new handle comes back through slot 3, the same slot in which later requests pass it. */
    const epoc_ipc_args args = {{(uint32_t)&text, 0, parent, (uint32_t)&handle_des},
        EPOC_IPC_FLAGS(epoc_arg_desc16, 0, 0, epoc_arg_des8)};
    /* The parent also picks the operation, so a line can only be opened under a nonzero phone
       handle. */
    const int32_t status = epoc_session_request(session, parent ? OP_OPEN_LINE : OP_OPEN_PHONE, &args);
    return status == 0 ? (int32_t)read_word(handle) : status;
}

/* Loading and unloading take the same arguments, a 16-bit name in slot 0, so only the function
   number differs. */
static int32_t module(uint32_t session, int32_t function, const char *name) {
    const epoc_bufc16 text = epoc_bufc16_of(name);
    const epoc_ipc_args args = {{(uint32_t)&text, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_desc16, 0, 0, 0)};
    return epoc_session_request(session, function, &args);
}

/* A buffer of N units in a record: its text at `at`. */
static void print_buffer(const char *label, const uint8_t *record, uint32_t at) {
    /* The record holds a header word, a capacity word, then the text, hence the 8. The header's
       top four bits are the descriptor type and the rest the length in units: 0x30000007 gives 7. */
    epoc_print_wide(label, (const uint16_t *)(record + at + 8), read_word(record + at) & 0x0FFFFFFF);
}

static void print_status(uint32_t session, uint32_t phone) {
    uint8_t status[8] = {0};
    epoc_print_int("  phone status", into(session, OP_PHONE_STATUS, status, 0, 8, 0, phone));
    /* Packs both words into one decimal number: 1 and 2 print as 12. They can be told apart only
       while the second is below 10. */
    epoc_print_int("    words", (int32_t)(read_word(status) * 10 + read_word(status + 4)));
}

/* The order matters: the line is opened under the phone's handle, and both are closed last so that
   the final status request meets a closed handle. */
static void telephony(void) {
    const uint32_t session = open_session(ETEL_SERVER);
    uint8_t word[4] = {0};
    epoc_print_int("  enumerate phones", into(session, OP_ENUMERATE_PHONES, word, 0, 4, 0, 0));
    epoc_print_int("    phones", (int32_t)read_word(word));

    /* Text starts at 4 + 8 = 12 and the line count is at 268, which leaves 256 bytes, or 128
       units, for the name. */
    static uint8_t info[276];
    epoc_print_int("  phone info 0", into(session, OP_PHONE_INFO, info, 0, sizeof(info), 0, 0));
    epoc_print_int("    network type", (int32_t)read_word(info));
    print_buffer("    name", info, 4);
    epoc_print_int("    lines", (int32_t)read_word(info + 268));
    epoc_print_int("  phone info 1", into(session, OP_PHONE_INFO, info, 0, sizeof(info), 1, 0));

    /* The name returns in slot 1 as a 16-bit descriptor, so into(), which fills slot 0 with 8-bit
       data, does not fit. */
    epoc_buf16 tsy;
    epoc_buf16_init(&tsy, 32);
    const epoc_ipc_args tsy_args = {{0, (uint32_t)&tsy, 0, 0}, EPOC_IPC_FLAGS(0, epoc_arg_des16, 0, 0)};
    epoc_print_int("  tsy name", epoc_session_request(session, OP_TSY_NAME, &tsy_args));
    epoc_print_wide("    name", tsy.data, epoc_des_length(tsy.header));

    /* Differs from PHONE_NAME by case alone only in the EKA2 build; on EKA1 it is another name
       altogether. */
    epoc_print_int("  open phone in other case", open_subsession(session, "defaultphone", 0));
    const int32_t phone = open_subsession(session, PHONE_NAME, 0);
    epoc_print_int("  open phone", phone);
    print_status(session, (uint32_t)phone);

    static uint8_t identity[IDENTITY_SIZE];
    /* 0 on EKA1 and 4 on EKA2, so the same four offsets serve both layouts; the last buffer then
       ends at 432 or 436. */
    const uint32_t base = IDENTITY_SIZE - 432;
    epoc_print_int("  identity", into(session, OP_IDENTITY, identity, 0, sizeof(identity), 0, (uint32_t)phone));
    print_buffer("    manufacturer", identity, base);
    print_buffer("    model", identity, base + 108);
    print_buffer("    revision", identity, base + 216);
    print_buffer("    serial number", identity, base + 324);
    static uint8_t subscriber[40];
    epoc_print_int("  subscriber", into(session, OP_SUBSCRIBER, subscriber, 0, 40, 0, (uint32_t)phone));
    print_buffer("    id", subscriber, 0);

    epoc_print_int("  enumerate lines", into(session, OP_ENUMERATE_LINES, word, 0, 4, 0, (uint32_t)phone));
    epoc_print_int("    lines", (int32_t)read_word(word));
    static uint8_t entry[276];
    /* This record is input as well as output: the line index goes in its first word,
       little-endian, and the static array keeps the other bytes zero. That is why the full length
       of 276 is passed below. */
    entry[0] = 3;
    epoc_print_int("  line info 3", into(session, OP_LINE_INFO, entry, 276, 276, 0, (uint32_t)phone));
    epoc_print_hex("    caps", read_word(entry + 8));
    print_buffer("    name", entry, 12);

    const int32_t line = open_subsession(session, "voice1", (uint32_t)phone);
    epoc_print_int("  open line voice1", line);
    epoc_print_int("  line status", into(session, OP_LINE_STATUS, word, 0, 4, 0, (uint32_t)line));
    epoc_print_int("    status", (int32_t)read_word(word));
    /* The status must stay in scope until the wait below, because the server completes it later.
       It starts as pending so that the next check can show the request is still held. */
    epoc_request_status change = {EPOC_REQUEST_PENDING, 0};
    const epoc_ipc_args on_line = {{0, 0, 0, (uint32_t)line}, 0};
    epoc_session_send(session, OP_LINE_NOTIFY, &on_line, &change);
    epoc_print_int("  line notification waiting", change.status == EPOC_REQUEST_PENDING);
    epoc_print_int("  cancel", epoc_session_request(session, OP_LINE_NOTIFY_CANCEL, &on_line));
    epoc_print_int("  line notification", epoc_wait_for_request(&change));

    epoc_print_int("  load PhoneTsy.tsy", module(session, OP_LOAD, "PhoneTsy.tsy"));
    epoc_print_int("  unload", module(session, OP_UNLOAD, "PhoneTsy.tsy"));
    epoc_print_int("  unload again", module(session, OP_UNLOAD, "PhoneTsy.tsy"));
#if !EPOC_EKA1
    /* Starts at -1 so that a call that writes nothing is not mistaken for a published 0. */
    int32_t state = -1;
    epoc_print_int("  state 0x100052e9", epoc_property_find_get_int(0x101F75B6, 0x100052E9, &state));
    epoc_print_int("    value", state);
    const epoc_ipc_args on_phone = {{0, 0, 0, (uint32_t)phone}, 0};
    epoc_print_int("  initialise", epoc_session_request(session, OP_INITIALISE, &on_phone));
    print_status(session, (uint32_t)phone);
#endif
    const epoc_ipc_args close_line = {{0, 0, 0, (uint32_t)line}, 0};
    const epoc_ipc_args close_phone = {{0, 0, 0, (uint32_t)phone}, 0};
    epoc_print_int("  close line", epoc_session_request(session, OP_CLOSE, &close_line));
    epoc_print_int("  close phone", epoc_session_request(session, OP_CLOSE, &close_phone));
    epoc_print_int("  status after close", into(session, OP_PHONE_STATUS, word, 0, 4, 0, (uint32_t)phone));
}

static void sa(void) {
    const uint32_t session = open_session("SAServer");
    /* No session means the server is absent, which is a normal configuration, so the program still
       ends with 0. */
    if (!session) {
        return;
    }
    epoc_print_int("  request 1001", epoc_session_request(session, 1001, &none));
    epoc_print_int("  request 1002", epoc_session_request(session, 1002, &none));
}

int main(void) {
    telephony();
    sa();
    return 0;
}
