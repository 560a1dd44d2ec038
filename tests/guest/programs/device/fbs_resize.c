/* A client of the font and bitmap server that resizes its own bitmaps: it creates a 6 x 5
 * bitmap of 32-bit pixels and a 20 x 3 bitmap of 1-bit pixels, writes their pixels in place in
 * the server's shared chunk, shrinks the first to 4 x 3 and grows the second to 40 x 3, and
 * takes a handle on each resized bitmap with the clean-bitmap request (54): on the newest
 * layouts a resize makes a new bitmap, on the older ones it rebuilds the old one in place. It
 * prints the resized records' fields and the CRC-32 of the rows they must hold, which the test
 * compares with fbs_resize_expected.py's model. */
#include "session_client.h"

#define FBS_HANDSHAKE 0
#define FBS_CREATE 14
#define FBS_RESIZE 15
#define FBS_CLEAN_BITMAP 54

typedef struct handle_info {
    uint32_t handle;
    uint32_t server_handle;
    uint32_t offset;
} handle_info;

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
static uint32_t fbs;

static void crc_init(void) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc_table[n] = c;
    }
}

static uint32_t crc_update(uint32_t crc, const uint8_t *data, uint32_t size) {
    for (uint32_t i = 0; i < size; i++) {
        crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

static uint32_t open_chunk(const char *name) {
    const epoc_ptrc8 full_name = epoc_ptrc8_of(name);
    const int32_t handle = epoc_handle_open_object(epoc_object_chunk, &full_name, epoc_owner_process);
    return handle > 0 ? epoc_chunk_base((uint32_t)handle) : 0;
}

static bitmap_record *record_of(const handle_info *info) {
    return (bitmap_record *)(shared_base + info->offset);
}

static uint8_t *pixels_of(bitmap_record *r) {
    if (r->offset_from_me) {
        return (uint8_t *)r + r->data_offset;
    }
    /* Large data: from the large chunk's base (with no header words on these versions). */
    return large_base + r->data_offset;
}

static handle_info create(int32_t width, int32_t height, int32_t mode) {
    int32_t spec[6] = {width, height, mode, 0, 0, 0};
    ptr8 spec_des = {(2u << 28) | sizeof(spec), sizeof(spec), spec};
    const epoc_ipc_args args = {{(uint32_t)&spec_des, 0, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("create", epoc_session_request(fbs, FBS_CREATE, &args));
    const handle_info made = {(uint32_t)spec[3], (uint32_t)spec[4], (uint32_t)spec[5]};
    return made;
}

/* Resizes and takes the handle on the bitmap the old handle now leads to. */
static handle_info resize(const handle_info *old, int32_t width, int32_t height) {
    const epoc_ipc_args args = {{old->handle, (uint32_t)width, (uint32_t)height, 0}, 0};
    epoc_print_int("resize", epoc_session_request(fbs, FBS_RESIZE, &args));
    handle_info now = {0, 0, 0};
    ptr8 out = {(2u << 28), sizeof(now), &now};
    const epoc_ipc_args clean = {{old->handle, (uint32_t)&out, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("clean bitmap", epoc_session_request(fbs, FBS_CLEAN_BITMAP, &clean));
    epoc_print_int(" same record", now.offset == old->offset);
    return now;
}

/* The fields and the CRC of the first `row_bytes` bytes of every row. */
static void print_rows(bitmap_record *r, uint32_t row_bytes) {
    epoc_print_int(" width", (int32_t)r->width);
    epoc_print_int(" height", (int32_t)r->height);
    epoc_print_int(" byte width", r->byte_width);
    epoc_print_int(" data size", (int32_t)(r->bitmap_size - r->header_length));
    epoc_print_int(" compression", (int32_t)r->compression);
    const uint8_t *pixels = pixels_of(r);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t y = 0; y < r->height; y++) {
        crc = crc_update(crc, pixels + y * (uint32_t)r->byte_width, row_bytes);
    }
    epoc_print_hex(" crc", ~crc);
}

int main(void) {
    crc_init();
    const epoc_ptrc8 fbs_name = epoc_ptrc8_of("!Fontbitmapserver");
    const int32_t made = epoc_session_create(&fbs_name, 2, 0);
    epoc_print_int("session made", made > 0);
    fbs = (uint32_t)made;
    const epoc_ipc_args connect = {{0x00000004u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(fbs, EPOC_CONNECT, &connect));
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_int("handshake", epoc_session_request(fbs, FBS_HANDSHAKE, &none) >= 0);
    shared_base = (uint8_t *)open_chunk("FbsSharedChunk");
    large_base = (uint8_t *)open_chunk("FbsLargeChunk");
    epoc_print_int("chunks open", shared_base != 0 && large_base != 0);

    /* 32-bit pixels: byte i of the data is i * 7 + 3. */
    const handle_info wide = create(6, 5, 12);
    bitmap_record *r = record_of(&wide);
    uint8_t *pixels = pixels_of(r);
    for (uint32_t i = 0; i < (uint32_t)r->byte_width * r->height; i++) {
        pixels[i] = (uint8_t)(i * 7 + 3);
    }
    const handle_info shrunk = resize(&wide, 4, 3);
    print_rows(record_of(&shrunk), 16);

    /* 1-bit pixels: row y holds the 20 bits 0x5A5A5 shifted by y. */
    const handle_info bits = create(20, 3, 1);
    r = record_of(&bits);
    for (uint32_t y = 0; y < 3; y++) {
        uint32_t *row = (uint32_t *)(pixels_of(r) + y * (uint32_t)r->byte_width);
        *row = (0x5A5A5u << y) & 0xFFFFFu;
    }
    const handle_info grown = resize(&bits, 40, 3);
    r = record_of(&grown);
    for (uint32_t y = 0; y < 3; y++) {
        epoc_print_hex(" first word", *(const uint32_t *)(pixels_of(r) + y * (uint32_t)r->byte_width));
    }
    /* The second word of a grown row is new: only the first holds old pixels. */
    print_rows(r, 4);
    return 0;
}
