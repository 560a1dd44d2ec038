/* A client of the connection services, by the 9.4 numbering: it selects the "GenConn" agent of
 * the network interface manager, starts it and reads its progress twice, sends the serial comms
 * server a request, reads the comms property (0x101F7988, 1) and the connection monitor's
 * connection count, then starts a connection of the socket server on the default access point
 * of the communications database (ulmaro-exe-run places an empty one in the ROM) and reads its
 * "IAP\Id" and "IAP\Name" settings. */
#include "epoc.h"

#define NIF_START 0
#define NIF_SELECT_AGENT 1
#define NIF_GET_PROGRESS 3
#define MON_GET_CONNECTION_COUNT 0
#define MON_GET_PCKG_ATTRIBUTE 7
#define SO_OPEN_CONNECTION 63
#define CONN_START 67
#define CONN_GET_INT_SETTING 76
#define CONN_GET_DES_SETTING 79
#define CONN_CLOSE 65

/* Eight bytes of data in a buffer descriptor (type 3). */
typedef struct record_buf {
    uint32_t header;
    uint32_t max_length;
    int32_t words[2];
} record_buf;

/* The same descriptor layout with room for 104 bytes, 26 words. comms() takes word 0 of the answer
   as a count and word 1 as the first id. */
typedef struct iap_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t words[26];
} iap_buf;

/* The length in the header starts at 0 and both words at -1, so a word the server did not write
   prints as -1 and not as a believable 0. A caller that expects a single word lowers max_length to
   4. */
static record_buf record_buf_make(void) {
    record_buf b = {3u << 28, 8, {-1, -1}};
    return b;
}

/* Makes a session, then sends it the connect request, and prints under the server's name either
   the failed creation's code or the connect status. A failed creation answers 0; a refused connect
   still answers the handle, so callers go on with their requests either way. */
static uint32_t connect(const char *name) {
    const epoc_ptrc8 server = epoc_ptrc8_of(name);
    const int32_t session = epoc_session_create(&server, 4, 0);
    if (session <= 0) {
        epoc_print_int(name, session);
        return 0;
    }
    const epoc_ipc_args connecting = {{0x00010001u, 0, 0, 0}, 0};
    const int32_t status = epoc_session_request((uint32_t)session, EPOC_CONNECT, &connecting);
    epoc_print_int(name, status);
    return (uint32_t)session;
}

static void print_progress(uint32_t nifman) {
    /* A new buffer for each call keeps the first reading out of the second: stage and error print
       as -1 when nothing was written. */
    record_buf progress = record_buf_make();
    const epoc_ipc_args args = {{(uint32_t)&progress, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    const int32_t status = epoc_session_request(nifman, NIF_GET_PROGRESS, &args);
    epoc_print_int("progress status", status);
    epoc_print_int("progress stage", progress.words[0]);
    epoc_print_int("progress error", progress.words[1]);
}

static void network_interface(void) {
    const uint32_t nifman = connect("NifmanServer");
    const epoc_bufc16 agent = epoc_bufc16_of("GenConn");
    const epoc_ipc_args select = {{(uint32_t)&agent, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_desc16, 0, 0, 0)};
    epoc_print_int("select agent", epoc_session_request(nifman, NIF_SELECT_AGENT, &select));
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_int("start", epoc_session_request(nifman, NIF_START, &none));
    print_progress(nifman);
    print_progress(nifman);
}

static void comms(void) {
    const uint32_t comm = connect("!CommServer");
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_int("comm request", epoc_session_request(comm, 0x10, &none));
    int32_t value = -1;
    epoc_print_int("property status", epoc_property_find_get_int(0x101F7988, 1, &value));
    epoc_print_int("property value", value);

    const uint32_t monitor = connect("!ConnectionMonitorServer");
    record_buf count = record_buf_make();
    /* One word is wanted, so the maximum drops from 8 to 4 and words[1] is outside the buffer the
       server sees. */
    count.max_length = 4;
    const epoc_ipc_args get_count = {{(uint32_t)&count, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("count status", epoc_session_request(monitor, MON_GET_CONNECTION_COUNT, &get_count));
    epoc_print_int("connection count", count.words[0]);
    /* Zeros here, unlike record_buf_make, so an unanswered list prints a count of 0; the status
       line tells it from an empty list. */
    iap_buf iaps = {3u << 28, 104, {0}};
    const epoc_ipc_args get_iaps = {{0, 0, 403, (uint32_t)&iaps},
        EPOC_IPC_FLAGS(epoc_arg_int, 0, epoc_arg_int, epoc_arg_des8)};
    epoc_print_int("iap list status", epoc_session_request(monitor, MON_GET_PCKG_ATTRIBUTE, &get_iaps));
    epoc_print_int("iap count", (int32_t)iaps.words[0]);
    epoc_print_int("first iap", (int32_t)iaps.words[1]);
}

/* The open request answers a subsession handle, and each later request carries it in the last slot
   to name the connection within the one session. The open must therefore come first and the close
   last. */
static void connection(void) {
    const uint32_t sockets = connect("!SocketServer");
    record_buf handle = record_buf_make();
    handle.max_length = 4;
    const epoc_ipc_args open = {{0, 0, 0, (uint32_t)&handle}, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int("open connection", epoc_session_request(sockets, SO_OPEN_CONNECTION, &open));
    /* After an open that wrote nothing this is -1, sent as 0xFFFFFFFF; the later requests still go
       out with it and print their own statuses. */
    const uint32_t subsession = (uint32_t)handle.words[0];
    epoc_print_int("subsession", (int32_t)subsession);

    const epoc_ipc_args start = {{0, 0, 0, subsession}, 0};
    epoc_print_int("connection start", epoc_session_request(sockets, CONN_START, &start));

    const epoc_bufc16 id_name = epoc_bufc16_of("IAP\\Id");
    record_buf id = record_buf_make();
    id.max_length = 4;
    const epoc_ipc_args get_id = {{(uint32_t)&id_name, (uint32_t)&id, 0, subsession},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des8, 0, 0)};
    epoc_print_int("IAP\\Id status", epoc_session_request(sockets, CONN_GET_INT_SETTING, &get_id));
    epoc_print_int("IAP\\Id", id.words[0]);

    const epoc_bufc16 name_name = epoc_bufc16_of("IAP\\Name");
    epoc_buf16 name;
    epoc_buf16_init(&name, 32);
    const epoc_ipc_args get_name = {{(uint32_t)&name_name, (uint32_t)&name, 0, subsession},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des16, 0, 0)};
    epoc_print_int("IAP\\Name status", epoc_session_request(sockets, CONN_GET_DES_SETTING, &get_name));
    char narrow[33];
    const uint32_t length = epoc_des_length(name.header);
    uint32_t i = 0;
    /* The second bound keeps the index within narrow, whatever length the header gives. A name of
       5 units leaves i at 5, where the terminator goes; one of 32 puts it in the last of the 33
       places. */
    for (; i < length && i < 32; i++) {
        /* Only the low byte of each 16-bit unit is kept, which is exact for ASCII names. */
        narrow[i] = (char)name.data[i];
    }
    narrow[i] = 0;
    epoc_print(narrow);

    /* The arguments of the start serve again, as both requests need only the subsession in the
       last slot. */
    epoc_print_int("connection close", epoc_session_request(sockets, CONN_CLOSE, &start));
}

int main(void) {
    network_interface();
    comms();
    connection();
    return 0;
}
