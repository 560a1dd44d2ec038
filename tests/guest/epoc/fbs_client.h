#pragma once

/* The font and bitmap server client kit: a session to the emulated server with its two shared
 * chunks opened, bitmaps made through the server's create request, and the record and pixels
 * of a bitmap in those chunks, which the client writes in place as the platform's own clients
 * do. Written from the records' layouts alone. EKA2 tables only. */

#include <stdint.h>

#include "epoc.h"

typedef struct fbs_session {
    uint32_t session;
    uint8_t *shared_base; /* "FbsSharedChunk": the bitmap records and small bitmaps' pixels */
    uint8_t *large_base;  /* "FbsLargeChunk": large bitmaps' pixels */
} fbs_session;

/* What the server answers for a new bitmap. */
typedef struct fbs_bitmap {
    uint32_t handle;
    uint32_t server_handle;
    uint32_t offset; /* of the record from the shared chunk's base */
} fbs_bitmap;

/* The 76-byte bitmap record the server keeps in its shared chunk. */
typedef struct fbs_bitmap_record {
    uint32_t uid;
    uint32_t settings; /* bits 0-7 the initial display mode, 8-15 the current one */
    uint32_t heap;
    uint32_t pile;
    int32_t byte_width;
    uint32_t bitmap_size;
    uint32_t header_length;
    int32_t width;
    int32_t height;
    int32_t twips_width;
    int32_t twips_height;
    uint32_t bits_per_pixel;
    uint32_t color;
    uint32_t palette_entries;
    uint32_t compression;
    uint32_t spare;
    int32_t data_offset;
    int32_t compressed_in_ram;
    uint8_t offset_from_me;
    uint8_t padding[3];
} fbs_bitmap_record;

/* The client-side bitmap object as the guest graphics libraries read it: its third word is the
 * address of the server's record. */
typedef struct fbs_bitmap_object {
    uint32_t handle;
    uint32_t server_handle;
    fbs_bitmap_record *record;
} fbs_bitmap_object;

/* Connects, shakes hands and opens both chunks; 0 or an error code. */
int32_t fbs_connect(fbs_session *fbs);
/* A bitmap of the size and display mode; 0 or the server's error code. */
int32_t fbs_create_bitmap(fbs_session *fbs, int32_t width, int32_t height, int32_t mode, fbs_bitmap *out);
/* An extended bitmap of the UID with room for `data_size` bytes of its data; 0 or the error code. */
int32_t fbs_create_extended_bitmap(fbs_session *fbs, int32_t width, int32_t height, int32_t mode, uint32_t uid,
    uint32_t data_size, fbs_bitmap *out);
/* Closes the session's handle on a bitmap; the server's answer. */
int32_t fbs_close_handle(fbs_session *fbs, uint32_t handle);
/* Resizes the bitmap of the handle; the server's answer. */
int32_t fbs_resize_bitmap(fbs_session *fbs, uint32_t handle, int32_t width, int32_t height);
/* A new handle on the bitmap of the server handle; 0 or the server's error code. */
int32_t fbs_duplicate_bitmap(fbs_session *fbs, uint32_t server_handle, fbs_bitmap *out);
fbs_bitmap_record *fbs_record_of(const fbs_session *fbs, const fbs_bitmap *bitmap);
uint8_t *fbs_pixels_of(const fbs_session *fbs, fbs_bitmap_record *record);
/* The object naming the bitmap. */
fbs_bitmap_object fbs_object_of(const fbs_session *fbs, const fbs_bitmap *bitmap);
