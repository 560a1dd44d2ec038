/* A client of the file server working in its private folder: creates a file and writes a
 * pattern into it, renames it by path, reads it back, renames the open file, lists the folder,
 * maps the second half of the file, and is refused folders and files below \sys. The CRC-32s it prints
 * are compared with Python's zlib over the same pattern (fs_files_expected.py). */
#include "fs_client.h"

#define FS_MKDIR 16
#define FS_DELETE 19
#define FS_RENAME 20
#define FS_OPEN 30
#define FS_CREATE 31
#define FS_READ 34
/* fs_client.h defines this name and FS_SIZE too. C accepts the repeat only while both definitions
   stay identical, so a change here must be made there as well. */
#define FS_WRITE 35
#define FS_SIZE 40
#define FS_FILE_RENAME 48
#define FS_OPEN_DIRECTORY 49
#define FS_READ_PACKED 51
#define FS_CLOSE_DIRECTORY 27
#define FS_FULL_NAME 105
#define FS_MAP_BY_PATH 146

/* Keep this a multiple of CHUNK, because the write loop sends whole chunks only. The mapping in
   main uses a literal 4096 for half of it, which has to follow any change. */
#define FILE_SIZE 8192
#define CHUNK 1024
#define SHARE_ANY 2
#define WRITE_ACCESS 0x200

/* A modifiable descriptor pointing at a buffer (type 2). */

/* A constant descriptor pointing at data (type 1). */
typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

/* Offset and length each take two words; main puts the value in the first and zero in the second. */
typedef struct mapping_params {
    uint32_t offset[2];
    uint32_t length[2];
    uint32_t open_mode;
    uint32_t flags;
} mapping_params;

/* Shared by the write loop and the read loop: each read overwrites the pattern left by the last
   write, so the CRC is taken over what the server returned. */
static uint8_t buffer[CHUNK];
static uint8_t listing[512];
static uint32_t crc_table[256];

/* The header keeps the type in its top four bits and the length in the lower 28, so 4 bytes give
   0x20000004. Only the pointer is stored: the data must outlive every request that uses the
   descriptor. */
static ptr8 buffer_of(void *data, uint32_t max, uint32_t length) {
    const ptr8 des = {(2u << 28) | length, max, data};
    return des;
}

/* Without the i >> 8 term every 256-byte block would be the same, since 31 * 256 is a multiple of
   256. With it, byte 0 is 7 and byte 256 is 8, and bytes 4096 apart differ by 16, so data from a
   wrong offset does not match. */
static uint8_t pattern(uint32_t i) {
    return (uint8_t)(i * 31u + 7u + (i >> 8));
}

static void crc_init(void) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc_table[n] = c;
    }
}

/* Inverting on entry and on return lets calls chain: start with 0 and pass each result to the next
   call, and the CRC is that of the joined data. A size of 0 returns the value unchanged. */
static uint32_t crc_update(uint32_t crc, const uint8_t *data, uint32_t size) {
    crc = ~crc;
    for (uint32_t i = 0; i < size; i++) {
        crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

/* A failed step is printed and the run goes on, and the return value is 0 regardless, so the
   outcome is in the printed lines alone. */
int main(void) {
    crc_init();
    const epoc_ptrc8 name = epoc_ptrc8_of("!FileServer");
    const int32_t created_session = epoc_session_create(&name, 2, 0);
    epoc_print_int("session made", created_session > 0);
    const uint32_t session = (uint32_t)created_session;
    const epoc_ipc_args connect = {{0x00000002u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(session, EPOC_CONNECT, &connect));

    int32_t file = fs_open_file(session, FS_CREATE, "notes.txt", SHARE_ANY | WRITE_ACCESS);
    /* A handle's value may vary, so success prints as 0 and only an error prints its own number. */
    epoc_print_int("create", file > 0 ? 0 : file);
    int32_t wrote = 0;
    for (uint32_t at = 0; at < FILE_SIZE; at += CHUNK) {
        for (uint32_t i = 0; i < CHUNK; i++) {
            buffer[i] = pattern(at + i);
        }
        const ptrc8 data = {(1u << 28) | CHUNK, buffer};
        const epoc_ipc_args args = {{(uint32_t)&data, CHUNK, at, (uint32_t)file},
            EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
        /* The OR over the eight writes is 0 only if all of them returned 0. After several
           different errors it need not be any one of them: -2 and -5 combine to -1. */
        wrote |= epoc_session_request(session, FS_WRITE, &args);
    }
    epoc_print_int("write", wrote);
    epoc_print_int("close", fs_close_file(session, file));
    epoc_print_int("rename by path", fs_on_paths(session, FS_RENAME, "notes.txt", "data.bin"));

    file = fs_open_file(session, FS_OPEN, "data.bin", SHARE_ANY);
    epoc_print_int("open", file > 0 ? 0 : file);
    uint32_t size = 0;
    ptr8 size_out = buffer_of(&size, 4, 0);
    const epoc_ipc_args size_args = {{(uint32_t)&size_out, 0, 0, (uint32_t)file},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("size", epoc_session_request(session, FS_SIZE, &size_args));
    epoc_print_int("bytes", (int32_t)size);
    uint32_t crc = 0;
    uint32_t total = 0;
    for (;;) {
        /* Made anew with length 0 each round, so the length seen after the request is not left
           over from the round before. */
        ptr8 into = buffer_of(buffer, CHUNK, 0);
        /* Position 0x80000000 is the current one, so successive reads move through the file. Eight
           reads return 1024 bytes each and a ninth returns none, which ends the loop; an error
           ends it too and shows as a total below 8192. */
        const epoc_ipc_args args = {{(uint32_t)&into, CHUNK, 0x80000000u, (uint32_t)file},
            EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
        if (epoc_session_request(session, FS_READ, &args) != 0 || epoc_des_length(into.header) == 0) {
            break;
        }
        crc = crc_update(crc, buffer, epoc_des_length(into.header));
        total += epoc_des_length(into.header);
    }
    epoc_print_int("read", (int32_t)total);
    epoc_print_hex("file crc", crc);

    const epoc_bufc16 final_name = epoc_bufc16_of("final.bin");
    const epoc_ipc_args rename_args = {{(uint32_t)&final_name, 0, 0, (uint32_t)file},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("rename open file", epoc_session_request(session, FS_FILE_RENAME, &rename_args));
    epoc_buf16 full;
    epoc_buf16_init(&full, 32);
    const epoc_ipc_args full_args = {{(uint32_t)&full, 0, 0, (uint32_t)file},
        EPOC_IPC_FLAGS(epoc_arg_des16, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("full name", epoc_session_request(session, FS_FULL_NAME, &full_args));
    epoc_print_wide("name", full.data, epoc_des_length(full.header));
    epoc_print_int("close", fs_close_file(session, file));

    /* The listing of the private folder, packed. */
    const epoc_bufc16 folder = epoc_bufc16_of("");
    uint32_t listing_handle = 0;
    ptr8 listing_out = buffer_of(&listing_handle, 4, 4);
    const uint32_t no_uids[3] = {0, 0, 0};
    const ptrc8 uids = {(1u << 28) | 12, no_uids};
    const epoc_ipc_args open_dir = {{(uint32_t)&folder, 0, (uint32_t)&uids, (uint32_t)&listing_out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_desc8, epoc_arg_des8)};
    epoc_print_int("open folder", epoc_session_request(session, FS_OPEN_DIRECTORY, &open_dir));
    ptr8 packed = buffer_of(listing, sizeof(listing), 0);
    const epoc_ipc_args read_dir = {{(uint32_t)&packed, 0, 0, listing_handle}, 0};
    epoc_print_int("list", epoc_session_request(session, FS_READ_PACKED, &read_dir));
    const uint32_t *record = (const uint32_t *)listing;
    /* An entry is eight words followed by its name in 16-bit units; the low 24 bits of word 7
       count those units. For "final.bin" that is 9, so the name ends at byte 50. With fewer than
       32 bytes there is no entry to print, and entries after the first are not looked at. */
    if (epoc_des_length(packed.header) >= 32) {
        epoc_print_wide("entry", (const uint16_t *)(listing + 32), record[7] & 0xFFFFFF);
        epoc_print_int("entry size", (int32_t)record[1]);
        epoc_print_hex("entry first uid", record[4]);
    }
    const epoc_ipc_args close_dir = {{0, 0, 0, listing_handle}, 0};
    epoc_print_int("close folder", epoc_session_request(session, FS_CLOSE_DIRECTORY, &close_dir));

    /* The second half of the file, mapped into this process. */
    const epoc_bufc16 mapped_name = epoc_bufc16_of("final.bin");
    const mapping_params params = {{4096, 0}, {4096, 0}, SHARE_ANY, 0};
    const ptrc8 params_des = {(1u << 28) | sizeof(params), &params};
    uint32_t address = 0;
    uint32_t mapping = 0;
    ptr8 address_out = buffer_of(&address, 4, 4);
    ptr8 mapping_out = buffer_of(&mapping, 4, 4);
    const epoc_ipc_args map_args = {{(uint32_t)&mapped_name, (uint32_t)&params_des, (uint32_t)&address_out,
                                        (uint32_t)&mapping_out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_desc8, epoc_arg_des8, epoc_arg_des8)};
    epoc_print_int("map", epoc_session_request(session, FS_MAP_BY_PATH, &map_args));
    /* Reads the file through memory, with no read request, so it has to come before the mapping's
       handle is closed. */
    epoc_print_hex("mapped crc", crc_update(0, (const uint8_t *)address, 4096));
    epoc_print_int("unmap", fs_close_file(session, (int32_t)mapping));

    /* Below \sys nothing is allowed: no folder made, no file made or deleted. */
    const epoc_bufc16 sys_folder = epoc_bufc16_of("C:\\sys\\bin\\");
    const epoc_ipc_args mkdir_args = {{(uint32_t)&sys_folder, 1, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("make folder in sys", epoc_session_request(session, FS_MKDIR, &mkdir_args));
    /* Printed as it comes, unlike the earlier create: a refusal shows its error, and a file
       wrongly made would show a positive handle. */
    epoc_print_int("create in sys", fs_open_file(session, FS_CREATE, "Z:\\sys\\bin\\evil.dll", SHARE_ANY));
    const epoc_bufc16 victim = epoc_bufc16_of("C:\\sys\\bin\\other.dll");
    const epoc_ipc_args delete_args = {{(uint32_t)&victim, 0, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("delete in sys", epoc_session_request(session, FS_DELETE, &delete_args));
    epoc_print_int("close session", epoc_handle_close(session));
    return 0;
}
