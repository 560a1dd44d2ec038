/* Names holding unpaired surrogates, which no host name can hold unit for unit. The file server
 * refuses them with KErrBadName (-28) whether the surrogate is a trailing high one (U+D800), a
 * trailing low one (U+DC00) or one in the middle: deleting, opening or renaming by such a name
 * never reaches "h3victim.txt", the file the name would be cut to, which is still there at the
 * end. A client of the internet family's host resolver that asks for a name holding a lone
 * surrogate (U+DC00) finds no host of that name (KErrNotFound), and the same resolver then
 * resolves "localhost" as usual. */
#include "session_client.h"

#define FS_DELETE 19
#define FS_RENAME 20
#define FS_OPEN 30
#define FS_CREATE 31
#define SHARE_ANY 2
#define WRITE_ACCESS 0x200

#define SO_OPEN_RESOLVER 40
#define SO_GET_BY_NAME 41
#define FAMILY_INET 0x800

typedef struct word_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t value;
} word_buf;

/* The resolver's name entry (564 bytes) in a buffer descriptor. */
typedef struct entry_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t name_header;
    uint32_t name_capacity;
    uint16_t name[256];
    uint32_t address_header;
    uint32_t address_capacity;
    uint32_t family;
    uint32_t port;
    uint32_t address;
    uint8_t rest[20];
    uint32_t flags;
} entry_buf;

static uint32_t session;
static uint32_t resolver;
static entry_buf entry;

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

static int32_t get_by_name(const epoc_bufc16 *host) {
    entry.header = 3u << 28;
    entry.max_length = 564;
    entry.name_header = 3u << 28;
    entry.name_capacity = 256;
    entry.address_header = 3u << 28;
    entry.address_capacity = 32;
    entry.address = 0;
    return request(SO_GET_BY_NAME, (uint32_t)host, (uint32_t)&entry, 0, resolver,
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des8, 0, 0));
}

/* "h3victim.txt" with a surrogate unit put in at `at` (the end when at is 12). */
static epoc_bufc16 victim_with(uint16_t unit, uint32_t at) {
    epoc_bufc16 name = epoc_bufc16_of("h3victim.txt");
    for (uint32_t i = 12; i > at; i--) {
        name.data[i] = name.data[i - 1];
    }
    name.data[at] = unit;
    name.header = 13;
    return name;
}

static int32_t fs_on_paths(uint32_t fs, int32_t request, const epoc_bufc16 *from, const epoc_bufc16 *to) {
    const epoc_ipc_args args = {{(uint32_t)from, (uint32_t)to, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_desc16, epoc_arg_int, epoc_arg_int)};
    return epoc_session_request(fs, request, &args);
}

static void file_names(void) {
    const uint32_t fs = open_session("!FileServer");
    const epoc_bufc16 victim = epoc_bufc16_of("h3victim.txt");
    const epoc_bufc16 other = epoc_bufc16_of("other.txt");
    epoc_print_int("make the victim", fs_open_and_close(fs, FS_CREATE, &victim, SHARE_ANY | WRITE_ACCESS));
    const struct {
        const char *label;
        uint16_t unit;
        uint32_t at;
    } names[] = {{"trailing high", 0xD800, 12}, {"trailing low", 0xDC00, 12}, {"high in the middle", 0xD800, 5}};
    for (uint32_t i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
        const epoc_bufc16 bad = victim_with(names[i].unit, names[i].at);
        epoc_print(names[i].label);
        epoc_print_int("  delete", fs_on_paths(fs, FS_DELETE, &bad, 0));
        epoc_print_int("  open", fs_open_and_close(fs, FS_OPEN, &bad, SHARE_ANY));
        epoc_print_int("  create", fs_open_and_close(fs, FS_CREATE, &bad, SHARE_ANY | WRITE_ACCESS));
        epoc_print_int("  rename from it", fs_on_paths(fs, FS_RENAME, &bad, &other));
        epoc_print_int("  rename onto it", fs_on_paths(fs, FS_RENAME, &victim, &bad));
    }
    epoc_print_int("the victim opens", fs_open_and_close(fs, FS_OPEN, &victim, SHARE_ANY));
    epoc_print_int("no other file", fs_open_and_close(fs, FS_OPEN, &other, SHARE_ANY));
    epoc_print_int("close", epoc_handle_close(fs));
}

int main(void) {
    file_names();
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&name, 8, 0);
    epoc_print_int("session made", made > 0);
    session = (uint32_t)made;
    epoc_print_int("connect", request(EPOC_CONNECT, 1, 0, 0, 0, 0));
    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int("open resolver", request(SO_OPEN_RESOLVER, FAMILY_INET, 6, 0, (uint32_t)&handle,
                                        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    resolver = handle.value;

    epoc_bufc16 lone = epoc_bufc16_of("a?b.example");
    lone.data[1] = 0xDC00;
    epoc_print_int("resolve a lone surrogate", get_by_name(&lone));
    const epoc_bufc16 local = epoc_bufc16_of("localhost");
    epoc_print_int("resolve localhost", get_by_name(&local));
    epoc_print_hex("  address", entry.address);
    return 0;
}
