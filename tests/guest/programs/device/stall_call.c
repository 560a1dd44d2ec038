/* A call into a host server that never returns (ulmaro-exe-run --test-server stall): the run
 * stays inside host code until a signal ends it. */
#include "session_client.h"

int main(void) {
    const uint32_t session = open_session("StallServer");
    if (!session) {
        return 1;
    }
    const epoc_ipc_args args = {{0, 0, 0, 0}, 0};
    epoc_print("calling");
    epoc_session_request(session, 1, &args);
    epoc_print("returned");
    return 2;
}
