/* Servers asked to answer into constant descriptors (TPtrC8 and TBufC8, kinds 1 and 0) that lie
 * in the program's writable memory: each request is refused with KErrBadDescriptor (-38) and
 * every descriptor keeps its length and its bytes, whichever argument is the constant one. The
 * loader's image information (GetInfo) with its answer record constant and with its information
 * buffer constant; the file server's packed directory read into a TPtrC8 and a TBufC8; the
 * notifier's yes/no question and its key lock plug-in with a constant response; the view
 * server's event request into a constant buffer; the file server's read of a file and the socket
 * server's local name of a bound socket into a TPtrC8 and a TBufC8. Each case is followed by the
 * same request with modifiable descriptors, which is answered. */
#include "fs_client.h"
#include "inet_common.h"

#define LOADER_GET_INFO 7
#define FS_OPEN_DIRECTORY 49
#define FS_READ_PACKED 51
#define FS_CLOSE_DIRECTORY 27
#define FS_CREATE 31
#define FS_READ 34
#define FS_WRITE 35
#define SHARE_ANY 2
#define WRITE_ACCESS 0x200
#define KEYLOCK_UID 0x100059B0u
#define KEYLOCK_SIGNATURE 0x116BBAu
#define APP_UID 0x2000ABCDu

/* A constant pointer descriptor has no maximum length, only the header and the address, so nothing
   in it says how much could be written. */
typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

/* The type goes in the top four bits and the length below them: 64 bytes give the header
   0x10000040. The data is not copied, so it must outlive the descriptor. */
static ptrc8 ptrc8_over(const void *data, uint32_t length) {
    ptrc8 d = {(1u << 28) | length, data};
    return d;
}

/* A TBufC8 of 64 bytes, all 0xC5. */
typedef struct bufc8 {
    /* Type 0 leaves the top four bits clear, so the header of a full buffer is simply 64. The
       bytes follow it directly, with no address between. */
    uint32_t header;
    uint8_t data[64];
} bufc8;

/* These buffers are shared between cases, so a case that checks for untouched bytes fills its
   buffer first. */
static uint8_t record_bytes[64];
static uint8_t info_bytes[64];
static uint8_t listing[1024];

static void fill(uint8_t *bytes, uint32_t size, uint8_t value) {
    for (uint32_t i = 0; i < size; i++) {
        bytes[i] = value;
    }
}

/* Whether all `size` bytes still hold `value`. */
static int32_t kept(const uint8_t *bytes, uint32_t size, uint8_t value) {
    for (uint32_t i = 0; i < size; i++) {
        if (bytes[i] != value) {
            return 0;
        }
    }
    return 1;
}

/* Prints the status and then the two checks on the descriptor. The bytes come in by pointer and
   are compared here, after the request was answered, so a write made in spite of an error status
   shows. `size` may exceed `length`, to cover storage beyond the descriptor's end. */
static void constant_case(const char *label, int32_t status, uint32_t header, uint32_t length, const uint8_t *bytes,
    uint32_t size, uint8_t value) {
    epoc_print_int(label, status);
    epoc_print_int("  length kept", epoc_des_length(header) == length);
    epoc_print_int("  bytes kept", kept(bytes, size, value));
}

/* Each request has the answer record in slot 0, the image name `own` in slot 1 and the information
   buffer in slot 2. Only the kinds of slots 0 and 2 change between the three requests. */
static void loader(const void *own) {
    const uint32_t session = open_session("!Loader");
    fill(record_bytes, sizeof(record_bytes), 0xAA);
    fill(info_bytes, sizeof(info_bytes), 0xBB);

    /* The answer record constant, the information buffer modifiable. */
    ptrc8 record_c = ptrc8_over(record_bytes, sizeof(record_bytes));
    /* An empty buffer with a maximum of 64: a length other than 0 afterwards means that the server
       wrote to it. */
    ptr8 info = ptr8_over(info_bytes, 0, sizeof(info_bytes));
    epoc_ipc_args args = {{(uint32_t)&record_c, (uint32_t)own, (uint32_t)&info, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_desc16, epoc_arg_des8, 0)};
    constant_case("get info, constant record", epoc_session_request(session, LOADER_GET_INFO, &args),
        record_c.header, sizeof(record_bytes), record_bytes, sizeof(record_bytes), 0xAA);
    /* The modifiable partner is checked too, since a server that fills one answer before it
       refuses the other would leave half a result behind. */
    epoc_print_int("  information untouched", epoc_des_length(info.header) == 0 &&
        kept(info_bytes, sizeof(info_bytes), 0xBB));

    /* The record modifiable, the information buffer constant. */
    ptr8 record = ptr8_over(record_bytes, 0, 32);
    ptrc8 info_c = ptrc8_over(info_bytes, sizeof(info_bytes));
    args.args[0] = (uint32_t)&record;
    args.args[2] = (uint32_t)&info_c;
    /* The flags change along with the descriptors, so that each slot's declared kind agrees with
       the header it points at. */
    args.flags = EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc16, epoc_arg_desc8, 0);
    constant_case("get info, constant information", epoc_session_request(session, LOADER_GET_INFO, &args),
        info_c.header, sizeof(info_bytes), info_bytes, sizeof(info_bytes), 0xBB);
    epoc_print_int("  record untouched", epoc_des_length(record.header) == 0 &&
        kept(record_bytes, sizeof(record_bytes), 0xAA));

    /* Both buffers are modifiable now. `info` is the descriptor of the first case, still empty if
       that request was refused without a write. */
    args.args[2] = (uint32_t)&info;
    args.flags = EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc16, epoc_arg_des8, 0);
    epoc_print_int("get info", epoc_session_request(session, LOADER_GET_INFO, &args));
    epoc_print_int("  record length", (int32_t)epoc_des_length(record.header));
    epoc_print_int("  information length", (int32_t)epoc_des_length(info.header));
    epoc_handle_close(session);
}

/* The flags are 0, so the request does not declare slot 0 as a descriptor at all; its kind can be
   seen only in the descriptor's own header. */
static int32_t read_packed(uint32_t session, uint32_t handle, const void *buffer) {
    const epoc_ipc_args args = {{(uint32_t)buffer, 0, 0, handle}, 0};
    return epoc_session_request(session, FS_READ_PACKED, &args);
}

static void file_server(void) {
    const uint32_t session = open_session("!FileServer");
    const epoc_bufc16 folder = epoc_bufc16_of("C:\\");
    uint32_t handle = 0;
    /* The server writes the directory's handle straight into the local word. It stays 0 if the
       open fails, and the later requests then carry 0. */
    ptr8 handle_out = ptr8_over(&handle, 0, 4);
    const uint32_t no_uids[3] = {0, 0, 0};
    const ptrc8 uids = ptrc8_over(no_uids, 12);
    const epoc_ipc_args open = {{(uint32_t)&folder, 0, (uint32_t)&uids, (uint32_t)&handle_out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_desc8, epoc_arg_des8)};
    epoc_print_int("open folder", epoc_session_request(session, FS_OPEN_DIRECTORY, &open));

    fill(listing, sizeof(listing), 0xCC);
    /* The whole kilobyte is offered, header 0x10000400, so lack of room is no reason for the
       refusal. */
    const ptrc8 listing_c = ptrc8_over(listing, sizeof(listing));
    constant_case("packed read into a TPtrC8", read_packed(session, handle, &listing_c), listing_c.header,
        sizeof(listing), listing, sizeof(listing), 0xCC);
    bufc8 inline_c;
    inline_c.header = sizeof(inline_c.data);
    fill(inline_c.data, sizeof(inline_c.data), 0xC5);
    constant_case("packed read into a TBufC8", read_packed(session, handle, &inline_c), inline_c.header,
        sizeof(inline_c.data), inline_c.data, sizeof(inline_c.data), 0xC5);

    /* The listing is still at its first entry. */
    ptr8 into = ptr8_over(listing, 0, sizeof(listing));
    const int32_t read = read_packed(session, handle, &into);
    /* -25 is KErrEof, which also counts as success here: a short folder can reach its end in the
       same read that delivers its entries. */
    epoc_print_int("packed read", read == 0 || read == -25);
    epoc_print_int("  entries written", epoc_des_length(into.header) >= 44);
    const epoc_ipc_args close = {{0, 0, 0, handle}, 0};
    epoc_print_int("close folder", epoc_session_request(session, FS_CLOSE_DIRECTORY, &close));
    epoc_handle_close(session);
}

static void notifier(void) {
    const uint32_t session = open_session("!Notifier");
    /* "Save" / "now?" / "Yes" / "No", answered with the constant word left as it was. */
    const epoc_bufc16 joined = epoc_bufc16_of("Savenow?YesNo");
    /* Four equal bytes let the same word be checked bytewise against 0xAD and printed whole in
       hex. */
    uint32_t answer = 0xADADADADu;
    const ptrc8 answer_c = ptrc8_over(&answer, 4);
    /* One string holds all four texts, and the last two slots carry their lengths, two to a word:
       4 and 4 give 0x00040004, 3 for "Yes" and 2 for "No" give 0x00030002. The sum, 13, is the
       length of the joined string, so a changed text needs its length changed too. */
    epoc_ipc_args ask = {{(uint32_t)&answer_c, (uint32_t)&joined, 4u << 16 | 4u, 3u << 16 | 2u},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_desc16, 0, 0)};
    constant_case("question, constant answer", epoc_session_request(session, 0, &ask), answer_c.header, 4,
        (const uint8_t *)&answer, 4, 0xAD);
    epoc_print_hex("  answer word", answer);
    ptr8 answer_des = ptr8_over(&answer, 0, 4);
    /* The same question again: only slot 0 and its flag differ, so a different outcome comes from
       the descriptor's kind alone. */
    ask.args[0] = (uint32_t)&answer_des;
    ask.flags = EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc16, 0, 0);
    epoc_print_int("question", epoc_session_request(session, 0, &ask));
    epoc_print_int("  answer", (int32_t)answer);

    uint32_t request[3] = {KEYLOCK_SIGNATURE, 4, 0};
    uint8_t response[12];
    fill(response, sizeof(response), 0x5E);
    /* The request is input, so its length is already the full 12 bytes, while the response below
       starts at length 0. */
    ptr8 in = ptr8_over(request, 12, 12);
    const ptrc8 out_c = ptrc8_over(response, sizeof(response));
    epoc_ipc_args start = {{KEYLOCK_UID, (uint32_t)&in, (uint32_t)&out_c, 0},
        EPOC_IPC_FLAGS(0, epoc_arg_des8, epoc_arg_desc8, 0)};
    constant_case("key lock, constant response", epoc_session_request(session, 2, &start), out_c.header,
        sizeof(response), response, sizeof(response), 0x5E);
    ptr8 out = ptr8_over(response, 0, sizeof(response));
    start.args[2] = (uint32_t)&out;
    start.flags = EPOC_IPC_FLAGS(0, epoc_arg_des8, epoc_arg_des8, 0);
    epoc_print_int("key lock", epoc_session_request(session, 2, &start));
    /* One changed byte is enough for this to print 1; it does not check what the response holds. */
    epoc_print_int("  response written", !kept(response, sizeof(response), 0x5E));
    epoc_handle_close(session);
}

static void view_server(void) {
    const uint32_t session = open_session("!ViewServer");
    uint8_t event[28];
    fill(event, sizeof(event), 0xE7);
    /* 28 bytes of type 1 give the header 0x1000001C. */
    const ptrc8 event_c = ptrc8_over(event, sizeof(event));
    const epoc_ipc_args wait = {{(uint32_t)&event_c, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)};
    constant_case("view event into a constant buffer", epoc_session_request(session, 4, &wait), event_c.header,
        sizeof(event), event, sizeof(event), 0xE7);
    epoc_handle_close(session);
}

/* The flags call the buffer modifiable even when the caller passes a constant one, so the header
   is the only sign of its real kind. This differs from loader(), where flags and header agree. */
static int32_t read_file(uint32_t session, int32_t file, const void *buffer) {
    const epoc_ipc_args args = {{(uint32_t)buffer, 64, 0, (uint32_t)file},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    return epoc_session_request(session, FS_READ, &args);
}

static void file_read(void) {
    const uint32_t session = fs_connect();
    const int32_t file = fs_open_file(session, FS_CREATE, "answers.bin", SHARE_ANY | WRITE_ACCESS);
    /* The handle's value may vary between runs, so success prints as 0 and only an error prints as
       itself. */
    epoc_print_int("create file", file > 0 ? 0 : file);
    uint8_t pattern[64];
    /* 0x3C differs from the fill of both destinations, 0xCC and 0xC5, so file data that reached a
       constant buffer would show as lost bytes. */
    fill(pattern, sizeof(pattern), 0x3C);
    const ptrc8 data = ptrc8_over(pattern, sizeof(pattern));
    const epoc_ipc_args write = {{(uint32_t)&data, sizeof(pattern), 0, (uint32_t)file},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("write file", epoc_session_request(session, FS_WRITE, &write));

    /* The directory listing may have left its entries here, so the fill must be repeated before
       the check. */
    fill(listing, sizeof(listing), 0xCC);
    const ptrc8 into_c = ptrc8_over(listing, 64);
    constant_case("file read into a TPtrC8", read_file(session, file, &into_c), into_c.header, 64, listing, 64,
        0xCC);
    bufc8 inline_c;
    inline_c.header = sizeof(inline_c.data);
    fill(inline_c.data, sizeof(inline_c.data), 0xC5);
    constant_case("file read into a TBufC8", read_file(session, file, &inline_c), inline_c.header,
        sizeof(inline_c.data), inline_c.data, sizeof(inline_c.data), 0xC5);
    ptr8 into = ptr8_over(listing, 0, 64);
    epoc_print_int("file read", read_file(session, file, &into));
    /* The same 64 bytes that held 0xCC must now hold the file's 0x3C, which shows that the earlier
       refusals did not come from the file or the handle. */
    epoc_print_int("  bytes read", epoc_des_length(into.header) == 64 && kept(listing, 64, 0x3C));
    epoc_print_int("close file", fs_close_file(session, file));
    epoc_handle_close(session);
}

/* As in read_file, the slot is declared modifiable whatever the caller passes, and the header
   alone shows a constant descriptor. */
static int32_t local_name(uint32_t session, uint32_t socket, const void *into) {
    return inet_request(session, SO_LOCAL_NAME, (uint32_t)into, 0, 0, socket, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
}

static void socket_name(void) {
    const uint32_t session = inet_session();
    const uint32_t udp = inet_open_socket(session, 2, 17);
    /* The buffer is full, 32 bytes of 32, because the bind reads it as input. 0x7F000001 is the
       loopback address 127.0.0.1. */
    address_buf at = {(3u << 28) | 32, 32, FAMILY_INET, 0, 0x7F000001u, {0}};
    epoc_print_int("bind", inet_request(session, SO_BIND, (uint32_t)&at, 0, 0, udp,
                               EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)));
    uint8_t name_bytes[32];
    fill(name_bytes, sizeof(name_bytes), 0x9A);
    const ptrc8 name_c = ptrc8_over(name_bytes, sizeof(name_bytes));
    constant_case("local name into a TPtrC8", local_name(session, udp, &name_c), name_c.header,
        sizeof(name_bytes), name_bytes, sizeof(name_bytes), 0x9A);
    bufc8 inline_c;
    /* The descriptor covers only the first half of its 64 bytes, yet the check below takes in all
       64, so a write past its end would show as well. */
    inline_c.header = 32;
    fill(inline_c.data, sizeof(inline_c.data), 0xC5);
    constant_case("local name into a TBufC8", local_name(session, udp, &inline_c), inline_c.header, 32,
        inline_c.data, sizeof(inline_c.data), 0xC5);
    /* The bind left the length at 32. Setting it to 0 keeps type 3 and the separate maximum of 32,
       so the buffer can now take an answer. */
    at.header = 3u << 28;
    epoc_print_int("local name", local_name(session, udp, &at));
    epoc_print_hex("  address", at.address);
    epoc_print_int("close socket", inet_request(session, SO_CLOSE, 0, 0, 0, udp, 0));
    epoc_handle_close(session);
}

int main(void) {
    char own_name[64];
    epoc_own_executable(own_name, sizeof(own_name));
    /* The program's own image name, longer than the kit's 32-unit buffers take. */
    struct {
        /* A constant 16-bit buffer of type 0: the header is just the number of units, which lets
           the loop below use it as its index. */
        uint32_t header;
        uint16_t data[64];
    } own = {0, {0}};
    /* The header equals the units copied so far, so it is the right length when the terminator
       ends the loop. Both arrays have 64 places, so a terminated name stays in range. The cast to
       uint8_t keeps a character above 0x7F from being sign-extended into the 16-bit unit. */
    while (own_name[own.header]) {
        own.data[own.header] = (uint8_t)own_name[own.header];
        own.header++;
    }
    loader(&own);
    file_server();
    notifier();
    view_server();
    file_read();
    socket_name();
    return 0;
}
