/* A client of the skin server on epoc94: the first connect lays the skin placed in C:'s import
 * folder out in the shared skin chunk; the chunk and the wait semaphore are opened by name, the
 * chunk's header words and its first item record (with the file name its bitmap names) are read
 * straight from the chunk, and the icon configuration of two UIDs is asked from the repository
 * in the ROM. */
#include "session_client.h"

static int32_t check_icon(uint32_t session, uint32_t uid) {
    ptr8 uid_des = ptr8_over(&uid, 4, 4);
    const epoc_ipc_args args = {{(uint32_t)&uid_des, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    return epoc_session_request(session, 26, &args);
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!AknSkinServer");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print_int("session made", session > 0);
    const epoc_ipc_args connecting = {{0x00000001, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connecting));

    const epoc_ptrc8 chunk_name = epoc_ptrc8_of("AknsSrvSharedMemoryChunk");
    const int32_t chunk = epoc_handle_open_object(epoc_object_chunk, &chunk_name, epoc_owner_process);
    epoc_print_int("chunk opened", chunk > 0);
    const epoc_ptrc8 semaphore_name = epoc_ptrc8_of("AknsSrvWaitSemaphore");
    const int32_t semaphore = epoc_handle_open_object(epoc_object_semaphore, &semaphore_name, epoc_owner_process);
    epoc_print_int("semaphore opened", semaphore > 0);
    epoc_print_int("semaphore wait", epoc_semaphore_wait((uint32_t)semaphore, 0));
    epoc_semaphore_signal((uint32_t)semaphore);

    const volatile uint8_t *base = (const volatile uint8_t *)epoc_chunk_base((uint32_t)chunk);
    const volatile uint32_t *header = (const volatile uint32_t *)base;
    for (int i = 0; i < 15; i++) {
        char label[] = "header word 00";
        label[12] = (char)('0' + i / 10);
        label[13] = (char)('0' + i % 10);
        epoc_print_hex(label, header[i]);
    }
    /* The first record of the item definitions area and its bitmap data in the data area. */
    const volatile int32_t *record = (const volatile int32_t *)(base + header[0]);
    epoc_print_hex("item major", (uint32_t)record[0]);
    epoc_print_hex("item minor", (uint32_t)record[1]);
    epoc_print_int("item type", record[2]);
    epoc_print_int("item location", record[3]);
    epoc_print_hex("item data offset", (uint32_t)record[4]);
    const volatile int32_t *data = (const volatile int32_t *)(base + header[3] + (uint32_t)record[4]);
    epoc_print_int("bitmap location", data[0]);
    epoc_print_hex("bitmap file offset", (uint32_t)data[1]);
    epoc_print_int("bitmap index", data[2]);
    const volatile uint16_t *file = (const volatile uint16_t *)(base + header[6] + (uint32_t)data[1]);
    char text[80];
    int length = 0;
    while (length < 79 && file[length]) {
        text[length] = (char)file[length];
        length++;
    }
    text[length] = 0;
    epoc_print(text);

    epoc_print_int("icon config of 0x2000c0de", check_icon((uint32_t)session, 0x2000C0DE));
    epoc_print_int("icon config of 0x2000c0df", check_icon((uint32_t)session, 0x2000C0DF));
    return 0;
}
