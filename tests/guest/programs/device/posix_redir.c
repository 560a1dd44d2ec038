/* An EKA1 program's C library calls through its own POSIX server, "Posix-" and its process id:
 * a file on C: opened, written, sought, read, stated, duplicated, closed and removed; a line to
 * the redirect server's standard output; then the process ends itself through the server. */
#include "epoc.h"

/* What the C library passes with every request: the errno word and this block. */
typedef struct posix_params {
    int32_t ret;
    int32_t fid;
    int32_t int0;
    int32_t int1;
    uint32_t reserved0[3];
    const void *buffer;
    uint32_t reserved1;
    const uint16_t *wide_path;
    uint32_t reserved2[4];
    uint32_t length;
    uint32_t reserved3[2];
} posix_params;

static uint32_t posix_session;
static int32_t posix_errno;

static void posix_call(const char *label, int32_t function, posix_params *params) {
    const epoc_ipc_args args = {{(uint32_t)&posix_errno, (uint32_t)params, 0, 0}, 0};
    const int32_t completion = epoc_session_request(posix_session, function, &args);
    epoc_print(label);
    if (completion != 0) {
        epoc_print_int("  completion", completion);
    }
    epoc_print_int("  ret", params->ret);
    epoc_print_int("  errno", posix_errno);
}

static void append(char *out, uint32_t *at, const char *text) {
    while (*text) {
        out[(*at)++] = *text++;
    }
    out[*at] = 0;
}

int main(void) {
    char name[32] = {0};
    uint32_t at = 0;
    char digits[12];
    epoc_format_int(digits, (int32_t)epoc_process_id());
    append(name, &at, "Posix-");
    append(name, &at, digits);
    const int32_t session = epoc_session_create_eka1(name, 4);
    epoc_print_int("posix session made", session > 0);
    posix_session = (uint32_t)session;
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(posix_session, EPOC_CONNECT, &none));

    static const uint16_t path[] = {'C', ':', '\\', 'p', 'o', 's', 'i', 'x', '.', 't', 'x', 't', 0};
    static const char text[] = "hello posix";
    static char back[16];
    static uint8_t record[60];
    posix_params p = {0};

    p.int0 = 0x200 | 2; /* create, read and write */
    p.wide_path = path;
    posix_call("open", 13, &p);
    const int32_t fd = p.fid;
    epoc_print_int("  fid", fd);

    p.fid = fd;
    p.buffer = text;
    p.length = 11;
    posix_call("write", 1, &p);
    p.int0 = 6;
    p.int1 = 0;
    posix_call("lseek", 15, &p);
    p.buffer = back;
    p.length = 16;
    posix_call("read", 0, &p);
    epoc_print(back);
    p.buffer = record;
    posix_call("fstat", 16, &p);
    epoc_print_int("  size", record[16] | record[17] << 8);
    epoc_print_hex("  mode", (uint32_t)(record[4] | record[5] << 8));
    epoc_print_int("  drive", record[0]);
    p.int0 = 5;
    posix_call("dup2", 12, &p);
    posix_call("close", 14, &p);
    p.fid = 5;
    posix_call("close", 14, &p);
    p.fid = 0;
    posix_call("close 0", 14, &p);
    p.wide_path = path;
    posix_call("unlink", 22, &p);
    posix_call("unlink again", 22, &p);
    posix_call("getenv", 35, &p);

    const int32_t redirect = epoc_session_create_eka1("RedirServer", 2);
    epoc_print_int("redirect session made", redirect > 0);
    static const uint8_t version[4] = {1, 0, 0, 0};
    const struct {
        uint32_t header;
        const uint8_t *data;
    } version_des = {(1u << 28) | 4, version};
    const epoc_ipc_args connecting = {{0, (uint32_t)&version_des, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request((uint32_t)redirect, EPOC_CONNECT, &connecting));
    const epoc_ptrc8 line = epoc_ptrc8_of("posix kit says hello");
    const epoc_ipc_args writing = {{(uint32_t)&line, 0, 0, 0}, 0};
    epoc_print_int("stdout write", epoc_session_request((uint32_t)redirect, 1, &writing));
    epoc_print_int("stdin read", epoc_session_request((uint32_t)redirect, 0, &none));

    /* The server ends the process with kill and the reason in fid. */
    p.fid = 7;
    epoc_print("terminate");
    posix_call("terminate returned", 34, &p);
    return 1;
}
