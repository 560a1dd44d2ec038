/* A client of the file server that holds 3000 files open at once, far more than the host lets
 * the run keep descriptors (the test lowers its limit): every handle reads where its last read
 * ended, a file opened for replacing is written in two parts with the crowd used in between, a
 * file removed while open reads on, and a file renamed while open reads from its new name.
 * Meanwhile another thread's session still creates, writes and reads a file of its own. */
#include "fs_client.h"

#define FS_DELETE 19
#define FS_RENAME 20
#define FS_OPEN 30
#define FS_CREATE 31
#define FS_REPLACE 32
#define FS_READ 34
#define FS_WRITE 35

#define SHARE_ANY 2
#define WRITE_ACCESS 0x200
#define HANDLES 3000
#define CURRENT 0x80000000u

static int32_t handles[HANDLES];

typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

static int32_t write_text(uint32_t session, int32_t file, const char *text) {
    uint32_t length = 0;
    while (text[length]) {
        length++;
    }
    const ptrc8 data = {(1u << 28) | length, text};
    const epoc_ipc_args args = {{(uint32_t)&data, length, CURRENT, (uint32_t)file},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    return epoc_session_request(session, FS_WRITE, &args);
}

/* Reads up to `count` bytes from the current position into `into`; the length read, or the error. */
static int32_t read_bytes(uint32_t session, int32_t file, uint8_t *into, uint32_t count) {
    ptr8 out = ptr8_over(into, 0, count);
    const epoc_ipc_args args = {{(uint32_t)&out, count, CURRENT, (uint32_t)file},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    const int32_t result = epoc_session_request(session, FS_READ, &args);
    return result == 0 ? (int32_t)epoc_des_length(out.header) : result;
}

/* Prints "label: TEXT" with what the read gave, or the error. */
static void print_read(const char *label, uint32_t session, int32_t file, uint32_t count) {
    uint8_t text[32];
    const int32_t got = read_bytes(session, file, text, count < sizeof(text) ? count : sizeof(text));
    if (got < 0) {
        epoc_print_int(label, got);
        return;
    }
    char line[80];
    uint32_t at = 0;
    for (const char *c = label; *c && at < 40; c++) {
        line[at++] = *c;
    }
    line[at++] = ':';
    line[at++] = ' ';
    for (int32_t i = 0; i < got; i++) {
        line[at++] = (char)text[i];
    }
    line[at] = 0;
    epoc_print(line);
}

/* A file made with its text and closed; 0 or the error. */
static int32_t make_file(uint32_t session, const char *name, const char *text) {
    const int32_t file = fs_open_file(session, FS_REPLACE, name, SHARE_ANY | WRITE_ACCESS);
    if (file < 0) {
        return file;
    }
    const int32_t wrote = write_text(session, file, text);
    const int32_t closed = fs_close_file(session, file);
    return wrote ? wrote : closed;
}

/* Reads one byte through every crowd handle: the handles' own positions move on by one. */
static int32_t read_all(uint32_t session, uint8_t *sum) {
    for (int32_t i = 0; i < HANDLES; i++) {
        uint8_t byte = 0;
        const int32_t got = read_bytes(session, handles[i], &byte, 1);
        if (got != 1) {
            return got < 0 ? got : -1000 - i;
        }
        *sum += byte;
    }
    return 0;
}

static int other_thread(void *unused) {
    (void)unused;
    const uint32_t session = fs_connect();
    if (!session) {
        return 1;
    }
    int32_t failed = make_file(session, "other.txt", "from the other session");
    const int32_t file = fs_open_file(session, FS_OPEN, "other.txt", SHARE_ANY);
    if (file < 0) {
        return 2;
    }
    print_read("other session reads", session, file, 22);
    failed |= fs_close_file(session, file);
    epoc_handle_close(session);
    return failed ? 3 : 0;
}

int main(void) {
    const uint32_t session = fs_connect();
    epoc_print_int("connected", session != 0);
    epoc_print_int("crowd file", make_file(session, "crowd.txt", "0123456789"));
    epoc_print_int("kept file", make_file(session, "kept.txt", "kept:untilclosed"));
    epoc_print_int("moving file", make_file(session, "before.txt", "found:aftermove"));

    const int32_t replaced = fs_open_file(session, FS_REPLACE, "replaced.txt", SHARE_ANY | WRITE_ACCESS);
    epoc_print_int("replace", replaced > 0 ? 0 : replaced);
    epoc_print_int("first part", write_text(session, replaced, "written in "));
    const int32_t kept = fs_open_file(session, FS_OPEN, "kept.txt", SHARE_ANY);
    print_read("kept starts", session, kept, 5);
    const int32_t moving = fs_open_file(session, FS_OPEN, "before.txt", SHARE_ANY);
    print_read("moving starts", session, moving, 6);

    int32_t opened = 0;
    int32_t refused = 0;
    for (int32_t i = 0; i < HANDLES; i++) {
        handles[i] = fs_open_file(session, FS_OPEN, "crowd.txt", SHARE_ANY);
        if (handles[i] > 0) {
            opened++;
        } else if (!refused) {
            refused = handles[i];
        }
    }
    epoc_print_int("crowd opened", opened);
    epoc_print_int("first refusal", refused);
    uint8_t sum = 0;
    epoc_print_int("crowd reads", read_all(session, &sum));
    epoc_print_int("crowd reads again", read_all(session, &sum));
    /* Every handle read '0' then '1'. */
    epoc_print_int("sum", sum);

    epoc_print_int("second part", write_text(session, replaced, "two parts"));
    epoc_print_int("replaced closed", fs_close_file(session, replaced));
    epoc_print_int("kept deleted", fs_on_paths(session, FS_DELETE, "kept.txt", 0));
    epoc_print_int("moved", fs_on_paths(session, FS_RENAME, "before.txt", "after.txt"));
    epoc_print_int("crowd reads a third time", read_all(session, &sum));
    print_read("kept goes on", session, kept, 20);
    print_read("moving goes on", session, moving, 20);
    epoc_print_int("kept reopens", fs_open_file(session, FS_OPEN, "kept.txt", SHARE_ANY));

    const int32_t check = fs_open_file(session, FS_OPEN, "replaced.txt", SHARE_ANY);
    print_read("replaced holds", session, check, 20);

    epoc_request_status ended;
    const int32_t thread = epoc_thread_launch("other", other_thread, 0, &ended);
    /* Printed once it ended: its own line comes first whichever thread the scheduler picks. */
    epoc_wait_for_request(&ended);
    epoc_print_int("other thread", thread > 0);
    epoc_print_int("other thread ended", ended.status);

    int32_t closed = 0;
    for (int32_t i = 0; i < HANDLES; i++) {
        closed |= handles[i] > 0 ? fs_close_file(session, handles[i]) : 0;
    }
    epoc_print_int("crowd closed", closed);
    epoc_print_int("close session", epoc_handle_close(session));
    return 0;
}
