/* Round trips to a server, as a client's synchronous request is made: a send
 * on the session, then one wait on the request semaphore for the completion.
 * Every answer must be the number sent; exits 0 after ROUNDS of them. */
#include "epoc.h"

#ifndef ROUNDS
#define ROUNDS 20000
#endif

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("bench.echo");
    const int32_t session = epoc_session_create(&name, 1, 0);
    if (session < 0) {
        return 1;
    }
    epoc_ipc_args args = {{0, 0, 0, 0}, 0};
    epoc_request_status status;
    for (uint32_t i = 0; i < ROUNDS; i++) {
        args.args[0] = i;
        status.status = EPOC_REQUEST_PENDING;
        if (epoc_session_send_sync((uint32_t)session, 1, &args, &status) != 0) {
            return 2;
        }
        epoc_wait_for_any_request();
        if (status.status != (int32_t)i) {
            return 3;
        }
    }
    return 0;
}
