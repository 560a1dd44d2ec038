/* A client of the messaging server over an index (tests/msv/make_indexes.py, deep_chain.db)
 * whose folders below the local service form a chain of 100,000, each the parent of the next:
 * it reads the entry at the deepest depth whose service is still found, and the last of the
 * chain, whose walk up to its service the server stops at its bound and answers with no service.
 * Each answers at once: the walk costs at most the bound, not the chain. */
#include "session_client.h"

#define MSV_GET_ENTRY 0
#define CHAIN_FIRST 0x200000u
#define CHAIN_LENGTH 100000u
#define DEPTH_BOUND 256u

static uint8_t big[512];

static void print_entry(uint32_t msv, const char *label, uint32_t id) {
    ptr8 entry_out = ptr8_over(big, 0, sizeof(big));
    uint32_t service = 0xFFFFFFFFu;
    ptr8 service_des = ptr8_over(&service, 0, 4);
    const epoc_ipc_args args = {{id, (uint32_t)&entry_out, (uint32_t)&service_des, 0},
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, epoc_arg_des8, 0)};
    epoc_print_int(label, epoc_session_request(msv, MSV_GET_ENTRY, &args));
    epoc_print_hex("  id", read_word(big));
    epoc_print_hex("  parent", read_word(big + 4));
    epoc_print_hex("  service", service);
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!MsvServer");
    const int32_t made = epoc_session_create(&name, 4, 0);
    epoc_print_int("session made", made > 0);
    const uint32_t msv = (uint32_t)made;
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(msv, EPOC_CONNECT, &none));
    /* The walk from the k-th folder reads k + 1 folders and the service. */
    print_entry(msv, "deepest with a service", CHAIN_FIRST + DEPTH_BOUND - 2);
    print_entry(msv, "one deeper", CHAIN_FIRST + DEPTH_BOUND - 1);
    print_entry(msv, "last of the chain", CHAIN_FIRST + CHAIN_LENGTH - 1);
    print_entry(msv, "last again", CHAIN_FIRST + CHAIN_LENGTH - 1);
    return 0;
}
