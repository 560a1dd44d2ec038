/* Drive E as a memory card of 8 MiB (mmc-size-mb): its free room falls by what a write or a
 * resize takes and rises by what a delete frees, each at once; a write or a resize that would
 * take it past its size answers -26 and leaves the file as it was. Drive C, of no set size, has
 * free what the host's disk gives, up to 1 GiB. */
#include "fs_client.h"

#define FS_DELETE 19
#define FS_CREATE 31
#define FS_SET_SIZE 41
#define SHARE_ANY 2
#define WRITE_ACCESS 0x200
#define CURRENT 0x80000000u
#define MIB (1u << 20)
#define BLOCK 0x10000u

static uint8_t block[BLOCK];

static int32_t set_size(uint32_t session, int32_t file, uint32_t size) {
    const epoc_ipc_args args = {{size, 0, 0, (uint32_t)file}, 0};
    return epoc_session_request(session, FS_SET_SIZE, &args);
}

/* How far E's free room lies below what it was at the start, in KiB. */
static int32_t taken_kib(uint32_t session, uint64_t start) {
    uint64_t size = 0;
    uint64_t free = 0;
    fs_volume(session, 4, &size, &free);
    return (int32_t)(((int64_t)start - (int64_t)free) / 1024);
}

int main(void) {
    const uint32_t session = fs_connect();
    epoc_print_int("connected", session != 0);
    uint64_t size = 0;
    uint64_t start = 0;
    epoc_print_int("volume", fs_volume(session, 4, &size, &start));
    epoc_print_int("E's size in MiB", (int32_t)(size / MIB));
    epoc_print_int("all of it free", start == size);
    /* The first count of what E holds, made off the file server's thread, is done by then. */
    epoc_wait_ms(100);

    const int32_t file = fs_open_file(session, FS_CREATE, "E:\\room.bin", SHARE_ANY | WRITE_ACCESS);
    epoc_print_int("file", file > 0 ? 0 : file);
    int32_t written = 0;
    for (int i = 0; i < 16; i++) {
        written |= fs_write_at(session, file, CURRENT, block, BLOCK);
    }
    epoc_print_int("1 MiB written", written);
    epoc_print_int("  KiB taken", taken_kib(session, start));
    epoc_print_int("a byte at 16 MiB", fs_write_at(session, file, 16 * MIB, block, 1));
    epoc_print_int("  size", fs_size_of(session, file));
    epoc_print_int("a size of 9 MiB", set_size(session, file, 9 * MIB));
    epoc_print_int("  size", fs_size_of(session, file));
    epoc_print_int("  KiB taken", taken_kib(session, start));
    epoc_print_int("a size of 4 MiB", set_size(session, file, 4 * MIB));
    epoc_print_int("  KiB taken", taken_kib(session, start));
    epoc_print_int("close", fs_close_file(session, file));
    const epoc_bufc16 path = epoc_bufc16_of("E:\\room.bin");
    const epoc_ipc_args remove = {{(uint32_t)&path, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_desc16, 0, 0, 0)};
    epoc_print_int("deleted", epoc_session_request(session, FS_DELETE, &remove));
    epoc_print_int("  KiB taken", taken_kib(session, start));

    uint64_t free = 0;
    epoc_print_int("C's volume", fs_volume(session, 2, &size, &free));
    epoc_print_int("  free room", free > 0);
    epoc_print_int("  no more than 1 GiB free", free <= (1ull << 30));
    epoc_print_int("  size at least the free room", size >= free);
    return 0;
}
