/* What the clients of the package registry server share: the function numbers, descriptors over
 * the program's buffers, little-endian words of a reply, the connected session and the package
 * name of a subsession. */
#ifndef SISREGISTRY_CLIENT_H
#define SISREGISTRY_CLIENT_H

#include "epoc.h"

#define FN_OPEN_BY_UID 0
#define FN_UIDS 33
#define FN_PACKAGES 34
#define FN_SID_TO_PACKAGE 35
#define FN_IS_INSTALLED 36
#define FN_REGISTER 65
#define FN_REMOVE 67
#define SUB_CLOSE 3
#define SUB_VERSION 5
#define SUB_PACKAGE_NAME 9
#define SUB_FILES 47

/* An 8-bit descriptor over a buffer of the program (type 2). */
typedef struct ptr8 {
    uint32_t header;
    uint32_t max_length;
    uint8_t *data;
} ptr8;

static inline ptr8 ptr8_over(uint8_t *data, uint32_t max_length) {
    ptr8 d = {2u << 28, max_length, data};
    return d;
}

/* A constant 8-bit descriptor over one word. */
static inline epoc_ptrc8 packed(const uint32_t *word) {
    epoc_ptrc8 d = {(1u << 28) | 4, (const char *)word};
    return d;
}

static inline uint32_t read_word(const uint8_t *bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

/* A session with the registry server, connected; prints both steps. */
static inline int32_t registry_connect(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!SisRegistryServer");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print_int("session made", session > 0);
    const epoc_ipc_args connect = {{0x00000001u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connect));
    return session;
}

/* Asks the subsession for its package's name and prints it. */
static inline void print_package_name(int32_t session, uint32_t handle) {
    epoc_buf16 package_name;
    epoc_buf16_init(&package_name, 32);
    const epoc_ipc_args get_name = {{(uint32_t)&package_name, 0, 0, handle}, EPOC_IPC_FLAGS(epoc_arg_des16, 0, 0, 0)};
    epoc_print_int("name", epoc_session_request((uint32_t)session, SUB_PACKAGE_NAME, &get_name));
    char narrow[33];
    const uint32_t name_length = epoc_des_length(package_name.header);
    for (uint32_t i = 0; i < name_length && i < 32; i++) {
        narrow[i] = (char)package_name.data[i];
    }
    narrow[name_length < 32 ? name_length : 32] = 0;
    epoc_print(narrow);
}

#endif
