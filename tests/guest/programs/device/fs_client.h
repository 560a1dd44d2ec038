/* What the device programs share as clients of the file server: opening a file by name with
 * one of the opening requests, closing it, writing and sizing it, the requests that take two
 * paths, and a drive's room. */
#ifndef FS_CLIENT_H
#define FS_CLIENT_H

#include "session_client.h"

#define FS_CLOSE_FILE 28

/* A session of the file server with two message slots, connected: the session, or 0. */
static inline uint32_t fs_connect(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!FileServer");
    const int32_t session = epoc_session_create(&name, 2, 0);
    if (session <= 0) {
        return 0;
    }
    const epoc_ipc_args connect = {{0x00000002u, 0, 0, 0}, 0};
    return epoc_session_request((uint32_t)session, EPOC_CONNECT, &connect) == 0 ? (uint32_t)session : 0;
}

/* Opens with request 30 (open), 31 (create) or 32 (replace): the handle, or the error. */
static inline int32_t fs_open_file(uint32_t session, int32_t request, const char *name, uint32_t mode) {
    const epoc_bufc16 path = epoc_bufc16_of(name);
    uint32_t handle = 0;
    ptr8 out = ptr8_over(&handle, 4, 4);
    const epoc_ipc_args args = {{(uint32_t)&path, mode, 0, (uint32_t)&out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_des8)};
    const int32_t result = epoc_session_request(session, request, &args);
    return result == 0 ? (int32_t)handle : result;
}

/* A request on two paths (rename, replace); the second may be null for one on a path alone. */
static inline int32_t fs_on_paths(uint32_t session, int32_t request, const char *from, const char *to) {
    const epoc_bufc16 a = epoc_bufc16_of(from);
    const epoc_bufc16 b = epoc_bufc16_of(to ? to : "");
    const epoc_ipc_args args = {{(uint32_t)&a, (uint32_t)&b, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_desc16, epoc_arg_int, epoc_arg_int)};
    return epoc_session_request(session, request, &args);
}

#define FS_WRITE 35
#define FS_SIZE 40

/* Writes the bytes at the position (0x80000000 for the current one): 0, or the error. */
static inline int32_t fs_write_at(uint32_t session, int32_t file, uint32_t position, const void *data,
    uint32_t size) {
    const struct {
        uint32_t header;
        const void *data;
    } des = {(1u << 28) | size, data};
    const epoc_ipc_args args = {{(uint32_t)&des, size, position, (uint32_t)file},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    return epoc_session_request(session, FS_WRITE, &args);
}

/* The file's size, or the error. */
static inline int32_t fs_size_of(uint32_t session, int32_t file) {
    uint32_t size = 0;
    ptr8 out = ptr8_over(&size, 0, 4);
    const epoc_ipc_args args = {{(uint32_t)&out, 0, 0, (uint32_t)file}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    const int32_t result = epoc_session_request(session, FS_SIZE, &args);
    return result != 0 ? result : (int32_t)size;
}

/* A drive's size and free room as the volume request (7) gives them in the long record of
 * client version 2: 0, or the request's error. */
static inline int32_t fs_volume(uint32_t session, int32_t drive, uint64_t *size, uint64_t *free) {
    static uint8_t record[572];
    ptr8 out = ptr8_over(record, 0, sizeof(record));
    const epoc_ipc_args args = {{(uint32_t)&out, (uint32_t)drive, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    const int32_t result = epoc_session_request(session, 7, &args);
    *size = read_word(record + 24) | (uint64_t)read_word(record + 28) << 32;
    *free = read_word(record + 32) | (uint64_t)read_word(record + 36) << 32;
    return result;
}

static inline int32_t fs_close_file(uint32_t session, int32_t handle) {
    const epoc_ipc_args args = {{0, 0, 0, (uint32_t)handle}, 0};
    return epoc_session_request(session, FS_CLOSE_FILE, &args);
}

#endif
