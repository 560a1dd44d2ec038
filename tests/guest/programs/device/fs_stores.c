/* A client of the file server and the loader storing files, each answer checked against what
 * the host holds. Run with a host file-size limit of 8 MiB standing in for a full disk: 256
 * writes of 64 KiB are taken up to the limit and refused past it with -26 (the bytes taken
 * stay), and a flush of bytes the host could not store answers -26 too. Closing one handle of a
 * file leaves the position of its others where it was; a 64-bit set size of 0 empties the file;
 * a replace that names the same file in another case keeps it, and one whose move fails keeps
 * its target; and the loader's delete answers 0 only for what went: -14 for a folder that is
 * not empty, -21 for a file of the ROM. */
#include "fs_client.h"

#define FS_MKDIR 16
#define FS_REPLACE_ENTRY 21
#define FS_OPEN 30
#define FS_REPLACE 32
#define FS_READ 34
#define FS_FLUSH 39
#define FS_SET_SIZE 41
#define FS_DUPLICATE 96
#define PACKED_SLOT_0 0x10000

typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

#define LOADER_DELETE 13

#define SHARE_ANY 2
#define WRITE_ACCESS 0x200
#define CURRENT 0x80000000u
#define BLOCK 0x10000u
#define BLOCKS 256


static uint8_t block[BLOCK];


static int32_t on_handle(uint32_t session, int32_t request, int32_t file) {
    const epoc_ipc_args args = {{0, 0, 0, (uint32_t)file}, 0};
    return epoc_session_request(session, request, &args);
}


/* The byte at the position, or the error. */
static int32_t byte_at(uint32_t session, int32_t file, uint32_t position) {
    uint8_t byte = 0;
    ptr8 out = ptr8_over(&byte, 0, 1);
    const epoc_ipc_args args = {{(uint32_t)&out, 1, position, (uint32_t)file},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    const int32_t result = epoc_session_request(session, FS_READ, &args);
    return result != 0 ? result : epoc_des_length(out.header) == 1 ? byte : -1000;
}

static void full_disk(uint32_t session) {
    epoc_print("-- a full disk");
    const int32_t file = fs_open_file(session, FS_REPLACE, "C:\\Data\\big.bin", SHARE_ANY | WRITE_ACCESS);
    epoc_print_int("big file", file > 0 ? 0 : file);
    int32_t taken = 0;
    int32_t refused = 0;
    int32_t first_refusal = 0;
    for (int i = 0; i < BLOCKS; i++) {
        const int32_t result = fs_write_at(session, file, CURRENT, block, BLOCK);
        if (result == 0) {
            taken++;
        } else {
            refused++;
            if (first_refusal == 0) {
                first_refusal = result;
            }
        }
    }
    epoc_print_int("writes taken", taken);
    epoc_print_int("first refused write", first_refusal);
    epoc_print_int("writes refused", refused);
    epoc_print_int("size", fs_size_of(session, file));
    /* Taken into the host's buffer: only the flush finds that it cannot be stored. */
    epoc_print_int("small write", fs_write_at(session, file, CURRENT, block, 16));
    epoc_print_int("flush", on_handle(session, FS_FLUSH, file));
    epoc_print_int("close", fs_close_file(session, file));
}

static void handles_of_one_file(uint32_t session) {
    epoc_print("-- handles of one file");
    const int32_t file = fs_open_file(session, FS_REPLACE, "C:\\Data\\shared.bin", SHARE_ANY | WRITE_ACCESS);
    epoc_print_int("file", file > 0 ? 0 : file);
    for (uint32_t i = 0; i < 64; i++) {
        block[i] = 'a';
        block[64 + i] = 'b';
    }
    epoc_print_int("write", fs_write_at(session, file, CURRENT, block, 64));
    uint32_t copy = 0;
    ptr8 out = ptr8_over(&copy, 0, 4);
    const epoc_ipc_args args = {{(uint32_t)file, 0, 0, (uint32_t)&out}, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int("duplicate", epoc_session_request(session, FS_DUPLICATE, &args));
    epoc_print_int("close duplicate", fs_close_file(session, (int32_t)copy));
    epoc_print_int("write on", fs_write_at(session, file, CURRENT, block + 64, 64));
    epoc_print_int("size", fs_size_of(session, file));
    epoc_print_int("first block", byte_at(session, file, 0));
    epoc_print_int("second block", byte_at(session, file, 64));

    epoc_print("-- a 64-bit size of 0");
    const uint32_t zero[2] = {0, 0};
    const ptrc8 size = {(1u << 28) | 8, zero};
    const epoc_ipc_args set = {{(uint32_t)&size, 0, 0, (uint32_t)file}, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)};
    epoc_print_int("set size", epoc_session_request(session, FS_SET_SIZE | PACKED_SLOT_0, &set));
    epoc_print_int("size", fs_size_of(session, file));
    fs_close_file(session, file);
}

static void replaces(uint32_t session) {
    epoc_print("-- replace");
    int32_t file = fs_open_file(session, FS_REPLACE, "C:\\Data\\kept.txt", SHARE_ANY | WRITE_ACCESS);
    fs_write_at(session, file, 0, "kept", 4);
    fs_close_file(session, file);
    epoc_print_int("by itself in another case", fs_on_paths(session, FS_REPLACE_ENTRY, "C:\\Data\\kept.txt",
        "C:\\Data\\KEPT.TXT"));
    file = fs_open_file(session, FS_OPEN, "C:\\Data\\kept.txt", SHARE_ANY);
    epoc_print_int("still there", file > 0 ? 0 : file);
    epoc_print_int("  first byte", byte_at(session, file, 0));
    fs_close_file(session, file);

    const epoc_bufc16 folder = epoc_bufc16_of("C:\\Data\\folder\\");
    const epoc_ipc_args make = {{(uint32_t)&folder, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_desc16, 0, 0, 0)};
    epoc_print_int("folder made", epoc_session_request(session, FS_MKDIR, &make));
    epoc_print_int("a folder over the file", fs_on_paths(session, FS_REPLACE_ENTRY, "C:\\Data\\folder\\",
        "C:\\Data\\kept.txt"));
    file = fs_open_file(session, FS_OPEN, "C:\\Data\\kept.txt", SHARE_ANY);
    epoc_print_int("target kept", file > 0 ? 0 : file);
    epoc_print_int("  first byte", byte_at(session, file, 0));
    fs_close_file(session, file);
}

static int32_t loader_delete(uint32_t loader, const char *path) {
    const epoc_bufc16 name = epoc_bufc16_of(path);
    const epoc_ipc_args args = {{0, (uint32_t)&name, 0, 0}, EPOC_IPC_FLAGS(0, epoc_arg_desc16, 0, 0)};
    return epoc_session_request(loader, LOADER_DELETE, &args);
}

static void deletes(uint32_t session) {
    epoc_print("-- the loader's delete");
    const epoc_ptrc8 name = epoc_ptrc8_of("!Loader");
    const int32_t loader = epoc_session_create(&name, 2, 0);
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_int("loader connected", loader > 0 && epoc_session_request((uint32_t)loader, EPOC_CONNECT, &none) == 0);
    const int32_t file = fs_open_file(session, FS_REPLACE, "C:\\Data\\folder\\inside.txt", SHARE_ANY | WRITE_ACCESS);
    fs_close_file(session, file);
    const epoc_bufc16 inside = epoc_bufc16_of("C:\\Data\\folder\\inside.txt");
    epoc_print_int("a folder that is not empty", loader_delete((uint32_t)loader, "C:\\Data\\folder"));
    epoc_print_int("  still there", fs_open_and_close(session, FS_OPEN, &inside, SHARE_ANY) == 0);
    epoc_print_int("a file of the ROM", loader_delete((uint32_t)loader, "Z:\\Data\\rom.txt"));
    const epoc_bufc16 rom = epoc_bufc16_of("Z:\\Data\\rom.txt");
    epoc_print_int("  still there", fs_open_and_close(session, FS_OPEN, &rom, SHARE_ANY) == 0);
    epoc_print_int("a file", loader_delete((uint32_t)loader, "C:\\Data\\folder\\inside.txt"));
    epoc_print_int("  gone", fs_open_and_close(session, FS_OPEN, &inside, SHARE_ANY) == -1);
    epoc_print_int("a file that is gone", loader_delete((uint32_t)loader, "C:\\Data\\folder\\inside.txt"));
    epoc_handle_close((uint32_t)loader);
}

int main(void) {
    const uint32_t session = fs_connect();
    epoc_print_int("connected", session != 0);
    full_disk(session);
    handles_of_one_file(session);
    replaces(session);
    deletes(session);
    return 0;
}
