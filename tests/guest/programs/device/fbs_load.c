/* A client of the font and bitmap server: handshakes, loads every bitmap of a generated MBM
 * placed at C:\Data\gen.mbm by name (request 55) and one through a file opened on the file
 * server (request 17), creates one (request 14), and reads each bitmap's record and pixels in
 * place in the server's
 * chunks. It prints the record's fields and the CRC-32 of the pixels, which the test compares
 * with the generator's (fbs_load_expected.py). A load from another process's private folder is
 * refused. */
#include "session_client.h"

#define FBS_HANDSHAKE 0
#define FBS_CLOSE 2
#define FBS_CREATE 14
#define FBS_LOAD 17
#define FBS_LOAD_BY_NAME 55
#define FS_OPEN 30
#define BITMAP_COUNT 6

typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

typedef struct handle_info {
    uint32_t handle;
    uint32_t server_handle;
    uint32_t offset;
} handle_info;

/* The guest bitmap record, as the server lays it out. */
typedef struct bitmap_record {
    uint32_t uid;
    uint32_t settings;
    uint32_t heap;
    uint32_t pile;
    int32_t byte_width;
    uint32_t bitmap_size;
    uint32_t header_length;
    uint32_t width;
    uint32_t height;
    uint32_t twips_width;
    uint32_t twips_height;
    uint32_t bits_per_pixel;
    uint32_t color;
    uint32_t palette_entries;
    uint32_t compression;
    uint32_t spare;
    int32_t data_offset;
    int32_t compressed_in_ram;
    uint8_t offset_from_me;
    uint8_t padding[3];
} bitmap_record;

static uint32_t crc_table[256];
static uint8_t *shared_base;
static uint8_t *large_base;

static void crc_init(void) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc_table[n] = c;
    }
}

static uint32_t crc32(const uint8_t *data, uint32_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < size; i++) {
        crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

static uint32_t open_chunk(const char *name) {
    const epoc_ptrc8 full_name = epoc_ptrc8_of(name);
    const int32_t handle = epoc_handle_open_object(epoc_object_chunk, &full_name, epoc_owner_process);
    return handle > 0 ? epoc_chunk_base((uint32_t)handle) : 0;
}

/* Prints the record's fields and the CRC of its pixels, read in place. */
static void print_bitmap(const handle_info *info) {
    const bitmap_record *r = (const bitmap_record *)(shared_base + info->offset);
    epoc_print_hex(" uid", r->uid);
    epoc_print_int(" width", (int32_t)r->width);
    epoc_print_int(" height", (int32_t)r->height);
    epoc_print_int(" bits per pixel", (int32_t)r->bits_per_pixel);
    epoc_print_int(" compression", (int32_t)r->compression);
    epoc_print_int(" data size", (int32_t)(r->bitmap_size - r->header_length));
    const uint8_t *pixels = r->offset_from_me ? (const uint8_t *)r + r->data_offset : large_base + r->data_offset;
    epoc_print_hex(" crc", crc32(pixels, r->bitmap_size - r->header_length));
}

static int32_t load_by_name(uint32_t session, const char *name, uint32_t index, handle_info *info) {
    const uint32_t record[3] = {index, 0, 0};
    const ptrc8 in = {(1u << 28) | sizeof(record), record};
    ptr8 out = {(2u << 28), sizeof(*info), info};
    const epoc_bufc16 path = epoc_bufc16_of(name);
    const epoc_ipc_args args = {{(uint32_t)&out, (uint32_t)&in, (uint32_t)&path, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc8, epoc_arg_desc16, epoc_arg_int)};
    return epoc_session_request(session, FBS_LOAD_BY_NAME, &args);
}

int main(void) {
    crc_init();
    const epoc_ptrc8 fbs_name = epoc_ptrc8_of("!Fontbitmapserver");
    const int32_t made = epoc_session_create(&fbs_name, 2, 0);
    epoc_print_int("session made", made > 0);
    const uint32_t fbs = (uint32_t)made;
    const epoc_ipc_args connect = {{0x00000004u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(fbs, EPOC_CONNECT, &connect));
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_hex("handshake", (uint32_t)epoc_session_request(fbs, FBS_HANDSHAKE, &none));

    shared_base = (uint8_t *)open_chunk("FbsSharedChunk");
    large_base = (uint8_t *)open_chunk("FbsLargeChunk");
    epoc_print_int("chunks open", shared_base != 0 && large_base != 0);

    /* A new 4 x 3 bitmap of 32-bit pixels: white. */
    int32_t spec[6] = {4, 3, 12, 0, 0, 0};
    ptr8 spec_des = {(2u << 28) | sizeof(spec), sizeof(spec), spec};
    const epoc_ipc_args create = {{(uint32_t)&spec_des, 0, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("create", epoc_session_request(fbs, FBS_CREATE, &create));
    const handle_info created = {(uint32_t)spec[3], (uint32_t)spec[4], (uint32_t)spec[5]};
    epoc_print_int(" byte width", ((const bitmap_record *)(shared_base + created.offset))->byte_width);
    print_bitmap(&created);

    for (uint32_t index = 0; index < BITMAP_COUNT; index++) {
        handle_info info = {0, 0, 0};
        const int32_t code = load_by_name(fbs, "C:\\Data\\gen.mbm", index, &info);
        epoc_print_int("load by name", code);
        if (code == 0) {
            print_bitmap(&info);
            const epoc_ipc_args close = {{info.handle, 0, 0, 0}, 0};
            epoc_print_int(" close", epoc_session_request(fbs, FBS_CLOSE, &close));
        }
    }

    /* The same file opened on the file server, handed over by the session and file handles. */
    const epoc_ptrc8 fs_name = epoc_ptrc8_of("!FileServer");
    const int32_t fs = epoc_session_create(&fs_name, 2, 0);
    const epoc_ipc_args fs_connect = {{0x00000002u, 0, 0, 0}, 0};
    epoc_print_int("file server connect", epoc_session_request((uint32_t)fs, EPOC_CONNECT, &fs_connect));
    const epoc_bufc16 path = epoc_bufc16_of("C:\\Data\\gen.mbm");
    uint32_t file = 0;
    ptr8 file_out = {(2u << 28) | 4, 4, &file};
    const epoc_ipc_args open = {{(uint32_t)&path, 0, 0, (uint32_t)&file_out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_des8)};
    epoc_print_int("open", epoc_session_request((uint32_t)fs, FS_OPEN, &open));
    handle_info info = {0, 0, 0};
    const uint32_t record[3] = {5, 0, 0};
    const ptrc8 in = {(1u << 28) | sizeof(record), record};
    ptr8 out = {(2u << 28), sizeof(info), &info};
    const epoc_ipc_args load = {{(uint32_t)&out, (uint32_t)&in, (uint32_t)fs, file},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc8, epoc_arg_int, epoc_arg_int)};
    const int32_t code = epoc_session_request(fbs, FBS_LOAD, &load);
    epoc_print_int("load by handle", code);
    if (code == 0) {
        print_bitmap(&info);
    }

    epoc_print_int("load from another private folder",
        load_by_name(fbs, "C:\\private\\11111111\\gen.mbm", 0, &info));
    return 0;
}
