/* A client of the internet family's host resolver that asks for a name holding a lone
 * surrogate (U+DC00): no host has such a name, so the request fails with KErrNotFound, and the
 * same resolver then resolves "localhost" as usual. */
#include "inet_common.h"

static uint32_t session;
static uint32_t resolver;
static entry_buf entry;

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

static int32_t get_by_name(const epoc_bufc16 *host) {
    entry_reset(&entry);
    return request(SO_GET_BY_NAME, (uint32_t)host, (uint32_t)&entry, 0, resolver,
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des8, 0, 0));
}

int main(void) {
    session = inet_session();
    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int("open resolver", request(SO_OPEN_RESOLVER, FAMILY_INET, 6, 0, (uint32_t)&handle,
                                        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    resolver = handle.value;

    epoc_bufc16 lone = epoc_bufc16_of("a?b.example");
    lone.data[1] = 0xDC00;
    epoc_print_int("resolve a lone surrogate", get_by_name(&lone));
    const epoc_bufc16 local = epoc_bufc16_of("localhost");
    epoc_print_int("resolve localhost", get_by_name(&local));
    epoc_print_hex("  address", entry.address);
    return 0;
}
