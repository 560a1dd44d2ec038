/*
 * Talks to the font and bitmap server over one IPC session and finds its bitmaps in two shared
 * chunks. fbs_connect has to come first, since it fills in the session handle and the chunk bases
 * that later calls read. The create and duplicate calls send a request and unpack three answered
 * words into an fbs_bitmap. fbs_record_of turns its offset into a record address, and
 * fbs_pixels_of turns that record into a pixel address.
 */
#include "fbs_client.h"

#define FBS_HANDSHAKE 0
#define FBS_CLOSE 2
#define FBS_CREATE 14
#define FBS_RESIZE 15
#define FBS_DUPLICATE 16

/* Modifiable 8-bit pointer descriptor: type 2 in the header's top four bits, the current length
   below them. A full 24-byte buffer has the header 0x20000018. */
typedef struct fbs_ptr8 {
    uint32_t header;
    uint32_t max_length;
    void *data;
} fbs_ptr8;

static uint8_t *open_chunk(const char *name) {
    const epoc_ptrc8 full_name = epoc_ptrc8_of(name);
    const int32_t handle = epoc_handle_open_object(epoc_object_chunk, &full_name, epoc_owner_process);
    return handle > 0 ? (uint8_t *)epoc_chunk_base((uint32_t)handle) : 0;
}

int32_t fbs_connect(fbs_session *fbs) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!Fontbitmapserver");
    const int32_t made = epoc_session_create(&name, 2, 0);
    if (made < 0) {
        return made;
    }
    fbs->session = (uint32_t)made;
    const epoc_ipc_args connect = {{0x00000004u, 0, 0, 0}, 0};
    int32_t status = epoc_session_request(fbs->session, EPOC_CONNECT, &connect);
    if (status < 0) {
        return status;
    }
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    status = epoc_session_request(fbs->session, FBS_HANDSHAKE, &none);
    if (status < 0) {
        return status;
    }
    fbs->shared_base = open_chunk("FbsSharedChunk");
    fbs->large_base = open_chunk("FbsLargeChunk");
    /* Either chunk missing makes the whole connect fail with -1. */
    return fbs->shared_base && fbs->large_base ? 0 : -1;
}

int32_t fbs_create_bitmap(fbs_session *fbs, int32_t width, int32_t height, int32_t mode, fbs_bitmap *out) {
    /* Size, mode, then the three words the server answers in. */
    int32_t spec[6] = {width, height, mode, 0, 0, 0};
    /* One buffer carries question and answer, so the length starts at the full 24 bytes and the
       server's words land in spec[3] to spec[5]. */
    fbs_ptr8 spec_des = {(2u << 28) | sizeof(spec), sizeof(spec), spec};
    const epoc_ipc_args args = {{(uint32_t)&spec_des, 0, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    const int32_t status = epoc_session_request(fbs->session, FBS_CREATE, &args);
    out->handle = (uint32_t)spec[3];
    out->server_handle = (uint32_t)spec[4];
    out->offset = (uint32_t)spec[5];
    /* A positive status becomes 0. `out` is written on failure too, with zeros where the server
       answered nothing. */
    return status < 0 ? status : 0;
}

int32_t fbs_create_extended_bitmap(fbs_session *fbs, int32_t width, int32_t height, int32_t mode, uint32_t uid,
    uint32_t data_size, fbs_bitmap *out) {
    /* Size, two unused words, mode, UID and data size; the answer comes in argument 1. */
    int32_t spec[7] = {width, height, 0, 0, mode, (int32_t)uid, (int32_t)data_size};
    fbs_ptr8 spec_des = {(2u << 28) | sizeof(spec), sizeof(spec), spec};
    uint32_t answer[3] = {0, 0, 0};
    /* Output only: the length starts at 0, with room for 12 bytes. */
    fbs_ptr8 answer_des = {2u << 28, sizeof(answer), answer};
    const epoc_ipc_args args = {{(uint32_t)&spec_des, (uint32_t)&answer_des, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_des8, epoc_arg_int, epoc_arg_int)};
    const int32_t status = epoc_session_request(fbs->session, FBS_CREATE, &args);
    out->handle = answer[0];
    out->server_handle = answer[1];
    out->offset = answer[2];
    return status < 0 ? status : 0;
}

int32_t fbs_close_handle(fbs_session *fbs, uint32_t handle) {
    const epoc_ipc_args args = {{handle, 0, 0, 0}, 0};
    return epoc_session_request(fbs->session, FBS_CLOSE, &args);
}

int32_t fbs_resize_bitmap(fbs_session *fbs, uint32_t handle, int32_t width, int32_t height) {
    const epoc_ipc_args args = {{handle, (uint32_t)width, (uint32_t)height, 0}, 0};
    return epoc_session_request(fbs->session, FBS_RESIZE, &args);
}

/* Takes the server handle, not the session's own handle that close and resize take. */
int32_t fbs_duplicate_bitmap(fbs_session *fbs, uint32_t server_handle, fbs_bitmap *out) {
    uint32_t answer[3] = {0, 0, 0};
    fbs_ptr8 answer_des = {2u << 28, sizeof(answer), answer};
    const epoc_ipc_args args = {{server_handle, (uint32_t)&answer_des, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, epoc_arg_int, epoc_arg_int)};
    const int32_t status = epoc_session_request(fbs->session, FBS_DUPLICATE, &args);
    out->handle = answer[0];
    out->server_handle = answer[1];
    out->offset = answer[2];
    return status < 0 ? status : 0;
}

fbs_bitmap_record *fbs_record_of(const fbs_session *fbs, const fbs_bitmap *bitmap) {
    return (fbs_bitmap_record *)(fbs->shared_base + bitmap->offset);
}

/* With offset_from_me set, data_offset counts from the record itself: a record at shared base +
   0x100 with data_offset 76 has its pixels at shared base + 0x14C. */
uint8_t *fbs_pixels_of(const fbs_session *fbs, fbs_bitmap_record *record) {
    if (record->offset_from_me) {
        return (uint8_t *)record + record->data_offset;
    }
    /* Large data: from the large chunk's base. */
    return fbs->large_base + record->data_offset;
}

/* The object points at the live record in the shared chunk, not at a copy. */
fbs_bitmap_object fbs_object_of(const fbs_session *fbs, const fbs_bitmap *bitmap) {
    const fbs_bitmap_object object = {bitmap->handle, bitmap->server_handle, fbs_record_of(fbs, bitmap)};
    return object;
}
