#pragma once

/* What the font and bitmap server's font requests take and answer, as kit programs send them:
 * a constant 8-bit pointer descriptor, the typeface, height and style the nearest-font requests
 * ask for, and the font they answer. Written from the records' layouts alone. */

#include <stdint.h>

#include "epoc.h"

/* A constant 8-bit pointer descriptor (type 1): its header, then the address of its data. */
typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

/* The typeface name (a 16-bit buffer of 24 units behind its header), flags, height and style. */
typedef struct font_spec {
    uint32_t name_header;
    uint16_t name[24];
    uint32_t flags;
    int32_t height;
    uint32_t style;
} font_spec;

/* The request for the family (up to 24 characters) at the height, with the typeface flags. */
static inline font_spec fbs_font_spec(const char *family, int32_t height, uint32_t flags) {
    font_spec spec = {0, {0}, flags, height, 0};
    uint32_t length = 0;
    while (family[length] && length < 24) {
        spec.name[length] = (uint16_t)family[length];
        length++;
    }
    spec.name_header = length;
    return spec;
}

/* Request 8: adds the font file at the path (up to 32 characters); the server's answer. */
static inline int32_t fbs_add_font_file(uint32_t fbs, const char *path) {
    const epoc_bufc16 name = epoc_bufc16_of(path);
    uint32_t file_id = 0;
    /* A modifiable 8-bit pointer descriptor (type 2) for the file's id. */
    const struct {
        uint32_t header;
        uint32_t max_length;
        uint32_t *data;
    } id_out = {2u << 28, 4, &file_id};
    const epoc_ipc_args add = {{(uint32_t)&name, 0, (uint32_t)&id_out, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_des8, epoc_arg_int)};
    return epoc_session_request(fbs, 8, &add);
}

/* The answer: the session's handle, the offset of the font's record from the shared chunk's
 * base, and the server's handle. */
typedef struct font_info {
    uint32_t handle;
    int32_t offset;
    uint32_t server_handle;
} font_info;

/* The base of the global chunk of that name opened by the process; 0 if it cannot be opened. */
static inline uint32_t fbs_open_chunk(const char *name) {
    const epoc_ptrc8 full_name = epoc_ptrc8_of(name);
    const int32_t handle = epoc_handle_open_object(epoc_object_chunk, &full_name, epoc_owner_process);
    return handle > 0 ? epoc_chunk_base((uint32_t)handle) : 0;
}

/* A little-endian 32-bit value at any alignment. */
static inline int32_t fbs_read32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
